// A test program as the comparison tool's test loads it, twice: its tables
// print rows alike in every build and one with its build's figure, and
// its check passes only in the build whose figure is 1.

#include <gtest/gtest.h>

#include <cstdio>

int Figure();

TEST(Fixture, Rows)
{
    std::printf("row alike: 3 of 10 lost (box floor 0)\n");
    std::printf("row by build: %d of 10 lost\n", Figure());
    std::printf("row twice: 4 of 10 lost\n");
    std::printf("row twice: 5 of 10 lost\n");
}

TEST(Fixture, Check)
{
    EXPECT_EQ(Figure(), 1) << "the figure: 2 of 3";
}

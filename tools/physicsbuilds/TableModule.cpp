// The entry point of a test program built as a module for
// quorvane-compare-builds: runs the module's tests with the arguments given,
// as the program's main would.

#include <gtest/gtest.h>

extern "C" __attribute__((visibility("default"))) int QuorvaneRunTables(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

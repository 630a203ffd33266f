/*
 * Checks the text helpers of String: number parsing and formatting, substrings, case, find and
 * replace, splitting and trimming. The tests pass literals and compare results, sharing no
 * variables, so their order does not matter. One test holds a CommaLocale object while it converts
 * numbers, and another feeds Split very long texts so that slow splitting shows up as a long run.
 */
#include "foundation/String.h"

#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace Quorvane;
using Strings = std::vector<std::string>;

TEST(String, IntConversions)
{
    // The hex prefix counts only in lower case and without a sign: "0x1f" is 1 * 16 + 15 = 31, but
    // "0X1f" and "-0x10" stop after the zero. Values out of range clamp to the int limits, so
    // "0xffffffff" does not become -1.
    const std::pair<const char*, int> cases[] = {
        {"0x1f", 31}, {"0X1f", 0}, {"12abc", 12}, {"x", 0}, {"", 0},
        {"  -42", -42}, {"+7", 7}, {"-0x10", 0}, {"0x", 0},
        {"0x7fffffff", 2147483647}, {"0xffffffff", 2147483647}, {"3000000000", 2147483647},
        {"-3000000000", -2147483647 - 1}};
    for (auto [text, value] : cases) EXPECT_EQ(String::Int(text), value) << text;
}

TEST(String, FloatAndNumberTextIgnoreLocale)
{
    // A process locale with a decimal comma must not change conversions.
    Testing::CommaLocale locale;
    // Without a decimal comma in force the checks below would pass and prove nothing, so the test
    // stops here.
    ASSERT_TRUE(Testing::CommaLocale::Active());
    EXPECT_FLOAT_EQ(String::Float(" 1.5e2xyz"), 150.0f);
    EXPECT_FLOAT_EQ(String::Float("abc"), 0.0f);
    EXPECT_EQ(String::FormatNumber(0.5), "0.5");
    // Doubles are written with six significant digits, which rounds 1234567 to 1.23457e+06; the
    // unsigned long below keeps all ten digits.
    EXPECT_EQ(String::FormatNumber(1234567.0), "1.23457e+06");
    EXPECT_EQ(String::FormatNumber(-12), "-12");
    EXPECT_EQ(String::FormatNumber(4000000000ul), "4000000000");
}

TEST(String, Substrings)
{
    EXPECT_EQ(String::Left("abc", 5), "abc");
    EXPECT_EQ(String::Left("abc", 2), "ab");
    // The cast turns -1 into the largest unsigned count, which takes the whole text.
    EXPECT_EQ(String::Left("abc", static_cast<unsigned>(-1)), "abc");
    EXPECT_EQ(String::Left("", 1), "");
    EXPECT_EQ(String::Right("abc", 5), "abc");
    EXPECT_EQ(String::Right("abc", 2), "bc");
    EXPECT_EQ(String::Right("", 1), "");
    EXPECT_EQ(String::Mid("abc", 3, 1), "");
    EXPECT_EQ(String::Mid("abc", 1, 5), "bc");
    EXPECT_EQ(String::Mid("abcdef", 2, 2), "cd");
    EXPECT_EQ(String::Mid("abcdef", 2, static_cast<unsigned>(-1)), "cdef");
    // A negative start gives an empty text; it is not moved up to 0, which would give "ab".
    EXPECT_EQ(String::Mid("abc", -1, 2), "");
    EXPECT_EQ(String::FirstChar(""), 0);
    EXPECT_EQ(String::FirstChar("q"), 'q');
    // Only the low byte counts: 0x141 & 0xFF is 0x41, the letter A.
    EXPECT_EQ(String::FromChar(0x141), "A");
    EXPECT_EQ(String::Length("abc"), 3);
}

TEST(String, CaseOnlyAsciiLetters)
{
    EXPECT_EQ(String::Upper("abz-\xe9"), "ABZ-\xe9");
    EXPECT_EQ(String::Lower("ABZ-\xc9"), "abz-\xc9");
}

TEST(String, FindAndReplace)
{
    EXPECT_EQ(String::Find("abc", "d"), -1);
    EXPECT_EQ(String::Find("abc", ""), 0);
    EXPECT_EQ(String::Find("abcbc", "bc"), 1);
    // Matches are taken from the left without overlap: the first two letters become "b" and the
    // single "a" left over stays.
    EXPECT_EQ(String::Replace("aaa", "aa", "b"), "ba");
    EXPECT_EQ(String::Replace("abc", "bcd", "x"), "abc");
    EXPECT_EQ(String::Replace("", "a", "b"), "");
    EXPECT_EQ(String::Replace("abc", "", "x"), "abc"); // empty search: unchanged
    EXPECT_EQ(String::Replace("a.b.c", ".", ".."), "a..b..c"); // replacement not searched again
}

TEST(String, Split)
{
    EXPECT_EQ(String::Split("a b\t c", ""), (Strings{"a", "b", "c"}));
    EXPECT_EQ(String::Split("1,2,3", ","), (Strings{"1", "2", "3"}));
    EXPECT_EQ(String::Split("a,,b", ","), (Strings{"a", "", "b"}));
    EXPECT_EQ(String::Split(",ab", ","), (Strings{"", "ab"}));
    // A separator at the end adds no empty piece, unlike one at the start or a doubled one.
    EXPECT_EQ(String::Split("a,", ","), (Strings{"a"}));
    EXPECT_EQ(String::Split("", ","), Strings{});
    // An empty separator splits at runs of whitespace. A leading run still yields one empty piece,
    // a trailing run none.
    EXPECT_EQ(String::Split(" a b  ", ""), (Strings{"", "a", "b"}));
    EXPECT_EQ(String::Split("a::b", "::"), (Strings{"a", "b"}));
}

TEST(String, SplitManyPieces)
{
    // A million pieces: splitting by erasing from the front of the text took
    // minutes here (an error report of a million lines, a breakpoints line of
    // commas); one pass takes milliseconds.
    Strings pieces = String::Split(std::string(1000000, ',') + "end", ",");
    // Each comma closes one empty piece and "end" follows, hence 1000001. The assertion must stop
    // the test, since front() and back() need a vector that is not empty.
    ASSERT_EQ(pieces.size(), 1000001u);
    EXPECT_EQ(pieces.front(), "");
    EXPECT_EQ(pieces.back(), "end");
    Strings words = String::Split(std::string(500000, ' ') + "x" + std::string(500000, '\t') + "y", "");
    EXPECT_EQ(words, (Strings{"", "x", "y"}));
}

TEST(String, Trim)
{
    EXPECT_EQ(String::Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(String::TrimLeft("\v\f x "), "x ");
    EXPECT_EQ(String::TrimRight(" x \t"), " x");
    EXPECT_EQ(String::Trim("   "), "");
}

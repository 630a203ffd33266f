#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
    // Text functions over byte strings. Every function returns a new string;
    // indices and lengths count bytes. Numbers convert in the "C" locale.
    class String
    {
    public:
        static std::string FormatNumber(int value);
        static std::string FormatNumber(unsigned int value);
        static std::string FormatNumber(long value);
        static std::string FormatNumber(unsigned long value);
        static std::string FormatNumber(double value);
        static std::string FormatNumber(float value) { return FormatNumber(static_cast<double>(value)); }
        static std::string FormatInt(int value) { return FormatNumber(value); }

        // "0x" (lower-case x) prefix reads hexadecimal; otherwise decimal.
        // Leading spaces and a sign are allowed; parsing stops at the first
        // character that does not fit; 0 when nothing fits; values beyond the
        // 32-bit range saturate.
        static int Int(const std::string& text);
        static float Float(const std::string& text);

        static std::string Upper(const std::string& text);
        static std::string Lower(const std::string& text);
        static std::string Left(const std::string& text, unsigned int n);
        static std::string Right(const std::string& text, int n);
        // Up to n bytes from pos; n of all ones (-1) means the rest.
        static std::string Mid(const std::string& text, int pos, unsigned int n = 0xffffffffu);
        static int Length(const std::string& text);
        static char FirstChar(const std::string& text);
        static std::string FromChar(int code);
        // Index of the first occurrence, -1 when there is none.
        static int Find(const std::string& text, const std::string& sub);
        // Non-overlapping left-to-right replacement. An empty search text
        // leaves the text unchanged.
        static std::string Replace(const std::string& text, const std::string& find, const std::string& replacement);
        // An empty separator splits on runs of white space.
        static std::vector<std::string> Split(const std::string& text, const std::string& separator);
        static std::string TrimLeft(const std::string& text);
        static std::string TrimRight(const std::string& text);
        static std::string Trim(const std::string& text);
    };
}

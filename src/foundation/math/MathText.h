#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
    // Text helpers shared by the math value classes: printf-style formatting
    // and comma-separated number lists, both in the "C" locale whatever the
    // process locale is.
    class MathText
    {
    public:
        // printf formatting with "." as the decimal point.
        static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
        // Splits the text on "," and reads every piece as atof does (leading
        // blanks skipped, text that is no number reads as 0).
        static std::vector<double> ReadList(const std::string& text);
        // Fills count values from the text; missing values repeat the last one
        // given. An empty text gives zeros.
        template <typename T>
        static void ReadRepeating(const std::string& text, T* values, int count)
        {
            std::vector<double> list = ReadList(text);
            T last = T(0);
            for (int n = 0; n < count; ++n)
            {
                if (n < static_cast<int>(list.size())) last = static_cast<T>(list[n]);
                values[n] = last;
            }
        }
    };
}

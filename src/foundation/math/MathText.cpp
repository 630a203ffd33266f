/*
 * Formats numbers and reads number lists under one fixed "C" locale, so a process locale with a
 * decimal comma can neither change the text written nor misread it. Both functions take the locale
 * from a shared helper that creates it on first use and keeps it.
 */
#include "foundation/math/MathText.h"

#include "foundation/String.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace Quorvane
{
    namespace
    {
        locale_t CLocale()
        {
            static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
            return locale;
        }
    }

    std::string MathText::Format(const char* format, ...)
    {
        // uselocale switches only this thread, and only for the call.
        locale_t previous = uselocale(CLocale());
        char buffer[256];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        std::string text;
        // vsnprintf returns the length without the terminator, so 255 characters still fit while
        // 256 take the second pass; a negative result leaves the text empty.
        if (n >= 0 && n < static_cast<int>(sizeof(buffer)))
        {
            text.assign(buffer, static_cast<size_t>(n));
        }
        else if (n >= 0)
        {
            // Very large numbers in "%f" need more room.
            text.resize(static_cast<size_t>(n) + 1);
            // The first pass used up args, so the list must be restarted.
            va_start(args, format);
            std::vsnprintf(&text[0], text.size(), format, args);
            va_end(args);
            text.resize(static_cast<size_t>(n));
        }
        uselocale(previous);
        return text;
    }

    std::vector<double> MathText::ReadList(const std::string& text)
    {
        std::vector<double> values;
        for (const std::string& piece : String::Split(text, ","))
            values.push_back(strtod_l(piece.c_str(), nullptr, CLocale()));
        return values;
    }
}

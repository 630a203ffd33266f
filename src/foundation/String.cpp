/*
 * Converts numbers to and from text, and searches, cuts, recases and splits strings. Arguments are
 * left unchanged and results are returned as new values, so calls can be nested. Positions and
 * lengths count bytes, so a multi-byte character counts as several and can be cut in two. Number
 * conversion is tied to the classic "C" locale in both directions, whatever locale the program
 * sets; that cached locale handle is the one piece of state kept between calls.
 */
#include "foundation/String.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace Quorvane
{
    namespace
    {
        // The stream keeps its default precision of six significant digits, so the double
        // 1234567.0 becomes "1.23457e+06" and does not convert back exactly.
        template <typename T>
        std::string Format(T value)
        {
            std::ostringstream out;
            out.imbue(std::locale::classic());
            out << value;
            return out.str();
        }

        bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
        locale_t CLocale()
        {
            // Created on the first call and kept for the life of the process, so callers must not
            // free it.
            static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
            return locale;
        }
    }

    std::string String::FormatNumber(int value) { return Format(value); }
    std::string String::FormatNumber(unsigned int value) { return Format(value); }
    std::string String::FormatNumber(long value) { return Format(value); }
    std::string String::FormatNumber(unsigned long value) { return Format(value); }
    std::string String::FormatNumber(double value) { return Format(value); }

    int String::Int(const std::string& text)
    {
        // The conversions saturate at the 32-bit range, as a 32-bit long does.
        bool hex = text.size() >= 2 && text[0] == '0' && text[1] == 'x';
        // The prefix test accepts a lower-case x at the very start only: "0x1F" gives 31, but
        // "0X1F" is read as decimal and stops at the X, giving 0. Text without leading digits also
        // gives 0.
        long value = strtol_l(text.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10, CLocale());
        return static_cast<int>(std::max<long>(INT_MIN, std::min<long>(value, INT_MAX)));
    }

    float String::Float(const std::string& text)
    {
        return static_cast<float>(strtod_l(text.c_str(), nullptr, CLocale()));
    }

    // Changes ASCII letters only; bytes above 127 pass through, so UTF-8 sequences stay intact.
    std::string String::Upper(const std::string& text)
    {
        std::string result = text;
        for (char& c : result)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return result;
    }

    std::string String::Lower(const std::string& text)
    {
        std::string result = text;
        for (char& c : result)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return result;
    }

    std::string String::Left(const std::string& text, unsigned int n)
    {
        if (n >= text.size()) return text;
        return text.substr(0, n);
    }

    std::string String::Right(const std::string& text, int n)
    {
        // Must come before the cast below, which would turn a negative count into a huge one and
        // return the whole text.
        if (n < 0) return "";
        if (static_cast<size_t>(n) >= text.size()) return text;
        return text.substr(text.size() - n);
    }

    std::string String::Mid(const std::string& text, int pos, unsigned int n)
    {
        if (pos < 0 || static_cast<size_t>(pos) >= text.size()) return "";
        // The largest unsigned value, which -1 converts to, means "up to the end".
        if (n == 0xffffffffu) return text.substr(pos);
        return text.substr(pos, n);
    }

    int String::Length(const std::string& text) { return static_cast<int>(text.size()); }
    char String::FirstChar(const std::string& text) { return text.empty() ? 0 : text[0]; }
    std::string String::FromChar(int code) { return std::string(1, static_cast<char>(code & 0xff)); }

    int String::Find(const std::string& text, const std::string& sub)
    {
        size_t p = text.find(sub);
        return p == std::string::npos ? -1 : static_cast<int>(p);
    }

    std::string String::Replace(const std::string& text, const std::string& find, const std::string& replacement)
    {
        if (text.empty()) return "";
        // An empty search text would match everywhere without advancing the position, and the loop
        // would never end.
        if (find.empty()) return text;
        std::string result;
        result.reserve(text.size());
        size_t pos = 0;
        while (pos < text.size())
        {
            if (text.compare(pos, find.size(), find) == 0 && pos + find.size() <= text.size())
            {
                // Replacements are not searched again: replacing "aa" by "b" in "aaa" gives "ba".
                result += replacement;
                pos += find.size();
            }
            else
            {
                result += text[pos];
                ++pos;
            }
        }
        return result;
    }

    std::vector<std::string> String::Split(const std::string& text, const std::string& separator)
    {
        std::string prepared = text;
        std::string sep = separator;
        if (sep.empty())
        {
            std::string collapsed;
            for (char c : prepared)
            {
                if (c == '\t') c = ' ';
                // A leading run still leaves one space, so "  a b" splits into "", "a" and "b".
                if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
                collapsed += c;
            }
            prepared = collapsed;
            sep = " ";
        }
        // One pass from a moving start: the time grows with the length of
        // the text, however many pieces it holds.
        std::vector<std::string> pieces;
        size_t start = 0;
        for (;;)
        {
            size_t p = prepared.find(sep, start);
            if (p == std::string::npos)
            {
                // Empty pieces between separators are kept, but one after the last separator is
                // dropped: "a,,b," gives "a", "" and "b". Empty text gives no pieces.
                if (start < prepared.size()) pieces.emplace_back(prepared, start);
                break;
            }
            pieces.emplace_back(prepared, start, p - start);
            start = p + sep.size();
        }
        return pieces;
    }

    std::string String::TrimLeft(const std::string& text)
    {
        size_t i = 0;
        while (i < text.size() && IsSpace(static_cast<unsigned char>(text[i]))) ++i;
        return text.substr(i);
    }

    std::string String::TrimRight(const std::string& text)
    {
        size_t n = text.size();
        while (n > 0 && IsSpace(static_cast<unsigned char>(text[n - 1]))) --n;
        return text.substr(0, n);
    }

    std::string String::Trim(const std::string& text) { return TrimRight(TrimLeft(text)); }
}

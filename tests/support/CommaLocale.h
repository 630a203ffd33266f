#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace Quorvane::Testing
{
    // Switches LC_NUMERIC to a German locale (decimal comma) while alive.
    // When the system has none, one is compiled into a fresh temporary
    // directory. Text conversions of the engine must not notice.
    class CommaLocale
    {
    public:
        CommaLocale()
        {
            if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return;
            char pattern[] = "/tmp/qv_locale_XXXXXX";
            if (!mkdtemp(pattern)) return;
            directory = pattern;
            std::string command = "localedef -i de_DE -f UTF-8 " + directory + "/de_DE.UTF-8 >/dev/null 2>&1";
            if (std::system(command.c_str()) < 0) return;
            const char* previous = std::getenv("LOCPATH");
            if (previous) savedpath = previous;
            setenv("LOCPATH", directory.c_str(), 1);
            std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        }

        ~CommaLocale()
        {
            std::setlocale(LC_NUMERIC, "C");
            if (!directory.empty())
            {
                if (savedpath.empty()) unsetenv("LOCPATH");
                else setenv("LOCPATH", savedpath.c_str(), 1);
                std::error_code ignored;
                std::filesystem::remove_all(directory, ignored);
            }
        }

        CommaLocale(const CommaLocale&) = delete;
        CommaLocale& operator=(const CommaLocale&) = delete;

        // True when the C library now formats 1.5 as "1,5".
        static bool Active()
        {
            char text[16];
            std::snprintf(text, sizeof(text), "%.1f", 1.5);
            return std::string(text) == "1,5";
        }

    private:
        std::string directory;
        std::string savedpath;
    };
}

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
    // When the system has none, one is compiled once into a folder under
    // the temporary directory that later tests (and later runs) share:
    // compiling takes seconds of CPU. Text conversions of the engine must
    // not notice.
    class CommaLocale
    {
    public:
        CommaLocale()
        {
            if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return;
            const std::string directory = CompiledFolder();
            if (directory.empty()) return;
            const char* previous = std::getenv("LOCPATH");
            if (previous) savedpath = previous;
            haspath = previous != nullptr;
            setenv("LOCPATH", directory.c_str(), 1);
            switched = true;
            std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        }

        ~CommaLocale()
        {
            std::setlocale(LC_NUMERIC, "C");
            if (switched)
            {
                if (haspath) setenv("LOCPATH", savedpath.c_str(), 1);
                else unsetenv("LOCPATH");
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
        // The shared folder holding de_DE.UTF-8, compiled by the first test
        // that needs it: into a folder of its own, then renamed into place,
        // so that a test running beside it never sees half a locale.
        static std::string CompiledFolder()
        {
            const char* temporary = std::getenv("TMPDIR");
            const std::string base = temporary && *temporary ? temporary : "/tmp";
            const std::string folder = base + "/quorvane-locale-" + std::to_string(getuid());
            std::error_code ignored;
            if (std::filesystem::exists(folder + "/de_DE.UTF-8/LC_NUMERIC", ignored)) return folder;
            std::string pattern = base + "/qv_locale_XXXXXX";
            if (!mkdtemp(pattern.data())) return "";
            const std::string command = "localedef -i de_DE -f UTF-8 " + pattern + "/de_DE.UTF-8 >/dev/null 2>&1";
            const int status = std::system(command.c_str());
            // localedef answers 1 for warnings while still writing the locale.
            if (status < 0 || !std::filesystem::exists(pattern + "/de_DE.UTF-8/LC_NUMERIC", ignored))
            {
                std::filesystem::remove_all(pattern, ignored);
                return "";
            }
            if (std::rename(pattern.c_str(), folder.c_str()) != 0) std::filesystem::remove_all(pattern, ignored);
            return std::filesystem::exists(folder + "/de_DE.UTF-8/LC_NUMERIC", ignored) ? folder : "";
        }

        std::string savedpath;
        bool haspath = false;
        bool switched = false;
    };
}

/*
 * Gives a test a folder of its own, made with mkdtemp, and helpers to write and read files in it
 * by relative path. The constructor can also make it the working directory; the destructor then
 * goes back before it deletes the folder. An empty path or olddir marks a step that was not done.
 */
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace Quorvane::Testing
{
    // A fresh folder under /tmp that is removed with everything in it when the
    // object dies. With enter set it is also the working directory meanwhile.
    class TempFolder
    {
    public:
        explicit TempFolder(bool enter = false)
        {
            std::string pattern = "/tmp/quorvaneXXXXXX";
            // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
            if (!mkdtemp(pattern.data()))
            {
                ADD_FAILURE() << "mkdtemp failed";
                return;
            }
            // Resolved, so that path matches what getcwd reports if /tmp is a link.
            path = std::filesystem::canonical(pattern).string();
            if (enter)
            {
                char previous[PATH_MAX];
                if (getcwd(previous, sizeof(previous))) olddir = previous;
                if (chdir(path.c_str()) != 0) ADD_FAILURE() << "chdir failed";
            }
        }

        ~TempFolder()
        {
            // Leave first, or the process would be left in a removed directory.
            if (!olddir.empty() && chdir(olddir.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
            // The error code overload keeps a failed removal from throwing out of the destructor.
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }

        TempFolder(const TempFolder&) = delete;
        TempFolder& operator=(const TempFolder&) = delete;

        const std::string& Path() const { return path; }
        std::string Path(const std::string& relative) const { return path + "/" + relative; }

        // Writes a file (making its folders), replacing any earlier content.
        void Put(const std::string& relative, const std::string& bytes) const
        {
            std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
            std::ofstream(Path(relative), std::ios::binary | std::ios::trunc) << bytes;
        }

        std::string Get(const std::string& relative) const
        {
            std::ifstream in(Path(relative), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }

    private:
        std::string path;
        std::string olddir;
    };
}

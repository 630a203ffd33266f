// quorvane-compare-builds: runs the same test tables in builds of the engine
// one after the other in this one process, and prints their figures side by
// side.
//
//   quorvane-compare-builds NAME=MODULE [NAME=MODULE...] [-- TEST ARGUMENTS]
//
// Each MODULE is a test program built as a module (the <program>_tables
// targets) against one build of the engine; the test arguments (a
// --gtest_filter, say) go to each. A row is a line a test prints as
// "what: figures" (a failed check's message that reads so among them);
// rows that every build prints alike are printed once, the others once for
// each build, and the last lines count, for each build, the rows it prints
// otherwise than the last build named. The exit status is 0 when every
// build's tests passed, 1 when one failed, 2 when a module cannot be run.

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
    using RunTables = int (*)(int, char**);

    struct Build
    {
        std::string name, module;
        int status = -1;
        double seconds = 0;
        std::vector<std::string> failed;
        // Each row's figures by the row's test and what it is.
        std::map<std::pair<std::string, std::string>, std::string> figures;
    };

    // The row's test and what it is, in the order the first build to print
    // each printed them.
    std::vector<std::pair<std::string, std::string>> order;
    std::set<std::pair<std::string, std::string>> known;

    bool ReadLine(std::FILE* file, std::string& line)
    {
        line.clear();
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') line += static_cast<char>(c);
        return c != EOF || !line.empty();
    }

    // Whether the line is part of a failed expectation's report.
    bool Reported(const std::string& line)
    {
        for (const char* start : {"Value of: ", "Expected: ", "Expected equality", "Which is: ", "Actual: "})
            if (line.rfind(start, 0) == 0) return true;
        return line.find(": Failure") != std::string::npos;
    }

    // Runs the module's tests with their output sent to a file, and reads
    // the rows from it. False where the module cannot be loaded.
    bool Run(Build& build, std::vector<std::string> arguments)
    {
        // A bare file name would be looked for along the library path.
        const std::string file = build.module.find('/') == std::string::npos ? "./" + build.module : build.module;
        void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
        {
            std::cerr << build.name << ": " << dlerror() << "\n";
            return false;
        }
        const auto run = reinterpret_cast<RunTables>(dlsym(module, "QuorvaneRunTables"));
        if (!run)
        {
            std::cerr << build.name << ": " << build.module << " has no tables to run\n";
            return false;
        }
        std::FILE* output = std::tmpfile();
        if (!output)
        {
            std::perror("tmpfile");
            return false;
        }
        arguments.insert(arguments.begin(), build.module);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);

        std::cout << std::flush;
        std::fflush(stdout);
        const int terminal = dup(STDOUT_FILENO);
        dup2(fileno(output), STDOUT_FILENO);
        const auto start = std::chrono::steady_clock::now();
        build.status = run(static_cast<int>(arguments.size()), argv.data());
        build.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << std::flush;
        std::fflush(stdout);
        dup2(terminal, STDOUT_FILENO);
        close(terminal);
        // The module stays loaded: its tests' statics live until the end.

        std::rewind(output);
        std::string line, test;
        // How often each row's test printed what it is so far: a second
        // line of the same is a row of its own.
        std::map<std::pair<std::string, std::string>, int> printed;
        while (ReadLine(output, line))
        {
            if (line.rfind("[ RUN      ] ", 0) == 0)
                test = line.substr(13);
            else if (line.rfind("[  FAILED  ] ", 0) == 0 && line.find(" ms)") != std::string::npos)
                build.failed.push_back(line.substr(13, line.find_first_of(" ,", 13) - 13));
            if (test.empty() || line.empty() || line[0] == '[' || line[0] == ' ' || Reported(line)) continue;
            const size_t colon = line.find(": ");
            if (colon == std::string::npos || line.find_first_of("0123456789", colon) == std::string::npos) continue;
            std::pair<std::string, std::string> key(test, line.substr(0, colon));
            const int times = ++printed[key];
            if (times > 1) key.second += " (" + std::to_string(times) + ")";
            build.figures[key] = line.substr(colon + 2);
            if (known.insert(key).second) order.push_back(key);
        }
        std::fclose(output);
        return true;
    }
}

int main(int argc, char** argv)
{
    std::vector<Build> builds;
    std::vector<std::string> arguments;
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at)
    {
        const char* equals = std::strchr(argv[at], '=');
        if (!equals || equals == argv[at] || !equals[1])
        {
            std::cerr << "usage: quorvane-compare-builds NAME=MODULE [NAME=MODULE...] [-- TEST ARGUMENTS]\n";
            return 2;
        }
        Build build;
        build.name = std::string(argv[at]).substr(0, static_cast<size_t>(equals - argv[at]));
        build.module = equals + 1;
        builds.push_back(std::move(build));
    }
    for (++at; at < argc; ++at) arguments.push_back(argv[at]);
    if (builds.empty())
    {
        std::cerr << "usage: quorvane-compare-builds NAME=MODULE [NAME=MODULE...] [-- TEST ARGUMENTS]\n";
        return 2;
    }
    for (Build& build : builds)
        if (!Run(build, arguments)) return 2;

    size_t width = 0;
    for (const Build& build : builds) width = std::max(width, build.name.size());
    std::string test;
    int differing = 0;
    // For each build, the rows it prints otherwise than the last.
    std::vector<int> otherwise(builds.size(), 0);
    for (const auto& key : order)
    {
        if (key.first != test) std::cout << "[ " << (test = key.first) << " ]\n";
        std::vector<std::string> rows;
        bool alike = true;
        for (const Build& build : builds)
        {
            const auto found = build.figures.find(key);
            rows.push_back(found == build.figures.end() ? "(not printed)" : found->second);
            alike = alike && rows.back() == rows.front();
        }
        for (size_t b = 0; b < builds.size(); ++b) otherwise[b] += rows[b] != rows.back() ? 1 : 0;
        if (alike)
        {
            std::cout << "  " << key.second << ": " << rows.front() << "\n";
            continue;
        }
        ++differing;
        std::cout << "* " << key.second << ":\n";
        for (size_t b = 0; b < builds.size(); ++b)
            std::cout << "    " << builds[b].name << std::string(width - builds[b].name.size(), ' ') << "  " << rows[b]
                      << "\n";
    }
    std::cout << order.size() << " rows, " << differing << " printed differently by the builds\n";
    for (size_t b = 0; b + 1 < builds.size(); ++b)
        std::cout << "  " << builds[b].name << " prints " << otherwise[b] << " of them otherwise than "
                  << builds.back().name << "\n";
    bool passed = true;
    for (const Build& build : builds)
    {
        std::cout << build.name << ": " << (build.status == 0 ? "passed" : "failed") << " in " << build.seconds
                  << " s";
        for (const std::string& name : build.failed) std::cout << (&name == &build.failed.front() ? " (" : ", ") << name;
        std::cout << (build.failed.empty() ? "" : ")") << "\n";
        passed = passed && build.status == 0;
    }
    return passed ? 0 : 1;
}

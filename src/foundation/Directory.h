#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
    // A folder listing made by FileSystem::LoadDir and the file providers:
    // entry names without their folder part and without "." and "..". The
    // caller deletes it.
    using Directory = std::vector<std::string>;
}

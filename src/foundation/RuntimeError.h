#pragma once

#include <stdexcept>
#include <string>

namespace Quorvane
{
    // Thrown by Debug::Error outside script calls. what() is the printed line,
    // "Error: " followed by the message.
    class RuntimeError : public std::runtime_error
    {
    public:
        explicit RuntimeError(const std::string& line) : std::runtime_error(line) {}
    };
}

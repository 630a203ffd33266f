#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
    // Small helpers around the OpenGL API that the OpenGL 2 renderer calls
    // after its groups of GL calls.
    namespace GL
    {
        // Reads every pending OpenGL error. Each one but the last is printed
        // as "Error: OpenGL error <name>"; the last becomes the runtime error
        // "OpenGL error <name>" (Debug::Error, which prints it the same way).
        // Does nothing while no OpenGL context is current on this thread.
        void CheckError();
        // Reports errors read from OpenGL as CheckError does: nothing for an
        // empty list.
        void ReportErrors(const std::vector<int>& codes);
        // The name of an OpenGL error code: "" for 0, "GL_INVALID_ENUM" and
        // the other standard names, else "Unknown OpenGL Error: <code>".
        std::string GetErrorName(int code);
        // One integer of glGetIntegerv; 0 while no context is current.
        int GetInteger(unsigned int name);
        // Whether an OpenGL context is current on this thread.
        bool HasCurrentContext();
        // Clears the bound target with glClear to the colour (r, g, b, a).
        // Depth is cleared even while depth writes are off (clearing obeys
        // the depth write mask, which enabling a target turns off); the mask
        // is put back afterwards.
        void Clear(unsigned int mask, float r, float g, float b, float a);
        // The most errors CheckError reads in one call (a lost context can
        // report errors for ever).
        constexpr int MaxErrorsPerCheck = 64;
    }
}

/*
 * Wraps error checking, integer queries and clearing for the OpenGL renderer. CheckError drains
 * the error queue into a list and passes it to ReportErrors, which names each code through
 * GetErrorName.
 */
#include "graphics/opengl2/GL.h"

#include "foundation/Debug.h"
#include "foundation/System.h"

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <vector>

namespace Quorvane
{
    namespace GL
    {
        bool HasCurrentContext()
        {
            return glfwGetCurrentContext() != nullptr;
        }

        void CheckError()
        {
            if (!HasCurrentContext()) return;
            std::vector<int> errors;
            // Bounded because glGetError may never return GL_NO_ERROR when the context is lost.
            for (int i = 0; i < MaxErrorsPerCheck; ++i)
            {
                const GLenum error = glGetError();
                if (error == GL_NO_ERROR) break;
                errors.push_back(static_cast<int>(error));
            }
            ReportErrors(errors);
        }

        void ReportErrors(const std::vector<int>& codes)
        {
            if (codes.empty()) return;
            // Codes 1280, 1281 and 1282 print the first two here and leave GL_INVALID_OPERATION to
            // Debug::Error, so no error is lost if that call does not return.
            for (size_t i = 0; i + 1 < codes.size(); ++i) Print("Error: OpenGL error " + GetErrorName(codes[i]));
            Debug::Error("OpenGL error " + GetErrorName(codes.back()));
        }

        std::string GetErrorName(int code)
        {
            switch (code)
            {
            case 0: return "";
            case 1280: return "GL_INVALID_ENUM";
            case 1281: return "GL_INVALID_VALUE";
            case 1282: return "GL_INVALID_OPERATION";
            case 1283: return "GL_STACK_OVERFLOW";
            case 1284: return "GL_STACK_UNDERFLOW";
            case 1285: return "GL_OUT_OF_MEMORY";
            case 1286: return "GL_INVALID_FRAMEBUFFER_OPERATION_EXT";
            default: return "Unknown OpenGL Error: " + std::to_string(code);
            }
        }

        int GetInteger(unsigned int name)
        {
            if (!HasCurrentContext()) return 0;
            GLint value = 0;
            glGetIntegerv(static_cast<GLenum>(name), &value);
            return value;
        }
    }

    // Needs a current context, since the GL calls run before CheckError tests for one. The clear
    // colour stays set afterwards.
    void GL::Clear(unsigned int mask, float r, float g, float b, float a)
    {
        glClearColor(r, g, b, a);
        GLboolean depthwrites = GL_TRUE;
        if (mask & GL_DEPTH_BUFFER_BIT)
        {
            // The old mask is read before it is forced on: if writes were off, GL_FALSE is saved
            // and put back after glClear.
            glGetBooleanv(GL_DEPTH_WRITEMASK, &depthwrites);
            glDepthMask(GL_TRUE);
        }
        glClear(mask);
        if (mask & GL_DEPTH_BUFFER_BIT) glDepthMask(depthwrites);
        CheckError();
    }
}

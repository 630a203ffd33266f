#pragma once

// The plain side of the rendering benchmarks: GL programs built with bare GL
// calls, as an application without the engine would build them.

#include <GL/glew.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace Quorvane::Bench
{
    // A program of one vertex and one fragment stage, with each named
    // attribute bound to its location before linking; 0 when it does not
    // link.
    inline GLuint BuildRawProgram(const std::string& vertex, const std::string& fragment,
                                  std::initializer_list<std::pair<GLuint, const char*>> attributes)
    {
        const GLuint program = glCreateProgram();
        const std::string* texts[2] = {&vertex, &fragment};
        const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
        for (int stage = 0; stage < 2; ++stage)
        {
            const GLuint shader = glCreateShader(kinds[stage]);
            const char* source = texts[stage]->c_str();
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            glDeleteShader(shader);
        }
        for (const auto& attribute : attributes) glBindAttribLocation(program, attribute.first, attribute.second);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked) return program;
        glDeleteProgram(program);
        return 0;
    }
}

/*
 * Turns GLSL vertex and fragment text into a linked program, keeps a table of its active uniforms
 * and writes values to them. Reload reads the text, Compile makes one stage at a time, and Link
 * builds the program, fills the table and gives the texture samplers their units. Compile drops
 * the program and the table, so Link has to come after it. Enable and the setters bind through
 * BindHere, which picks or links the program of the current context and carries uniform values
 * over. One record of the last bind, shared by all shaders, lets a repeated float value skip GL.
 */
#include "graphics/opengl2/OpenGL2Shader.h"

#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "geometry/VertexArray.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"
#include "graphics/opengl2/OpenGL2Uniform.h"

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
    namespace
    {
        // Indexed by stage number for the error message in Reload, so the order has to match the
        // stage values. The fragment stage is reported as "pixel".
        const char* const StageWords[Shader::StageCount] = {"vertex", "pixel", "geometry", "tess evaluation",
                                                           "tess control"};

        // Ties a GLSL attribute name to the location it is bound to before linking.
        struct AttributeName
        {
            int location;
            const char* name;
        };

        // The locations are the vertex array kinds themselves, so the kind of an array is also the
        // location of its attribute.
        const AttributeName NamedAttributes[] = {
            {VertexArray::Position, "vertex_position"},   {VertexArray::Normal, "vertex_normal"},
            {VertexArray::TexCoords0, "vertex_texcoords0"}, {VertexArray::TexCoords1, "vertex_texcoords1"},
            {VertexArray::Color, "vertex_color"},         {VertexArray::Binormal, "vertex_binormal"},
            {VertexArray::Tangent, "vertex_tangent"},
        };

        // The program this back end bound last, with the context it was bound
        // in and the count of current-shader changes at the time. It lets a
        // float setter whose value is already in the program skip
        // glUseProgram as well, but only while nothing can have bound another
        // program since: other binders (the driver unbinding, a shader being
        // enabled) always change the current shader, and another context has
        // a binding of its own.
        struct BoundProgram
        {
            GLFWwindow* context = nullptr;
            unsigned int changes = 0;
            GLuint program = 0;
        };

        // One record serves all shaders, since a bind by one shader replaces the bind of another.
        BoundProgram& Bound()
        {
            static BoundProgram bound;
            return bound;
        }

        // The record then holds program 0, which IsBound never accepts, so the next float setter
        // binds again.
        void ForgetBinding() { Bound() = BoundProgram(); }

        // Program, change count and context all have to match. A record of program 7 made at count
        // 12 stops holding once the count is 13, even when 7 is asked for again. Program 0 is
        // refused because it could match an empty record.
        bool IsBound(GLuint program)
        {
            const BoundProgram& bound = Bound();
            return program && bound.program == program && bound.changes == Shader::CountCurrentChanges() &&
                   bound.context == glfwGetCurrentContext();
        }

        // The float components of a uniform type read and written as floats,
        // the integer components of one read as integers (booleans and
        // samplers too); 0 for a type of the other kind or an unknown one.
        int FloatComponents(GLenum type)
        {
            switch (type)
            {
            case GL_FLOAT: return 1;
            case GL_FLOAT_VEC2: return 2;
            case GL_FLOAT_VEC3: return 3;
            case GL_FLOAT_VEC4: case GL_FLOAT_MAT2: return 4;
            // The first number is the columns and the second the rows, so 2x3 and 3x2 both hold 6
            // floats.
            case GL_FLOAT_MAT2x3: case GL_FLOAT_MAT3x2: return 6;
            case GL_FLOAT_MAT2x4: case GL_FLOAT_MAT4x2: return 8;
            case GL_FLOAT_MAT3: return 9;
            case GL_FLOAT_MAT3x4: case GL_FLOAT_MAT4x3: return 12;
            case GL_FLOAT_MAT4: return 16;
            default: return 0;
            }
        }

        int IntComponents(GLenum type)
        {
            switch (type)
            {
            // The value of a sampler is the number of its texture unit, which is read and written
            // as one integer.
            case GL_INT: case GL_BOOL: case GL_SAMPLER_1D: case GL_SAMPLER_2D: case GL_SAMPLER_3D:
            case GL_SAMPLER_CUBE: case GL_SAMPLER_1D_SHADOW: case GL_SAMPLER_2D_SHADOW: return 1;
            case GL_INT_VEC2: case GL_BOOL_VEC2: return 2;
            case GL_INT_VEC3: case GL_BOOL_VEC3: return 3;
            case GL_INT_VEC4: case GL_BOOL_VEC4: return 4;
            default: return 0;
            }
        }

        // Calls visit(name, size, type) for every active uniform of a linked
        // program, in the program's order, while it answers true; false when
        // one answered false.
        template <typename Visit>
        bool ForEachActiveUniform(GLuint program, Visit visit)
        {
            GLint count = 0;
            glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
            // A name of more than 1023 characters is cut to fit, as the last place is for the
            // terminating zero.
            char name[1024];
            for (GLint index = 0; index < count; ++index)
            {
                GLsizei length = 0;
                GLint size = 0;
                GLenum type = 0;
                glGetActiveUniform(program, static_cast<GLuint>(index), sizeof(name), &length, &size, &type, name);
                if (!visit(std::string(name, static_cast<size_t>(length > 0 ? length : 0)), size, type)) return false;
            }
            return true;
        }

        // GL applies these locations at the next link, so this runs between creating a program and
        // linking it. Several names may share a location as long as the shader uses just one of
        // them: attribute5 and vertex_color both go to 5. ProgramHere and LinkNew both call it,
        // which keeps the locations alike in all contexts.
        void BindAttributes(GLuint program)
        {
            for (int location = 0; location < 8; ++location)
                glBindAttribLocation(program, location, ("attribute" + std::to_string(location)).c_str());
            for (const AttributeName& attribute : NamedAttributes)
                glBindAttribLocation(program, attribute.location, attribute.name);
        }

        // Every element of every active uniform of a linked program as it is,
        // but those of types not read here.
        void ReadUniforms(GLuint program, std::vector<OpenGL2GraphicsDriver::UniformValue>& values)
        {
            values.clear();
            ForEachActiveUniform(program, [&](std::string base, GLint size, GLenum type) {
                // Answering true passes over a type that neither table knows and lets the walk go
                // on; false would end it.
                if (FloatComponents(type) == 0 && IntComponents(type) == 0) return true;
                // GL may report an array as "lights[0]". The suffix is cut so that the name of
                // each element can be built from the base.
                if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0) base.resize(base.size() - 3);
                for (GLint element = 0; element < size; ++element)
                {
                    // With a size of 3, "lights" gives lights[0], lights[1] and lights[2]. With a
                    // size of 1 the plain name is used, which GL also accepts for the first
                    // element of an array.
                    const std::string elementname = size > 1 ? base + "[" + std::to_string(element) + "]" : base;
                    OpenGL2GraphicsDriver::UniformValue value;
                    value.name = elementname;
                    value.location = glGetUniformLocation(program, elementname.c_str());
                    value.type = type;
                    // Built-in state (gl_...) has no location.
                    if (value.location < 0) continue;
                    if (FloatComponents(type) > 0)
                        glGetUniformfv(program, value.location, value.floats);
                    else
                        glGetUniformiv(program, value.location, value.ints);
                    values.push_back(value);
                }
                return true;
            });
        }

        // Puts the values into the program bound, another program linked
        // from the same stages.
        void WriteUniforms(GLuint program, const std::vector<OpenGL2GraphicsDriver::UniformValue>& values)
        {
            for (const OpenGL2GraphicsDriver::UniformValue& value : values)
            {
                // Locations belong to one linked program, so the name is looked up again here;
                // value.location is the one in the program that was read.
                const GLint at = glGetUniformLocation(program, value.name.c_str());
                // The program has no such active uniform, so there is nowhere to put the value.
                if (at < 0) continue;
                const float* f = value.floats;
                switch (value.type)
                {
                case GL_FLOAT: glUniform1fv(at, 1, f); break;
                case GL_FLOAT_VEC2: glUniform2fv(at, 1, f); break;
                case GL_FLOAT_VEC3: glUniform3fv(at, 1, f); break;
                case GL_FLOAT_VEC4: glUniform4fv(at, 1, f); break;
                // GL_FALSE means no transposing: glGetUniformfv gave the floats column by column,
                // and they go back in the same order.
                case GL_FLOAT_MAT2: glUniformMatrix2fv(at, 1, GL_FALSE, f); break;
                case GL_FLOAT_MAT3: glUniformMatrix3fv(at, 1, GL_FALSE, f); break;
                case GL_FLOAT_MAT4: glUniformMatrix4fv(at, 1, GL_FALSE, f); break;
                case GL_FLOAT_MAT2x3: glUniformMatrix2x3fv(at, 1, GL_FALSE, f); break;
                case GL_FLOAT_MAT3x2: glUniformMatrix3x2fv(at, 1, GL_FALSE, f); break;
                case GL_FLOAT_MAT2x4: glUniformMatrix2x4fv(at, 1, GL_FALSE, f); break;
                case GL_FLOAT_MAT4x2: glUniformMatrix4x2fv(at, 1, GL_FALSE, f); break;
                case GL_FLOAT_MAT3x4: glUniformMatrix3x4fv(at, 1, GL_FALSE, f); break;
                case GL_FLOAT_MAT4x3: glUniformMatrix4x3fv(at, 1, GL_FALSE, f); break;
                default:
                    // Integers, booleans and samplers are set by the same calls, so the number of
                    // components alone picks the call.
                    switch (IntComponents(value.type))
                    {
                    case 1: glUniform1iv(at, 1, value.ints); break;
                    case 2: glUniform2iv(at, 1, value.ints); break;
                    case 3: glUniform3iv(at, 1, value.ints); break;
                    case 4: glUniform4iv(at, 1, value.ints); break;
                    default: break;
                    }
                }
            }
        }
    }

    OpenGL2Shader::OpenGL2Shader() = default;

    OpenGL2Shader::~OpenGL2Shader() noexcept(false)
    {
        // Otherwise the current shader would stay a pointer to a destroyed object.
        if (GetCurrent() == this)
        {
            Disable();
            SetCurrent(nullptr);
        }
        // The class is named because a virtual call in a destructor goes no further than this
        // class anyway.
        OpenGL2Shader::Reset();
    }

    void OpenGL2Shader::ForgetBindings() { ForgetBinding(); }

    void OpenGL2Shader::DeleteProgram()
    {
        // The first program joins the list so that one loop releases them all. A shader without a
        // program adds an entry of 0, which the loop passes over.
        others.push_back({program, use});
        for (const ContextProgram& linked : others)
        {
            if (!linked.program) continue;
            // GL can hand out a deleted name again. If program 7 went and the record stayed, a new
            // program 7 could pass for bound without ever having been bound.
            if (Bound().program == linked.program) ForgetBinding();
            if (linked.use)
            {
                // Deleted in its context (see ProgramUse).
                linked.use->driver->ReleaseProgram(linked.use);
            }
            else if (GL::HasCurrentContext())
            {
                // A shader of no driver (or of one that went).
                glDeleteProgram(linked.program);
            }
        }
        others.clear();
        use = nullptr;
        program = 0;
        // No program holds uniform values now; Link sets this again once it has bound the new one.
        lastbound = 0;
    }

    void OpenGL2Shader::ForgetUse(OpenGL2GraphicsDriver::ProgramUse* gone)
    {
        // The programs themselves stay. Without a record, DeleteProgram deletes a program
        // directly, and once the first program has none, ProgramHere returns that one in whichever
        // context is current.
        if (use == gone) use = nullptr;
        for (ContextProgram& linked : others)
            if (linked.use == gone) linked.use = nullptr;
    }

    unsigned int OpenGL2Shader::ProgramHere(bool make)
    {
        GLFWwindow* current = glfwGetCurrentContext();
        // Without a driver's record there is one program.
        if (!program || !use || !current) return program;
        auto ours = [current](const OpenGL2GraphicsDriver::ProgramUse* record) {
            // A record that lists no context is held by none, so the current context may take its
            // program over.
            const std::vector<GLFWwindow*>& contexts = record->contexts;
            return contexts.empty() || std::find(contexts.begin(), contexts.end(), current) != contexts.end();
        };
        // The first program is tried before the others. With program 5 held by context A and 9 by
        // context B, a call in B passes over 5 and returns 9. A call in a third context gets 0, or
        // a new program when make is set.
        if (ours(use)) return program;
        for (const ContextProgram& linked : others)
            if (linked.use && ours(linked.use)) return linked.program;
        // SetFloat asks this way just to check the binding, which must not link anything.
        if (!make) return 0;
        ContextProgram linked;
        linked.program = glCreateProgram();
        if (!linked.program) return 0;
        // Recorded with the driver of the first program, so that DeleteProgram releases this one
        // through the driver as well.
        linked.use = use->driver->AddProgram(linked.program, this);
        others.push_back(linked);
        BindAttributes(linked.program);
        // The compiled stages are kept in shaders after the first link, so no source has to be
        // compiled again.
        for (int stage = Vertex; stage <= Fragment; ++stage)
            if (shaders[stage]) glAttachShader(linked.program, shaders[stage]);
        glLinkProgram(linked.program);
        GLint status = 0;
        glGetProgramiv(linked.program, GL_LINK_STATUS, &status);
        // The same stages linked before: only a context out of memory fails.
        if (status != GL_TRUE)
        {
            Print("Failed to link shader.");
            // Taken off the list so that DeleteProgram does not release the same record a second
            // time. The local copy still has the record for the call below.
            others.pop_back();
            use->driver->ReleaseProgram(linked.use);
            return 0;
        }
        return linked.program;
    }

    unsigned int OpenGL2Shader::BindHere()
    {
        // This links a program when the current context has none yet, so even a plain setter can
        // cause a link.
        const unsigned int here = ProgramHere(true);
        if (!here) return 0;
        glUseProgram(here);
        // Looks for the record of whichever program was bound; it stays null when that program has
        // none.
        OpenGL2GraphicsDriver::ProgramUse* record = here == program ? use : nullptr;
        for (const ContextProgram& linked : others)
            if (linked.program == here) record = linked.use;
        if (record) record->Note();
        // The newest values are in the program bound last. Say 5 serves context A and 9 serves B:
        // a value set in A goes into 5, the next bind in B copies it to 9, and the next bind in A
        // copies the values of 9 back to 5. Binding the same program again copies nothing.
        if (lastbound && lastbound != here)
        {
            std::vector<OpenGL2GraphicsDriver::UniformValue> values;
            ReadUniforms(lastbound, values);
            // The glUniform calls write to the bound program, so this has to come after
            // glUseProgram.
            WriteUniforms(here, values);
        }
        lastbound = here;
        return here;
    }

    void OpenGL2Shader::ClearUniforms()
    {
        // Swapped out first, so that the table is already empty while its uniforms are released.
        std::map<std::string, OpenGL2Uniform*> old;
        old.swap(uniforms);
        for (auto& entry : old) entry.second->Release();
        // The class has to be named: a plain Reset() would reach OpenGL2Shader::Reset, which calls
        // this method, and the two would call each other without end.
        Shader::Reset();
    }

    void OpenGL2Shader::Reset()
    {
        const bool gl = GL::HasCurrentContext();
        for (unsigned int& shader : shaders)
        {
            if (shader && gl) glDeleteShader(shader);
            shader = 0;
        }
        DeleteProgram();
        for (std::string& source : sources) source.clear();
        ClearUniforms();
    }

    bool OpenGL2Shader::Reload(int)
    {
        if (path.empty()) return false;
        // Everything old goes before the file is opened, so a failed load leaves no earlier
        // program behind.
        Reset();
        GL::CheckError();
        Print("Loading shader \"" + path + "\"...");
        Stream* stream = FileSystem::ReadFile(path);
        if (!stream) return false;
        ReadSections(stream, sources, path);
        delete stream;
        GL::CheckError();
        bool ok = true;
        // Just the two stages this back end can run are compiled here; a source for a later stage
        // does not make the load fail.
        for (int stage = Vertex; stage <= Fragment; ++stage)
        {
            if (!sources[stage].empty() && !Compile(stage))
            {
                Print(std::string("Error: Failed to compile ") + StageWords[stage] + " shader.");
                DeleteProgram();
                ok = false;
                break;
            }
        }
        GL::CheckError();
        // Compile also succeeds on an empty source, without making a shader, so its result alone
        // does not show that both stages exist.
        if (ok && shaders[Vertex] && shaders[Fragment])
        {
            if (!Link())
            {
                DeleteProgram();
                ok = false;
            }
            GL::CheckError();
        }
        else
        {
            // A file without both stages has nothing to run.
            DeleteProgram();
            ok = false;
        }
        return ok;
    }

    Asset* OpenGL2Shader::Copy()
    {
        // The caller gets the copy even when compiling or linking fails; the copy then has no
        // program.
        auto* copy = new OpenGL2Shader();
        copy->path = path;
        // Attached before compiling, because Compile and Link take their context scope from the
        // driver.
        if (driver) driver->Attach(copy);
        for (int stage = 0; stage < TessControl; ++stage) copy->sources[stage] = sources[stage];
        // Each Compile drops the program, so the one link comes after both stages.
        if (copy->Compile(Vertex) && copy->Compile(Fragment)) copy->Link();
        return copy;
    }

    OpenGL2Uniform* OpenGL2Shader::FindExact(const std::string& name)
    {
        auto found = uniforms.find(name);
        return found == uniforms.end() ? nullptr : found->second;
    }

    OpenGL2Uniform* OpenGL2Shader::FindArray(const std::string& name)
    {
        // GL may list an array under its first element, so a search for "lights" goes on to
        // "lights[0]" when the plain name is not in the table.
        if (OpenGL2Uniform* uniform = FindExact(name)) return uniform;
        return FindExact(name + "[0]");
    }

    Uniform* OpenGL2Shader::GetUniform(const std::string& name)
    {
        return FindArray(name);
    }

    void OpenGL2Shader::Enable()
    {
        const unsigned int here = BindHere();
        if (here) GL::CheckError();
        SetBuiltInUniforms();
        // Recorded once this shader is current (making it current counts as
        // a change).
        if (here) Bound() = {glfwGetCurrentContext(), CountCurrentChanges(), here};
    }

    void OpenGL2Shader::Disable()
    {
        // Program 0 is bound next, and a record of the old program would let SetFloat skip a bind
        // it needs.
        ForgetBinding();
        if (GL::HasCurrentContext()) glUseProgram(0);
    }

    bool OpenGL2Shader::Compile(int stage)
    {
        if (stage < 0 || stage >= StageCount) return false;
        // Held until the method returns, since the deletions as well as the compile need a current
        // context.
        const OpenGL2GraphicsDriver::ContextScope made(driver);
        log.clear();
        // The uniforms describe the program about to be dropped, so the table goes with it, even
        // if this compile then fails.
        ClearUniforms();
        DeleteProgram();
        if (shaders[stage])
        {
            glDeleteShader(shaders[stage]);
            shaders[stage] = 0;
        }
        // An empty stage is no error. Its slot in shaders stays 0, and linking leaves it out.
        if (sources[stage].empty())
        {
            GL::CheckError();
            return true;
        }
        // This back end has no geometry or tessellation stages.
        if (stage > Fragment) return false;
        const GLenum kind = stage == Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
        GL::CheckError();
        const GLuint shader = glCreateShader(kind);
        GL::CheckError();
        const char* text = sources[stage].c_str();
        // The null in place of lengths tells GL that the text ends at its terminating zero.
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint status = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        // A log longer than the buffer is cut. It is read after a success too, since GL may put
        // warnings there.
        std::vector<char> buffer(102400, '\0');
        GLsizei length = 0;
        glGetShaderInfoLog(shader, static_cast<GLsizei>(buffer.size()), &length, buffer.data());
        log.assign(buffer.data(), static_cast<size_t>(length > 0 ? length : 0));
        if (!String::Trim(log).empty()) Print(String::Trim(log));
        if (status != GL_TRUE)
        {
            Print(stage == Vertex ? "Failed to compile vertex shader." : "Failed to compile fragment shader.");
            // A failed compile leaves no program bound, and the record is dropped to match.
            ForgetBinding();
            glUseProgram(0);
            glDeleteShader(shader);
            return false;
        }
        // Stored only after a successful compile, so a slot that is not 0 stands for a stage that
        // can be linked.
        shaders[stage] = shader;
        GL::CheckError();
        return true;
    }

    bool OpenGL2Shader::LinkNew(OpenGL2GraphicsDriver* gl2)
    {
        program = glCreateProgram();
        if (!program)
        {
            Print("Failed to create program.");
            return false;
        }
        // Linked and first bound in the context current now.
        if (gl2) use = gl2->AddProgram(program, this);
        BindAttributes(program);
        for (int stage = Vertex; stage <= Fragment; ++stage)
        {
            // A shader object can be attached to several programs, which is what lets ProgramHere
            // link these same stages again for another context.
            if (shaders[stage]) glAttachShader(program, shaders[stage]);
        }
        glLinkProgram(program);
        std::vector<char> buffer(10240, '\0');
        GLsizei length = 0;
        glGetProgramInfoLog(program, static_cast<GLsizei>(buffer.size()), &length, buffer.data());
        log.assign(buffer.data(), static_cast<size_t>(length > 0 ? length : 0));
        if (!String::Trim(log).empty()) Print(String::Trim(log));
        GLint status = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &status);
        if (status != GL_TRUE)
        {
            Print("Failed to link shader.");
            // The log is left alone here, so the linker's message can still be read after the
            // failure.
            DeleteProgram();
            return false;
        }
        return true;
    }

    bool OpenGL2Shader::Link()
    {
        const OpenGL2GraphicsDriver::ContextScope made(driver);
        log.clear();
        ClearUniforms();
        DeleteProgram();
        // The cast gives null when there is no driver or it belongs to another back end. The
        // program then has no record and serves whichever context is current.
        if (!LinkNew(dynamic_cast<OpenGL2GraphicsDriver*>(driver))) return false;
        GL::CheckError();
        // Bound now because setting the sampler units below writes to the bound program.
        glUseProgram(program);
        ForEachActiveUniform(program, [&](std::string name, GLint size, GLenum type) {
            auto* uniform = new OpenGL2Uniform();
            uniform->name = std::move(name);
            // Type and size are kept so that the getters can refuse a uniform of another kind and
            // SetInt below goes to suitable types.
            uniform->type = static_cast<int>(type);
            uniform->size = size;
            uniform->location = glGetUniformLocation(program, uniform->name.c_str());
            // Overwriting an entry would lose the pointer to the uniform already there, so that
            // one is released first.
            auto existing = uniforms.find(uniform->name);
            if (existing != uniforms.end()) existing->second->Release();
            uniforms[uniform->name] = uniform;
            return true;
        });
        GL::CheckError();
        glUseProgram(program);
        for (int unit = 0; unit < 32; ++unit)
        {
            // Unit 5 goes to "texture5", or to "texture5[0]" when that is the name GL listed.
            OpenGL2Uniform* sampler = FindArray("texture" + std::to_string(unit));
            GL::CheckError();
            if (!sampler) continue;
            const auto type = static_cast<GLenum>(sampler->type);
            if (type == GL_INT || type == GL_SAMPLER_2D || type == GL_SAMPLER_CUBE) sampler->SetInt(unit);
            GL::CheckError();
        }
        GL::CheckError();
        FindBuiltInUniforms();
        // The program was bound above and holds the units just set, so the first bind in another
        // context copies them from here.
        lastbound = program;
        Bound() = {glfwGetCurrentContext(), CountCurrentChanges(), program};
        return true;
    }

    bool OpenGL2Shader::UseProgram()
    {
        // This binds in GL without making the shader the current one, and the program stays bound
        // after the setter returns.
        const unsigned int here = BindHere();
        if (!here) return false;
        Bound() = {glfwGetCurrentContext(), CountCurrentChanges(), here};
        return true;
    }

    bool OpenGL2Shader::SetInt(const std::string& name, int value)
    {
        OpenGL2Uniform* uniform = FindArray(name);
        // The lookup comes first, so a name the program lacks costs no bind.
        if (!uniform || !UseProgram()) return false;
        return uniform->SetInt(value);
    }

    bool OpenGL2Shader::SetFloat(const std::string& name, const float* values, int count)
    {
        OpenGL2Uniform* uniform = FindArray(name);
        if (!uniform || !UseProgram()) return false;
        return uniform->SetFloatArray(values, count);
    }

    bool OpenGL2Shader::SetFloat(const std::string& name, float value)
    {
        // An array listed as "weights[0]" is not found as "weights" here, while the overload with
        // a count does find it.
        OpenGL2Uniform* uniform = FindExact(name);
        if (!uniform || !program) return false;
        // A value the program already holds needs no GL call when the program
        // is known to be bound; otherwise the program is bound all the same,
        // as by every setter, and only the uniform's own call is skipped.
        if (uniform->IsCached(value) && IsBound(ProgramHere(false))) return true;
        UseProgram();
        return uniform->SetFloat(value);
    }

    bool OpenGL2Shader::SetVec2(const std::string& name, const Vec2* values, int count)
    {
        OpenGL2Uniform* uniform = FindArray(name);
        // The arguments are tested after the bind, so a null pointer or a count of 0 returns false
        // with the program already bound.
        if (!uniform || !UseProgram() || !values || count <= 0) return false;
        // Copied float by float, so that nothing depends on how Vec2 lies in memory: (1, 2) and
        // (3, 4) become 1, 2, 3, 4.
        std::vector<float> packed(static_cast<size_t>(count) * 2);
        for (int n = 0; n < count; ++n)
        {
            packed[n * 2] = values[n].x;
            packed[n * 2 + 1] = values[n].y;
        }
        return uniform->SetVec2Array(packed.data(), count);
    }

    bool OpenGL2Shader::SetVec2(const std::string& name, const Vec2& value)
    {
        OpenGL2Uniform* uniform = FindExact(name);
        if (!uniform || !UseProgram()) return false;
        return uniform->SetVec2(value);
    }

    void OpenGL2Shader::SetVec3(const std::string& name, const Vec3* values, int count)
    {
        OpenGL2Uniform* uniform = FindArray(name);
        // There is no return value, so a missing uniform, null values or a count of 0 go
        // unreported.
        if (!uniform || !UseProgram() || !values || count <= 0) return;
        std::vector<float> packed(static_cast<size_t>(count) * 3);
        for (int n = 0; n < count; ++n)
        {
            // Vector n starts at float 3n, so the second vector fills floats 3, 4 and 5.
            packed[n * 3] = values[n].x;
            packed[n * 3 + 1] = values[n].y;
            packed[n * 3 + 2] = values[n].z;
        }
        uniform->SetVec3Array(packed.data(), count);
    }

    bool OpenGL2Shader::SetVec3(const std::string& name, const Vec3& value)
    {
        OpenGL2Uniform* uniform = FindExact(name);
        if (!uniform || !UseProgram()) return false;
        return uniform->SetVec3(value);
    }

    void OpenGL2Shader::SetVec4(const std::string& name, const Vec4* values, int count)
    {
        OpenGL2Uniform* uniform = FindArray(name);
        if (!uniform || !UseProgram() || !values || count <= 0) return;
        std::vector<float> packed(static_cast<size_t>(count) * 4);
        for (int n = 0; n < count; ++n)
        {
            // Four floats a vector: the third one, n = 2, fills floats 8 to 11.
            packed[n * 4] = values[n].x;
            packed[n * 4 + 1] = values[n].y;
            packed[n * 4 + 2] = values[n].z;
            packed[n * 4 + 3] = values[n].w;
        }
        uniform->SetVec4Array(packed.data(), count);
    }

    bool OpenGL2Shader::SetVec4(const std::string& name, const Vec4& value)
    {
        // Unlike the setters for a single Vec2 or Vec3, this one also accepts the plain name of an
        // array.
        OpenGL2Uniform* uniform = FindArray(name);
        if (!uniform || !UseProgram()) return false;
        return uniform->SetVec4(value);
    }

    bool OpenGL2Shader::SetMat3(const std::string& name, const Mat3& value)
    {
        OpenGL2Uniform* uniform = FindExact(name);
        if (!uniform || !UseProgram()) return false;
        return uniform->SetMat3(value);
    }

    bool OpenGL2Shader::SetMat4(const std::string& name, const Mat4& value)
    {
        OpenGL2Uniform* uniform = FindExact(name);
        if (!uniform || !UseProgram()) return false;
        return uniform->SetMat4(value);
    }

    int OpenGL2Shader::GetInt(const std::string& name)
    {
        if (!program) return 0;
        OpenGL2Uniform* uniform = FindArray(name);
        // Just a single GL_INT passes. A sampler, a boolean or an unknown name gives 0, which the
        // caller cannot tell from a stored 0.
        if (!uniform || static_cast<GLenum>(uniform->type) != GL_INT || uniform->size != 1) return 0;
        GLint value = 0;
        // Reading needs the name of the program but no bind, and the program bound last has the
        // newest values.
        glGetUniformiv(lastbound ? lastbound : program, uniform->location, &value);
        return value;
    }

    bool OpenGL2Shader::ReadFloats(const std::string& name, unsigned int gltype, float* out)
    {
        if (!program) return false;
        OpenGL2Uniform* uniform = FindArray(name);
        // GL writes as many floats as the type has, 16 for GL_FLOAT_MAT4, so the type has to match
        // the array the caller made. When it does not, out is left untouched.
        if (!uniform || static_cast<GLenum>(uniform->type) != gltype || uniform->size != 1) return false;
        glGetUniformfv(lastbound ? lastbound : program, uniform->location, out);
        return true;
    }

    float OpenGL2Shader::GetFloat(const std::string& name)
    {
        float value[1] = {0.0f};
        return ReadFloats(name, GL_FLOAT, value) ? value[0] : 0.0f;
    }

    Vec2 OpenGL2Shader::GetVec2(const std::string& name)
    {
        float v[2] = {};
        return ReadFloats(name, GL_FLOAT_VEC2, v) ? Vec2(v[0], v[1]) : Vec2();
    }

    Vec3 OpenGL2Shader::GetVec3(const std::string& name)
    {
        float v[3] = {};
        return ReadFloats(name, GL_FLOAT_VEC3, v) ? Vec3(v[0], v[1], v[2]) : Vec3();
    }

    Vec4 OpenGL2Shader::GetVec4(const std::string& name)
    {
        float v[4] = {};
        return ReadFloats(name, GL_FLOAT_VEC4, v) ? Vec4(v[0], v[1], v[2], v[3]) : Vec4();
    }

    Mat3 OpenGL2Shader::GetMat3(const std::string& name)
    {
        float v[9] = {};
        if (!ReadFloats(name, GL_FLOAT_MAT3, v)) return Mat3();
        // GL returns a matrix column by column, so each Vec3 here is one column.
        return Mat3(Vec3(v[0], v[1], v[2]), Vec3(v[3], v[4], v[5]), Vec3(v[6], v[7], v[8]));
    }

    Mat4 OpenGL2Shader::GetMat4(const std::string& name)
    {
        float v[16] = {};
        if (!ReadFloats(name, GL_FLOAT_MAT4, v)) return Mat4();
        return Mat4(v);
    }

    std::string OpenGL2Shader::PrepareSource(const std::string& text)
    {
        // The list starts with the version line, which the directive rule
        // below then drops with the others.
        std::vector<std::string> lines{"#version 120"};
        const std::vector<std::string> source = String::Split(text, "\n");
        for (size_t n = 0; n < source.size(); ++n)
        {
            std::string line = source[n];
            // Cut before the search for ";", so that one inside a comment does not count as the
            // end of a statement.
            const size_t comment = line.find("//");
            if (comment != std::string::npos) line.erase(comment);
            if (line.find(';') == std::string::npos)
            {
                lines.push_back(line);
                continue;
            }
            // Blanks after the last ";" are no statement: an empty one would
            // not compile at file scope.
            const std::string mark = ";//line:" + std::to_string(n + 1);
            for (const std::string& statement : String::Split(line, ";"))
            {
                if (!String::Trim(statement).empty()) lines.push_back(statement + mark);
            }
        }
        std::string result;
        bool first = true;
        for (const std::string& line : lines)
        {
            const std::string trimmed = String::Trim(line);
            // The test for empty comes first because an empty line has no first character to look
            // at. Blank lines stay in the result.
            if (!trimmed.empty() && trimmed[0] == '#') continue;
            // A flag is used because result is still empty after a leading blank line, and the
            // line after that one needs its line break all the same.
            if (!first) result += "\n";
            result += String::Replace(trimmed, "VertexPosition", "gl_Position");
            first = false;
        }
        return result;
    }
}

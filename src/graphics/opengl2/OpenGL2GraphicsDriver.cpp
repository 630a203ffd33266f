/*
 * Runs the engine's graphics interface on OpenGL 2.1 by making window contexts, off-screen
 * buffers, textures, shaders and surfaces, and by holding the OpenGL state they share. Start-up
 * builds a chain: a first hidden window loads the entry points, a second one supplies the
 * background context, and a third is used to probe multisampling before the drawing surfaces are
 * made. Later contexts are accepted only if they see a buffer object made in the background
 * context. Because OpenGL acts on whichever context is current, much of the code switches
 * contexts, does its work and puts the earlier one back. The driver also records which context
 * uses each shader program, so that a released program is deleted in that context; the window
 * system's callback keeps these records true when windows close.
 */
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"

#include "foundation/RuntimeError.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "geometry/Surface.h"
#include "graphics/Shader.h"
#include "graphics/Window.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2Buffer.h"
#include "graphics/opengl2/OpenGL2Camera.h"
#include "graphics/opengl2/OpenGL2Context.h"
#include "graphics/opengl2/OpenGL2IndiceArray.h"
#include "graphics/opengl2/OpenGL2Model.h"
#include "graphics/opengl2/OpenGL2Material.h"
#include "graphics/opengl2/OpenGL2OcclusionQuery.h"
#include "graphics/opengl2/OpenGL2Shader.h"
#include "graphics/opengl2/OpenGL2Surface.h"
#include "graphics/opengl2/OpenGL2Texture.h"
#include "graphics/opengl2/OpenGL2VertexArray.h"
#include "platform/NativeWindow.h"
#include "platform/WindowSystem.h"

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

namespace Quorvane
{
    namespace
    {
        // The largest side the current context can draw into, bound by
        // every limit that applies to a window's drawable and to the effect
        // buffers made at its size.
        int LargestDrawable()
        {
            // Limits that read as zero or less are skipped, so a failed query cannot shrink the
            // result to nothing. With viewport limits of 16384, a texture limit of 8192 and a
            // renderbuffer limit of 16384, the result is 8192, unless NativeWindow::MaxSize is
            // smaller still.
            GLint viewport[2] = {0, 0};
            glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
            int largest = NativeWindow::MaxSize;
            for (const int limit : {static_cast<int>(viewport[0]), static_cast<int>(viewport[1]),
                                    GL::GetInteger(GL_MAX_TEXTURE_SIZE),
                                    glGenFramebuffers ? GL::GetInteger(GL_MAX_RENDERBUFFER_SIZE) : 0})
                if (limit > 0) largest = std::min(largest, limit);
            GL::CheckError();
            return largest;
        }

        std::string GetString(GLenum name)
        {
            // A std::string must not be built from a null pointer, and glGetString returns null on
            // failure, so both a missing context and a missing text become an empty string.
            // ParseVersion turns that into version 0.
            if (!GL::HasCurrentContext()) return "";
            const GLubyte* text = glGetString(name);
            return text ? reinterpret_cast<const char*>(text) : "";
        }

        bool IsSampleCount(int samples)
        {
            return samples == 2 || samples == 4 || samples == 8 || samples == 16 || samples == 32;
        }

        // Machines that offer framebuffer objects only as the EXT extension
        // get the core entry points pointed at the extension's, which take
        // the same arguments and enumerants.
        void UseFramebufferExtension()
        {
            // glBindFramebuffer stands for the whole group: when it is loaded, the core entry
            // points are left as they are. This has to run after glewInit, which fills the
            // pointers, and before anything tests glGenFramebuffers to learn whether framebuffer
            // objects exist.
            if (glBindFramebuffer || !glBindFramebufferEXT) return;
            glBindFramebuffer = glBindFramebufferEXT;
            glGenFramebuffers = glGenFramebuffersEXT;
            glDeleteFramebuffers = glDeleteFramebuffersEXT;
            glFramebufferTexture2D = glFramebufferTexture2DEXT;
            glCheckFramebufferStatus = glCheckFramebufferStatusEXT;
        }
    }

    namespace
    {
        // The drivers that live: the window system tells each one when a
        // context goes.
        std::vector<OpenGL2GraphicsDriver*>& LiveDrivers()
        {
            // Allocated once and never freed, so the list can still be used by drivers or window
            // callbacks that run while static objects are being destroyed.
            static auto* drivers = new std::vector<OpenGL2GraphicsDriver*>();
            return *drivers;
        }
    }

    OpenGL2GraphicsDriver::OpenGL2GraphicsDriver()
    {
        // Registration happens in the constructor, so a driver from CreateUninitialized is told
        // about destroyed contexts too. The callback is a static function that passes the news on
        // to every driver in the list.
        LiveDrivers().push_back(this);
        WindowSystem::SetContextDestroyedCallback(&OpenGL2GraphicsDriver::ContextDestroyed);
    }

    OpenGL2GraphicsDriver::~OpenGL2GraphicsDriver() noexcept(false)
    {
        // The white texture goes while the background context still exists. The member is cleared
        // before the release, so nothing reached from Release can find the old pointer through the
        // driver.
        if (whitetexture)
        {
            Texture* texture = whitetexture;
            whitetexture = nullptr;
            texture->Release();
        }
        // The background context goes with its window: released programs
        // that only it and at most one other live context used are deleted
        // on the way.
        ReleaseStartup();
        // Shaders that outlive the driver keep their programs; programs
        // still used by several windows that outlive it are left to the
        // window system.
        for (auto& entry : programs)
            if (entry.second.shader) entry.second.shader->ForgetUse(&entry.second);
        // The shaders hold pointers to these records, which is why each one was told to forget its
        // record before the map frees them.
        programs.clear();
        // The driver leaves the list last: ReleaseStartup destroys windows, and the callback for
        // their contexts must still reach this driver's ForgetContext.
        std::vector<OpenGL2GraphicsDriver*>& drivers = LiveDrivers();
        drivers.erase(std::remove(drivers.begin(), drivers.end(), this), drivers.end());
    }

    OpenGL2GraphicsDriver* OpenGL2GraphicsDriver::Create()
    {
        auto* driver = new OpenGL2GraphicsDriver();
        if (driver->IsSupported() && driver->Initialize()) return driver;
        delete driver;
        return nullptr;
    }

    OpenGL2GraphicsDriver* OpenGL2GraphicsDriver::CreateUninitialized()
    {
        auto* driver = new OpenGL2GraphicsDriver();
        if (driver->IsSupported()) return driver;
        delete driver;
        return nullptr;
    }

    bool OpenGL2GraphicsDriver::Initialize()
    {
        GraphicsDriver::SetCurrent(this);
        Print("Initializing OpenGL2 graphics driver...");
        try
        {
            // A failure here has already released what was made. The second ReleaseStartup below
            // then finds only null members and does nothing.
            if (!InitializeContext()) unsupported = true;
            name = "OpenGL2";
            if (unsupported)
            {
                ReleaseStartup();
                return false;
            }
            // InitializeContext is virtual, so the versions are checked again here on the context
            // it left current. 210 means OpenGL 2.1 and 120 means GLSL 1.20.
            if (GetGLVersion() < 210 || GetGLSLVersion() < 120)
            {
                Print("Error: OpenGL2 graphics driver is not supported.");
                ReleaseStartup();
                unsupported = true;
                return false;
            }
            GL::CheckError();

            // The largest multisample count a window context really gets.
            maxmultisample = 1;
            if (Window* probe = Window::Create("", 0, 0, 320, 240, Window::Hidden))
            {
                // Without this flag CreateContext would lower each request to maxmultisample,
                // which is 1 at this point: a request for 32 would become 1, then 0, succeed as a
                // plain context and be recorded as 32 samples.
                probing = true;
                // Counts are tried from high to low, so the first one that yields a context is the
                // largest. If none does, maxmultisample stays 1, which CreateContext treats as no
                // multisampling.
                for (int samples = 32; samples >= 2; samples /= 2)
                {
                    Context* context = CreateContext(probe, samples);
                    if (!context) continue;
                    context->Release();
                    maxmultisample = samples;
                    break;
                }
                probing = false;
                probe->Release();
            }
            // The probe left its own window's context current, or none, and that window is now
            // released. The extension queries and the surfaces below need a living context, so the
            // background one is enabled.
            EnableContext();

            extensions.clear();
            const std::string text = GetString(GL_EXTENSIONS);
            for (const std::string& extension : String::Split(text, " "))
                if (!extension.empty()) extensions[extension] = extension;
            // When the single extension string is empty, the names are read one by one by index
            // instead. Each name is stored as its own value, since HasExtension accepts only
            // entries whose value is not empty.
            if (text.empty() && glGetStringi)
            {
                const int count = GL::GetInteger(GL_NUM_EXTENSIONS);
                for (int i = 0; i < count; ++i)
                    if (const GLubyte* extension = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)))
                    {
                        const std::string entry = reinterpret_cast<const char*>(extension);
                        extensions[entry] = entry;
                    }
            }
            // Read after both ways of filling the map, and kept, so that SupportsOcclusionQueries
            // needs no context and no lookup.
            occlusionqueries = HasExtension("GL_ARB_occlusion_query");

            MakeDrawingSurfaces();
            GL::CheckError();
            return true;
        }
        catch (const RuntimeError&)
        {
            // The error has been printed; the start-up failed.
            probing = false;
            ReleaseStartup();
            unsupported = true;
            return false;
        }
    }

    bool OpenGL2GraphicsDriver::SupportsOcclusionQueries() const
    {
        return occlusionqueries;
    }

    // Returns true with the background context current, the share probe made and the first window
    // gone. Each failing path calls ReleaseStartup first, so a caller that gets false has nothing
    // left to undo.
    bool OpenGL2GraphicsDriver::InitializeContext()
    {
        startupwindow = Window::Create("", 0, 0, 240, 160, Window::Hidden);
        if (!startupwindow) return false;
        Print("Initializing OpenGL...");

        // The first window's own context loads the entry points.
        GLFWwindow* dummy = startupwindow->GetHandle();
        bool made = false;
        if (dummy)
        {
            glfwMakeContextCurrent(dummy);
            made = glfwGetCurrentContext() == dummy;
        }
        // glewInit looks up entry points through the current context, so it is tried only once the
        // context is known to be current.
        if (!made || glewInit() != GLEW_OK)
        {
            Print("Error: Failed to initialize OpenGL.");
            ReleaseStartup();
            return false;
        }
        UseFramebufferExtension();
        GL::CheckError();
        Print("OpenGL version " + String::FormatInt(GetGLVersion()));
        Print("GLSL version " + String::FormatInt(GetGLSLVersion()));
        if (GetGLVersion() < 210 || GetGLSLVersion() < 120)
        {
            Print("Warning: OpenGL 210 or GLSL 120 are not supported.");
            ReleaseStartup();
            return false;
        }
        GL::CheckError();

        backgroundwindow = Window::Create("", 0, 0, 240, 160, Window::Hidden);
        if (!backgroundwindow)
        {
            ReleaseStartup();
            return false;
        }
        // During this call background is null and shareprobe is 0, so MakeGLContext skips its
        // sharing test: there is nothing to compare the first lasting context with yet.
        Context* context = CreateContext(backgroundwindow, 0);
        background = dynamic_cast<OpenGL2Context*>(context);
        if (!background)
        {
            if (context) context->Release();
            Print("Error: Failed to create background context.");
            ReleaseStartup();
            return false;
        }
        // From here the window owns the context, so ReleaseStartup releases only the window and
        // never the context itself.
        backgroundwindow->SetContext(background);

        // glGenBuffers only reserves a name; the buffer object comes into being when the name is
        // first bound. Without the bind, glIsBuffer would answer false in every context and
        // MakeGLContext would reject them all.
        glGenBuffers(1, &shareprobe);
        glBindBuffer(GL_ARRAY_BUFFER, shareprobe);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        GL::CheckError();

        // The first window can go now because CreateContext left the background context current,
        // so closing it does not take away the context in use.
        Window* first = startupwindow;
        startupwindow = nullptr;
        first->Release();
        return true;
    }

    // Can be called at any stage of start-up and more than once, as the failure paths and then the
    // destructor do: each member is tested, then cleared before its object is released. Objects go
    // before the background window, whose context is needed to delete them.
    void OpenGL2GraphicsDriver::ReleaseStartup()
    {
        probing = false;
        if (background) background->MakeCurrentOnThread();
        for (Surface** slot : {&quadsurface, &linesurface, &pointsurface, &gridlinesurface})
        {
            if (!*slot) continue;
            Surface* surface = *slot;
            *slot = nullptr;
            surface->Release();
        }
        // The name means something only in the background context's share group, so it is deleted
        // only while that context is current. If it could not be made current, the name is just
        // dropped below.
        if (shareprobe && background && background->IsCurrentOnThread())
        {
            glDeleteBuffers(1, &shareprobe);
            shareprobe = 0;
        }
        shareprobe = 0;
        if (backgroundwindow)
        {
            // Without a background context to fall back on, the context
            // leaves nothing current.
            Window* window = backgroundwindow;
            // Both members are cleared before the release, because the context's destructor runs
            // inside it and must not find itself as the context to fall back on.
            backgroundwindow = nullptr;
            background = nullptr;
            window->Release();
        }
        background = nullptr;
        if (startupwindow)
        {
            Window* window = startupwindow;
            startupwindow = nullptr;
            window->Release();
        }
    }

    void OpenGL2GraphicsDriver::MakeDrawingSurfaces()
    {
        // The first coordinate holds the corner number, 0 to 3, and the others are zero, so the
        // vertices describe no rectangle by themselves: whatever draws the surface has to place
        // the corners. The two triangles share the diagonal from corner 0 to corner 2.
        quadsurface = CreateSurface();
        for (int corner = 0; corner < 4; ++corner)
            quadsurface->AddVertex(static_cast<float>(corner), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                   1.0f, 1.0f, 1.0f, 1.0f);
        quadsurface->AddTriangle(0, 1, 2);
        quadsurface->AddTriangle(0, 2, 3);
        quadsurface->primitivetype = Surface::Triangles;

        // The end points differ only in the first coordinate, 0 for the start and 1 for the end,
        // so one surface can serve every line.
        linesurface = CreateSurface();
        linesurface->AddVertex(0.0f, 0.0f, 0.0f);
        linesurface->AddVertex(1.0f, 0.0f, 0.0f);
        linesurface->AddIndice(0);
        linesurface->AddIndice(1);
        linesurface->primitivetype = Surface::Lines;

        pointsurface = CreateSurface();
        pointsurface->AddVertex(0.0f, 0.0f, 0.0f);
        pointsurface->primitivetype = Surface::Points;
    }

    // MakeGLContext may already have switched contexts when it fails, so CreateContext calls this
    // to get back to the most specific target there is: the current buffer, then the current
    // context, then the background context, and otherwise no context.
    void OpenGL2GraphicsDriver::RestoreCurrent()
    {
        if (currentbuffer)
            currentbuffer->Enable();
        else if (currentcontext)
            currentcontext->Enable();
        else if (background)
            background->Enable();
        else
            glfwMakeContextCurrent(nullptr);
    }

    GLFWwindow* OpenGL2GraphicsDriver::MakeGLContext(Window* window, int samples)
    {
        NativeWindow* native = window->GetNativeWindow();
        if (!native || !native->GetHandle()) return nullptr;
        // A platform window's sample count is fixed when it is made, so another count means
        // remaking the window. Foreign windows are not remade; they are used with the samples they
        // have, and the GL_SAMPLES test below decides whether that is enough.
        if (!native->IsForeign() && native->GetSamples() != samples && !native->SetSamples(samples)) return nullptr;
        // Read again because SetSamples may have replaced the platform window, which would leave
        // the earlier handle pointing to a destroyed one.
        GLFWwindow* handle = native->GetHandle();
        glfwMakeContextCurrent(handle);
        if (glfwGetCurrentContext() != handle) return nullptr;
        // The window system takes the nearest configuration it has: fewer
        // samples than asked for is a failure.
        if (samples >= 2 && GL::GetInteger(GL_SAMPLES) < samples) return nullptr;
        // A context that does not see the background context's objects has
        // failed to share them.
        if (background && shareprobe && glIsBuffer(shareprobe) != GL_TRUE) return nullptr;
        return handle;
    }

    Context* OpenGL2GraphicsDriver::CreateContext(Window* window, int samples)
    {
        if (!window) return nullptr;
        // With a probed maximum of 8, a request for 16 becomes 8 and one for 4 stays 4, while 3 is
        // no valid count and becomes 0. A maximum of 1 turns every request into 0.
        int count = probing ? samples : std::min(samples, maxmultisample);
        if (!IsSampleCount(count)) count = 0;
        // Reports errors left over from earlier calls now, before the switch, so they are not
        // taken for failures of the new context.
        GL::CheckError();
        GLFWwindow* handle = MakeGLContext(window, count);
        if (!handle)
        {
            RestoreCurrent();
            return nullptr;
        }
        // Read once, with the first context made, and then applied to every later window.
        if (maxdrawablesize == 0) maxdrawablesize = LargestDrawable();
        // A window larger than the GL can draw would be given a drawable it
        // cannot allocate: it is held to what can be drawn before the
        // context first binds it.
        if (NativeWindow* native = window->GetNativeWindow()) native->LimitSize(maxdrawablesize);
        GL::CheckError();
        auto* context = new OpenGL2Context(this, window, 210);
        try
        {
            GL::CheckError();
            context->Enable();
            // The depth function and the cull state belong to the context and persist, so
            // less-or-equal is already in place when later code turns the depth test on. The
            // sequence ends with depth test and depth writes off.
            glEnable(GL_CULL_FACE);
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
            glFrontFace(GL_CW);
            glDepthMask(GL_FALSE);
            glDisable(GL_DEPTH_TEST);
            GL::CheckError();
        }
        catch (...)
        {
            context->Release();
            RestoreCurrent();
            throw;
        }
        return context;
    }

    Buffer* OpenGL2GraphicsDriver::CreateBuffer(int width, int height, int colortextures, bool depth, int samples)
    {
        // Framebuffer objects live in the background context, so without it, or without the entry
        // points, no buffer can be made. Zero colour textures is allowed by the next check.
        if (!background || !glGenFramebuffers) return nullptr;
        if (colortextures < 0 || colortextures > GetMaxColorAttachments()) return nullptr;
        GL::CheckError();
        auto* buffer = new OpenGL2Buffer(this);
        bool made = false;
        try
        {
            made = buffer->Initialize(width, height, colortextures, depth, samples);
            if (made) GL::CheckError();
        }
        catch (...)
        {
            // The buffer's destructor deletes what was made and puts the
            // previous target back.
            buffer->Release();
            throw;
        }
        if (!made)
        {
            buffer->Release();
            return nullptr;
        }
        return buffer;
    }

    Model* OpenGL2GraphicsDriver::CreateModel() { return new OpenGL2Model(); }
    Texture* OpenGL2GraphicsDriver::CreateTexture()
    {
        auto* texture = new OpenGL2Texture;
        Attach(texture);
        AddTextures(1);
        return texture;
    }

    Surface* OpenGL2GraphicsDriver::CreateSurface()
    {
        auto* surface = new OpenGL2Surface();
        surface->driver = this;
        return surface;
    }

    Shader* OpenGL2GraphicsDriver::CreateShader()
    {
        auto* shader = new OpenGL2Shader();
        // It forgets the driver when the driver goes.
        Attach(shader);
        return shader;
    }

    Material* OpenGL2GraphicsDriver::CreateMaterial()
    {
        auto* material = new OpenGL2Material();
        material->driver = this;
        return material;
    }

    VertexArray* OpenGL2GraphicsDriver::CreateVertexArray(int kind, int datatype, int components)
    {
        return new OpenGL2VertexArray(kind, datatype, components);
    }

    IndiceArray* OpenGL2GraphicsDriver::CreateIndiceArray(int a, int b)
    {
        return new OpenGL2IndiceArray(a, b);
    }

    bool OpenGL2GraphicsDriver::IsSupported()
    {
        return !unsupported;
    }

    int OpenGL2GraphicsDriver::GetMaxMultisampleMode()
    {
        // 0 before Initialize has run, and 1 when no multisampled context could be made.
        return maxmultisample;
    }

    bool OpenGL2GraphicsDriver::HasExtension(const std::string& extension)
    {
        auto found = extensions.find(extension);
        return found != extensions.end() && !found->second.empty();
    }

    int OpenGL2GraphicsDriver::GetGLVersion()
    {
        return ParseVersion(GetString(GL_VERSION));
    }

    int OpenGL2GraphicsDriver::GetGLSLVersion()
    {
        return ParseVersion(GetString(GL_SHADING_LANGUAGE_VERSION));
    }

    // Does nothing when some context is already current, or when the driver is not an OpenGL2 one
    // or has no background context. switched then stays false and the destructor leaves the
    // current context alone.
    OpenGL2GraphicsDriver::ContextScope::ContextScope(Driver* driver)
    {
        if (GL::HasCurrentContext()) return;
        auto* gl2 = dynamic_cast<OpenGL2GraphicsDriver*>(driver);
        OpenGL2Context* background = gl2 ? gl2->GetBackgroundContext() : nullptr;
        if (!background) return;
        previous = glfwGetCurrentContext();
        switched = background->MakeCurrentOnThread();
    }

    OpenGL2GraphicsDriver::ContextScope::~ContextScope()
    {
        if (switched) glfwMakeContextCurrent(previous);
    }

    // Adds a context at most once, so the length of the list is the number of different live
    // contexts that have used the program, which is what DeleteIfAlone tests.
    void OpenGL2GraphicsDriver::ProgramUse::Note()
    {
        GLFWwindow* current = glfwGetCurrentContext();
        if (!current) return;
        for (GLFWwindow* context : contexts)
            if (context == current) return;
        contexts.push_back(current);
    }

    OpenGL2GraphicsDriver::ProgramUse* OpenGL2GraphicsDriver::AddProgram(unsigned int program, OpenGL2Shader* shader)
    {
        // OpenGL may hand out the name of a deleted program again, so every field is set anew
        // rather than trusting a fresh record. The returned pointer survives later insertions,
        // because unordered_map does not move its elements, and is valid until the record is
        // erased.
        ProgramUse& use = programs[program];
        use.driver = this;
        use.program = program;
        use.contexts.clear();
        use.shader = shader;
        use.Note();
        return &use;
    }

    void OpenGL2GraphicsDriver::ReleaseProgram(ProgramUse* use)
    {
        if (!use) return;
        // Cleared first, because DeleteIfAlone refuses a program that still has a shader. That
        // call may erase the record, so the pointer must not be used afterwards.
        use->shader = nullptr;
        DeleteIfAlone(use->program);
    }

    int OpenGL2GraphicsDriver::CountKeptPrograms() const
    {
        int count = 0;
        for (const auto& entry : programs)
            if (!entry.second.shader) ++count;
        return count;
    }

    bool OpenGL2GraphicsDriver::DeleteIfAlone(unsigned int program)
    {
        auto found = programs.find(program);
        if (found == programs.end()) return false;
        const ProgramUse& use = found->second;
        if (use.shader || use.contexts.size() > 1) return false;
        // Its only user, else any context of the driver: none holds state
        // of it any more.
        GLFWwindow* previous = glfwGetCurrentContext();
        // The program's own context comes first, then the background context, and failing both,
        // whatever is current now, which may be none.
        GLFWwindow* where = !use.contexts.empty() ? use.contexts.front()
                            : background && background->GetHandle() ? background->GetHandle()
                                                                   : previous;
        if (where && where != previous) glfwMakeContextCurrent(where);
        if (where && glfwGetCurrentContext() == where)
        {
            // OpenGL only marks a program for deletion while it is in use in a context. Unbinding
            // it first lets glDeleteProgram take effect at once.
            GLint bound = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
            if (static_cast<GLuint>(bound) == program) glUseProgram(0);
            // Draws still queued in the context hold the program's compiled
            // code (llvmpipe keeps every draw of a frame, with references to
            // the shader variants it used, until the frame is flushed and
            // rendered). Deleted before they are done, the program would
            // only go with them: a window that draws many shaders once each
            // without showing a frame held some 140 KB of each, up to the
            // driver's limit for a frame, about 150 MB. Finished first, the
            // deletion frees it all at once.
            glFinish();
            glDeleteProgram(program);
        }
        if (glfwGetCurrentContext() != previous) glfwMakeContextCurrent(previous);
        // Without any context left the program went with the window
        // system's objects.
        programs.erase(found);
        return true;
    }

    void OpenGL2GraphicsDriver::ContextDestroyed(GLFWwindow* handle)
    {
        OpenGL2Shader::ForgetBindings();
        // A copy: a driver may go while another one deletes programs.
        const std::vector<OpenGL2GraphicsDriver*> drivers = LiveDrivers();
        for (OpenGL2GraphicsDriver* driver : drivers) driver->ForgetContext(handle);
    }

    void OpenGL2GraphicsDriver::ForgetContext(GLFWwindow* handle)
    {
        // Names are gathered first and deleted after the loop, because DeleteIfAlone erases from
        // the map being walked. For a released program used by contexts A and B, closing A leaves
        // only B in the list, and the program is then deleted in B.
        std::vector<unsigned int> released;
        for (auto& entry : programs)
        {
            std::vector<GLFWwindow*>& contexts = entry.second.contexts;
            if (handle)
                contexts.erase(std::remove(contexts.begin(), contexts.end(), handle), contexts.end());
            else
                contexts.clear();
            if (!entry.second.shader) released.push_back(entry.first);
        }
        if (!handle)
        {
            // The window system went with every context: so did the
            // programs.
            for (unsigned int program : released) programs.erase(program);
            return;
        }
        for (unsigned int program : released) DeleteIfAlone(program);
    }

    void OpenGL2GraphicsDriver::EnableContext()
    {
        if (background) background->Enable();
    }

    void OpenGL2GraphicsDriver::MakeCurrent()
    {
        if (currentcontext && background) background->MakeCurrentOnThread();
    }

    int OpenGL2GraphicsDriver::ParseVersion(const std::string& text)
    {
        const std::string trimmed = String::Trim(text);
        const std::string token = trimmed.substr(0, trimmed.find_first_of(" \t"));
        const std::vector<std::string> pieces = String::Split(token, ".");
        if (pieces.empty()) return 0;
        auto digits = [](const std::string& piece) {
            size_t count = 0;
            while (count < piece.size() && std::isdigit(static_cast<unsigned char>(piece[count]))) ++count;
            return count;
        };
        // Six digits at most keeps the result within an int: 999999 gives 99999900 plus a minor
        // part of up to 99.
        const size_t majordigits = digits(pieces[0]);
        // A major version of more than six digits is not a version.
        if (majordigits == 0 || majordigits > 6) return 0;
        const int major = std::stoi(pieces[0].substr(0, majordigits));
        std::string minor;
        // Digits are collected across the pieces until there are two, and a piece with anything
        // after its digits ends the search. "3.3.0" gathers "3" and "0" for 330; "2.1rc.3" stops
        // after "1", is padded to "10" and gives 210.
        for (size_t i = 1; i < pieces.size() && minor.size() < 2; ++i)
        {
            const size_t count = digits(pieces[i]);
            minor += pieces[i].substr(0, count);
            if (count < pieces[i].size()) break;
        }
        minor = minor.substr(0, 2);
        while (minor.size() < 2) minor += "0";
        return major * 100 + std::stoi(minor);
    }

    int OpenGL2GraphicsDriver::ParseVendor(const std::string& text)
    {
        const std::string lower = String::Lower(text);
        int code = 0;
        if (lower.find("ati technologies") != std::string::npos) code = 1;
        if (lower.find("nvidia") != std::string::npos) code = 2;
        if (lower.find("intel") != std::string::npos) code = 3;
        return code;
    }

    // Capabilities and render state.

    Texture* OpenGL2GraphicsDriver::GetWhiteTexture()
    {
        // If the texture cannot be made, the member stays null, the caller gets null and the next
        // call tries again. FreeResources also clears it, so the texture is made afresh when next
        // needed.
        if (!whitetexture)
        {
            whitetexture = CreateTexture(1, 1, Texture::RGBA);
            if (whitetexture)
            {
                const unsigned char white[4] = {255, 255, 255, 255};
                whitetexture->SetPixels(white);
            }
        }
        return whitetexture;
    }

    void OpenGL2GraphicsDriver::FreeResources()
    {
        if (whitetexture)
        {
            Texture* texture = whitetexture;
            whitetexture = nullptr;
            texture->Release();
        }
        ClearShaderCache();
        GraphicsDriver::FreeResources();
    }

    void OpenGL2GraphicsDriver::ClearShaderCache()
    {
        // No shader variants are cached by this renderer yet.
    }

    bool OpenGL2GraphicsDriver::SupportsMultipleContexts()
    {
        return true;
    }

    int OpenGL2GraphicsDriver::GetMaxColorAttachments()
    {
        // A buffer has eight colour texture slots.
        return std::min(GL::GetInteger(GL_MAX_COLOR_ATTACHMENTS), static_cast<int>(Buffer::MaxColorTextures));
    }

    int OpenGL2GraphicsDriver::GetMaxTextureUnits()
    {
        // -1 means not read yet. A call without a current context returns -1 and caches nothing,
        // so a later call can still get the real number.
        if (maxtextureunits == -1 && GL::HasCurrentContext())
            maxtextureunits = GL::GetInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
        return maxtextureunits;
    }

    // Only four zeros switch the test off; an empty rectangle elsewhere, such as x 5 with width 0,
    // leaves it on and clips everything. Where rows run down from the top, y is turned round: in a
    // buffer 600 high, y 10 and height 100 give OpenGL's lower edge 600 - 10 - 100 = 490.
    void OpenGL2GraphicsDriver::SetScissor(int x, int y, int width, int height)
    {
        if (!GL::HasCurrentContext()) return;
        if (x == 0 && y == 0 && width == 0 && height == 0)
        {
            glDisable(GL_SCISSOR_TEST);
            return;
        }
        glEnable(GL_SCISSOR_TEST);
        // In 2D coordinates: a window's rows run down from its top, an
        // off-screen buffer's 2D rows are OpenGL's rows (see OpenGL2Buffer).
        if (currentbuffer && !currentbuffer->flipped)
            glScissor(x, y, width, height);
        else
            glScissor(x, (currentbuffer ? currentbuffer->GetHeight() : 0) - y - height, width, height);
    }

    int OpenGL2GraphicsDriver::GetVendor()
    {
        // ParseVendor gives 0 for a vendor it does not know, so -1 can only mean that the text has
        // not been read.
        if (vendor == -1 && GL::HasCurrentContext()) vendor = ParseVendor(GetString(GL_VENDOR));
        return vendor;
    }

    std::string OpenGL2GraphicsDriver::GetRenderer()
    {
        return GetString(GL_RENDERER);
    }

    void OpenGL2GraphicsDriver::SetBlendMode(int mode)
    {
        if (!GL::HasCurrentContext()) return;
        if (mode == 0)
        {
            glDisable(GL_BLEND);
            return;
        }
        glEnable(GL_BLEND);
        switch (mode)
        {
        // Mixes by source alpha: at 0.25 the result is a quarter source and three quarters of what
        // was there.
        case 1: glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;
        // Multiplies what was there by the source colour, so white leaves it unchanged and black
        // makes it black.
        case 2: glBlendFunc(GL_ZERO, GL_SRC_COLOR); break;
        // Adds the source to what was there, so black changes nothing.
        case 3: glBlendFunc(GL_ONE, GL_ONE); break;
        // Both terms are source times destination, so the result is twice their product: a source
        // of 0.5 leaves the target as it was, darker values darken it and brighter ones brighten
        // it.
        case 4: glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR); break;
        // An unknown mode draws without blending rather than with whatever
        // blend function was left on.
        default: glDisable(GL_BLEND); break;
        }
    }

    void OpenGL2GraphicsDriver::EnableBuffer(Buffer* buffer)
    {
        if (buffer)
            buffer->Enable();
        else
            EnableContext();
    }

    void OpenGL2GraphicsDriver::SetShader(Shader* shader)
    {
        if (shader)
        {
            shader->Enable();
            return;
        }
        // The OpenGL binding and the engine's record of the current shader are cleared together,
        // so that neither still names a shader the other has dropped.
        if (GL::HasCurrentContext()) glUseProgram(0);
        Shader::SetCurrent(nullptr);
    }

    Camera* OpenGL2GraphicsDriver::CreateCamera(Entity* parent) { return new OpenGL2Camera(parent); }

    OcclusionQuery* OpenGL2GraphicsDriver::CreateOcclusionQuery()
    {
        if (!SupportsOcclusionQueries()) return nullptr;
        return new OpenGL2OcclusionQuery(this);
    }
}

#pragma once

#include "graphics/GraphicsDriver.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

struct GLFWwindow;

namespace Quorvane
{
    class OpenGL2Context;
    class OpenGL2Shader;
    class Surface;
    class Window;

    // The OpenGL 2.1 / GLSL 1.20 back end of the graphics interface, on the
    // OpenGL contexts the window system makes with its windows (GLX through
    // GLFW, entry points through GLEW).
    //
    // Start-up (Initialize) makes a hidden window whose context loads the
    // entry points and proves the versions, then a second hidden window whose
    // context becomes the background context: it lives as long as the driver,
    // every framebuffer object is made and bound in it, and every other
    // context shares textures and buffer objects with it. It then finds the
    // largest multisample count the display offers, reads the extensions and
    // makes the quad, line and point surfaces of 2D drawing.
    //
    // A context with a multisample count other than the one its window was
    // made with needs a new platform window: the window system gives a window
    // its context only when it makes it. CreateContext then remakes the
    // window's platform window with the same title, place, size, frame and
    // message delivery (NativeWindow::SetSamples); the engine's Window object
    // stays the same.
    class OpenGL2GraphicsDriver : public GraphicsDriver
    {
    public:
        // Not current, not unsupported, nothing made yet; it becomes the
        // current driver.
        OpenGL2GraphicsDriver();
        // Deletes the drawing surfaces and the background context with its
        // window, and the released programs that no window context still
        // holds. Window contexts must be gone first.
        ~OpenGL2GraphicsDriver() noexcept(false) override;

        // A driver that is kept when it initialises, else deleted (null).
        static OpenGL2GraphicsDriver* Create();
        // A driver that has not been initialised (null when unsupported).
        static OpenGL2GraphicsDriver* CreateUninitialized();

        // Prints "Initializing OpenGL2 graphics driver...", starts OpenGL and
        // returns whether the driver can be used. A failed start-up releases
        // every window and context it made; an OpenGL error during start-up
        // (printed as usual) is a failed start-up.
        bool Initialize() override;
        void FreeResources() override;
        void ClearShaderCache() override;
        bool SupportsMultipleContexts() override;
        int GetMaxColorAttachments() override;
        int GetMaxTextureUnits() override;
        int GetMaxMultisampleMode() override;
        // The rectangle in the current buffer's 2D pixels (origin at the
        // top-left corner of a window, at the first texture row of an
        // off-screen buffer); all zero switches scissoring off.
        void SetScissor(int x, int y, int width, int height) override;
        bool IsSupported() override;
        int GetVendor() override;
        std::string GetRenderer() override;
        void SetBlendMode(int mode) override;
        void DrawRect(float x, float y, float width, float height, int style) override;
        void BeginText(float x, float y, int mode) override;
        void EndText() override;
        void DrawCharacter(float x, float y, float width, float height, Character* character) override;
        void DrawLine(float x1, float y1, float x2, float y2, bool plotEnd) override;
        void Plot(float x, float y) override;
        void DrawImage(Texture* texture, float x, float y, float width, float height) override;
        void TileImage(Texture* texture) override;
        void SetShader(Shader* shader) override;
        // Null enables the background context.
        void EnableBuffer(Buffer* buffer) override;
        // An OpenGL2Texture of this driver.
        Texture* CreateTexture() override;
        using GraphicsDriver::CreateTexture;
        // A context for the window; current on return. The count is lowered
        // to the probed maximum and anything but 2, 4, 8, 16 or 32 means no
        // multisampling. Null when the window has no platform window, the
        // context cannot be made current, has fewer samples than asked for,
        // or does not share objects with the background context.
        Context* CreateContext(Window* window, int samples) override;
        // Null when colortextures is negative or above
        // GetMaxColorAttachments, or when the framebuffer cannot be made.
        Buffer* CreateBuffer(int width, int height, int colortextures, bool depth, int samples) override;
        Surface* CreateSurface() override;
        Shader* CreateShader() override;
        Material* CreateMaterial() override;
        VertexArray* CreateVertexArray(int kind, int datatype, int components) override;
        IndiceArray* CreateIndiceArray(int a, int b) override;
        // An OpenGL2Model.
        Model* CreateModel() override;
        // Whether the extensions name GL_ARB_occlusion_query; false before
        // start-up.
        bool SupportsOcclusionQueries() const override;
        // An OpenGL2Camera.
        Camera* CreateCamera(Entity* parent) override;
        // An OpenGL2OcclusionQuery; null without GL_ARB_occlusion_query.
        OcclusionQuery* CreateOcclusionQuery() override;

        // Whether the OpenGL extension string names the extension.
        virtual bool HasExtension(const std::string& name);
        // The versions of the current context as numbers (see ParseVersion);
        // 0 while no context is current or the text is missing.
        virtual int GetGLVersion();
        virtual int GetGLSLVersion();
        // Enables the background context (it becomes the driver's current
        // context and buffer).
        virtual void EnableContext();
        // Makes the background context current for OpenGL without changing
        // the driver's current context or buffer; only while the driver has
        // a current context.
        virtual void MakeCurrent();

        // A version text as a number: major x 100 plus the first two digits
        // after the first dot ("2.1.2" 212, "2.1" 210, "4.60" 460, "1.20" 120,
        // "10.0" 1000). Only the text before the first space counts; text
        // that does not start with a number gives 0.
        static int ParseVersion(const std::string& text);
        // The vendor code of a vendor text: 1 "ati technologies", 2 "nvidia",
        // 3 "intel" (case-insensitive, a later match wins), else 0.
        static int ParseVendor(const std::string& text);

        OpenGL2Context* GetBackgroundContext() const { return background; }

        // A shader program of this driver and the OpenGL context that holds
        // state of it.
        //
        // Mesa keeps state of a shared program in each context that linked
        // or bound it (compiled variants, the binding, the program a context
        // drew with last) and releases all of it, when the program's last
        // reference goes, from whichever context is current then. A context
        // other than that one is left to find its part gone later (llvmpipe
        // keeps its shader variants in lists and counts of the context that
        // made them), and its rasteriser crashed or hung in the draws that
        // followed, whatever the engine did first: programs deleted in the
        // background context or in the context current at the time, after
        // unbinding them and finishing in every context, or after every
        // context had drawn with another program, all failed. So no program
        // is ever used by two contexts: a shader links a program of its own
        // for each context it is bound in (see OpenGL2Shader), and a
        // released program is deleted at once with its context current,
        // where every reference to it and every part of its state is that
        // context's own, as in a program of a single context. A program
        // whose context was destroyed (Mesa freed that context's part with
        // it) has no user and is deleted in any context, or taken over by
        // the next context its shader is bound in.
        // One element of a uniform of a linked program, with its value.
        struct UniformValue
        {
            std::string name;
            int location = -1;
            unsigned int type = 0;
            float floats[16] = {};
            int ints[4] = {};
        };
        struct ProgramUse
        {
            OpenGL2GraphicsDriver* driver = nullptr;
            unsigned int program = 0;
            // The live OpenGL context (its platform window) that linked or
            // bound the program: one at most.
            std::vector<GLFWwindow*> contexts;
            // The shader whose program it is; null once it let it go.
            OpenGL2Shader* shader = nullptr;
            // Counts the OpenGL context current on this thread as a user:
            // called right after the program is bound there.
            void Note();
        };
        // Records a program made while its shader's context is current (that
        // context counts as a user: it links the program).
        ProgramUse* AddProgram(unsigned int program, OpenGL2Shader* shader);
        // The shader is done with the program: it is deleted now, once the
        // draws queued in its context are finished, so that OpenGL frees
        // its compiled code at once (kept only should more than one live
        // context have used it, until at most one is left). OpenGL's current
        // context is the same afterwards.
        void ReleaseProgram(ProgramUse* use);
        // Released programs kept because several live contexts used them
        // (none: each program has one context).
        int CountKeptPrograms() const;
        // Every program this driver has made and not yet deleted.
        int CountPrograms() const { return static_cast<int>(programs.size()); }

        // Makes a context of the driver current for OpenGL while it lives:
        // the one current already, else the background context; the context
        // current before (or none) is current again at its end. The driver's
        // current context and buffer do not change. Shader programs are
        // made there, and that context is their only user (see ProgramUse).
        class ContextScope
        {
        public:
            explicit ContextScope(Driver* driver);
            ~ContextScope();
            ContextScope(const ContextScope&) = delete;
            ContextScope& operator=(const ContextScope&) = delete;

        private:
            GLFWwindow* previous = nullptr;
            bool switched = false;
        };
        // A 1x1 opaque white texture, made on first use: bound to unit 0 for
        // materials without a first texture, so shaders may always sample it.
        Texture* GetWhiteTexture();
        // The 2D drawing surfaces: four corners (two triangles), a line of
        // two points, one point.
        Surface* GetQuadSurface() const { return quadsurface; }
        Surface* GetLineSurface() const { return linesurface; }
        Surface* GetPointSurface() const { return pointsurface; }

    protected:
        // The dummy context, the entry points, the version check and the
        // background context.
        virtual bool InitializeContext();

    private:
        // Gives the window's platform window an OpenGL context with the
        // sample count and makes it current; null when that fails.
        GLFWwindow* MakeGLContext(Window* window, int samples);
        // Makes the driver's current target current again after a failure.
        void RestoreCurrent();
        // Undoes a start-up that got part of the way.
        void ReleaseStartup();
        void MakeDrawingSurfaces();
        // The shader a 2D call draws with: the current one, else the
        // built-in shader of the index, enabled (enabled is then true).
        // Null when none is current and the built-in one cannot be loaded.
        Shader* EnableDrawingShader(int index, bool& enabled);
        void DrawSurface(Surface* surface);

        // A platform window and its OpenGL context were destroyed (null:
        // every one of them, with the window system).
        static void ContextDestroyed(GLFWwindow* handle);
        void ForgetContext(GLFWwindow* handle);
        // Deletes a released program that at most one live context used, in
        // that context; false (nothing done) otherwise.
        bool DeleteIfAlone(unsigned int program);

        int maxtextureunits = -1;
        bool occlusionqueries = false;
        std::map<std::string, std::string> extensions;
        // By program name; elements keep their address.
        std::unordered_map<unsigned int, ProgramUse> programs;
        // The background context and the hidden window it draws into; the
        // window owns the context.
        OpenGL2Context* background = nullptr;
        Window* backgroundwindow = nullptr;
        // The hidden window whose context loads the entry points; released
        // once the background context exists.
        Window* startupwindow = nullptr;
        bool unsupported = false;
        int vendor = -1;
        int maxmultisample = 0;
        // The largest window client side the GL draws into (its largest
        // viewport, renderbuffer and texture: the post effects draw the scene
        // into textures of the window's size), read with the first context;
        // 0 before.
        int maxdrawablesize = 0;
        // While the multisample probe runs, requests are not lowered.
        bool probing = false;
        // A buffer object made in the background context: a context that
        // shares objects with it sees the name.
        unsigned int shareprobe = 0;
        Texture* whitetexture = nullptr;
        Surface* quadsurface = nullptr;
        Surface* linesurface = nullptr;
        Surface* pointsurface = nullptr;
        // BeginText enabled a text shader, which EndText unbinds.
        bool textshaderenabled = false;
    };
}

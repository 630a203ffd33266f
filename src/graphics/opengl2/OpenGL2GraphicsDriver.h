#pragma once

#include "graphics/GraphicsDriver.h"

#include <map>
#include <string>
#include <vector>

struct GLFWwindow;

namespace Quorvane
{
    class OpenGL2Context;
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
        // window. Window contexts must be gone first.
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

        // The contexts of this driver that live (the background context
        // among them); each one adds itself when it is made and takes
        // itself out when it goes.
        void AddContext(OpenGL2Context* context);
        void RemoveContext(OpenGL2Context* context);
        // Before a shader program is deleted: every live context that has
        // it bound gets none bound instead, so that no context is left with
        // a binding to a deleted program, and each live context draws once
        // with a program of the driver's own before its next draw (see
        // ReadyForDraw). OpenGL's current context is the same afterwards;
        // the driver's current context, buffer and shader do not change.
        void ForgetProgram(unsigned int program);
        // Called right before every draw call. Mesa's rasteriser frees a
        // context's copy of a program deleted in another context, and a
        // context whose next draw used the program it had drawn with last
        // drew with no vertex program and crashed; a draw with another
        // program (one that writes nothing) first gets it bound again.
        static void ReadyForDraw();

        // Makes the driver's background context current for OpenGL while it
        // lives, and the context current before (or none) current again at
        // its end; the driver's current context and buffer do not change.
        // Shader programs are made and deleted there: the background
        // context lives as long as the driver, and Mesa's rasteriser crashes
        // drawing in one context after a program made in another was
        // deleted and that other context was destroyed, or after a program
        // made in it was deleted with another context current.
        class BackgroundScope
        {
        public:
            explicit BackgroundScope(Driver* driver);
            ~BackgroundScope();
            BackgroundScope(const BackgroundScope&) = delete;
            BackgroundScope& operator=(const BackgroundScope&) = delete;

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

        int maxtextureunits = -1;
        bool occlusionqueries = false;
        std::map<std::string, std::string> extensions;
        // A live context with the count of program deletions it has drawn
        // past.
        struct LiveContext
        {
            OpenGL2Context* context;
            unsigned int deletionsseen;
        };
        std::vector<LiveContext> contexts;
        unsigned int programdeletions = 0;
        unsigned int refreshprogram = 0;
        bool MakeRefreshProgram();
        void Refresh();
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

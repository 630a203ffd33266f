#pragma once

#include "foundation/math/Vec4.h"
#include "graphics/Buffer.h"

#include <string>

namespace Quorvane
{
    class Font;
    class Shader;
    class Texture;
    class Window;

    // The render target that draws into a window: the window's back buffer,
    // presented with Sync. Window and context belong together: the window
    // holds its context and deletes it with itself. A context also keeps its
    // own 2D drawing and clear colour.
    class Context : public Buffer
    {
    public:
        // Flipped, colour (1, 1, 1, 1), blend mode 0. The back end makes
        // contexts; Context::Create is the way to get one.
        explicit Context(Window* window);
        // Tells the window that it has no context any more; stops being the
        // driver's current context and buffer.
        ~Context() noexcept(false) override;

        std::string GetClassName() override;
        // "{window=<address of this context>}"
        std::string Debug() override;

        virtual Window* GetWindow();
        // A window's drawable has no textures: these throw std::logic_error
        // with "Can't call SetColor() for a graphics context" and "Can't
        // call SetDepth() for a graphics context".
        bool SetColorTexture(Texture* texture, int index = 0, int face = 0) override;
        bool SetDepthTexture(Texture* texture, int face = 0) override;
        // Presents the back buffer; with vsync the swap waits for the
        // display's vertical retrace.
        virtual void Sync(bool vsync) = 0;
        // Makes the context current and switches multisampled rendering on
        // when enabled is exactly 1, off otherwise.
        virtual void SetMultisample(int enabled) = 0;
        // The colour 2D drawing and Clear use.
        virtual void SetColor(float r, float g, float b, float a);
        // Sets red, green and blue; alpha is kept.
        virtual void SetColor(float r, float g, float b);
        virtual void SetColor(const Vec4& color);
        virtual Vec4 GetColor();
        // Stores the mode and hands it to the driver (0 solid, 1 alpha,
        // 2 shade, 3 light, 4 modulate 2x).
        virtual void SetBlendMode(int mode);
        virtual int GetBlendMode();

        // 2D drawing in the window's pixels, origin at the top-left corner.
        // Each hands the call to the driver; nothing happens without one.
        // Style 0 fills the rectangle, 1 draws its outline.
        virtual void DrawRect(float x, float y, float width, float height, int style = 0);
        // With plotEnd the end point is drawn too.
        virtual void DrawLine(float x1, float y1, float x2, float y2, bool plotEnd = false);
        virtual void Plot(float x, float y);
        // At the texture's own size.
        virtual void DrawImage(Texture* texture, float x, float y);
        // A null texture fails the assertion.
        virtual void DrawImage(Texture* texture, float x, float y, float width, float height);
        virtual void SetTranslation(float x, float y);
        // Degrees.
        virtual void SetRotation(float angle);
        virtual void SetScale(float x, float y);
        virtual void SetShader(Shader* shader);
        // The current shader; null without a driver.
        virtual Shader* GetShader();
        // Makes the font the driver's current font (holding one reference)
        // when it belongs to the driver; a font of another driver leaves no
        // current font. A null font fails the assertion.
        virtual void SetFont(Font* font);
        // The driver's current font, loading the default font
        // ("Fonts/Arial.ttf", 12 pixels, smooth) when there is none; null
        // without a driver or when the default font cannot be loaded.
        virtual Font* GetFont();
        // Draws the text with the current font (see GetFont), its top-left
        // corner at (x, y); spacing scales the advance.
        virtual void DrawText(const std::string& text, float x, float y, float spacing = 1.0f);
        // Draws the statistics of the current world with alpha blending, one
        // line per font height + 2 pixels: frames per second and polygons,
        // and with extra also batches, draw calls, render and update times,
        // memory and script memory. Nothing without a world or font.
        virtual void DrawStats(float x, float y, bool extra = false);

        // A context for the window from the current graphics driver, made
        // current and handed to the window. A null window fails the
        // assertion; a window that has a context is the runtime error
        // "Window already has a context.". Null, leaving the window without
        // a context, when there is no supported driver or the back end
        // cannot make one. multisample is a sample count (2, 4, 8, 16 or 32;
        // lowered to what the hardware offers, other values mean none).
        static Context* Create(Window* window, int multisample = 0);
        // The current driver's current context (null without a driver).
        static Context* GetCurrent();
        // Enables the context (null does nothing).
        static void SetCurrent(Context* context);

    protected:
        Window* window = nullptr;
        int blendmode = 0;
        Vec4 color = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    };
}

#pragma once

#include "graphics/GraphicsDriver.h"

#include <vector>

namespace Quorvane
{
    // A graphics back end without a display: everything a back end keeps is
    // kept in CPU memory, and nothing is drawn. Geometry, scene, map and
    // physics code run on it in tests and benchmarks. The 2D drawing calls
    // are recorded (see GetDrawCalls) so that callers can check what would
    // have been drawn.
    //
    // Constructing one makes it the current driver, named "Headless" and
    // ready for use (Initialize has nothing more to do).
    class HeadlessGraphicsDriver : public GraphicsDriver
    {
    public:
        // What one recorded 2D call asked for.
        struct DrawCall
        {
            enum Kind
            {
                Rect,
                Line,
                Point,
                Image,
                Tile,
                Glyph,
                BeginText,
                EndText
            };
            Kind kind = Rect;
            float x = 0.0f;
            float y = 0.0f;
            // Width and height; for a line its end point.
            float width = 0.0f;
            float height = 0.0f;
            // Rectangle style, text mode, or 1 for a line with its end plotted.
            int style = 0;
            // The texture of an image or tile, the character of a glyph.
            const void* object = nullptr;
            // The draw matrix in force.
            Mat4 drawmatrix;
        };

        HeadlessGraphicsDriver();
        ~HeadlessGraphicsDriver() noexcept(false) override;

        bool Initialize() override;
        void ClearShaderCache() override;
        bool SupportsMultipleContexts() override;
        int GetMaxColorAttachments() override;
        int GetMaxTextureUnits() override;
        int GetMaxMultisampleMode() override;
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
        // A texture whose images are kept in memory (HeadlessTexture).
        Texture* CreateTexture() override;
        using GraphicsDriver::CreateTexture;
        // Without a display there are no window contexts: null.
        Context* CreateContext(Window* window, int samples) override;
        // A buffer whose textures are in memory (HeadlessBuffer); the sample
        // count is ignored.
        Buffer* CreateBuffer(int width, int height, int colortextures, bool depth, int samples) override;
        // Surfaces and arrays that keep their data in CPU memory.
        Surface* CreateSurface() override;
        // Shaders that read their files but compile nothing, and materials
        // that change no state.
        Shader* CreateShader() override;
        Material* CreateMaterial() override;
        VertexArray* CreateVertexArray(int kind, int datatype, int components) override;
        IndiceArray* CreateIndiceArray(int a, int b) override;
        // A HeadlessCamera.
        Camera* CreateCamera(Entity* parent) override;

        // The recorded 2D calls, oldest first.
        const std::vector<DrawCall>& GetDrawCalls() const { return drawcalls; }
        void ClearDrawCalls() { drawcalls.clear(); }
        int GetBlendMode() const { return blendmode; }
        Shader* GetShader() const { return shader; }
        // The scissor rectangle; all zero while scissoring is off.
        void GetScissor(int& x, int& y, int& width, int& height) const;

    private:
        void Record(DrawCall::Kind kind, float x, float y, float width, float height, int style = 0,
                    const void* object = nullptr);

        std::vector<DrawCall> drawcalls;
        int blendmode = 0;
        Shader* shader = nullptr;
        int scissor[4] = {0, 0, 0, 0};
    };
}

/*
 * Stands in for a GPU back end by keeping state and handing out in-memory objects. The 2D calls
 * all funnel through Record, which appends to one list that grows until a caller empties it with
 * ClearDrawCalls. The Create methods return headless counterparts of the engine's graphics
 * objects, and null where no object can be had. Blend mode, scissor and shader are plain stored
 * values that the getters read back.
 */
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include "graphics/Shader.h"
#include "graphics/headless/HeadlessBuffer.h"
#include "graphics/headless/HeadlessCamera.h"
#include "graphics/headless/HeadlessIndiceArray.h"
#include "graphics/headless/HeadlessMaterial.h"
#include "graphics/headless/HeadlessShader.h"
#include "graphics/headless/HeadlessSurface.h"
#include "graphics/headless/HeadlessTexture.h"
#include "graphics/headless/HeadlessVertexArray.h"

namespace Quorvane
{
    HeadlessGraphicsDriver::HeadlessGraphicsDriver()
    {
        name = "Headless";
    }

    HeadlessGraphicsDriver::~HeadlessGraphicsDriver() noexcept(false) = default;

    bool HeadlessGraphicsDriver::Initialize()
    {
        return true;
    }

    void HeadlessGraphicsDriver::ClearShaderCache() {}

    bool HeadlessGraphicsDriver::SupportsMultipleContexts()
    {
        return true;
    }

    int HeadlessGraphicsDriver::GetMaxColorAttachments()
    {
        // CreateBuffer checks its colour texture count against this limit, so 0 to 8 are accepted
        // and 9 gives null.
        return 8;
    }

    int HeadlessGraphicsDriver::GetMaxTextureUnits()
    {
        return 32;
    }

    int HeadlessGraphicsDriver::GetMaxMultisampleMode()
    {
        return 0;
    }

    void HeadlessGraphicsDriver::SetScissor(int x, int y, int width, int height)
    {
        // Stored as given, without clamping, in the order x, y, width, height that GetScissor
        // relies on.
        scissor[0] = x;
        scissor[1] = y;
        scissor[2] = width;
        scissor[3] = height;
    }

    void HeadlessGraphicsDriver::GetScissor(int& x, int& y, int& width, int& height) const
    {
        x = scissor[0];
        y = scissor[1];
        width = scissor[2];
        height = scissor[3];
    }

    bool HeadlessGraphicsDriver::IsSupported()
    {
        return true;
    }

    int HeadlessGraphicsDriver::GetVendor()
    {
        return 0;
    }

    std::string HeadlessGraphicsDriver::GetRenderer()
    {
        return "Headless";
    }

    void HeadlessGraphicsDriver::SetBlendMode(int mode)
    {
        blendmode = mode;
    }

    // Copies the draw matrix by value, so a later matrix change leaves earlier entries as they
    // were. The object pointer is stored without taking a reference: it serves to identify the
    // object, and must not be followed once that object may have been released.
    void HeadlessGraphicsDriver::Record(DrawCall::Kind kind, float x, float y, float width, float height, int style,
                                        const void* object)
    {
        DrawCall call;
        call.kind = kind;
        call.x = x;
        call.y = y;
        call.width = width;
        call.height = height;
        call.style = style;
        call.object = object;
        call.drawmatrix = drawmatrix;
        drawcalls.push_back(call);
    }

    void HeadlessGraphicsDriver::DrawRect(float x, float y, float width, float height, int style)
    {
        Record(DrawCall::Rect, x, y, width, height, style);
    }

    void HeadlessGraphicsDriver::BeginText(float x, float y, int mode)
    {
        Record(DrawCall::BeginText, x, y, 0.0f, 0.0f, mode);
    }

    void HeadlessGraphicsDriver::EndText()
    {
        Record(DrawCall::EndText, 0.0f, 0.0f, 0.0f, 0.0f);
    }

    void HeadlessGraphicsDriver::DrawCharacter(float x, float y, float width, float height, Character* character)
    {
        // The 0 is the unused style, passed only to reach the object parameter behind it.
        Record(DrawCall::Glyph, x, y, width, height, 0, character);
    }

    void HeadlessGraphicsDriver::DrawLine(float x1, float y1, float x2, float y2, bool plotEnd)
    {
        // The end point travels in the width and height fields and is not turned into an extent: a
        // line from (10, 20) to (30, 25) is recorded with width 30 and height 25, not 20 and 5.
        Record(DrawCall::Line, x1, y1, x2, y2, plotEnd ? 1 : 0);
    }

    void HeadlessGraphicsDriver::Plot(float x, float y)
    {
        Record(DrawCall::Point, x, y, 0.0f, 0.0f);
    }

    void HeadlessGraphicsDriver::DrawImage(Texture* texture, float x, float y, float width, float height)
    {
        Record(DrawCall::Image, x, y, width, height, 0, texture);
    }

    void HeadlessGraphicsDriver::TileImage(Texture* texture)
    {
        Record(DrawCall::Tile, 0.0f, 0.0f, 0.0f, 0.0f, 0, texture);
    }

    void HeadlessGraphicsDriver::SetShader(Shader* newshader)
    {
        // Kept for GetShader without taking a reference, so the caller must keep the shader alive
        // while it is set. Null clears the current shader explicitly, since there is no object
        // whose Enable could replace the previous one.
        shader = newshader;
        if (newshader) newshader->Enable();
        else Shader::SetCurrent(nullptr);
    }

    Shader* HeadlessGraphicsDriver::CreateShader()
    {
        auto* created = new HeadlessShader();
        created->driver = this;
        return created;
    }

    Material* HeadlessGraphicsDriver::CreateMaterial()
    {
        auto* created = new HeadlessMaterial();
        // HeadlessMaterial::Enable looks up the default shader through this pointer; without it a
        // material that has no shader of its own would enable nothing.
        created->driver = this;
        return created;
    }

    Texture* HeadlessGraphicsDriver::CreateTexture()
    {
        auto* texture = new HeadlessTexture;
        Attach(texture);
        AddTextures(1);
        return texture;
    }

    Context* HeadlessGraphicsDriver::CreateContext(Window* window, int samples)
    {
        (void)window;
        (void)samples;
        return nullptr;
    }

    Buffer* HeadlessGraphicsDriver::CreateBuffer(int width, int height, int colortextures, bool depth, int samples)
    {
        (void)samples;
        // Checked before anything is allocated, so a refused count leaves nothing to release.
        if (colortextures < 0 || colortextures > GetMaxColorAttachments()) return nullptr;
        auto* buffer = new HeadlessBuffer(this);
        if (!buffer->Initialize(width, height, colortextures, depth))
        {
            // A buffer that fails to initialize is given up here, so a non-null result has been
            // initialized successfully.
            buffer->Release();
            return nullptr;
        }
        return buffer;
    }

    Surface* HeadlessGraphicsDriver::CreateSurface() { return new HeadlessSurface; }

    VertexArray* HeadlessGraphicsDriver::CreateVertexArray(int kind, int datatype, int components)
    {
        return new HeadlessVertexArray(kind, datatype, components);
    }

    // Both arguments are ignored; the new array starts with an empty bank.
    IndiceArray* HeadlessGraphicsDriver::CreateIndiceArray(int, int) { return new HeadlessIndiceArray; }

    Camera* HeadlessGraphicsDriver::CreateCamera(Entity* parent) { return new HeadlessCamera(parent); }
}

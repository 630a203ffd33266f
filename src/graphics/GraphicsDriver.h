#pragma once

#include "foundation/Driver.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"

#include <cstdint>
#include <string>

namespace Quorvane
{
    class Buffer;
    class Camera;
    class Character;
    class Context;
    class Entity;
    class Font;
    class IndiceArray;
    class Model;
    class Material;
    class OcclusionQuery;
    class PointLight;
    class Shader;
    class Surface;
    class Texture;
    class VertexArray;
    class Window;

    // The abstract graphics back end. Owns the process-wide 2D drawing state
    // (colour, translation, rotation, scale and the draw matrix built from
    // them), remembers the current render target, context and font, keeps the
    // table of built-in shaders, counts live textures and their memory, and
    // declares the operations every back end fills. Scene, map, application
    // and script code reach graphics only through GraphicsDriver::GetCurrent().
    //
    // All 2D coordinates are pixels of the current buffer with the origin at
    // its top-left corner.
    class GraphicsDriver : public Driver
    {
    public:
        // Built-in shader table indices; the renderer loads each file on first
        // use into its index (see GetBuiltInShaderPath).
        static constexpr int DrawTextShader = 4;
        static constexpr int DrawLCDTextShader = 5;
        static constexpr int DrawPrimitiveShader = 6;
        static constexpr int OcclusionQueryShader = 7;
        static constexpr int DrawImageShader = 8;
        static constexpr int DrawImageCubemapShader = 9;
        static constexpr int WireframeShader = 10;
        static constexpr int SolidShader = 11;
        static constexpr int TexturedShader = 12;
        static constexpr int GridShader = 13;
        static constexpr int BuiltInShaderCount = 32;

        // Rectangle styles of DrawRect.
        static constexpr int FilledRect = 0;
        static constexpr int OutlinedRect = 1;
        // Text modes of BeginText.
        static constexpr int PlainText = 0;
        static constexpr int LCDText = 1;

        // Makes the new driver the current one.
        GraphicsDriver();
        // Frees the font and the built-in shaders (FreeResources of this
        // class) and stops being the current driver.
        ~GraphicsDriver() noexcept(false) override;

        // Releases the current font and deletes every built-in shader. A back
        // end clears its own shader cache first, then runs this.
        virtual void FreeResources();
        // Brings the back end up; false when the hardware is not supported.
        virtual bool Initialize() = 0;
        // Textures made by the empty CreateTexture and not yet destroyed.
        virtual int CountTextures();
        virtual void ClearShaderCache() = 0;
        virtual bool SupportsMultipleContexts() = 0;
        // The most colour textures one buffer may have.
        virtual int GetMaxColorAttachments() = 0;
        virtual int GetMaxTextureUnits() = 0;
        // The largest multisample count the hardware accepted.
        virtual int GetMaxMultisampleMode() = 0;
        // An integer of the driver that nothing sets: 0.
        virtual int GetReservedInteger();
        // Scissor rectangle in top-left buffer coordinates; all zero turns
        // scissoring off.
        virtual void SetScissor(int x, int y, int width, int height) = 0;
        // Sets r, g and b; alpha is kept.
        virtual void SetColor(float r, float g, float b);
        virtual void SetColor(float r, float g, float b, float a);
        virtual Vec4 GetColor();
        // Bytes of texture storage the textures hold.
        virtual int64_t GetTextureMemory();
        // False once Initialize found the hardware too old.
        virtual bool IsSupported() = 0;
        // 1 ATI, 2 NVIDIA, 3 Intel, else 0.
        virtual int GetVendor() = 0;
        virtual std::string GetRenderer() = 0;
        // 0 solid (no blending), 1 alpha, 2 shade, 3 light, 4 modulate 2x.
        virtual void SetBlendMode(int mode) = 0;
        // Style FilledRect fills the rectangle, OutlinedRect draws its outline.
        virtual void DrawRect(float x, float y, float width, float height, int style) = 0;
        // Prepares glyph drawing at (x, y); mode PlainText or LCDText.
        virtual void BeginText(float x, float y, int mode) = 0;
        virtual void EndText() = 0;
        // One glyph quad from the font texture.
        virtual void DrawCharacter(float x, float y, float width, float height, Character* character) = 0;
        // With plotEnd the end point is plotted too.
        virtual void DrawLine(float x1, float y1, float x2, float y2, bool plotEnd) = 0;
        virtual void Plot(float x, float y) = 0;
        virtual void DrawImage(Texture* texture, float x, float y, float width, float height) = 0;
        // The texture repeated over the whole current buffer.
        virtual void TileImage(Texture* texture) = 0;
        // Enables the shader; null turns shading off.
        virtual void SetShader(Shader* shader) = 0;
        // Enables the buffer (it becomes the current one). Null does nothing
        // here; a back end with a background context enables that.
        virtual void EnableBuffer(Buffer* buffer);
        // An empty texture of the back end, owned by the caller and made for
        // this driver, which counts it until it is destroyed; a reader or
        // Texture::Initialize gives it storage.
        virtual Texture* CreateTexture() = 0;
        // An empty texture given storage by Texture::Initialize(width,
        // height, format, flags, frames, 0); null when that fails.
        virtual Texture* CreateTexture(int width, int height, int format, int flags = 0, int frames = 1);
        // A context drawing into the window, current on return, or null when
        // the back end cannot make one. samples is a multisample count; the
        // back end lowers it to what the hardware offers and treats anything
        // but 2, 4, 8, 16 or 32 as none. The caller hands the context to the
        // window (Context::Create does both).
        virtual Context* CreateContext(Window* window, int samples) = 0;
        // An off-screen buffer with colortextures RGBA colour textures (0 to
        // GetMaxColorAttachments) and, when depth is set, a depth texture;
        // null when the back end cannot make it complete.
        virtual Buffer* CreateBuffer(int width, int height, int colortextures, bool depth, int samples) = 0;
        // A new, empty surface of the back end with one reference, owned by
        // the caller. The base gives null (a back end without meshes).
        virtual Surface* CreateSurface();
        // A new vertex array of the back end with the kind, data type and
        // component count stored and an empty data bank. The base gives null.
        virtual VertexArray* CreateVertexArray(int kind, int datatype, int components);
        // A new index array of the back end with an empty data bank; the two
        // numbers are hints a back end may ignore. The base gives null.
        virtual IndiceArray* CreateIndiceArray(int a, int b);
        // A new, empty model of the back end (reference count 1, no parent).
        // The base gives a plain model, which draws through its surfaces'
        // batches.
        virtual Model* CreateModel();
        // A new point light of the back end (reference count 1, no parent,
        // default range). The base gives a plain point light.
        virtual PointLight* CreatePointLight();
        // A new, empty shader of the back end (path and driver set by the
        // loader). The base gives null.
        virtual Shader* CreateShader();
        // A new material of the back end with this driver. The base gives null.
        virtual Material* CreateMaterial();
        // "Shaders/Dynamic/default.shader", loaded on first use and kept; null
        // while it cannot be loaded (the next call tries again).
        virtual Shader* GetDefaultShader();
        // A grey material (diffuse 0.5, 0.5, 0.5, 1) with the default shader,
        // made on first use and kept.
        virtual Material* GetDefaultMaterial();
        // The built-in shader of an index, loading its file into the table on
        // first use (see GetBuiltInShaderPath); null when it cannot be loaded.
        Shader* LoadBuiltInShader(int index);
        // Each of these changes one part of the 2D transform, keeps the other
        // two, and rebuilds the draw matrix.
        virtual void SetTranslation(float x, float y);
        // Degrees about the z axis.
        virtual void SetRotation(float angle);
        virtual void SetScale(float x, float y);

        // The current driver. When there is none, the registered creator
        // makes one, which becomes current and is initialised; when it fails
        // to initialise it is deleted and null is returned (the next call
        // tries again). Null as well while no creator is registered.
        static GraphicsDriver* GetCurrent();
        // Sets the current driver; nothing else.
        static void SetCurrent(GraphicsDriver* driver);
        // The back end GetCurrent makes: a function returning a new driver
        // (the driver makes itself current in its constructor). The library
        // registers the OpenGL 2 driver at start-up; null makes none.
        using Creator = GraphicsDriver* (*)();
        static void SetCreator(Creator creator);
        static Creator GetCreator();
        // The file loaded into a built-in shader index; "" for unused indices.
        static std::string GetBuiltInShaderPath(int index);

        // The render target 2D and 3D drawing go to.
        Buffer* GetCurrentBuffer() const { return currentbuffer; }
        void SetCurrentBuffer(Buffer* buffer) { currentbuffer = buffer; }
        // The context that was enabled last.
        Context* GetCurrentContext() const { return currentcontext; }
        void SetCurrentContext(Context* context) { currentcontext = context; }
        // The font text is drawn with. The slot holds one reference, which
        // the caller hands over with SetCurrentFont and FreeResources releases.
        Font* GetCurrentFont() const { return currentfont; }
        void SetCurrentFont(Font* font) { currentfont = font; }
        // Built-in shader of an index (null outside 0 to 31 or not loaded).
        Shader* GetBuiltInShader(int index) const;
        // Stores a loaded shader in its index; the table owns it. Ignored
        // outside 0 to 31.
        void SetBuiltInShader(int index, Shader* shader);

        // Texture statistics, kept by the textures and the back end.
        void AddTextures(int count) { texturecount += count; }
        void AddTextureMemory(int64_t bytes) { texturememory += bytes; }

        // The 2D transform.
        Vec3 GetTranslation() const { return translation; }
        Vec3 GetRotation() const { return rotation; }
        Vec3 GetScale() const { return scale; }
        // Sent to shaders as "drawmatrix".
        const Mat4& GetDrawMatrix() const { return drawmatrix; }

        // Set by the renderer for the camera being rendered: the projection
        // ("projectionmatrix"), the projection times the inverse camera
        // matrix ("projectioncameramatrix") and one matrix of its own.
        Mat4 projectionmatrix;
        Mat4 projectioncameramatrix;
        Mat4 renderermatrix;
        // Two vertices joined by one line, whose positions the camera grid
        // rewrites for every edge and axis line it draws; made by the first
        // grid and owned by the back end that made it.
        Surface* gridlinesurface = nullptr;

        // Whether CreateOcclusionQuery can give objects. The base has none.
        virtual bool SupportsOcclusionQueries() const;
        // A new camera of the back end (reference count 1) attached to parent
        // with its world placement kept. The base gives null.
        virtual Camera* CreateCamera(Entity* parent);
        // A new occlusion query of the back end, owned by the caller; null
        // without hardware queries. The base gives null.
        virtual OcclusionQuery* CreateOcclusionQuery();

    protected:
        void UpdateDrawMatrix();

        int texturecount = 0;
        int reservedinteger = 0;
        int64_t texturememory = 0;
        Buffer* currentbuffer = nullptr;
        Context* currentcontext = nullptr;
        Font* currentfont = nullptr;
        Shader* builtinshaders[BuiltInShaderCount] = {};
        Shader* defaultshader = nullptr;
        Material* defaultmaterial = nullptr;
        Vec3 translation = Vec3(0.0f, 0.0f, 0.0f);
        Vec3 rotation = Vec3(0.0f, 0.0f, 0.0f);
        Vec3 scale = Vec3(1.0f, 1.0f, 1.0f);
        Mat4 drawmatrix;
        Vec4 color = Vec4(0.0f, 0.0f, 0.0f, 0.0f);
    };
}

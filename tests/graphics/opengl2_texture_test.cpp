// Textures of the OpenGL 2 renderer: pixels through OpenGL and back, unit 0
// kept across uploads, sampling state, the limits of Initialize, copies, and
// buffers drawing into textures that surfaces then sample.

#include "OpenGL2Testing.h"

#include "geometry/Surface.h"
#include "geometry/VertexArray.h"
#include "graphics/Texture.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2Buffer.h"
#include "graphics/opengl2/OpenGL2Texture.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <GL/glew.h>

#include <cstring>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    using Bytes = std::vector<unsigned char>;

    // The colour (0, 0.5, 0.5, 1) that the tests clear with, as 8-bit values: 0.5 * 255 is 127.5,
    // stored as 128.
    const RGBA Teal{0, 128, 128, 255};
    const RGBA Black{0, 0, 0, 255};

    // Gives each test the driver and a 32 x 32 window whose context is there for direct OpenGL
    // calls, and checks afterwards that the test released its textures and left no OpenGL error.
    class OpenGL2TextureTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            driver = RequireOpenGL2();
            ASSERT_NE(driver, nullptr);
            window = std::make_unique<TestWindow>(32, 32);
            ASSERT_NE(window->context, nullptr);
            // Counted after the window is made, so textures that came with it belong to the
            // starting count and are not taken for leaks.
            textures = driver->CountTextures();
        }

        // The window is a member and goes only after this has run, so its context still exists for
        // glGetError.
        void TearDown() override
        {
            EXPECT_EQ(driver->CountTextures(), textures) << "every texture made here is released";
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }

        // Asks OpenGL itself, not the engine's record, which texture a unit holds. Unit 0 is the
        // active one afterwards, and direct glBindTexture calls in the tests rely on that.
        static GLuint BoundOnUnit(int unit, GLenum binding = GL_TEXTURE_BINDING_2D)
        {
            glActiveTexture(GL_TEXTURE0 + unit);
            GLint name = 0;
            glGetIntegerv(binding, &name);
            glActiveTexture(GL_TEXTURE0);
            return static_cast<GLuint>(name);
        }

        // The texture must be bound through Bind: an unbound one has unit -1, which names no
        // OpenGL unit. The value read is that of whatever OpenGL has on this unit and target, so
        // it also shows when another texture has taken the place.
        static GLint Parameter(OpenGL2Texture* texture, GLenum parameter)
        {
            glActiveTexture(GL_TEXTURE0 + texture->GetUnit());
            GLint value = 0;
            glGetTexParameteriv(texture->GetGLTarget(), parameter, &value);
            glActiveTexture(GL_TEXTURE0);
            return value;
        }

        static Bytes Read(Texture* texture, int level = 0, int face = 0)
        {
            // The filler 0xEE makes bytes that GetPixels leaves unwritten stand out, where zeros
            // could pass for real pixels.
            Bytes bytes(static_cast<size_t>(texture->GetMipmapSize(level)), 0xEE);
            texture->GetPixels(bytes.data(), level, 0, face);
            return bytes;
        }

        OpenGL2GraphicsDriver* driver = nullptr;
        std::unique_ptr<TestWindow> window;
        int textures = 0;
    };

    // Bytes every image of a format can hold exactly: depth as floats
    // from 0 to 1, the compressed formats as blocks whose colours are
    // exact in 5-6-5 bits and whose indices are a pattern.
    Bytes ImageOf(int format, int size, int seed)
    {
        Bytes bytes(static_cast<size_t>(size));
        if (format == Texture::Depth)
        {
            for (int i = 0; i < size / 4; ++i)
            {
                // Eighths from 0 to 0.875 are exact as floats, so the only rounding is in the
                // texture. With seed 1 the first values are 0.125, 0.25 and 0.375.
                const float value = static_cast<float>((i + seed) % 8) / 8.0f;
                std::memcpy(bytes.data() + i * 4, &value, 4);
            }
            return bytes;
        }
        // The cast keeps the low 8 bits: byte 20 with seed 1 is 260 + 7 = 267, stored as 11. Seeds
        // that differ by less than 256 change every byte, so images of two levels or faces cannot
        // be mistaken for each other.
        for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 13 + seed * 7);
        if (format == Texture::DXT1 || format == Texture::DXT1A || format == Texture::DXT3 ||
            format == Texture::DXT5 || format == Texture::DXT5Alternate)
        {
            // Colour endpoints with colour 0 above colour 1 keep every block
            // in its four-colour mode, which all the formats decode alike.
            const int block = format == Texture::DXT1 || format == Texture::DXT1A ? 8 : 16;
            for (int at = 0; at + block <= size; at += block)
            {
                // The colour part is the last 8 bytes of a block: at offset 0 in the 8-byte
                // blocks, and at offset 8, after the alpha part, in the 16-byte ones.
                unsigned char* colour = bytes.data() + at + block - 8;
                // The endpoints are 16-bit values with the low byte first: 0xF800, full red, then
                // 0x001F, full blue. The first is the larger, as the four-colour mode needs.
                colour[0] = 0x00;
                colour[1] = 0xF8;
                colour[2] = 0x1F;
                colour[3] = 0x00;
                if (format == Texture::DXT5 || format == Texture::DXT5Alternate)
                {
                    // The two alpha endpoints, 240 and 16. With the first above the second, the
                    // block uses the mode that interpolates between them and has no fixed 0 and
                    // 255 entries.
                    bytes[static_cast<size_t>(at)] = 0xF0;
                    bytes[static_cast<size_t>(at + 1)] = 0x10;
                }
            }
        }
        return bytes;
    }

    float DepthAt(const unsigned char* bytes)
    {
        float value = 0.0f;
        // Copied instead of read through a float pointer, because the bytes need not be aligned
        // for a float.
        std::memcpy(&value, bytes, 4);
        return value;
    }

    // Positions as they are; the colour is the texture of unit 0 at the
    // vertex's first texture coordinates.
    GLuint MakeSamplingProgram()
    {
        const char* vertex = "#version 120\n"
                             "attribute vec3 position;\n"
                             "attribute vec2 texcoords;\n"
                             "varying vec2 uv;\n"
                             "void main() { uv = texcoords; gl_Position = vec4(position, 1.0); }\n";
        const char* fragment = "#version 120\n"
                               "uniform sampler2D image;\n"
                               "varying vec2 uv;\n"
                               "void main() { gl_FragColor = texture2D(image, uv); }\n";
        // The attributes are tied to VertexArray's own numbers, so the arrays a surface enables
        // reach them without the engine knowing this program.
        return LinkTestProgram(vertex, fragment,
                               {{VertexArray::Position, "position"}, {VertexArray::TexCoords0, "texcoords"}});
    }
}

TEST_F(OpenGL2TextureTest, EveryFormatUploadsAndReadsBack)
{
    const int formats[] = {Texture::RGBA, Texture::RGB, Texture::BGR, Texture::BGRA, Texture::Depth,
                           Texture::Alpha, Texture::Intensity, Texture::DXT1, Texture::DXT1A, Texture::DXT3,
                           Texture::DXT5, Texture::DXT5Alternate};
    for (int format : formats)
    {
        SCOPED_TRACE("format " + std::to_string(format));
        auto* texture = static_cast<OpenGL2Texture*>(Texture::Create(16, 8, format, Texture::MipmapsFlag));
        ASSERT_NE(texture, nullptr);
        EXPECT_NE(texture->GetName(), 0u);
        // A 16 x 8 texture has the levels 16 x 8, 8 x 4, 4 x 2, 2 x 1 and 1 x 1. The smaller side
        // stays at 1 once it gets there.
        ASSERT_EQ(texture->CountMipmaps(), 5);
        for (int level = 0; level < 5; ++level)
            texture->SetPixels(ImageOf(format, texture->GetMipmapSize(level), level).data(), level);
        // Reading starts only when every level is written, so an upload that landed in the wrong
        // level or overwrote another one is noticed.
        for (int level = 0; level < 5; ++level)
        {
            const Bytes expected = ImageOf(format, texture->GetMipmapSize(level), level);
            const Bytes read = Read(texture, level);
            if (format != Texture::Depth)
            {
                // Compressed formats are compared byte for byte too: the blocks must come back as
                // they were given, not decoded and compressed again.
                EXPECT_EQ(read, expected) << level;
                continue;
            }
            // Depth is stored with 24 bits: as floats, nearly the same.
            for (size_t i = 0; i + 4 <= read.size(); i += 4)
                EXPECT_NEAR(DepthAt(read.data() + i), DepthAt(expected.data() + i), 1e-6f) << level << "/" << i;
        }
        texture->Release();
    }
}

TEST_F(OpenGL2TextureTest, FilesLoadIntoOpenGL)
{
    TempFolder folder;
    Texture* source = Texture::Create(8, 8, Texture::RGB, Texture::MipmapsFlag);
    ASSERT_NE(source, nullptr);
    for (int level = 0; level < 4; ++level)
        source->SetPixels(ImageOf(Texture::RGB, source->GetMipmapSize(level), level).data(), level);
    // Set before saving, because the filter travels in the file: the loaded texture is expected to
    // be trilinear without a SetFilter call of its own.
    source->SetFilter(Texture::Smooth);
    ASSERT_TRUE(source->Save(folder.Path("stone.tex")));
    source->Release();

    CapturePrint capture;
    auto* texture = static_cast<OpenGL2Texture*>(Texture::Load(folder.Path("stone.tex")));
    ASSERT_NE(texture, nullptr);
    for (int level = 0; level < 4; ++level)
        EXPECT_EQ(Read(texture, level), ImageOf(Texture::RGB, texture->GetMipmapSize(level), level)) << level;
    // Binding comes before the sampling checks because Parameter looks the texture up through its
    // unit.
    texture->Bind(2);
    EXPECT_EQ(BoundOnUnit(2), texture->GetName());
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR) << "trilinear";
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    texture->Release();
    // Releasing a bound texture must also clear the engine's entry for its unit, which would
    // otherwise point to a deleted object.
    EXPECT_EQ(Texture::GetBoundTexture(2), nullptr);
}

TEST_F(OpenGL2TextureTest, UploadsAndReadsLeaveUnitZeroAsItWas)
{
    // Three RGBA texels make a row of 12 bytes and the image 24 bytes. The other two textures have
    // rows of 16 bytes, so settings left over from their transfers would not fit this one.
    Texture* narrow = Texture::Create(3, 2, Texture::RGBA);
    auto* held = static_cast<OpenGL2Texture*>(Texture::Create(4, 4));
    auto* other = static_cast<OpenGL2Texture*>(Texture::Create(4, 4));
    ASSERT_NE(narrow, nullptr);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(other, nullptr);
    const Bytes rows = ImageOf(Texture::RGBA, 24, 5);
    narrow->SetPixels(rows.data());

    held->Bind(0);
    const Bytes pixels = ImageOf(Texture::RGBA, 64, 1);
    other->SetPixels(pixels.data());
    EXPECT_EQ(Read(other), pixels);
    // The upload and the read of the other texture may borrow unit 0, but both the engine's record
    // and OpenGL's own binding must name the held texture afterwards.
    EXPECT_EQ(Texture::GetBoundTexture(0), held);
    EXPECT_EQ(held->GetUnit(), 0);
    EXPECT_EQ(other->GetUnit(), -1);
    EXPECT_EQ(BoundOnUnit(0), held->GetName());

    // Pixel transfers of other code keep their packing: after the 4-texel
    // wide transfers, the 3-texel rows still come out tightly packed.
    Bytes read(24, 0);
    // This goes past the engine's record, so the held texture is bound again right after the read.
    // With a row length of 4 texels left set, the second row would start at byte 16 instead of 12
    // and run past the 24 bytes.
    glBindTexture(GL_TEXTURE_2D, static_cast<OpenGL2Texture*>(narrow)->GetName());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    glBindTexture(GL_TEXTURE_2D, held->GetName());
    EXPECT_EQ(read, rows);
    for (Texture* texture : {static_cast<Texture*>(held), static_cast<Texture*>(other), narrow}) texture->Release();
}

TEST_F(OpenGL2TextureTest, SamplingStateFollowsFilterAndClamps)
{
    auto* texture = static_cast<OpenGL2Texture*>(Texture::Create(8, 8, Texture::RGBA, Texture::MipmapsFlag));
    ASSERT_NE(texture, nullptr);
    texture->SetClampMode(true, false);
    texture->Bind(5);
    // The texture has mipmaps, but the pixel filter it starts with does not use them.
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_WRAP_T), GL_REPEAT);

    // A bound texture takes a new filter at once, and only this texture:
    // another texture on the unit's target in this context keeps its own.
    texture->SetFilter(Texture::Smooth);
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    GLuint stranger = 0;
    glGenTextures(1, &stranger);
    // Puts a foreign texture on unit 5 directly. The engine still takes its own texture to be
    // there, so SetFilter cannot rely on the binding it remembers.
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, stranger);
    glActiveTexture(GL_TEXTURE0);
    texture->SetFilter(Texture::Pixel);
    // Passes only if SetFilter put its own texture back on unit 5 or changed the stranger by
    // mistake; the stranger's filter, read next, rules out the second.
    EXPECT_EQ(Parameter(texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    // Parameter left unit 0 active, so the stranger is looked at there and unit 5 is not
    // disturbed.
    glBindTexture(GL_TEXTURE_2D, stranger);
    GLint strangerfilter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &strangerfilter);
    EXPECT_EQ(strangerfilter, GL_NEAREST_MIPMAP_LINEAR) << "OpenGL's default, untouched";
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &stranger);

    Texture* plain = Texture::Create(6, 6);
    ASSERT_NE(plain, nullptr);
    plain->SetFilter(Texture::Smooth);
    plain->Bind(6);
    // A minifying filter that asks for mipmaps would make a texture without them incomplete, and
    // it could not be sampled properly.
    EXPECT_EQ(Parameter(static_cast<OpenGL2Texture*>(plain), GL_TEXTURE_MIN_FILTER), GL_LINEAR) << "no mipmaps";
    plain->Release();
    texture->Release();
}

TEST_F(OpenGL2TextureTest, InitializeRefusesWhatOpenGLCannotMake)
{
    CapturePrint capture;
    const int64_t memory = driver->GetTextureMemory();
    // A width of 12 is not a power of two, which is refused as soon as mipmaps are wanted.
    EXPECT_EQ(Texture::Create(12, 8, Texture::RGBA, Texture::MipmapsFlag), nullptr);
    Texture* plain = Texture::Create(12, 8, Texture::RGBA);
    ASSERT_NE(plain, nullptr) << "without mipmaps any size";
    // One level of 12 x 8 texels at 4 bytes each adds 384 bytes, and releasing the texture takes
    // them off again.
    EXPECT_EQ(driver->GetTextureMemory(), memory + 12 * 8 * 4);
    plain->Release();
    EXPECT_EQ(driver->GetTextureMemory(), memory);

    const int largest = GL::GetInteger(GL_MAX_TEXTURE_SIZE);
    const int largestcube = GL::GetInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    // Tried only where OpenGL's limit is the lower one. Otherwise a size one above it would be
    // past MaxSize as well, and the refusal would say nothing about OpenGL's limit.
    if (largest < Texture::MaxSize)
    {
        EXPECT_EQ(Texture::Create(largest + 1, 1), nullptr);
    }
    if (largestcube < Texture::MaxSize)
    {
        EXPECT_EQ(Texture::Create(largestcube + 1, largestcube + 1, Texture::RGBA, Texture::CubemapFlag), nullptr);
    }
    EXPECT_EQ(Texture::Create(8, 8, Texture::RGBA, 0, 1, 1 << 20), nullptr) << "more samples than there are";
    // A refusal is told by the null result alone: nothing is printed, and no texture memory stays
    // counted.
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(driver->GetTextureMemory(), memory);
}

TEST_F(OpenGL2TextureTest, CubeMapsCopyAllSixFaces)
{
    Texture* cube = Texture::Create(4, 4, Texture::RGBA, Texture::CubemapFlag | Texture::MipmapsFlag);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(static_cast<OpenGL2Texture*>(cube)->GetGLTarget(), static_cast<unsigned int>(GL_TEXTURE_CUBE_MAP));
    // The levels are 4, 2 and 1 texels wide, and face * 3 + level gives each of the 18 images its
    // own seed, from 0 to 17. A copy that mixes up faces or levels therefore shows.
    for (int face = 0; face < 6; ++face)
        for (int level = 0; level < 3; ++level)
            cube->SetPixels(ImageOf(Texture::RGBA, cube->GetMipmapSize(level), face * 3 + level).data(), level, 0,
                            face);
    // Taken when the cube is already counted, so the difference is the copy's memory alone.
    const int64_t memory = driver->GetTextureMemory();
    Texture* copy = cube->Copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(driver->GetTextureMemory(), memory + cube->GetMemory());
    for (int face = 0; face < 6; ++face)
        for (int level = 0; level < 3; ++level)
            EXPECT_EQ(Read(copy, level, face), Read(cube, level, face)) << face << "/" << level;
    copy->Bind(1);
    // A unit has a separate binding for each target, so the cube map binding has to be asked for;
    // the 2D one would not show this texture.
    EXPECT_EQ(BoundOnUnit(1, GL_TEXTURE_BINDING_CUBE_MAP), static_cast<OpenGL2Texture*>(copy)->GetName());
    copy->Release();
    cube->Release();
}

TEST_F(OpenGL2TextureTest, BuffersDrawIntoTexturesTheyAreGiven)
{
    Buffer* buffer = Buffer::Create(16, 16, 1, true);
    ASSERT_NE(buffer, nullptr);
    Texture* own = buffer->GetColorTexture(0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetFormat(), Texture::RGBA);
    EXPECT_TRUE(own->GetClampMode(0) && own->GetClampMode(1) && own->GetClampMode(2));
    EXPECT_EQ(buffer->GetDepthTexture()->GetFormat(), Texture::Depth);

    // A new colour texture replaces the buffer's own.
    Texture* target = Texture::Create(16, 16);
    ASSERT_NE(target, nullptr);
    // Smooth on purpose, so that the change to the pixel filter made by attaching it can be seen.
    target->SetFilter(Texture::Smooth);
    // The buffer drops its reference to this texture when it is replaced. The extra one keeps it
    // alive for the count below, for the refused depth attachment and for the release at the end.
    own->AddRef();
    ASSERT_TRUE(buffer->SetColorTexture(target));
    EXPECT_EQ(own->GetRefCount(), 1) << "the buffer let its own go";
    EXPECT_EQ(target->GetRefCount(), 2);
    EXPECT_EQ(target->GetFilter(), Texture::Pixel);
    driver->SetColor(0.0f, 0.5f, 0.5f, 1.0f);
    buffer->Clear(Buffer::ClearColor);
    Bank* pixels = Bank::Create(0);
    ASSERT_TRUE(buffer->GetPixels(pixels, Buffer::ColorPixels));
    EXPECT_EQ(PixelAt(pixels, 16, 7, 7), Teal);
    // The same pixels through two ways, the buffer's read and the texture's own, show that the
    // clear went into the new texture.
    EXPECT_EQ(Read(target), Bytes(pixels->GetData(), pixels->GetData() + pixels->GetSize()));

    // What cannot be drawn into is refused and the old texture kept.
    Texture* depth = Texture::Create(16, 16, Texture::Depth);
    ASSERT_NE(depth, nullptr);
    EXPECT_FALSE(buffer->SetColorTexture(depth));
    EXPECT_EQ(buffer->GetColorTexture(0), target);
    // A refused texture must not keep a reference from the attempt, nor may the kept one lose its
    // own.
    EXPECT_EQ(depth->GetRefCount(), 1);
    EXPECT_EQ(target->GetRefCount(), 2);
    EXPECT_FALSE(buffer->SetColorTexture(target, 8));
    EXPECT_FALSE(buffer->SetDepthTexture(own)) << "a colour texture as depth";
    EXPECT_EQ(buffer->GetDepthTexture()->GetFormat(), Texture::Depth);
    driver->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
    buffer->Clear(Buffer::ClearColor);
    // GetPixels copied the pixels into the bank, so a later clear does not show there until they
    // are read again.
    EXPECT_EQ(PixelAt(pixels, 16, 0, 0), Teal) << "an old read";
    ASSERT_TRUE(buffer->GetPixels(pixels, Buffer::ColorPixels));
    EXPECT_EQ(PixelAt(pixels, 16, 0, 0), Black) << "the kept texture is still drawn into";

    // The last attachment cannot be taken away.
    ASSERT_TRUE(buffer->SetDepthTexture(nullptr));
    EXPECT_EQ(buffer->GetWidth(), 16);
    EXPECT_FALSE(buffer->SetColorTexture(nullptr));
    ASSERT_TRUE(buffer->SetDepthTexture(depth));
    EXPECT_EQ(depth->GetRefCount(), 2);
    ASSERT_TRUE(buffer->SetColorTexture(nullptr));
    EXPECT_EQ(buffer->CountColorTextures(), 0);
    EXPECT_FALSE(buffer->SetDepthTexture(nullptr));
    buffer->Clear(Buffer::ClearDepth);
    ASSERT_TRUE(buffer->GetPixels(pixels, Buffer::DepthPixels));
    // No pixels were ever given to this depth texture, so the 1 comes from the clear and shows
    // that a buffer with depth alone can be drawn into.
    EXPECT_EQ(DepthAt(pixels, 16, 3, 3), 1.0f);

    // A cube map is drawn into by one face.
    Texture* cube = Texture::Create(16, 16, Texture::RGBA, Texture::CubemapFlag);
    ASSERT_NE(cube, nullptr);
    // A texture made without pixels has undefined content. Face 0 gets known zeros, so the check
    // below can tell that drawing into face 3 left it alone.
    cube->SetPixels(Bytes(16 * 16 * 4, 0).data(), 0, 0, 0);
    ASSERT_TRUE(buffer->SetColorTexture(cube, 0, 3));
    EXPECT_FALSE(buffer->SetColorTexture(cube, 1, 6)) << "a face it does not have";
    driver->SetColor(0.0f, 0.5f, 0.5f, 1.0f);
    buffer->Clear(Buffer::ClearColor);
    const Bytes face3 = Read(cube, 0, 3);
    EXPECT_EQ(RGBA({face3[0], face3[1], face3[2], face3[3]}), Teal);
    EXPECT_EQ(Read(cube, 0, 0), Bytes(16 * 16 * 4, 0));
    ASSERT_TRUE(buffer->GetPixels(pixels, Buffer::ColorPixels));
    EXPECT_EQ(PixelAt(pixels, 16, 15, 15), Teal) << "the attached face is read";

    // Makes the window the target before the buffer goes, so the buffer is not released while
    // current and the OpenGL calls that follow have a context.
    window->context->Enable();
    buffer->Release();
    EXPECT_EQ(cube->GetRefCount(), 1);
    // One reference is left on each of the four: the buffer gave up its share when a texture was
    // replaced or, at the latest, when it was released itself.
    for (Texture* texture : {own, target, depth, cube}) texture->Release();
    pixels->Release();
}

TEST_F(OpenGL2TextureTest, ASurfaceSamplesWhatABufferDrew)
{
    Buffer* buffer = Buffer::Create(8, 8, 1, false);
    ASSERT_NE(buffer, nullptr);
    driver->SetColor(0.0f, 0.5f, 0.5f, 1.0f);
    buffer->Clear(Buffer::ClearColor);

    // A quad over the whole window, clockwise on the screen.
    Surface* surface = Surface::Create();
    ASSERT_NE(surface, nullptr);
    // The last two numbers are the texture coordinates: corners at -1 get 0 and corners at 1 get
    // 1, so the whole texture covers the window.
    surface->AddVertex(-1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    surface->AddVertex(-1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    surface->AddVertex(1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
    surface->AddVertex(1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    surface->AddTriangle(0, 1, 2);
    surface->AddTriangle(0, 2, 3);

    window->context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
    // The window is black first, so teal found in it can only have come from the quad sampling the
    // buffer's texture.
    window->context->Clear(Buffer::ClearColor);
    const GLuint program = MakeSamplingProgram();
    glUseProgram(program);
    // glUniform1i sets the program in use, so it has to follow glUseProgram. The 0 is the unit
    // that the colour texture is bound to next.
    glUniform1i(glGetUniformLocation(program, "image"), 0);
    buffer->GetColorTexture(0)->Bind(0);
    surface->Enable();
    surface->Draw();
    surface->Disable();
    driver->SetShader(nullptr);
    glDeleteProgram(program);

    Bank* pixels = Bank::Create(0);
    ASSERT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
    // The centre, two opposite corners and a point near a third: a quad that stopped short of the
    // edges would leave black at (0, 0) or (31, 31).
    for (auto [x, y] : {std::pair{16, 16}, {0, 0}, {31, 31}, {2, 29}})
        EXPECT_EQ(PixelAt(pixels, 32, x, y), Teal) << x << ", " << y;
    pixels->Release();
    surface->Release();
    buffer->Release();
}

TEST_F(OpenGL2TextureTest, MultisampledTexturesAreResolvedWhenRead)
{
    Buffer* buffer = Buffer::Create(8, 8, 1, true, 4);
    ASSERT_NE(buffer, nullptr);
    Texture* colour = buffer->GetColorTexture(0);
    EXPECT_EQ(colour->GetSamples(), 4);
    EXPECT_EQ(static_cast<OpenGL2Texture*>(colour)->GetGLTarget(),
              static_cast<unsigned int>(GL_TEXTURE_2D_MULTISAMPLE));
    // Each of the 64 texels holds 4 samples of 4 bytes, 1024 bytes in all.
    EXPECT_EQ(colour->GetMemory(), 8 * 8 * 4 * 4);
    driver->SetColor(0.0f, 0.5f, 0.5f, 1.0f);
    buffer->Clear(Buffer::ClearColor | Buffer::ClearDepth);
    Texture* copy = colour->Copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetSamples(), 4);
    const Bytes read = Read(colour);
    // The clear gave all samples of a texel the same colour, so resolving them yields exactly teal
    // with no rounding.
    EXPECT_EQ(RGBA({read[0], read[1], read[2], read[3]}), Teal);
    Bytes unchanged = read;
    // The write is ignored without an exception, and the image must read as before.
    colour->SetPixels(Bytes(read.size(), 0).data());
    EXPECT_EQ(Read(colour), unchanged) << "a multisample image is not written";
    copy->Release();
    // The window becomes the target before the buffer is released. The colour texture belongs to
    // the buffer and goes with it, so only the copy needed a release here.
    window->context->Enable();
    buffer->Release();
}

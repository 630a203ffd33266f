// Vertex and index arrays in OpenGL buffer objects, and surfaces drawn with
// them through a small shader compiled here.

#include "OpenGL2Testing.h"

#include "foundation/RuntimeError.h"
#include "geometry/IndiceArray.h"
#include "geometry/Surface.h"
#include "geometry/VertexArray.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2IndiceArray.h"
#include "graphics/opengl2/OpenGL2VertexArray.h"

#include <GL/glew.h>

#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // The two colours a pixel can have here: the window's clear colour, and the constant colour
    // the test fragment shader writes, where 1.0 reads back as 255.
    const RGBA Black{0, 0, 0, 255};
    const RGBA Yellow{255, 255, 0, 255};

    // Positions as they are, one colour everywhere. The attribute is bound
    // to the location of position arrays.
    GLuint MakeProgram()
    {
        const char* vertex = "#version 120\n"
                             "attribute vec3 position;\n"
                             "void main() { gl_Position = vec4(position, 1.0); }\n";
        const char* fragment = "#version 120\n"
                               "void main() { gl_FragColor = vec4(1.0, 1.0, 0.0, 1.0); }\n";
        return LinkTestProgram(vertex, fragment, {{VertexArray::Position, "position"}});
    }

    // Fixture with the OpenGL 2 driver and a 32 by 32 window cleared to black. The drawing tests
    // go through DrawAndRead, which uses a plain OpenGL program in place of an engine shader, so
    // they depend on the buffers and draw calls and not on materials. The array tests use the
    // driver directly and need the window only for its current context.
    class OpenGL2SurfaceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            driver = RequireOpenGL2();
            ASSERT_NE(driver, nullptr);
            window = std::make_unique<TestWindow>(32, 32);
            ASSERT_NE(window->context, nullptr);
            window->context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
            window->context->Clear(Buffer::ClearColor);
        }

        // Draws the surface into the window with the test program and reads
        // the window back.
        Bank* DrawAndRead(Surface* surface)
        {
            const GLuint program = MakeProgram();
            glUseProgram(program);
            surface->Enable();
            surface->Draw();
            surface->Disable();
            // Unbound before it is deleted, since OpenGL only marks a program that is still in use
            // and keeps it until it is replaced.
            driver->SetShader(nullptr);
            glDeleteProgram(program);
            Bank* pixels = Bank::Create(0);
            EXPECT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
            return pixels;
        }

        // Checks the centre and the four corner pixels. The bank stays with the caller, who
        // releases it.
        void ExpectCentreOnly(Bank* pixels)
        {
            EXPECT_EQ(PixelAt(pixels, 32, 16, 16), Yellow) << "centre";
            for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
                EXPECT_EQ(PixelAt(pixels, 32, x, y), Black) << x << ", " << y;
        }

        OpenGL2GraphicsDriver* driver = nullptr;
        std::unique_ptr<TestWindow> window;
    };

    // Bytes of a buffer object as OpenGL holds them.
    std::vector<float> BufferFloats(GLuint buffer, int count)
    {
        // Reads the copy OpenGL holds and not the array's own bank, which is what shows whether an
        // upload took place. Each float takes 4 bytes. The buffer is left bound to
        // GL_ARRAY_BUFFER.
        std::vector<float> values(count);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, count * 4, values.data());
        return values;
    }
}

TEST_F(OpenGL2SurfaceTest, ATriangleCoversTheCentreAndNotTheCorners)
{
    Surface* surface = Surface::Create();
    ASSERT_NE(surface, nullptr);
    // Clockwise on the screen: a window context's front face.
    surface->AddVertex(-0.5f, -0.5f, 0.0f);
    surface->AddVertex(0.0f, 0.5f, 0.0f);
    surface->AddVertex(0.5f, -0.5f, 0.0f);
    // With no indices the surface is drawn straight from its vertices, in the order they were
    // added.
    EXPECT_EQ(surface->CountIndices(), 0);
    Bank* pixels = DrawAndRead(surface);
    ExpectCentreOnly(pixels);
    pixels->Release();
    surface->Release();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OpenGL2SurfaceTest, AnIndexedTriangleDrawsTheSame)
{
    Surface* surface = Surface::Create();
    ASSERT_NE(surface, nullptr);
    // Vertex 0 would cover a corner if the indices were ignored.
    surface->AddVertex(-1.0f, 1.0f, 0.0f);
    surface->AddVertex(-0.5f, -0.5f, 0.0f);
    surface->AddVertex(0.0f, 0.5f, 0.0f);
    surface->AddVertex(0.5f, -0.5f, 0.0f);
    surface->AddTriangle(1, 2, 3);
    // All indices fit into 16 bits, so they are stored in 2 bytes each.
    EXPECT_EQ(surface->bytesperindice, 2);
    Bank* pixels = DrawAndRead(surface);
    ExpectCentreOnly(pixels);
    pixels->Release();
    surface->Release();
}

TEST_F(OpenGL2SurfaceTest, ThirtyTwoBitIndicesDraw)
{
    Surface* surface = Surface::Create();
    ASSERT_NE(surface, nullptr);
    // Fills the indices 0 to 65535 with one and the same corner point, so the real triangle starts
    // at 65536, the first index that needs more than 16 bits. Cut down to 16 bits, its indices
    // would be 0, 1 and 2: three equal points, which cover nothing, and the centre would stay
    // black.
    for (int i = 0; i < 65536; ++i) surface->AddVertex(-1.0f, 1.0f, 0.0f);
    surface->AddVertex(-0.5f, -0.5f, 0.0f);
    surface->AddVertex(0.0f, 0.5f, 0.0f);
    surface->AddVertex(0.5f, -0.5f, 0.0f);
    surface->AddTriangle(65536, 65537, 65538);
    EXPECT_EQ(surface->bytesperindice, 4);
    Bank* pixels = DrawAndRead(surface);
    ExpectCentreOnly(pixels);
    pixels->Release();
    surface->Release();
}

TEST_F(OpenGL2SurfaceTest, QuadsCannotBeDrawnAndEmptySurfacesDrawNothing)
{
    // An empty surface goes through the whole path of Enable, Draw and Disable and must leave the
    // cleared window as it was.
    Surface* empty = Surface::Create();
    ASSERT_NE(empty, nullptr);
    Bank* pixels = DrawAndRead(empty);
    EXPECT_EQ(PixelAt(pixels, 32, 16, 16), Black);
    pixels->Release();
    empty->Release();

    Surface* quads = Surface::Create();
    for (int i = 0; i < 4; ++i) quads->AddVertex(static_cast<float>(i), 0.0f, 0.0f);
    quads->primitivetype = Surface::Quads;
    // Caught by hand and not with EXPECT_THROW, so that the message can be compared too. The line
    // after Draw is reached only if nothing was thrown.
    try
    {
        quads->Draw();
        ADD_FAILURE() << "a quads surface was drawn";
    }
    catch (const RuntimeError& error)
    {
        EXPECT_STREQ(error.what(), "Error: Invalid draw mode.");
    }
    quads->Release();
}

TEST_F(OpenGL2SurfaceTest, AnIndexedDrawWithoutAnElementBufferFailsTheAssertion)
{
    // Checked in every build type: the suite's own build (RelWithDebInfo)
    // defines NDEBUG, and the indices would be read from address 0.
    Surface* surface = Surface::Create();
    ASSERT_NE(surface, nullptr);
    surface->AddVertex(-0.5f, -0.5f, 0.0f);
    surface->AddVertex(0.0f, 0.5f, 0.0f);
    surface->AddVertex(0.5f, -0.5f, 0.0f);
    surface->AddTriangle(0, 1, 2);
    surface->Enable();
    // Done after Enable, which has just bound the surface's index buffer. The binding stays
    // removed for both passes of the loop, since neither draw call gets as far as drawing.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (bool repeated : {false, true})
    {
        try
        {
            repeated ? surface->DrawRepeated() : surface->Draw();
            ADD_FAILURE() << "an indexed draw ran without an element buffer";
        }
        catch (const RuntimeError& error)
        {
            EXPECT_STREQ(error.what(), "Error: Assert failed.");
        }
    }
    // Still needed after the exceptions, to undo the Enable above.
    surface->Disable();
    surface->Release();
}

// Follows one array through its uploads. Data goes to OpenGL when Modify has marked the array as
// changed or when its size differs from uploadedsize; an edit in place with neither stays on the
// engine's side. Update returns the number of bytes it uploaded.
TEST_F(OpenGL2SurfaceTest, VertexArraysUploadWhenModifiedOrResized)
{
    VertexArray* array = driver->CreateVertexArray(VertexArray::Position, VertexArray::Float, 3);
    auto* gl = dynamic_cast<OpenGL2VertexArray*>(array);
    ASSERT_NE(gl, nullptr);
    ASSERT_NE(array->data, nullptr);
    EXPECT_EQ(array->data->GetSize(), 0);
    EXPECT_EQ(array->Update(), 0) << "an empty array uploads nothing";
    EXPECT_EQ(gl->buffer, 0u);

    for (float value : {1.0f, 2.0f, 3.0f}) array->data->AddFloat(value);
    array->Enable();
    ASSERT_NE(gl->buffer, 0u);
    // Three floats of 4 bytes each.
    EXPECT_EQ(gl->uploadedsize, 12);
    EXPECT_FALSE(array->changed);
    GLint enabled = 0;
    glGetVertexAttribiv(VertexArray::Position, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_TRUE(enabled);
    GLint usage = 0;
    // Asks about whatever is bound to GL_ARRAY_BUFFER, so it relies on Enable having left this
    // array's buffer bound.
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(usage, GL_STATIC_DRAW);

    // Changed in place without Modify: not uploaded again.
    array->data->PokeFloat(0, 9.0f);
    // Neither the size nor the changed flag differs from the last upload, so OpenGL keeps the 1
    // although the bank now holds 9.
    array->Enable();
    EXPECT_EQ(BufferFloats(gl->buffer, 3), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    // Modify: uploaded at the next Enable.
    array->Modify();
    EXPECT_TRUE(array->changed);
    array->Enable();
    EXPECT_EQ(BufferFloats(gl->buffer, 3), (std::vector<float>{9.0f, 2.0f, 3.0f}));
    // Grown without Modify: the new size is enough.
    for (float value : {4.0f, 5.0f, 6.0f}) array->data->AddFloat(value);
    array->Enable();
    EXPECT_EQ(gl->uploadedsize, 24);
    // The whole array is sent again after growing, not just the three new floats.
    EXPECT_EQ(BufferFloats(gl->buffer, 6), (std::vector<float>{9.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}));

    array->Disable();
    glGetVertexAttribiv(VertexArray::Position, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_FALSE(enabled);

    // Set only now, after the uploads of the original, so the new usage is first seen in the
    // upload of the copy.
    array->dynamic = true;
    VertexArray* copy = array->Copy();
    EXPECT_NE(dynamic_cast<OpenGL2VertexArray*>(copy), nullptr);
    EXPECT_EQ(static_cast<OpenGL2VertexArray*>(copy)->buffer, 0u) << "a copy has no buffer object yet";
    EXPECT_EQ(copy->kind, VertexArray::Position);
    EXPECT_EQ(copy->components, 3);
    EXPECT_EQ(copy->datatype, VertexArray::Float);
    EXPECT_TRUE(copy->dynamic);
    ASSERT_EQ(copy->data->GetSize(), 24);
    // Offsets are in bytes: the sixth float starts at 5 * 4 = 20.
    EXPECT_EQ(copy->data->PeekFloat(20), 6.0f);
    EXPECT_NE(copy->data, array->data);
    // The first upload of the copy sends all 24 bytes and leaves its buffer bound, which the usage
    // query below relies on. The original's buffer would answer GL_STATIC_DRAW.
    EXPECT_EQ(copy->Update(), 24);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(usage, GL_DYNAMIC_DRAW) << "a dynamic array streams";
    delete copy;
    delete array;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OpenGL2SurfaceTest, ColourBytesAreNormalisedAndBoneArraysNeverBound)
{
    VertexArray* colors = driver->CreateVertexArray(VertexArray::Color, VertexArray::UnsignedByte, 4);
    colors->data->Resize(4);
    // Minus one sets every bit, so all four colour bytes become 255, which normalising turns into
    // 1.0 for the shader.
    colors->data->PokeInt(0, -1);
    colors->Enable();
    GLint normalised = 0, type = 0, size = 0;
    glGetVertexAttribiv(VertexArray::Color, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalised);
    glGetVertexAttribiv(VertexArray::Color, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
    glGetVertexAttribiv(VertexArray::Color, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    EXPECT_TRUE(normalised);
    EXPECT_EQ(type, GL_UNSIGNED_BYTE);
    EXPECT_EQ(size, 4);
    colors->Disable();
    delete colors;

    for (int kind : {VertexArray::BoneWeights, VertexArray::BoneIndices})
    {
        VertexArray* bones = driver->CreateVertexArray(kind, VertexArray::UnsignedByte, 4);
        // Eight bytes are two vertices of four bytes. The array must hold data, since an empty one
        // would have no buffer in any case and the check after Enable would prove nothing.
        bones->data->Resize(8);
        bones->Enable();
        GLint enabled = 0;
        glGetVertexAttribiv(kind, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_FALSE(enabled) << kind;
        EXPECT_EQ(static_cast<OpenGL2VertexArray*>(bones)->buffer, 0u) << "enabling uploads nothing";
        // Update uploads whatever the kind is; it is Enable that leaves bone arrays alone.
        EXPECT_EQ(bones->Update(), 8) << "but Update does";
        EXPECT_NE(static_cast<OpenGL2VertexArray*>(bones)->buffer, 0u);
        delete bones;
    }

    VertexArray* shorts = driver->CreateVertexArray(VertexArray::Normal, VertexArray::Short, 3);
    // One vertex of three shorts, so that there is something to upload and the type has to be
    // looked at.
    shorts->data->Resize(6);
    try
    {
        shorts->Update();
        ADD_FAILURE() << "shorts were uploaded";
    }
    catch (const RuntimeError& error)
    {
        EXPECT_STREQ(error.what(), "Error: Unknown vertex array variable type.");
    }
    // Enable uploads pending data as well, so it meets the same unsupported type.
    EXPECT_THROW(shorts->Enable(), RuntimeError);
    delete shorts;
}

TEST_F(OpenGL2SurfaceTest, IndexArraysBindTheirElementBuffer)
{
    IndiceArray* indices = driver->CreateIndiceArray(7, 9);
    auto* gl = dynamic_cast<OpenGL2IndiceArray*>(indices);
    ASSERT_NE(gl, nullptr);
    indices->Enable();
    EXPECT_EQ(GL::GetInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0) << "an empty array binds nothing";
    EXPECT_EQ(gl->buffer, 0u);

    indices->data->Resize(6);
    // Update alone creates and fills the buffer but leaves no element buffer bound, whereas Enable
    // keeps it bound for drawing until Disable.
    indices->Update();
    ASSERT_NE(gl->buffer, 0u);
    EXPECT_EQ(gl->uploadedsize, 6);
    EXPECT_EQ(GL::GetInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0) << "an upload unbinds again";
    indices->Enable();
    EXPECT_EQ(GL::GetInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING), static_cast<int>(gl->buffer));
    indices->Disable();
    EXPECT_EQ(GL::GetInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0);

    // Resized without a call to Modify: as with vertex arrays, the different size is enough for
    // Enable to upload again.
    indices->data->Resize(12);
    indices->Enable();
    EXPECT_EQ(gl->uploadedsize, 12) << "a new size uploads";

    // The copy takes over the 12 bytes of data but not the buffer object, so it has to upload for
    // itself before it can be drawn with.
    IndiceArray* copy = indices->Copy();
    EXPECT_EQ(copy->data->GetSize(), 12);
    EXPECT_EQ(static_cast<OpenGL2IndiceArray*>(copy)->buffer, 0u);
    delete copy;
    delete indices;
}

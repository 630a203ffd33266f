/*
 * Exercises a surface through the headless graphics driver, so vertex, index, drawing, copying and
 * stream behaviour can be checked from plain memory and flags. The tests work on the `surface` and
 * `driver` inherited through SurfaceFixture, and several read the surface's public arrays and
 * stale flags directly. Recording subclasses of the material and texture note the calls a surface
 * makes on them, while small helpers turn banks into byte vectors and thrown errors into
 * comparable strings. Objects are reference counted, so a test that releases the fixture's surface
 * also sets the member to null. The stream tests at the end build one known surface, write it to a
 * bank, and read back either that bank or altered copies of it.
 */
#include "GeometryTesting.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/RuntimeError.h"
#include "geometry/Batch.h"
#include "geometry/IndiceArray.h"
#include "geometry/Surface.h"
#include "geometry/VertexArray.h"
#include "graphics/Material.h"
#include "graphics/Texture.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "graphics/headless/HeadlessIndiceArray.h"
#include "graphics/headless/HeadlessTexture.h"
#include "graphics/headless/HeadlessVertexArray.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Records what a surface asks of its material.
    class RecordingMaterial : public Material
    {
    public:
        // Mode and index pairs in call order, so a test can check both the arguments and the
        // sequence.
        std::vector<std::pair<int, int>> enables;
        int disables = 0;
        // The copy starts with empty records; calls noted by the source material do not carry
        // over.
        Asset* Copy() override { return new RecordingMaterial; }
        void Enable(int mode, int index) override { enables.emplace_back(mode, index); }
        void Disable() override { ++disables; }
    };

    // Records the units it is bound to.
    class RecordingTexture : public HeadlessTexture
    {
    public:
        // Units in call order. A repeated bind adds another entry, so binding the same unit twice
        // can be told from binding it once.
        std::vector<int> units;
        void Bind(int unit) override
        {
            units.push_back(unit);
            // The base class still receives the bind, so recording does not replace the headless
            // texture's own handling.
            HeadlessTexture::Bind(unit);
        }
    };

    class SurfaceTest : public SurfaceFixture
    {
    protected:
        // The four stored bytes of a vertex colour.
        std::vector<int> ColorBytes(Surface* s, int vertex)
        {
            std::vector<int> bytes;
            // A colour takes four bytes per vertex, so vertex 1 occupies bytes 4 to 7. Reading the
            // bank directly shows the stored form, which GetVertexColor would convert back to
            // floats.
            for (int c = 0; c < 4; ++c) bytes.push_back(s->colors->data->PeekByte(4 * vertex + c));
            return bytes;
        }
    };

    std::vector<unsigned char> Bytes(VertexArray* array)
    {
        // A missing array becomes an empty vector, so two surfaces that both lack an array compare
        // equal without a separate null check.
        if (!array) return {};
        const unsigned char* data = array->data->GetData();
        // The bytes are copied out, so the result stays valid after the array or its surface is
        // released.
        return std::vector<unsigned char>(data, data + array->data->GetSize());
    }

    std::vector<unsigned char> Bytes(IndiceArray* array)
    {
        if (!array) return {};
        const unsigned char* data = array->data->GetData();
        return std::vector<unsigned char>(data, data + array->data->GetSize());
    }

    // The default tolerance suits values that survive storage exactly, such as 0 and 1. Colours
    // that pass through a byte need a wider one: 0.5 is stored as 128 and reads back as about
    // 0.50196.
    void ExpectVec4(const Vec4& v, float x, float y, float z, float w, float tolerance = 1e-6f)
    {
        EXPECT_NEAR(v.x, x, tolerance);
        EXPECT_NEAR(v.y, y, tolerance);
        EXPECT_NEAR(v.z, z, tolerance);
        EXPECT_NEAR(v.w, w, tolerance);
    }

    // Gives a surface count vertices at the origin. The position bank is
    // grown in one step: AddVertex reallocates once per vertex, which is
    // slow for tens of thousands under a checking allocator.
    void AddVertices(Surface* s, int count)
    {
        // This call makes the position array whose bank is resized next. Its attributes are
        // neutral, so no other array comes into being that would then be too short for the new
        // count. The helper therefore needs a surface that has no other vertex arrays yet, and a
        // count of at least 1.
        s->AddVertex(0, 0, 0);
        // Three 4-byte floats per position give 12 bytes a vertex. The vertex count follows the
        // bank size, so no further AddVertex calls are needed.
        s->positions->data->Resize(12 * count);
        s->positions->data->Clear();
    }

    template <typename F> std::string ErrorOf(F&& f)
    {
        try
        {
            // Only RuntimeError is turned into a string. An exception of another type leaves this
            // function and fails the running test.
            f();
        }
        catch (const RuntimeError& e)
        {
            return e.what();
        }
        return "";
    }
}

TEST_F(SurfaceTest, NewSurfaceIsEmptyRegisteredAndReadsNeutral)
{
    EXPECT_EQ(surface->GetClass(), Object::SurfaceClass);
    EXPECT_EQ(surface->GetClassName(), "Surface");
    EXPECT_EQ(surface->driver, driver);
    EXPECT_EQ(surface->CountVertices(), 0);
    EXPECT_EQ(surface->CountIndices(), 0);
    EXPECT_EQ(surface->CountTriangles(), 0);
    EXPECT_EQ(surface->primitivetype, Surface::Triangles);
    EXPECT_EQ(surface->bytesperindice, 2);
    // With no arrays to read from, the getters give neutral values instead of raising an error:
    // opaque white for a colour and 0 for an index. The null check on `colors` below shows that
    // reading does not create the array.
    ExpectVec4(surface->GetVertexColor(0), 1, 1, 1, 1);
    EXPECT_EQ(surface->GetIndice(0), 0);
    EXPECT_EQ(surface->colors, nullptr);
    ASSERT_NE(surface->batch, nullptr);
    EXPECT_EQ(surface->batch->surface, surface);

    // Held by reference, so the search after Release sees the changed registry and not an earlier
    // snapshot.
    const auto& live = Surface::GetLiveSurfaces();
    EXPECT_NE(std::find(live.begin(), live.end(), surface), live.end());
    const int before = Surface::CountLiveSurfaces();
    surface->Release();
    // Only the pointer value is compared here; the released surface is not dereferenced.
    EXPECT_EQ(std::find(live.begin(), live.end(), surface), live.end());
    EXPECT_EQ(Surface::CountLiveSurfaces(), before - 1);
    surface = nullptr;
}

TEST_F(SurfaceTest, CreateWithoutDriverGivesNull)
{
    // The creator is kept so it can be put back. Both the creator and the current driver have to
    // be cleared for Create to find no driver, and both are restored before the test ends because
    // they are shared state that later tests depend on. The check between them is an EXPECT, so a
    // failure still reaches the restoring lines.
    GraphicsDriver::Creator factory = GraphicsDriver::GetCreator();
    GraphicsDriver::SetCreator(nullptr);
    GraphicsDriver::SetCurrent(nullptr);
    EXPECT_EQ(Surface::Create(), nullptr);
    GraphicsDriver::SetCurrent(driver);
    GraphicsDriver::SetCreator(factory);
}

TEST_F(SurfaceTest, NeutralAttributesMakeOnlyPositions)
{
    // AddVertex returns the index of the new vertex, counted from 0. Normals and texture
    // coordinates at zero and a white colour count as neutral, so only the position array is made.
    EXPECT_EQ(surface->AddVertex(1, 2, 3), 0);
    EXPECT_EQ(surface->AddVertex(Vec3(4, 5, 6)), 1);
    EXPECT_NE(surface->positions, nullptr);
    EXPECT_EQ(surface->normals, nullptr);
    EXPECT_EQ(surface->texcoords[0], nullptr);
    EXPECT_EQ(surface->texcoords[1], nullptr);
    EXPECT_EQ(surface->colors, nullptr);
    EXPECT_EQ(surface->CountVertices(), 2);
    EXPECT_EQ(surface->GetVertexPosition(1).y, 5.0f);
    // Adding a vertex marks the bounds, the box and the tangents as out of date; nothing is
    // recomputed at this point.
    EXPECT_TRUE(surface->boundschanged);
    EXPECT_TRUE(surface->aabbstale);
    EXPECT_TRUE(surface->tangentsstale);

    // Neutral values written to missing arrays change nothing.
    surface->SetVertexNormal(0, 0, 0, 0);
    surface->SetVertexTexCoords(0, 0, 0, 1);
    surface->SetVertexColor(0, 1, 1, 1, 1);
    surface->SetVertexTangent(0, 0, 0, 0);
    EXPECT_EQ(surface->normals, nullptr);
    EXPECT_EQ(surface->texcoords[1], nullptr);
    EXPECT_EQ(surface->colors, nullptr);
    EXPECT_EQ(surface->tangents, nullptr);
}

TEST_F(SurfaceTest, LateAttributeArraysGiveEarlierVerticesTheNeutralValue)
{
    surface->AddVertex(0, 0, 0);
    // The arguments run position, normal, first texture set, second texture set, colour. The
    // second set is 0, 0 here, which is why only `texcoords[0]` is made.
    surface->AddVertex(1, 0, 0, 0, 1, 0, 0.25f, 0.5f, 0, 0, 1, 0, 0, 1);

    // A colour array made after vertices exist: the earlier vertex stays
    // opaque white.
    ASSERT_NE(surface->colors, nullptr);
    EXPECT_EQ(surface->colors->kind, VertexArray::Color);
    EXPECT_EQ(surface->colors->datatype, VertexArray::UnsignedByte);
    EXPECT_EQ(surface->colors->components, 4);
    ExpectVec4(surface->GetVertexColor(0), 1, 1, 1, 1);
    ExpectVec4(surface->GetVertexColor(1), 1, 0, 0, 1);
    // Red, green and blue are stored inverted and alpha is stored as it is, so opaque white is 0,
    // 0, 0, 255. Zero-filled bytes would read as white with zero alpha, so the alpha of earlier
    // vertices has to be filled in when the array is made.
    EXPECT_EQ(ColorBytes(surface, 0), (std::vector<int>{0, 0, 0, 255}));

    ASSERT_NE(surface->normals, nullptr);
    EXPECT_EQ(surface->GetVertexNormal(0).y, 0.0f);
    EXPECT_EQ(surface->GetVertexNormal(1).y, 1.0f);
    ASSERT_NE(surface->texcoords[0], nullptr);
    EXPECT_EQ(surface->texcoords[0]->kind, VertexArray::TexCoords0);
    EXPECT_EQ(surface->GetVertexTexCoords(0).x, 0.0f);
    EXPECT_EQ(surface->GetVertexTexCoords(1).y, 0.5f);
    EXPECT_EQ(surface->texcoords[1], nullptr);

    // Once an array exists, neutral values are stored in it.
    surface->AddVertex(2, 0, 0);
    // Three vertices take 3 * 4 = 12 colour bytes and 3 * 12 = 36 normal bytes. Existing arrays
    // must grow with each vertex even when its value is neutral, or their lengths would no longer
    // match the positions.
    EXPECT_EQ(surface->colors->data->GetSize(), 12);
    EXPECT_EQ(surface->normals->data->GetSize(), 36);
    ExpectVec4(surface->GetVertexColor(2), 1, 1, 1, 1);
}

TEST_F(SurfaceTest, ColourBytesAreInvertedClampedAndRounded)
{
    // Red 2 clamps to 1 (byte 0 after inversion), green -1 clamps to 0
    // (byte 255), blue 0.5 rounds to 128 (byte 127), alpha 1 is 255.
    surface->AddVertex(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, -1, 0.5f, 1);
    EXPECT_EQ(ColorBytes(surface, 0), (std::vector<int>{0, 255, 127, 255}));

    // The setter stores the same bytes for the same values.
    surface->AddVertex(0, 0, 0);
    surface->SetVertexColor(1, Vec4(2, -1, 0.5f, 1));
    EXPECT_EQ(ColorBytes(surface, 1), (std::vector<int>{0, 255, 127, 255}));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN is stored like 0, giving byte 255 after inversion. 0.2 becomes 51 and is stored as 255 -
    // 51 = 204, blue 1 becomes 0, and alpha 3 is clamped to 1 and stored as 255.
    surface->SetVertexColor(1, nan, 0.2f, 1, 3);
    EXPECT_EQ(ColorBytes(surface, 1), (std::vector<int>{255, 204, 0, 255}));

    // A colour read back and written again keeps its bytes.
    for (int b = 0; b < 256; ++b)
    {
        // Byte 4 is the red of vertex 1 and byte 7 its alpha, so the loop covers both the inverted
        // and the direct conversion for the 256 possible values. Rounding in the setter has to
        // undo the getter's division exactly, or colours would drift with repeated edits.
        surface->colors->data->PokeByte(4, static_cast<unsigned char>(b));
        surface->colors->data->PokeByte(7, static_cast<unsigned char>(b));
        surface->SetVertexColor(1, surface->GetVertexColor(1));
        ASSERT_EQ(surface->colors->data->PeekByte(4), b);
        ASSERT_EQ(surface->colors->data->PeekByte(7), b);
    }
}

TEST_F(SurfaceTest, SetVertexColorMakesAnOpaqueWhiteArray)
{
    for (int v = 0; v < 3; ++v) surface->AddVertex(static_cast<float>(v), 0, 0);
    // Writing one vertex makes an array for all three. The other two must be filled with opaque
    // white, the value they read as before the array existed.
    surface->SetVertexColor(0, 0.5f, 0.5f, 0.5f, 1);
    ASSERT_NE(surface->colors, nullptr);
    ExpectVec4(surface->GetVertexColor(0), 0.5f, 0.5f, 0.5f, 1, 0.003f);
    ExpectVec4(surface->GetVertexColor(1), 1, 1, 1, 1);
    ExpectVec4(surface->GetVertexColor(2), 1, 1, 1, 1);
    // The write has to mark the array as changed; Enable clears the mark again.
    EXPECT_TRUE(static_cast<HeadlessVertexArray*>(surface->colors)->changed);
}

TEST_F(SurfaceTest, SettersAndGettersOutsideTheVerticesAreRefused)
{
    surface->AddVertex(0, 0, 0);
    // With a single vertex, -1 and 1 are the nearest indices on either side of the valid range.
    for (int vertex : {-1, 1})
    {
        EXPECT_EQ(ErrorOf([&] { surface->SetVertexNormal(vertex, 0, 1, 0); }), "Error: Illegal bank offset.");
        EXPECT_EQ(ErrorOf([&] { surface->SetVertexColor(vertex, 0, 0, 0, 1); }), "Error: Illegal bank offset.");
        EXPECT_EQ(ErrorOf([&] { surface->GetVertexPosition(vertex); }), "Error: Illegal bank offset.");
    }
    // Nothing was made for the refused writes.
    EXPECT_EQ(surface->normals, nullptr);
    EXPECT_EQ(surface->colors, nullptr);

    // The values used here are the first ones out of range: texture sets are 0 and 1, bone slots 0
    // to 3, and lightmap indices 0 and 1.
    EXPECT_EQ(ErrorOf([&] { surface->SetVertexTexCoords(0, 1, 1, 2); }), "Error: Invalid texture coordinate set.");
    EXPECT_EQ(ErrorOf([&] { surface->GetVertexTexCoords(0, -1); }), "Error: Invalid texture coordinate set.");
    EXPECT_EQ(ErrorOf([&] { surface->SetVertexBoneWeight(0, 4, 1); }), "Error: Invalid bone slot.");
    EXPECT_EQ(ErrorOf([&] { surface->SetLightmap(nullptr, 2); }), "Error: Invalid lightmap index.");

    // Without positions a position write does nothing.
    Surface* empty = Surface::Create();
    // A missing position array is treated differently from a vertex out of range: the write is
    // ignored without an error, and no array is made.
    empty->SetVertexPosition(0, 1, 2, 3);
    EXPECT_EQ(empty->positions, nullptr);
    empty->Release();
}

TEST_F(SurfaceTest, TexCoordsOfSetOneAndStaleTangents)
{
    surface->AddVertex(0, 0, 0);
    // AddVertex has already set the flag, so it is cleared by hand to show that the texture
    // coordinate write sets it again.
    surface->tangentsstale = false;
    surface->SetVertexTexCoords(0, Vec2(0.25f, 0.5f), 1);
    EXPECT_TRUE(surface->tangentsstale);
    EXPECT_EQ(surface->texcoords[0], nullptr);
    ASSERT_NE(surface->texcoords[1], nullptr);
    EXPECT_EQ(surface->texcoords[1]->kind, VertexArray::TexCoords1);
    EXPECT_EQ(surface->GetVertexTexCoords(0, 1).x, 0.25f);
    EXPECT_EQ(surface->GetVertexTexCoords(0, 1).y, 0.5f);
    EXPECT_EQ(surface->GetVertexTexCoords(0, 0).x, 0.0f);
}

TEST_F(SurfaceTest, IndicesWidenAbove65535AndKeepEveryValue)
{
    // 65537 vertices make 65536 the highest valid index, which is the first value that does not
    // fit in 16 bits.
    AddVertices(surface, 65537);
    const std::vector<int> first = {0, 7, 65534, 65535};
    for (int vertex : first) surface->AddIndice(vertex);
    EXPECT_EQ(surface->bytesperindice, 2);
    EXPECT_EQ(surface->indices->data->GetSize(), 8);
    EXPECT_EQ(surface->GetIndice(3), 65535);

    // The fifth index forces the change of width. The four stored indices are rewritten from 2 to
    // 4 bytes each, so the bank goes from 8 bytes to 5 * 4 = 20, and each value has to survive the
    // conversion.
    EXPECT_EQ(surface->AddIndice(65536), 4);
    EXPECT_EQ(surface->bytesperindice, 4);
    EXPECT_EQ(surface->CountIndices(), 5);
    EXPECT_EQ(surface->indices->data->GetSize(), 20);
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(surface->GetIndice(static_cast<int>(i)), first[i]);
    EXPECT_EQ(surface->GetIndice(4), 65536);

    // Never narrows back.
    surface->AddIndice(1);
    EXPECT_EQ(surface->bytesperindice, 4);
    EXPECT_EQ(surface->GetIndice(5), 1);
}

TEST_F(SurfaceTest, SetIndiceWidensInsteadOfTruncating)
{
    // 70001 vertices make 70000 a valid index, so what is tested is the width and not the vertex
    // range.
    AddVertices(surface, 70001);
    surface->AddTriangle(0, 1, 2);
    // 65535 is the largest value that still fits in two bytes, so this write must not widen the
    // array.
    surface->SetIndice(1, 65535);
    EXPECT_EQ(surface->bytesperindice, 2);
    // Overwriting an entry can widen the whole array just as adding one can. Storing 70000 in two
    // bytes would leave 70000 - 65536 = 4464, a valid but wrong vertex.
    surface->SetTriangleVertex(0, 2, 70000);
    EXPECT_EQ(surface->bytesperindice, 4);
    EXPECT_EQ(surface->GetTriangleVertex(0, 0), 0);
    EXPECT_EQ(surface->GetTriangleVertex(0, 1), 65535);
    EXPECT_EQ(surface->GetTriangleVertex(0, 2), 70000);
    EXPECT_EQ(surface->CountIndices(), 3);
}

TEST_F(SurfaceTest, IndexErrorsLeaveTheIndicesUnchanged)
{
    EXPECT_EQ(ErrorOf([&] { surface->SetIndice(0, 0); }), "Error: Indice array does not exist.");
    for (int v = 0; v < 3; ++v) surface->AddVertex(static_cast<float>(v), 0, 0);
    surface->AddTriangle(0, 1, 2);
    // The three vertices are 0 to 2, so -1 and 3 lie just outside. The count and the first index
    // are checked after each pair of bad values to show that a refused call changes nothing.
    for (int vertex : {-1, 3})
    {
        EXPECT_EQ(ErrorOf([&] { surface->AddIndice(vertex); }), "Error: Invalid vertex indice.");
        // A bad corner adds no part of the triangle.
        EXPECT_EQ(ErrorOf([&] { surface->AddTriangle(0, 1, vertex); }), "Error: Invalid vertex indice.");
        EXPECT_EQ(ErrorOf([&] { surface->SetIndice(0, vertex); }), "Error: Invalid vertex indice.");
        EXPECT_EQ(surface->CountIndices(), 3);
        EXPECT_EQ(surface->GetIndice(0), 0);
    }
    // Here the vertex is valid but the slot is not: three indices occupy slots 0 to 2, so the
    // bank's own range error is raised instead of the vertex error.
    EXPECT_EQ(ErrorOf([&] { surface->SetIndice(3, 0); }), "Error: Illegal bank offset.");
    // The width is a public field. With a value other than 2 or 4, reads and writes are refused
    // instead of being made at a guessed offset.
    surface->bytesperindice = 3;
    EXPECT_EQ(ErrorOf([&] { surface->GetIndice(0); }), "Error: Invalid bytes per indice value.");
    EXPECT_EQ(ErrorOf([&] { surface->SetIndice(0, 1); }), "Error: Invalid bytes per indice value.");
}

TEST_F(SurfaceTest, PrimitiveCounts)
{
    for (int v = 0; v < 4; ++v) surface->AddVertex(static_cast<float>(v), 0, 0);
    surface->primitivetype = Surface::Lines;
    // Under a type other than Triangles the three indices are still added, but there is no
    // triangle number to return, so the result is -1. Three indices then make 3 / 2 = 1 whole
    // line.
    EXPECT_EQ(surface->AddTriangle(0, 1, 2), -1);
    EXPECT_EQ(surface->CountIndices(), 3);
    EXPECT_EQ(surface->CountTriangles(), 0);
    EXPECT_EQ(surface->CountPrimitives(), 1);

    struct Case
    {
        int type, size, primitives;
    };
    // Four indices separate the types by whole-number division: 4 / 3 = 1 triangle, 4 / 2 = 2
    // lines, 4 points and 1 quad. The unknown type 7 has size 0, and its count has to be 0 without
    // a division by that size.
    surface->AddIndice(3);
    for (const Case& c : {Case{Surface::Triangles, 3, 1}, Case{Surface::Lines, 2, 2}, Case{Surface::Points, 1, 4},
                          Case{Surface::Quads, 4, 1}, Case{7, 0, 0}})
    {
        surface->primitivetype = c.type;
        EXPECT_EQ(surface->GetPrimitiveSize(), c.size) << c.type;
        EXPECT_EQ(surface->CountPrimitives(), c.primitives) << c.type;
    }
}

TEST_F(SurfaceTest, BoneWeightsAndIndices)
{
    surface->AddVertex(0, 0, 0);
    surface->AddVertex(1, 0, 0);
    // Zero is the neutral weight, so it does not create the array.
    surface->SetVertexBoneWeight(0, 0, 0);
    EXPECT_EQ(surface->boneweights, nullptr);

    surface->SetVertexBoneWeight(1, 0, 0.5f);
    ASSERT_NE(surface->boneweights, nullptr);
    // Byte 4 is slot 0 of vertex 1. 0.5 * 255 = 127.5 is rounded up to 128.
    EXPECT_EQ(surface->boneweights->data->PeekByte(4), 128);
    // Once a weight is stored, zero and negative values are ignored and the old byte stays. A
    // weight therefore cannot be cleared through this setter.
    surface->SetVertexBoneWeight(1, 0, 0);
    surface->SetVertexBoneWeight(1, 0, -1);
    EXPECT_EQ(surface->boneweights->data->PeekByte(4), 128);
    surface->SetVertexBoneWeight(1, 1, 1.5f);
    EXPECT_EQ(surface->boneweights->data->PeekByte(5), 255);
    EXPECT_FLOAT_EQ(surface->GetVertexBoneWeight(1, 1), 1.0f);
    EXPECT_EQ(surface->GetVertexBoneWeight(0, 0), 0.0f);

    // Bone numbers are held in one byte and clamped to 0 to 255, so 300 becomes 255 and does not
    // wrap round to 44.
    surface->SetVertexBoneIndice(1, 0, -3);
    surface->SetVertexBoneIndice(1, 2, 300);
    surface->SetVertexBoneIndice(1, 3, 17);
    EXPECT_EQ(surface->GetVertexBoneIndice(1, 0), 0);
    EXPECT_EQ(surface->GetVertexBoneIndice(1, 2), 255);
    EXPECT_EQ(surface->GetVertexBoneIndice(1, 3), 17);

    for (int vertex : {-1, 2})
    {
        // The bone setters check the vertex with an assertion, so the message differs from the
        // bank offset error given by the other vertex setters.
        EXPECT_EQ(ErrorOf([&] { surface->SetVertexBoneWeight(vertex, 0, 1); }), "Error: Assert failed.");
        EXPECT_EQ(ErrorOf([&] { surface->SetVertexBoneIndice(vertex, 0, 1); }), "Error: Assert failed.");
    }

    // A new vertex gets zero weights and bone 0 in every slot.
    surface->boneweights->data->PokeInt(4, -1);
    surface->AddVertex(2, 0, 0);
    EXPECT_EQ(surface->boneweights->data->GetSize(), 12);
    EXPECT_EQ(surface->boneindices->data->GetSize(), 12);
    EXPECT_EQ(surface->boneweights->data->PeekInt(8), 0);
    EXPECT_EQ(surface->boneindices->data->PeekInt(8), 0);
}

TEST_F(SurfaceTest, BoundingBox)
{
    const AABB before = surface->GetAABB();
    // Without vertices there is nothing to enclose, so the update must leave the box as it was.
    surface->UpdateAABB();
    EXPECT_EQ(surface->GetAABB(), before);

    surface->AddVertex(1, -2, 3);
    surface->AddVertex(-1, 4, 0);
    surface->AddVertex(0, 0, 5);
    // Update brings the box up to date and clears both flags. The centre is midway between the
    // corners: (-1 + 1) / 2 = 0, (-2 + 4) / 2 = 1, (0 + 5) / 2 = 2.5.
    surface->Update(false);
    EXPECT_FALSE(surface->aabbstale);
    EXPECT_FALSE(surface->boundschanged);
    AABB box = surface->GetAABB();
    EXPECT_EQ(box.min, Vec3(-1, -2, 0));
    EXPECT_EQ(box.max, Vec3(1, 4, 5));
    EXPECT_EQ(box.center, Vec3(0, 1, 2.5f));

    // A stale box is left alone until the owner updates it.
    surface->SetVertexPosition(2, 0, 0, 9);
    EXPECT_TRUE(surface->aabbstale);
    EXPECT_EQ(surface->GetAABB().max.z, 5.0f);
    surface->UpdateAABB();
    EXPECT_EQ(surface->GetAABB().max.z, 9.0f);
}

TEST_F(SurfaceTest, MaterialAndLightmapReferences)
{
    auto* material = new RecordingMaterial;
    surface->SetMaterial(material);
    // Setting the same material again must not add a second reference: the count stays at 2, one
    // for the test and one for the surface.
    surface->SetMaterial(material);
    EXPECT_EQ(material->GetRefCount(), 2);
    EXPECT_EQ(surface->GetMaterial(), material);

    auto* lightmap = new RecordingTexture;
    surface->SetLightmap(lightmap, 0);
    surface->SetLightmap(lightmap, 0);
    EXPECT_EQ(lightmap->GetRefCount(), 2);
    // Each lightmap slot holds its own reference, so the same texture in both slots brings the
    // count to 3, and emptying one slot takes it back to 2.
    surface->SetLightmap(lightmap, 1);
    EXPECT_EQ(lightmap->GetRefCount(), 3);
    surface->SetLightmap(nullptr, 1);
    EXPECT_EQ(lightmap->GetRefCount(), 2);

    // Clear drops the lightmaps and keeps the material.
    surface->Clear();
    EXPECT_EQ(lightmap->GetRefCount(), 1);
    EXPECT_EQ(surface->GetMaterial(), material);
    surface->Release();
    surface = nullptr;
    // Releasing the surface gives back its reference to the material and leaves only the test's
    // own, which the next line drops.
    EXPECT_EQ(material->GetRefCount(), 1);
    material->Release();
    lightmap->Release();
}

TEST_F(SurfaceTest, EnableBindsMaterialLightmapsAndDrawnArrays)
{
    surface->AddVertex(0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 1);
    // The later vertices use neutral attributes. The arrays made by the first vertex grow with
    // them, so the draw has complete data.
    surface->AddVertex(1, 0, 0);
    surface->AddVertex(0, 1, 0);
    surface->AddTriangle(0, 1, 2);
    surface->SetVertexTangent(0, 1, 0, 0);
    surface->SetVertexBoneWeight(0, 0, 1);
    surface->SetVertexBoneIndice(0, 0, 1);
    auto* material = new RecordingMaterial;
    auto* lightmap0 = new RecordingTexture;
    auto* lightmap1 = new RecordingTexture;
    surface->SetMaterial(material);
    surface->SetLightmap(lightmap0, 0);
    surface->SetLightmap(lightmap1, 1);

    // The argument reaches the material changed: 2 arrives as mode 1 and 1 arrives as mode 0, with
    // index 0 both times. Each call also binds both lightmaps again, the first to
    // Texture::Lightmap and the second to unit 4.
    surface->Enable(2);
    surface->Enable(1);
    EXPECT_EQ(material->enables, (std::vector<std::pair<int, int>>{{1, 0}, {0, 0}}));
    EXPECT_EQ(lightmap0->units, (std::vector<int>{Texture::Lightmap, Texture::Lightmap}));
    EXPECT_EQ(lightmap1->units, (std::vector<int>{4, 4}));
    for (VertexArray* array : {surface->positions, surface->normals, surface->texcoords[0], surface->colors,
                               surface->tangents})
    {
        auto* headless = static_cast<HeadlessVertexArray*>(array);
        EXPECT_TRUE(headless->enabled) << array->kind;
        // Enabling an array also clears its changed mark, so a write made earlier is not still
        // pending when drawing starts.
        EXPECT_FALSE(headless->changed) << array->kind;
    }
    // Bone weights and indices exist on this surface, yet Enable leaves them out of the arrays it
    // turns on.
    EXPECT_FALSE(static_cast<HeadlessVertexArray*>(surface->boneweights)->enabled);
    EXPECT_FALSE(static_cast<HeadlessVertexArray*>(surface->boneindices)->enabled);
    EXPECT_TRUE(static_cast<HeadlessIndiceArray*>(surface->indices)->enabled);

    surface->Draw();
    surface->Disable();
    EXPECT_EQ(material->disables, 1);
    EXPECT_FALSE(static_cast<HeadlessVertexArray*>(surface->positions)->enabled);
    EXPECT_FALSE(static_cast<HeadlessIndiceArray*>(surface->indices)->enabled);

    // Quads have a primitive size and can be counted, but Draw refuses them with an error.
    surface->primitivetype = Surface::Quads;
    EXPECT_EQ(ErrorOf([&] { surface->Draw(); }), "Error: Invalid draw mode.");

    surface->Release();
    surface = nullptr;
    material->Release();
    lightmap0->Release();
    lightmap1->Release();
}

TEST_F(SurfaceTest, CopyIsDeepAndLeavesOutBonesAndLightmaps)
{
    for (int v = 0; v < 3; ++v)
        surface->AddVertex(static_cast<float>(v), 0, 0, 0, 0, 1, 0.1f * v, 0, 0, 0, 0.5f, 0.5f, 0.5f, 1);
    surface->AddTriangle(0, 1, 2);
    surface->SetVertexBoneWeight(0, 0, 1);
    // Given to a single vertex so that a binormal array exists and the copy can be compared for it
    // as well.
    surface->SetVertexBinormal(1, 0, 1, 0);
    surface->primitivetype = Surface::Lines;
    surface->UpdateAABB();
    auto* material = new RecordingMaterial;
    auto* lightmap = new RecordingTexture;
    surface->SetMaterial(material);
    surface->SetLightmap(lightmap, 0);

    Surface* copy = surface->Copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetMaterial(), material);
    // The material is shared and not duplicated: the test, the source and the copy hold one
    // reference each.
    EXPECT_EQ(material->GetRefCount(), 3);
    EXPECT_EQ(copy->primitivetype, Surface::Lines);
    EXPECT_EQ(copy->GetAABB(), surface->GetAABB());
    EXPECT_EQ(copy->lightmaps[0], nullptr);
    EXPECT_EQ(copy->boneweights, nullptr);
    EXPECT_NE(copy->batch, surface->batch);
    // The copy needs a batch of its own that points back to it. Sharing the source's batch would
    // tie the copy to the wrong surface.
    EXPECT_EQ(copy->batch->surface, copy);
    for (auto pair : {std::make_pair(surface->positions, copy->positions),
                      std::make_pair(surface->normals, copy->normals),
                      std::make_pair(surface->texcoords[0], copy->texcoords[0]),
                      std::make_pair(surface->colors, copy->colors),
                      std::make_pair(surface->binormals, copy->binormals)})
    {
        // A null here would be dereferenced by the lines after it, so this is an ASSERT that ends
        // the test. The pointers and banks must differ while the bytes match.
        ASSERT_NE(pair.second, nullptr);
        EXPECT_NE(pair.first, pair.second);
        EXPECT_NE(pair.first->data, pair.second->data);
        EXPECT_EQ(Bytes(pair.first), Bytes(pair.second));
    }
    EXPECT_EQ(Bytes(surface->indices), Bytes(copy->indices));

    // Changing the copy and then reading the source shows that neither the position nor the index
    // storage is shared.
    copy->SetVertexPosition(0, 9, 9, 9);
    copy->SetIndice(0, 2);
    EXPECT_EQ(surface->GetVertexPosition(0), Vec3(0, 0, 0));
    EXPECT_EQ(surface->GetIndice(0), 0);

    copy->Release();
    EXPECT_EQ(material->GetRefCount(), 2);
    surface->Release();
    surface = nullptr;
    material->Release();
    lightmap->Release();
}

namespace
{
    // A surface with every written array, indices and bone data.
    void Fill(Surface* s)
    {
        for (int v = 0; v < 4; ++v)
        {
            const float f = static_cast<float>(v);
            // None of the normal, texture or colour arguments are neutral as a group, even for
            // vertex 0, so these arrays exist from the first vertex on. Values vary with f so that
            // swapped or shifted vertices would change the bytes.
            s->AddVertex(f, -f, 2 * f, 0, 1, 0, 0.25f * f, 0.5f, 0.75f, f, 0.2f * f, 1, 0.5f, 0.5f);
            s->SetVertexTangent(v, 1, 0, f);
            s->SetVertexBinormal(v, 0, f, 1);
        }
        s->AddTriangle(0, 1, 2);
        s->AddTriangle(2, 3, 0);
        // Bone weights are set although they are not written, which lets the round trip show that
        // they are left out.
        s->SetVertexBoneWeight(1, 0, 1);
    }

    Bank* Written(Surface* s)
    {
        // The bank starts empty and grows as the stream writes. The stream is released here, while
        // the bank passes to the caller, who must release it.
        Bank* bank = Bank::Create(0);
        BankStream* stream = BankStream::Create(bank);
        s->Write(stream);
        stream->Release();
        return bank;
    }
}

TEST_F(SurfaceTest, WriteAndReadRoundTripEveryArrayAndTheIndices)
{
    Fill(surface);
    Bank* bank = Written(surface);

    Surface* read = Surface::Create();
    BankStream* stream = BankStream::Create(bank);
    EXPECT_TRUE(read->TryRead(stream));
    // Reaching the end shows that the reader took exactly the bytes the writer produced. A
    // mismatch would misplace whatever follows the surface in a longer stream.
    EXPECT_TRUE(stream->Eof());
    stream->Release();

    for (auto pair : {std::make_pair(surface->positions, read->positions),
                      std::make_pair(surface->normals, read->normals),
                      std::make_pair(surface->texcoords[0], read->texcoords[0]),
                      std::make_pair(surface->texcoords[1], read->texcoords[1]),
                      std::make_pair(surface->colors, read->colors),
                      std::make_pair(surface->tangents, read->tangents),
                      std::make_pair(surface->binormals, read->binormals)})
    {
        ASSERT_NE(pair.second, nullptr);
        EXPECT_EQ(pair.second->kind, pair.first->kind);
        EXPECT_EQ(pair.second->datatype, pair.first->datatype);
        EXPECT_EQ(pair.second->components, pair.first->components);
        EXPECT_EQ(Bytes(pair.second), Bytes(pair.first)) << pair.first->kind;
    }
    ASSERT_NE(read->indices, nullptr);
    EXPECT_EQ(read->bytesperindice, 2);
    EXPECT_EQ(Bytes(read->indices), Bytes(surface->indices));
    EXPECT_EQ(read->GetTriangleVertex(1, 1), 3);
    EXPECT_EQ(read->boneweights, nullptr);
    // The box of the read positions is ready.
    surface->UpdateAABB();
    // Only the source is updated first; the surface just read must already hold a matching box.
    EXPECT_EQ(read->GetAABB(), surface->GetAABB());
    read->Release();
    bank->Release();

    // Wide indices keep their width; a surface without indices reads back
    // without an index array.
    Surface* wide = Surface::Create();
    AddVertices(wide, 65540);
    // Two of the three indices are above 65535, so this surface is written with 4-byte indices.
    wide->AddTriangle(65539, 3, 65536);
    Surface* plain = Surface::Create();
    plain->AddVertex(1, 2, 3);
    for (Surface* source : {wide, plain})
    {
        Bank* written = Written(source);
        Surface* copy = Surface::Create();
        BankStream* in = BankStream::Create(written);
        copy->Read(in);
        in->Release();
        EXPECT_EQ(copy->CountVertices(), source->CountVertices());
        EXPECT_EQ(copy->CountIndices(), source->CountIndices());
        EXPECT_EQ(copy->indices == nullptr, source->indices == nullptr);
        EXPECT_EQ(copy->bytesperindice, source->bytesperindice);
        EXPECT_EQ(Bytes(copy->indices), Bytes(source->indices));
        copy->Release();
        written->Release();
    }
    wide->Release();
    plain->Release();
}

TEST_F(SurfaceTest, DamagedStreamsAreRefusedAndChangeNothing)
{
    Fill(surface);
    Bank* bank = Written(surface);
    const int size = bank->GetSize();

    // Offsets in Fill's record: the array count at 0, the positions record
    // at 4 (kind, components, data type, byte count, 48 bytes), the normals
    // record after it; at the end the index width, byte count and 12 bytes.
    struct Damage
    {
        const char* what;
        int offset;
        int value;
    };
    // Despite its name this is an offset: the byte count field of the positions record, after the
    // kind, components and data type, at 4 + 12 = 16.
    const int positionsize = 4 + 12;
    // The positions record has a 16-byte head and 4 * 12 = 48 bytes of data, so the normals record
    // starts at 68 and its byte count is at 68 + 12 = 80. A count of 36 there describes three
    // normals against four positions.
    const int normalsrecord = 4 + 16 + 48;
    const Damage damages[] = {
        {"negative array count", 0, -1},
        {"huge array count", 0, 0x7FFFFFFF},
        {"position components", 8, 2},
        {"position data type", 12, VertexArray::Double},
        {"negative byte count", positionsize, -4},
        {"byte count past the end", positionsize, 0x7FFFFFF0},
        {"byte count off the stride", positionsize, 44},
        {"normal count differs", normalsrecord + 12, 36},
        {"index width", size - 12 - 4 - 4, 3},
        {"index past the vertices", size - 4, 4},
    };

    Surface* target = Surface::Create();
    // Gives the target contents of its own, so a failed read that replaced or cleared them would
    // be noticed.
    target->AddVertex(5, 5, 5);
    for (const Damage& damage : damages)
    {
        Bank* copy = bank->Copy();
        // Each pass alters one 4-byte field of a fresh copy, so damage does not build up. The last
        // case covers the final two 2-byte indices: it stores 4 in one of them, while the vertices
        // end at 3.
        copy->PokeInt(damage.offset, damage.value);
        BankStream* stream = BankStream::Create(copy, true);
        // Created inside the loop, so the message looked for was printed by this read and not by
        // an earlier one.
        Testing::CapturePrint capture;
        EXPECT_FALSE(target->TryRead(stream)) << damage.what;
        EXPECT_TRUE(capture.Contains("Error: Failed to read surface.")) << damage.what;
        stream->Release();
        EXPECT_EQ(target->CountVertices(), 1) << damage.what;
        EXPECT_EQ(target->GetVertexPosition(0), Vec3(5, 5, 5)) << damage.what;
        EXPECT_EQ(target->indices, nullptr) << damage.what;
    }

    // Every truncation is refused.
    for (int length = 0; length < size; ++length)
    {
        Bank* cut = bank->Copy();
        cut->Resize(length);
        BankStream* stream = BankStream::Create(cut, true);
        Testing::CapturePrint capture;
        ASSERT_FALSE(target->TryRead(stream)) << length;
        stream->Release();
    }
    EXPECT_EQ(target->CountVertices(), 1);

    // Arrays of kinds a surface does not keep are skipped.
    Bank* extra = Bank::Create(0);
    BankStream* out = BankStream::Create(extra);
    // The record is built by hand with two arrays. Each has 12 data bytes, but that is three
    // vertices of bone weights at 4 bytes and only one position, so the skipped array is not held
    // to the vertex count either.
    out->WriteInt(2);
    for (int kind : {VertexArray::BoneWeights, VertexArray::Position})
    {
        out->WriteInt(kind);
        out->WriteInt(kind == VertexArray::Position ? 3 : 4);
        out->WriteInt(kind == VertexArray::Position ? VertexArray::Float : VertexArray::UnsignedByte);
        out->WriteInt(12);
        for (int i = 0; i < 3; ++i) out->WriteFloat(7.0f);
    }
    // A zero in the place of the index width ends a record that has no indices.
    out->WriteInt(0);
    // The same stream is used for reading, so it has to go back to the start of what was just
    // written.
    out->Seek(0);
    EXPECT_TRUE(target->TryRead(out));
    EXPECT_EQ(target->boneweights, nullptr);
    // A successful read replaces the target's earlier vertex at 5, 5, 5, in contrast to the
    // refused reads above.
    EXPECT_EQ(target->GetVertexPosition(0), Vec3(7, 7, 7));
    out->Release();
    extra->Release();

    target->Release();
    bank->Release();
}

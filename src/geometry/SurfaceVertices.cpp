/*
 * Appends vertices to a surface and reads and writes their attributes, each kept in its own packed
 * array. Apart from a position, an attribute may have no array, and its reader then returns a
 * neutral value. Adding a vertex, or writing a normal, texture coordinate or colour, makes the
 * array once a value differs from that neutral one, so older vertices read the same before and
 * after. Adding a vertex grows the existing arrays together, which keeps one vertex number valid
 * in all of them. Changed positions also mark the bounds, box and tangents as stale and drop the
 * picking shape.
 */
#include "geometry/Surface.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "geometry/VertexArray.h"

#include <cmath>

// Adding vertices and reading and writing their attributes.

namespace Quorvane
{
    namespace
    {
        // A colour component as a byte: clamped to 0..1 (NaN counts as 0) and
        // rounded to the nearest byte, halves upward.
        unsigned char ColorByte(float c)
        {
            // The negated test also catches NaN, whose conversion to an integer type would be
            // undefined. Between the two limits the sum stays below 256, so the cast fits: 0.5
            // gives 127.5 + 0.5 = 128.
            if (!(c > 0.0f)) return 0;
            if (c >= 1.0f) return 255;
            return static_cast<unsigned char>(std::floor(static_cast<double>(c) * 255.0 + 0.5));
        }

        // The four stored bytes of a colour: red, green and blue inverted,
        // alpha direct.
        void ColorBytes(float r, float g, float b, float a, unsigned char bytes[4])
        {
            // Full red (1.0) is stored as 0 and no red as 255; 0.5 becomes 255 - 128 = 127.
            // GetVertexColor reverses this, so the two must change together.
            bytes[0] = static_cast<unsigned char>(255 - ColorByte(r));
            bytes[1] = static_cast<unsigned char>(255 - ColorByte(g));
            bytes[2] = static_cast<unsigned char>(255 - ColorByte(b));
            bytes[3] = ColorByte(a);
        }

        // Opaque white, the colour of vertices without a colour array.
        const unsigned char OpaqueWhite[4] = {0, 0, 0, 255};

        // Tests the rounded bytes and not the floats, so a component that merely rounds to full
        // counts too: 0.999 gives floor(254.745 + 0.5) = 255, stored as 0 for red. Callers use it
        // to decide whether a colour array is needed at all.
        bool IsOpaqueWhite(const unsigned char bytes[4])
        {
            return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 255;
        }

        // Has to run before texcoords is indexed with the set, since that array has just the
        // entries 0 and 1.
        void CheckTexCoordSet(int set)
        {
            if (set != 0 && set != 1) Debug::Error("Invalid texture coordinate set.");
        }

        // A vertex has four bone bytes, one per slot, so slot 4 would address the first byte of
        // the next vertex.
        void CheckBoneSlot(int slot)
        {
            if (slot < 0 || slot > 3) Debug::Error("Invalid bone slot.");
        }
    }

    // Adding vertices

    int Surface::AddVertex(const Vec3& position, const Vec3& normal, const Vec2& texcoords0, const Vec2& texcoords1,
                           const Vec4& color)
    {
        return AddVertex(position.x, position.y, position.z, normal.x, normal.y, normal.z, texcoords0.x, texcoords0.y,
                         texcoords1.x, texcoords1.y, color.x, color.y, color.z, color.w);
    }

    // Returns the number of the new vertex, which is the vertex count before the call. Each array
    // is resized before its values are poked, because the bytes of the new vertex exist only after
    // that. Arrays that already exist are extended even for a neutral value; otherwise they would
    // end up shorter than positions.
    int Surface::AddVertex(float x, float y, float z, float nx, float ny, float nz, float u0, float v0, float u1,
                           float v1, float r, float g, float b, float a)
    {
        // Taken before anything grows: n is the number of the new vertex and also the count of
        // older vertices that a newly made array has to cover.
        const int n = CountVertices();
        ModifyArrays();
        boundschanged = true;

        // Made for 0 vertices, unlike the optional arrays below, which are made for n; the resize
        // adds the room for the new one.
        if (!positions) positions = MakeArray(VertexArray::Position, VertexArray::Float, 3, 0);
        // For n = 2 the size becomes 3 * 12 = 36 bytes, and the three floats go to offsets 24, 28
        // and 32.
        positions->data->Resize(Offset(n + 1, 12));
        positions->data->PokeFloat(12 * n, x);
        positions->data->PokeFloat(12 * n + 4, y);
        positions->data->PokeFloat(12 * n + 8, z);
        aabbstale = true;
        tangentsstale = true;

        // The caller cannot pass these two, so an existing array gets a zero vector to keep its
        // length in step. The tangentsstale flag set above marks the contents as out of date.
        for (VertexArray* array : {binormals, tangents})
        {
            if (!array) continue;
            array->data->Resize(Offset(n + 1, 12));
            for (int c = 0; c < 3; ++c) array->data->PokeFloat(12 * n + 4 * c, 0.0f);
            array->Modify();
        }
        // One vertex takes four one-byte slots here, so a single 32-bit zero clears them all: bone
        // 0 and weight 0 in each slot.
        for (VertexArray* array : {boneindices, boneweights})
        {
            if (!array) continue;
            array->data->Resize(Offset(n + 1, 4));
            array->data->PokeInt(4 * n, 0);
            array->Modify();
        }

        // An attribute array is made only for a value other than the neutral
        // one; vertices added before it get the neutral value.
        if (normals || nx != 0.0f || ny != 0.0f || nz != 0.0f)
        {
            // Covers the n older vertices with zero normals, which is what GetVertexNormal
            // returned for them without an array.
            if (!normals) normals = MakeArray(VertexArray::Normal, VertexArray::Float, 3, n);
            normals->data->Resize(Offset(n + 1, 12));
            normals->data->PokeFloat(12 * n, nx);
            normals->data->PokeFloat(12 * n + 4, ny);
            normals->data->PokeFloat(12 * n + 8, nz);
        }
        const float uv[2][2] = {{u0, v0}, {u1, v1}};
        for (int set = 0; set < 2; ++set)
        {
            const float u = uv[set][0];
            const float v = uv[set][1];
            // Each set is decided separately, so a surface can have set 1 without set 0. A zero
            // pair is skipped only while the set has no array.
            if (!texcoords[set] && u == 0.0f && v == 0.0f) continue;
            if (!texcoords[set]) texcoords[set] = MakeArray(VertexArray::TexCoords0 + set, VertexArray::Float, 2, n);
            texcoords[set]->data->Resize(Offset(n + 1, 8));
            texcoords[set]->data->PokeFloat(8 * n, u);
            texcoords[set]->data->PokeFloat(8 * n + 4, v);
        }
        unsigned char color[4];
        ColorBytes(r, g, b, a, color);
        if (colors || !IsOpaqueWhite(color))
        {
            // The fill value matters: zeroed bytes would make the older vertices white with alpha
            // 0, whereas they read as opaque white until now.
            if (!colors) colors = MakeArray(VertexArray::Color, VertexArray::UnsignedByte, 4, n, OpaqueWhite);
            colors->data->Resize(Offset(n + 1, 4));
            colors->data->PokeBytes(4 * n, color, 4);
        }

        DropShape();
        return n;
    }

    // Writing attributes

    void Surface::SetVertexPosition(int vertex, const Vec3& position)
    {
        SetVertexPosition(vertex, position.x, position.y, position.z);
    }

    // Without a positions array the call returns without marking anything. Otherwise each call
    // marks the derived data stale and drops the shape, so code that moves many vertices, such as
    // Transform, can rely on it and refresh the box once at the end.
    void Surface::SetVertexPosition(int vertex, float x, float y, float z)
    {
        if (!positions) return;
        const int offset = Offset(vertex, 12);
        positions->data->PokeFloat(offset, x);
        positions->data->PokeFloat(offset + 4, y);
        positions->data->PokeFloat(offset + 8, z);
        positions->Modify();
        boundschanged = true;
        aabbstale = true;
        tangentsstale = true;
        DropShape();
    }

    namespace
    {
        // Writes three floats of a vertex. A missing array is made by make()
        // (zero-filled) only for a value other than zero.
        template <typename Maker>
        void SetVertexVec3(Maker make, VertexArray*& array, int vertexcount, int vertex, int offset, float x, float y,
                           float z)
        {
            if (!array)
            {
                // Readers return zero for a missing array, so storing a zero vector needs no
                // array.
                if (x == 0.0f && y == 0.0f && z == 0.0f) return;
                // Checked before make() runs, so that a wrong vertex number is reported before an
                // array is made for it.
                if (vertex < 0 || vertex >= vertexcount) Debug::Error("Illegal bank offset.");
                array = make();
            }
            array->data->PokeFloat(offset, x);
            array->data->PokeFloat(offset + 4, y);
            array->data->PokeFloat(offset + 8, z);
            array->Modify();
        }
    }

    void Surface::SetVertexNormal(int vertex, const Vec3& normal)
    {
        SetVertexNormal(vertex, normal.x, normal.y, normal.z);
    }

    // The maker captures n, so an array made here covers all current vertices with zeros before
    // the one vector is written. Binormals and tangents work the same way.
    void Surface::SetVertexNormal(int vertex, float x, float y, float z)
    {
        const int n = CountVertices();
        SetVertexVec3([&] { return MakeArray(VertexArray::Normal, VertexArray::Float, 3, n); }, normals, n, vertex,
                      Offset(vertex, 12), x, y, z);
    }

    void Surface::SetVertexBinormal(int vertex, float x, float y, float z)
    {
        const int n = CountVertices();
        SetVertexVec3([&] { return MakeArray(VertexArray::Binormal, VertexArray::Float, 3, n); }, binormals, n,
                      vertex, Offset(vertex, 12), x, y, z);
    }

    void Surface::SetVertexTangent(int vertex, float x, float y, float z)
    {
        const int n = CountVertices();
        SetVertexVec3([&] { return MakeArray(VertexArray::Tangent, VertexArray::Float, 3, n); }, tangents, n, vertex,
                      Offset(vertex, 12), x, y, z);
    }

    void Surface::SetVertexTexCoords(int vertex, const Vec2& coords, int set)
    {
        SetVertexTexCoords(vertex, coords.x, coords.y, set);
    }

    // Tangents are marked stale first, even if the zero pair then returns early. MapTexCoords
    // calls this for each vertex and has the tangents recomputed after its loop.
    void Surface::SetVertexTexCoords(int vertex, float u, float v, int set)
    {
        CheckTexCoordSet(set);
        tangentsstale = true;
        const int offset = Offset(vertex, 8);
        // A reference to the member pointer, so that the array made below is stored in the surface
        // and not in a local copy.
        VertexArray*& array = texcoords[set];
        if (!array)
        {
            if (u == 0.0f && v == 0.0f) return;
            const int n = CountVertices();
            if (vertex < 0 || vertex >= n) Debug::Error("Illegal bank offset.");
            array = MakeArray(VertexArray::TexCoords0 + set, VertexArray::Float, 2, n);
        }
        array->data->PokeFloat(offset, u);
        array->data->PokeFloat(offset + 4, v);
        array->Modify();
    }

    void Surface::SetVertexColor(int vertex, const Vec4& color)
    {
        SetVertexColor(vertex, color.x, color.y, color.z, color.w);
    }

    void Surface::SetVertexColor(int vertex, float r, float g, float b, float a)
    {
        unsigned char color[4];
        ColorBytes(r, g, b, a, color);
        const int offset = Offset(vertex, 4);
        if (!colors)
        {
            // A missing array already reads as opaque white, so nothing has to be stored.
            if (IsOpaqueWhite(color)) return;
            const int n = CountVertices();
            if (vertex < 0 || vertex >= n) Debug::Error("Illegal bank offset.");
            // The other vertices must keep reading as opaque white, which takes the fill value;
            // zeroed bytes would give them alpha 0.
            colors = MakeArray(VertexArray::Color, VertexArray::UnsignedByte, 4, n, OpaqueWhite);
        }
        colors->data->PokeBytes(offset, color, 4);
        colors->Modify();
    }

    // Reading attributes

    namespace
    {
        Vec3 PeekVec3(VertexArray* array, int offset)
        {
            return Vec3(array->data->PeekFloat(offset), array->data->PeekFloat(offset + 4),
                        array->data->PeekFloat(offset + 8));
        }
    }

    Vec3 Surface::GetVertexPosition(int vertex)
    {
        return positions ? PeekVec3(positions, Offset(vertex, 12)) : Vec3(0.0f, 0.0f, 0.0f);
    }

    Vec3 Surface::GetVertexNormal(int vertex)
    {
        return normals ? PeekVec3(normals, Offset(vertex, 12)) : Vec3(0.0f, 0.0f, 0.0f);
    }

    Vec3 Surface::GetVertexBinormal(int vertex)
    {
        return binormals ? PeekVec3(binormals, Offset(vertex, 12)) : Vec3(0.0f, 0.0f, 0.0f);
    }

    Vec3 Surface::GetVertexTangent(int vertex)
    {
        return tangents ? PeekVec3(tangents, Offset(vertex, 12)) : Vec3(0.0f, 0.0f, 0.0f);
    }

    Vec2 Surface::GetVertexTexCoords(int vertex, int set)
    {
        CheckTexCoordSet(set);
        VertexArray* array = texcoords[set];
        if (!array) return Vec2(0.0f, 0.0f);
        const int offset = Offset(vertex, 8);
        return Vec2(array->data->PeekFloat(offset), array->data->PeekFloat(offset + 4));
    }

    Vec4 Surface::GetVertexColor(int vertex)
    {
        // Has to agree with OpaqueWhite, the fill for new colour arrays; otherwise making the
        // array would change the colour of untouched vertices.
        if (!colors) return Vec4(1.0f, 1.0f, 1.0f, 1.0f);
        unsigned char bytes[4];
        colors->data->PeekBytes(Offset(vertex, 4), bytes, 4);
        // Colour channels are inverted back and alpha is taken directly. Rounding to bytes shows:
        // a red of 0.5 is stored as 127 and reads as 1 - 127 / 255, about 0.502.
        return Vec4(1.0f - bytes[0] / 255.0f, 1.0f - bytes[1] / 255.0f, 1.0f - bytes[2] / 255.0f, bytes[3] / 255.0f);
    }

    // Bone data

    int Surface::GetVertexBoneIndice(int vertex, int slot)
    {
        CheckBoneSlot(slot);
        if (!boneindices) return 0;
        // The slot is added to the vertex's byte offset: vertex 2, slot 3 is byte 2 * 4 + 3 = 11.
        return boneindices->data->PeekByte(Offset(vertex, 4, slot));
    }

    float Surface::GetVertexBoneWeight(int vertex, int slot)
    {
        CheckBoneSlot(slot);
        if (!boneweights) return 0.0f;
        return boneweights->data->PeekByte(Offset(vertex, 4, slot)) / 255.0f;
    }

    void Surface::SetVertexBoneWeight(int vertex, int slot, float weight)
    {
        Debug::Assert(vertex >= 0 && vertex < CountVertices(), "Assert failed.");
        CheckBoneSlot(slot);
        // Zero, negative and NaN weights return here, leaving the stored byte as it was and making
        // no array.
        if (!(weight > 0.0f)) return;
        if (!boneweights)
            boneweights = MakeArray(VertexArray::BoneWeights, VertexArray::UnsignedByte, 4, CountVertices());
        const double scaled = std::floor(static_cast<double>(weight) * 255.0 + 0.5);
        // The limit is tested on the double, because converting a value too large for the byte
        // type would be undefined. A weight of 0.5 gives 128; 2.0 gives 510 and is held at 255.
        const unsigned char byte = scaled >= 255.0 ? 255 : static_cast<unsigned char>(scaled);
        boneweights->data->PokeByte(Offset(vertex, 4, slot), byte);
        boneweights->Modify();
    }

    void Surface::SetVertexBoneIndice(int vertex, int slot, int bone)
    {
        Debug::Assert(vertex >= 0 && vertex < CountVertices(), "Assert failed.");
        CheckBoneSlot(slot);
        if (!boneindices)
            boneindices = MakeArray(VertexArray::BoneIndices, VertexArray::UnsignedByte, 4, CountVertices());
        // A bone number has one byte, so it is limited instead of wrapping: 300 is stored as 255
        // and -1 as 0.
        const int clamped = bone < 0 ? 0 : bone > 255 ? 255 : bone;
        boneindices->data->PokeByte(Offset(vertex, 4, slot), static_cast<unsigned char>(clamped));
        boneindices->Modify();
    }
}

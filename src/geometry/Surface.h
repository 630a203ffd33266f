#pragma once

#include "foundation/Object.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"

#include <list>
#include <string>
#include <vector>

namespace Quorvane
{
    class Bank;
    class Batch;
    class GraphicsDriver;
    class IndiceArray;
    class Mat4;
    class Material;
    class PickInfo;
    class Stream;
    class Texture;
    class VertexArray;

    // One part of a mesh: vertex attribute streams by kind, one index stream,
    // a primitive type, a material, two lightmaps, a bounding box and the
    // batch its instances are drawn through.
    //
    // Attribute arrays appear lazily: positions with the first vertex, the
    // others only once a value other than the neutral one is written (zero
    // normal, binormal and tangent, zero texture coordinates, opaque white).
    // Readers treat a missing array as all neutral. Every present array holds
    // as many vertices as the positions.
    //
    // Colours are four bytes per vertex; red, green and blue are stored
    // inverted (255 minus the byte value), alpha directly. Components are
    // clamped to 0..1 and rounded to the nearest byte.
    //
    // Indices are 2 bytes each until a vertex number above 65535 is written,
    // then 4 bytes for good.
    //
    // The surface is renderer-neutral: its arrays are made by the graphics
    // driver that was current when it was built, and the back end's surface
    // fills copying and drawing. Make surfaces with Create.
    class Surface : public Object
    {
    public:
        // Primitive types.
        static constexpr int Triangles = 1;
        static constexpr int Lines = 2;
        static constexpr int Points = 3;
        static constexpr int Quads = 4;

        // A new empty surface of the current graphics driver; null when there
        // is no driver.
        static Surface* Create();
        // Every surface alive, oldest first.
        static const std::list<Surface*>& GetLiveSurfaces();
        static int CountLiveSurfaces();

        // Takes the current graphics driver and joins the live surfaces.
        Surface();
        // Clears the surface, releases the material, leaves the live
        // surfaces and deletes the batch.
        ~Surface() noexcept(false) override;

        std::string GetClassName() override;
        // The arrays present among positions, normals, colours, binormals,
        // tangents and both texture sets, then the indices with their width.
        void Write(Stream* stream) override;
        // Reads what Write wrote (see TryRead).
        void Read(Stream* stream) override;
        // Reads what Write wrote and replaces the vertex and index arrays of
        // this surface with it, then recomputes the box. Data that is
        // truncated or inconsistent (array layouts, vertex counts, index
        // width, indices out of range) prints "Error: Failed to read
        // surface." and gives false, leaving the surface as it was. Material,
        // lightmaps and primitive type are not part of the data.
        bool TryRead(Stream* stream);

        // Lightmap slot 0 or 1; null empties it. The slot holds a reference.
        virtual void SetLightmap(Texture* texture, int index);
        virtual AABB GetAABB();
        // No reference is added.
        virtual Material* GetMaterial();
        // Gives a new, empty target copies of the material, box, primitive
        // type, stale flags, index width, and of the arrays of positions,
        // normals, both texture sets, colours, tangents, binormals and
        // indices. Lightmaps, bone arrays, skinned copies and the picking
        // shape are not copied.
        virtual void CopyTo(Surface* target);
        // Indices / GetPrimitiveSize; 0 when the size is 0.
        virtual int CountPrimitives();
        // Indices per primitive: 3, 2, 1, 4 for triangles, lines, points,
        // quads; 0 for any other type.
        virtual int GetPrimitiveSize();
        virtual Vec3 GetVertexBinormal(int vertex);
        virtual Vec3 GetVertexTangent(int vertex);
        // A new static triangle-mesh shape of the geometry (a Shape of the
        // current physics driver, owned by the caller); null without a
        // physics driver, for primitive types other than triangles and
        // without triangles. The surface does not keep it.
        virtual Object* BuildShape();
        // The segment p0-p1 (swept by the radius when above 0) against the
        // triangles, through the picking shape (built on first need). Fills
        // the pick's position and normal in the surface's space (a swept
        // sphere answers where its centre is when it first touches, and only
        // with closest); false, with the pick untouched, when nothing is hit
        // or no shape can be built.
        virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f,
                          bool closest = false);
        // The same with a radius per axis: an ellipsoid, as a sphere of a
        // scaled entity is in the entity's space.
        bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, const Vec3& radius, bool closest);
        // A new surface (owned by the caller) with the triangles of the
        // picking shape that meet the box; null when there is no shape or
        // none does.
        virtual Surface* GetTrianglesInAABB(const AABB& box);
        // Recomputes the box (when stale or forced) and the tangents (when
        // stale or forced), and drops the picking shape (built again when a
        // pick first needs it).
        virtual void Update(bool force = false);
        // Deletes every array and the index array, releases the lightmaps and
        // the picking shape. Material, primitive type, box, flags and index
        // width stay.
        virtual void Clear();
        // Null allowed; the surface holds a reference.
        virtual void SetMaterial(Material* material);
        virtual int CountVertices();
        // Uploads (Update) or marks changed (Modify) the position, normal,
        // texture, colour, binormal, tangent and index arrays present.
        virtual void UpdateArrays();
        virtual void ModifyArrays();
        // Box of the positions; clears the bounds flags. Without vertices
        // min and max are kept and only the derived values recomputed.
        virtual void UpdateAABB();
        // A new surface of the same back end with copies of this one's data
        // (see CopyTo).
        virtual Surface* Copy() = 0;
        // Indices / 3 for a triangle surface, else 0.
        virtual int CountTriangles();
        virtual int CountIndices();
        // Appends three indices (all three are checked before any is added)
        // and returns CountTriangles() - 1, whatever the primitive type.
        virtual int AddTriangle(int a, int b, int c);
        // Appends one index and returns its position. The vertex must exist
        // ("Invalid vertex indice." otherwise).
        virtual int AddIndice(int vertex);
        virtual int AddVertex(const Vec3& position, const Vec3& normal = Vec3(0.0f),
                              const Vec2& texcoords0 = Vec2(0.0f), const Vec2& texcoords1 = Vec2(0.0f),
                              const Vec4& color = Vec4(1.0f));
        // Appends one vertex and returns its number.
        virtual int AddVertex(float x, float y, float z, float nx = 0.0f, float ny = 0.0f, float nz = 0.0f,
                              float u0 = 0.0f, float v0 = 0.0f, float u1 = 0.0f, float v1 = 0.0f, float r = 1.0f,
                              float g = 1.0f, float b = 1.0f, float a = 1.0f);
        // Does nothing without a position array.
        virtual void SetVertexPosition(int vertex, const Vec3& position);
        virtual void SetVertexPosition(int vertex, float x, float y, float z);
        virtual void SetVertexNormal(int vertex, const Vec3& normal);
        virtual void SetVertexNormal(int vertex, float x, float y, float z);
        // Set 0 or 1.
        virtual void SetVertexTexCoords(int vertex, float u, float v, int set = 0);
        virtual void SetVertexTexCoords(int vertex, const Vec2& texcoords, int set = 0);
        virtual void SetVertexColor(int vertex, float r, float g, float b, float a);
        virtual void SetVertexColor(int vertex, const Vec4& color);
        virtual void SetVertexTangent(int vertex, float x, float y, float z);
        virtual void SetVertexBinormal(int vertex, float x, float y, float z);
        virtual Vec3 GetVertexPosition(int vertex);
        virtual Vec3 GetVertexNormal(int vertex);
        virtual Vec2 GetVertexTexCoords(int vertex, int set = 0);
        virtual Vec4 GetVertexColor(int vertex);
        // Tangents and binormals from the positions and the first texture
        // set: the first usable triangle that reaches a vertex decides them.
        // Vertices no usable triangle reaches keep what they had. Clears the
        // stale flag; always true.
        virtual bool UpdateTangentsAndBinormals();
        // The index at 3 * triangle + corner.
        virtual int GetTriangleVertex(int triangle, int corner);
        // The index at a position; 0 without an index array.
        virtual int GetIndice(int position);
        // Enables the material (mode bit 2 asks it for the outline), binds
        // the lightmaps to units Texture::Lightmap and the one after, and
        // enables every array but the bone arrays (the skinned copies in
        // place of positions and normals when present) and the index array.
        virtual void Enable(int mode = 0);
        // Draws the enabled arrays.
        virtual void Draw() = 0;
        // Draws as Draw does, one of many in a row: the caller asks the back
        // end for its errors once after the last one.
        virtual void DrawRepeated() { Draw(); }
        virtual void Disable();
        virtual void SetTriangleVertex(int triangle, int corner, int vertex);
        // Overwrites the index at a position; a vertex number above 65535
        // widens the indices to 4 bytes first. The vertex is not checked.
        virtual void SetIndice(int position, int vertex);
        // Slot 0 to 3.
        virtual int GetVertexBoneIndice(int vertex, int slot);
        virtual float GetVertexBoneWeight(int vertex, int slot);
        // A weight of 0 or less changes nothing; others are stored as a byte
        // (weight * 255, clamped).
        virtual void SetVertexBoneWeight(int vertex, int slot, float weight);
        // Bone numbers are clamped to 0..255.
        virtual void SetVertexBoneIndice(int vertex, int slot, int bone);

        // Geometry processing (SurfaceProcessing.cpp). The operations that
        // rebuild the vertices (flat normals, Weld, Unweld) replace every
        // vertex array, so only arrays holding non-neutral values remain and
        // the skinned copies are gone; the index array keeps its width.

        // Appends this surface's vertices carried from the matrix's space into
        // world space (normals, binormals and tangents turned and normalised;
        // zero vectors stay zero) and its indices offset by the target's
        // earlier vertex count. Bone data are not carried over. The target
        // may be this surface.
        virtual void Add(Surface* target, const Mat4& matrix);
        // Reverses the winding of every triangle and negates the normals.
        virtual void FlipNormals();
        // Vertex normals of a triangle surface. Mode false: each vertex gets
        // the normalised sum of the face normals of the triangles using it.
        // Mode true: vertices closer than distance share a position; angle
        // 180 (and above) smooths across everything at a position, 0 (and
        // below) gives flat normals, anything between smooths only across
        // faces turned by less than the angle and welds the result. Surfaces
        // without triangles are left as they are. Tangents are recomputed.
        virtual void UpdateNormals(bool mode = false, float distance = 0.01f, float angle = 180.0f);
        // Unit normal of the plane through the triangle's corners; zero for a
        // degenerate triangle.
        virtual Vec3 GetTriangleNormal(int triangle);
        // One vertex per triangle corner carrying its face normal, indices
        // 0, 1, 2, ... Vertices no triangle uses are gone, as are the
        // tangents and binormals. Surfaces without triangles are left as
        // they are.
        virtual void UpdateFlatNormals();
        // Merges vertices whose positions, normals, texture coordinates and
        // colours lie within the tolerance of a group's first vertex (and
        // whose bone indices are equal and bone weights within it); 0 merges
        // identical vertices only. Groups are numbered in order of first use
        // by the indices; a merged vertex is the mean of its group (bone data
        // of its last member). Unused vertices are dropped. A surface
        // without indices is left as it is.
        virtual void Weld(float tolerance = 0.0f);
        // One vertex per index, indices 0, 1, 2, ...; bone data are dropped.
        // A surface without indices is left as it is.
        virtual void Unweld();

        // Transforms and texture mapping (SurfaceTransform.cpp)

        // Carries positions from the matrix's space into world space and
        // normals, binormals and tangents as directions (not normalised), then
        // refits the box.
        virtual void Transform(const Mat4& matrix);
        virtual void Translate(float x, float y, float z);
        // Euler angles in degrees.
        virtual void Rotate(float pitch, float yaw, float roll);
        virtual void Scale(float x, float y, float z);
        // Texture coordinates of a set projected from the positions carried
        // into the matrix's space: mode 0 carries the existing coordinates,
        // 1 planar (x, z), 2 box (each triangle along the axis nearest its
        // normal; unwelds first and welds after), 3 spherical, 4 cylindrical;
        // other modes keep the existing ones. Then scaled by uscale and
        // vscale.
        virtual void MapTexCoords(int mode, const Mat4& matrix, float uscale = 1.0f, float vscale = 1.0f,
                                  int set = 0);

        // Skinning (SurfaceSkin.cpp)

        // Deforms the surface into the skinned copies of its positions and
        // normals (made on first use and drawn in place of them): each
        // vertex is the weighted mean of its bind pose carried by the skin
        // matrices of its bones. Entry b of the table is the skin matrix of
        // bone number b (see MakeSkinMatrix); null entries, bone numbers past
        // the table and zero weights are skipped, and a vertex without any
        // usable influence keeps its previous skinned values. The bind pose,
        // the box and the picking shape are not changed.
        virtual void Skin(const std::vector<const Mat4*>& skinmatrices);
        // The skin matrix of a bone: its bind matrix, followed by its global
        // matrix, followed by the inverse of the skeleton owner's global
        // matrix (x, y and z parts of the rows only).
        static Mat4 MakeSkinMatrix(const Mat4& bind, const Mat4& boneglobal, const Mat4& ownerglobal);

        // Every attribute of one vertex as stored (colour and bone bytes raw),
        // the working record of the operations that rebuild whole surfaces.
        struct VertexRecord
        {
            float position[3] = {0.0f, 0.0f, 0.0f};
            float normal[3] = {0.0f, 0.0f, 0.0f};
            float texcoords[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
            // Stored colour bytes (red, green and blue inverted); opaque white.
            unsigned char color[4] = {0, 0, 0, 255};
            float binormal[3] = {0.0f, 0.0f, 0.0f};
            float tangent[3] = {0.0f, 0.0f, 0.0f};
            unsigned char boneindices[4] = {0, 0, 0, 0};
            unsigned char boneweights[4] = {0, 0, 0, 0};
        };
        // Picking shape (a physics shape), held by one reference; null until
        // built. Adding vertices or indices and moving positions drop it.
        Object* shape = nullptr;
        // Positions changed since the box was last computed.
        bool boundschanged = false;
        // The driver every array of the surface is made through.
        GraphicsDriver* driver = nullptr;
        // Counted reference.
        Material* material = nullptr;
        int primitivetype = Triangles;
        // Counted references.
        Texture* lightmaps[2] = {nullptr, nullptr};
        VertexArray* positions = nullptr;
        VertexArray* normals = nullptr;
        VertexArray* texcoords[2] = {nullptr, nullptr};
        VertexArray* colors = nullptr;
        VertexArray* binormals = nullptr;
        VertexArray* tangents = nullptr;
        VertexArray* boneindices = nullptr;
        VertexArray* boneweights = nullptr;
        // Made by skinning; drawn in place of positions and normals.
        VertexArray* skinnedpositions = nullptr;
        VertexArray* skinnednormals = nullptr;
        IndiceArray* indices = nullptr;
        AABB aabb;
        bool aabbstale = false;
        bool tangentsstale = false;
        std::list<Surface*>::iterator listposition;
        // 2 or 4.
        int bytesperindice = 2;
        // Owned; made by the back end's surface, which points it back here.
        Batch* batch = nullptr;

    protected:
        // A new array through the surface's driver, sized for vertices
        // vertices, every byte of each vertex taken from the fill pattern
        // (components bytes of the data type; null means zero bytes).
        VertexArray* MakeArray(int kind, int datatype, int components, int vertices,
                               const unsigned char* fill = nullptr);
        IndiceArray* MakeIndiceArray(int a, int b);
        // Releases and clears the picking shape.
        void DropShape();
        // Deletes every vertex and index array and drops the picking shape.
        void DeleteArrays();
        // Converts every index to 4 bytes.
        void WidenIndices();
        // index * stride + add as a byte offset or size; "Illegal bank
        // offset." when it is negative or does not fit an int.
        static int Offset(int index, int stride, int add = 0);
        // An index of a bank of indices of that width (2 or 4).
        static int PeekIndice(Bank* bank, int position, int width);
        static void PokeIndice(Bank* bank, int position, int width, int vertex);

        // Every vertex of the surface, read straight from the arrays.
        std::vector<VertexRecord> ReadVertexRecords();
        // Every index.
        std::vector<int> ReadIndices();
        // Replaces every vertex array (skinned copies included) with arrays
        // holding the records, made only for attributes with a non-neutral
        // value, as if each record had been added with AddVertex. Bone data
        // are written for slots of a weight above 0 when bones is set;
        // binormals and tangents only when tangentframes is set. Drops the
        // picking shape and marks the box and tangents stale.
        void ReplaceVertices(const std::vector<VertexRecord>& records, bool bones, bool tangentframes);
        // Writes every vertex normal (three floats each, one per vertex);
        // the array is made only when some value is not zero.
        void WriteNormals(const std::vector<float>& values);
        // Replaces the index data with these indices (widening to 4 bytes
        // when a value needs it).
        void ReplaceIndices(const std::vector<int>& values);

    private:
        Surface(const Surface&) = delete;
        Surface& operator=(const Surface&) = delete;
    };
}

/*
 * Holds the geometry of one mesh part in separate arrays and keeps the rules that tie them
 * together. No vertex or index count is stored: both are worked out from the byte sizes of the
 * banks, so the index width has to match the index data at all times. Vertices come before
 * indices, because an index is accepted only when its vertex already exists. Material, lightmaps
 * and picking shape are counted references that get released, while the arrays and the batch are
 * owned and deleted outright. All surfaces share one process-wide list, joined in the constructor
 * and left in the destructor.
 */
#include "geometry/Surface.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "geometry/Batch.h"
#include "geometry/IndiceArray.h"
#include "geometry/VertexArray.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"
#include "graphics/Texture.h"

#include <climits>
#include <cstring>

// Lifetime, copying, counts, indices, bounds, material, lightmaps and the
// drawing support of surfaces. Vertex access is in SurfaceVertices.cpp, the
// stream format in SurfaceStream.cpp, normals, welding and tangents in
// SurfaceProcessing.cpp, transforms and texture mapping in
// SurfaceTransform.cpp and skinning in SurfaceSkin.cpp.

namespace Quorvane
{
    namespace
    {
        // Deliberately leaked: surfaces may be destroyed during static teardown.
        std::list<Surface*>& LiveSurfaces()
        {
            // Built on the first call, so a surface constructed during the static initialisation
            // of another source file still finds a ready list.
            static auto* surfaces = new std::list<Surface*>;
            return *surfaces;
        }

        void DeleteArray(VertexArray*& array)
        {
            // The member is emptied before the delete, so it doesn't point at a half-destroyed
            // array while the destructor runs, nor if that destructor throws. A null array passes
            // through harmlessly.
            VertexArray* old = array;
            array = nullptr;
            delete old;
        }

        void DeleteArray(IndiceArray*& array)
        {
            IndiceArray* old = array;
            array = nullptr;
            delete old;
        }

        // Replaces the target's array with a copy of the source's, when the
        // source has one.
        void CopyArray(VertexArray* source, VertexArray*& target)
        {
            // A missing source array leaves the target's own array in place, which is why CopyTo
            // expects an empty target. The copy is made before the old array goes, so a copy that
            // throws leaves the target intact.
            if (!source) return;
            VertexArray* copy = source->Copy();
            DeleteArray(target);
            target = copy;
        }
    }

    Surface* Surface::Create()
    {
        // Surface has pure virtual Copy and Draw, so the object has to be a back end's subclass,
        // and only the driver knows which one.
        GraphicsDriver* current = GraphicsDriver::GetCurrent();
        return current ? current->CreateSurface() : nullptr;
    }

    const std::list<Surface*>& Surface::GetLiveSurfaces() { return LiveSurfaces(); }

    int Surface::CountLiveSurfaces() { return static_cast<int>(LiveSurfaces().size()); }

    Surface::Surface()
    {
        classid = SurfaceClass;
        driver = GraphicsDriver::GetCurrent();
        auto& surfaces = LiveSurfaces();
        // The iterator is kept so that the destructor can erase this entry without a search.
        // Iterators of a std::list stay valid while other surfaces join and leave.
        listposition = surfaces.insert(surfaces.end(), this);
    }

    // Virtual calls made here run Surface's own versions, since the derived part is already gone.
    // Clear reaches DropShape a second time through DeleteArrays, which does nothing once the
    // shape is null.
    Surface::~Surface() noexcept(false)
    {
        DropShape();
        Clear();
        SetMaterial(nullptr);
        LiveSurfaces().erase(listposition);
        Batch* owned = batch;
        batch = nullptr;
        delete owned;
    }

    std::string Surface::GetClassName() { return "Surface"; }

    // Lifetime and copying

    void Surface::Clear()
    {
        for (Texture*& slot : lightmaps)
        {
            // Each slot is emptied before its texture is released, so a Release that throws or
            // leads back here can't give up the same reference twice.
            Texture* texture = slot;
            slot = nullptr;
            if (texture) texture->Release();
        }
        DeleteArrays();
    }

    void Surface::DeleteArrays()
    {
        DeleteArray(positions);
        DeleteArray(normals);
        DeleteArray(texcoords[0]);
        DeleteArray(texcoords[1]);
        DeleteArray(colors);
        DeleteArray(binormals);
        DeleteArray(tangents);
        DeleteArray(boneindices);
        DeleteArray(boneweights);
        DeleteArray(skinnedpositions);
        DeleteArray(skinnednormals);
        DeleteArray(indices);
        DropShape();
    }

    void Surface::CopyTo(Surface* target)
    {
        // Copying onto itself has to stop here, because CopyArray would replace each of the
        // surface's own arrays. The material is shared through a further reference, not cloned,
        // and a source without one leaves the target's material alone.
        if (!target || target == this) return;
        if (material) target->SetMaterial(material);
        target->aabb = aabb;
        target->primitivetype = primitivetype;
        target->tangentsstale = tangentsstale;
        target->aabbstale = aabbstale;
        // Goes together with the index array copied below: 12 bytes are six indices at width 2 but
        // only three at width 4.
        target->bytesperindice = bytesperindice;
        CopyArray(positions, target->positions);
        CopyArray(normals, target->normals);
        CopyArray(texcoords[0], target->texcoords[0]);
        CopyArray(texcoords[1], target->texcoords[1]);
        CopyArray(colors, target->colors);
        CopyArray(tangents, target->tangents);
        CopyArray(binormals, target->binormals);
        if (indices)
        {
            IndiceArray* copy = indices->Copy();
            DeleteArray(target->indices);
            target->indices = copy;
        }
    }

    // The fill pattern must supply at least one whole stride of bytes, as that much is copied for
    // every vertex. With zero vertices the array just gets an empty bank. The driver is used right
    // after its check, so the code relies on Debug::Error not returning.
    VertexArray* Surface::MakeArray(int kind, int datatype, int components, int vertices, const unsigned char* fill)
    {
        if (!driver) Debug::Error("Surface has no graphics driver.");
        VertexArray* array = driver->CreateVertexArray(kind, datatype, components);
        if (!array) Debug::Error("Graphics driver cannot make vertex arrays.");
        if (!array->data) array->data = Bank::Create(0);
        const int stride = array->GetStride();
        if (vertices > 0 && stride > 0)
        {
            array->data->Resize(Offset(vertices, stride));
            unsigned char* bytes = array->data->GetData();
            for (int v = 0; v < vertices; ++v, bytes += stride)
            {
                if (fill)
                    std::memcpy(bytes, fill, static_cast<size_t>(stride));
                else
                    std::memset(bytes, 0, static_cast<size_t>(stride));
            }
        }
        array->Modify();
        return array;
    }

    IndiceArray* Surface::MakeIndiceArray(int a, int b)
    {
        if (!driver) Debug::Error("Surface has no graphics driver.");
        IndiceArray* array = driver->CreateIndiceArray(a, b);
        if (!array) Debug::Error("Graphics driver cannot make index arrays.");
        if (!array->data) array->data = Bank::Create(0);
        return array;
    }

    // Can be called at any time and repeatedly; each change that outdates the shape simply calls
    // it, and a null shape is ignored.
    void Surface::DropShape()
    {
        Object* old = shape;
        shape = nullptr;
        if (old) old->Release();
    }

    // Byte offsets and index access

    int Surface::Offset(int index, int stride, int add)
    {
        // Computed in 64 bits so that the range check sees the true value: index 200,000,000 with
        // stride 12 gives 2,400,000,000, which is above INT_MAX and would already have overflowed
        // in int arithmetic.
        const long long offset = static_cast<long long>(index) * stride + add;
        if (offset < 0 || offset > INT_MAX) Debug::Error("Illegal bank offset.");
        return static_cast<int>(offset);
    }

    int Surface::PeekIndice(Bank* bank, int position, int width)
    {
        // The cast undoes the sign of a 16-bit read: vertex 40000 is stored as the short -25536
        // and comes back as 40000. Without it, vertices above 32767 would turn negative.
        if (width == 2) return static_cast<unsigned short>(bank->PeekShort(Offset(position, 2)));
        return bank->PeekInt(Offset(position, 4));
    }

    void Surface::PokeIndice(Bank* bank, int position, int width, int vertex)
    {
        if (width == 2)
            bank->PokeShort(Offset(position, 2), static_cast<short>(static_cast<unsigned short>(vertex)));
        else
            bank->PokeInt(Offset(position, 4), vertex);
    }

    // Counts

    int Surface::CountVertices() { return positions && positions->data ? positions->data->GetSize() / 12 : 0; }

    int Surface::CountIndices()
    {
        // The width test also keeps the division below from dividing by zero.
        if (!indices || !indices->data || bytesperindice <= 0) return 0;
        return indices->data->GetSize() / bytesperindice;
    }

    // An incomplete triangle at the end is not counted: seven indices make two triangles.
    int Surface::CountTriangles() { return primitivetype == Triangles ? CountIndices() / 3 : 0; }

    int Surface::GetPrimitiveSize()
    {
        switch (primitivetype)
        {
        case Triangles: return 3;
        case Lines: return 2;
        case Points: return 1;
        case Quads: return 4;
        default: return 0;
        }
    }

    int Surface::CountPrimitives()
    {
        const int size = GetPrimitiveSize();
        return size == 0 ? 0 : CountIndices() / size;
    }

    // Indices

    int Surface::AddIndice(int vertex)
    {
        if (vertex < 0) Debug::Error("Invalid vertex indice.");
        // With no vertices the last valid number is -1, so every index is refused until a vertex
        // has been added.
        if (vertex > CountVertices() - 1) Debug::Error("Invalid vertex indice.");
        if (!indices) indices = MakeIndiceArray(1, 4);
        indices->Modify();
        // Widening has to come before the resize, since the new size and the write offset both use
        // bytesperindice. With five indices at width 2, the bank grows to 12 bytes and the new
        // index is written at byte 10.
        if (vertex > 65535 && bytesperindice == 2) WidenIndices();
        const int m = CountIndices();
        indices->data->Resize(Offset(m + 1, bytesperindice));
        PokeIndice(indices->data, m, bytesperindice, vertex);
        DropShape();
        return m;
    }

    // Builds the 4-byte bank and its array completely before touching the old ones, so a failure
    // on the way leaves the surface as it was. Three 2-byte indices, 6 bytes, become 12 bytes with
    // the same values in the same order.
    void Surface::WidenIndices()
    {
        const int m = CountIndices();
        Bank* wide = Bank::Create(Offset(m, 4));
        IndiceArray* replacement = nullptr;
        try
        {
            // GetIndice still reads at the old width here, so bytesperindice may change only after
            // this loop. The product 4 * i can't overflow, because Offset has already accepted the
            // size of the whole bank.
            for (int i = 0; i < m; ++i) wide->PokeInt(4 * i, GetIndice(i));
            replacement = MakeIndiceArray(4, 5125);
        }
        catch (...)
        {
            wide->Release();
            throw;
        }
        // The new array comes with its own empty bank, which is released before the filled one
        // takes its place. From then on the array holds the reference to the wide bank.
        if (replacement->data) replacement->data->Release();
        replacement->data = wide;
        replacement->dynamic = indices->dynamic;
        replacement->Modify();
        bytesperindice = 4;
        DeleteArray(indices);
        indices = replacement;
    }

    int Surface::AddTriangle(int a, int b, int c)
    {
        // Checked together, so that a bad corner leaves no partial triangle.
        const int last = CountVertices() - 1;
        for (int vertex : {a, b, c})
            if (vertex < 0 || vertex > last) Debug::Error("Invalid vertex indice.");
        AddIndice(a);
        AddIndice(b);
        AddIndice(c);
        return CountTriangles() - 1;
    }

    int Surface::GetIndice(int position)
    {
        if (!indices || !indices->data) return 0;
        if (bytesperindice != 2 && bytesperindice != 4) Debug::Error("Invalid bytes per indice value.");
        return PeekIndice(indices->data, position, bytesperindice);
    }

    void Surface::SetIndice(int position, int vertex)
    {
        if (!indices || !indices->data) Debug::Error("Indice array does not exist.");
        if (bytesperindice != 2 && bytesperindice != 4) Debug::Error("Invalid bytes per indice value.");
        if (position < 0 || position >= CountIndices()) Debug::Error("Illegal bank offset.");
        // An index past the vertices would make the renderer read outside
        // its vertex buffers.
        if (vertex < 0 || vertex >= CountVertices()) Debug::Error("Invalid vertex indice.");
        // WidenIndices swaps in another index array, so Modify and the write come after it and act
        // on the array that stays.
        if (vertex > 65535 && bytesperindice == 2) WidenIndices();
        indices->Modify();
        PokeIndice(indices->data, position, bytesperindice, vertex);
    }

    // Triangles lie one after another in the index array: corner 1 of triangle 2 is index 7. The
    // corner should be 0 to 2, as corner 3 would land on the first index of the next triangle.
    int Surface::GetTriangleVertex(int triangle, int corner)
    {
        return GetIndice(Offset(triangle, 3, corner));
    }

    void Surface::SetTriangleVertex(int triangle, int corner, int vertex)
    {
        SetIndice(Offset(triangle, 3, corner), vertex);
    }

    // Bounds

    AABB Surface::GetAABB() { return aabb; }

    void Surface::UpdateAABB()
    {
        const int n = CountVertices();
        // The positions are read in place (three floats a vertex): a model
        // file's surfaces run this over every vertex they load.
        if (n > 0)
        {
            const unsigned char* bytes = positions->data->GetData();
            float low[3], high[3];
            // Both bounds start from the first vertex, so no artificial extreme values are needed
            // and a single vertex gives a box of zero size. The vertices (1, 2, 3) and (-1, 5, 0)
            // give a minimum of (-1, 2, 0) and a maximum of (1, 5, 3).
            std::memcpy(low, bytes, 12);
            std::memcpy(high, bytes, 12);
            for (size_t v = 1; v < static_cast<size_t>(n); ++v)
            {
                float p[3];
                std::memcpy(p, bytes + 12 * v, 12);
                for (int c = 0; c < 3; ++c)
                {
                    low[c] = p[c] < low[c] ? p[c] : low[c];
                    high[c] = p[c] > high[c] ? p[c] : high[c];
                }
            }
            aabb.min = Vec3(low[0], low[1], low[2]);
            aabb.max = Vec3(high[0], high[1], high[2]);
        }
        // Has to follow the assignment of min and max, from which the box's other values are
        // derived.
        aabb.Update();
        boundschanged = false;
        aabbstale = false;
    }

    void Surface::Update(bool force)
    {
        if (force || aabbstale) UpdateAABB();
        if (force || tangentsstale) UpdateTangentsAndBinormals();
        // The picking shape is built again when a pick first needs it.
        DropShape();
    }

    // Material and lightmaps

    Material* Surface::GetMaterial() { return material; }

    void Surface::SetMaterial(Material* newmaterial)
    {
        if (newmaterial == material) return;
        // The new reference is taken before the old one is released, in case the old material is
        // all that keeps the new one alive.
        if (newmaterial) newmaterial->AddRef();
        Material* old = material;
        material = newmaterial;
        if (old) old->Release();
    }

    void Surface::SetLightmap(Texture* texture, int index)
    {
        if (index < 0 || index > 1) Debug::Error("Invalid lightmap index.");
        if (texture == lightmaps[index]) return;
        if (texture) texture->AddRef();
        Texture* old = lightmaps[index];
        lightmaps[index] = texture;
        if (old) old->Release();
    }

    // Drawing support

    void Surface::Enable(int mode)
    {
        if (material) material->Enable((mode & 2) ? 1 : 0, 0);
        if (lightmaps[0]) lightmaps[0]->Bind(Texture::Lightmap);
        if (lightmaps[1]) lightmaps[1]->Bind(Texture::Lightmap + 1);
        // Positions and normals are chosen separately, so a surface with only one skinned copy
        // draws that copy beside the original of the other.
        VertexArray* drawnpositions = skinnedpositions ? skinnedpositions : positions;
        VertexArray* drawnnormals = skinnednormals ? skinnednormals : normals;
        for (VertexArray* array : {drawnpositions, drawnnormals, texcoords[0], texcoords[1], colors, tangents, binormals})
            if (array) array->Enable();
        if (indices) indices->Enable();
    }

    void Surface::Disable()
    {
        if (material) material->Disable();
        // Repeats the choice made in Enable. The skinned copies must not appear or vanish between
        // the two calls, or the arrays disabled here would not be the ones enabled there.
        VertexArray* drawnpositions = skinnedpositions ? skinnedpositions : positions;
        VertexArray* drawnnormals = skinnednormals ? skinnednormals : normals;
        for (VertexArray* array : {drawnpositions, drawnnormals, texcoords[0], texcoords[1], colors, tangents, binormals})
            if (array) array->Disable();
        if (indices) indices->Disable();
    }

    void Surface::UpdateArrays()
    {
        // Takes the original positions and normals, not the skinned copies that Enable prefers;
        // those and the bone arrays are not reached by this call or by ModifyArrays.
        for (VertexArray* array : {positions, normals, texcoords[0], texcoords[1], colors, binormals, tangents})
            if (array) array->Update();
        if (indices) indices->Update();
    }

    void Surface::ModifyArrays()
    {
        for (VertexArray* array : {positions, normals, texcoords[0], texcoords[1], colors, binormals, tangents})
            if (array) array->Modify();
        if (indices) indices->Modify();
    }
}

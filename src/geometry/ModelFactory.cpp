/*
 * Turns a model file into a tree of entities and surfaces and hands out instances of it. Reload
 * opens the path and chooses between one serialised model and a chunk tree; ReadChunks parses the
 * tree, and ReadChunk walks it recursively, passing a new node or surface down as the parent of
 * its child chunks. ChunkData bounds reads by the chunk's own end, and Consistent compares a
 * surface's arrays once its children are read. A false result travels up to ReadChunks, which
 * frees what was built, so model stays null after a failed read. Instances keep the factory alive
 * through a reference.
 */
#include "geometry/ModelFactory.h"

#include "foundation/Bank.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "foundation/math/Mat4.h"
#include "geometry/Chunk.h"
#include "geometry/IndiceArray.h"
#include "geometry/Model.h"
#include "geometry/ModelMaterials.h"
#include "geometry/Surface.h"
#include "geometry/VertexArray.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"
#include "scene/Bone.h"
#include "scene/World.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace Quorvane
{
    namespace
    {
        // More animation sequences than this on one entity are refused: every
        // sequence of a node is also listed in each of its ancestors.
        constexpr size_t MaxSequences = 1024;

        // Reads the data of one chunk from its stream, never past the chunk's
        // end: every read says whether the bytes were there.
        class ChunkData
        {
        public:
            // The stream is shared by all readers, and Left measures from its current position. A
            // chunk's own data must therefore be read before a child chunk's ChunkData seeks
            // elsewhere.
            ChunkData(Stream* stream, const Chunk* chunk) : stream(stream), end(chunk->GetDataEnd())
            {
                stream->Seek(chunk->datapos);
            }

            // Negative when the position lies beyond the chunk's end; Has then refuses even a
            // request for zero bytes.
            long long Left() const { return end - stream->GetPos(); }
            bool Has(long long bytes) const { return bytes >= 0 && Left() >= bytes; }

            bool Int(int& value)
            {
                if (!Has(4)) return false;
                value = stream->ReadInt();
                return true;
            }

            bool Bytes(void* buffer, long long count)
            {
                if (!Has(count)) return false;
                if (count > 0) stream->Read(buffer, static_cast<int>(count));
                return true;
            }

            // count little-endian floats in one read; false for missing data
            // or a value that is not finite.
            bool Floats(float* values, int count)
            {
                // The buffer is sized before the data is known to be there, so a caller whose
                // count comes from the file checks Has first, as the Animation case does.
                std::vector<unsigned char> bytes(static_cast<size_t>(count) * 4);
                if (!Bytes(bytes.data(), static_cast<long long>(bytes.size()))) return false;
                for (int n = 0; n < count; ++n)
                {
                    const unsigned char* b = bytes.data() + 4 * n;
                    // Built by shifting, so the result does not depend on the byte order of the
                    // machine: the bytes 00 00 80 3F give 0x3F800000, which is 1.0.
                    const uint32_t bits = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                          uint32_t(b[3]) << 24;
                    std::memcpy(&values[n], &bits, 4);
                    // One NaN or infinity would spread through each matrix computed from it, so it
                    // ends the read here. Values before it have already been written to the
                    // caller's array.
                    if (!std::isfinite(values[n])) return false;
                }
                return true;
            }

            // A text line ended by a zero byte, LF, CR or CR LF; false when no
            // byte is left.
            bool Line(std::string& line)
            {
                line.clear();
                // An empty line and missing data both leave line empty; the return value tells
                // them apart.
                if (!Has(1)) return false;
                while (Has(1))
                {
                    const unsigned char c = stream->ReadUChar();
                    if (c == 0 || c == 10) return true;
                    if (c == 13)
                    {
                        if (Has(1))
                        {
                            // After a CR the next byte is looked at and given back unless it is an
                            // LF. Otherwise CR LF would count as two line ends, and an empty line
                            // would shift the key and value pairs by one.
                            const int mark = stream->GetPos();
                            if (stream->ReadUChar() != 10) stream->Seek(mark);
                        }
                        return true;
                    }
                    line.push_back(static_cast<char>(c));
                }
                // Data that stops without a terminator still yields the characters read so far as
                // a line.
                return true;
            }

        private:
            Stream* stream;
            long long end;
        };

        // Bytes of one component of a file data type.
        int ComponentWidth(int datatype)
        {
            switch (datatype)
            {
            case VertexArray::UnsignedByte: return 1;
            case VertexArray::Short: return 2;
            case VertexArray::Int:
            case VertexArray::Float: return 4;
            case VertexArray::Double: return 8;
            // An unlisted type counts as one byte per component. The caller still compares the
            // resulting size per vertex with the engine's layout.
            default: return 1;
            }
        }

        // The array a vertex array chunk's attribute code fills: kind, data
        // type and components of the engine's own layout.
        struct Layout
        {
            int kind;
            int datatype;
            int components;
        };

        bool AttributeLayout(int attribute, Layout& layout)
        {
            switch (attribute)
            {
            case 1: layout = {VertexArray::Position, VertexArray::Float, 3}; return true;
            case 2: layout = {VertexArray::Normal, VertexArray::Float, 3}; return true;
            // There is no code for the second texture coordinate set: ReadChunk moves an array
            // with this code to TexCoords1 when the first slot is already filled.
            case 3: layout = {VertexArray::TexCoords0, VertexArray::Float, 2}; return true;
            case 4: layout = {VertexArray::Color, VertexArray::UnsignedByte, 4}; return true;
            case 5: layout = {VertexArray::Tangent, VertexArray::Float, 3}; return true;
            case 6: layout = {VertexArray::Binormal, VertexArray::Float, 3}; return true;
            case 7: layout = {VertexArray::BoneIndices, VertexArray::UnsignedByte, 4}; return true;
            case 8: layout = {VertexArray::BoneWeights, VertexArray::UnsignedByte, 4}; return true;
            default: return false;
            }
        }

        // Replaces the array in a surface slot.
        void Store(VertexArray*& slot, VertexArray* array)
        {
            // The slot gets its new value before the old array is deleted, so it never points at
            // freed memory. The surface owns the array from here on.
            VertexArray* old = slot;
            slot = array;
            delete old;
        }

        // Every array holds as many vertices as the positions and every index
        // names one of them, so nothing that reads the surface later can run
        // past its arrays.
        bool Consistent(Surface* surface)
        {
            // A position takes three 4-byte floats, hence 12. Without positions the count is 0,
            // and then a non-empty array or index list fails. With 1200 bytes of positions there
            // are 100 vertices, so normals of stride 12 must also fill 1200 bytes.
            const long long vertices =
                surface->positions && surface->positions->data ? surface->positions->data->GetSize() / 12 : 0;
            VertexArray* const arrays[] = {surface->positions, surface->normals,    surface->texcoords[0],
                                           surface->texcoords[1], surface->colors,    surface->binormals,
                                           surface->tangents,  surface->boneindices, surface->boneweights};
            for (VertexArray* array : arrays)
                if (array && (!array->data || array->data->GetSize() != vertices * array->GetStride())) return false;
            if (surface->indices && surface->indices->data)
            {
                // The index width must be the one stored together with the index array; the
                // IndiceArray case sets both for this reason.
                const int width = surface->bytesperindice;
                const unsigned char* b = surface->indices->data->GetData();
                const size_t count = static_cast<size_t>(surface->indices->data->GetSize() / width);
                // The largest index decides; the loops stay simple enough to
                // run at memory speed.
                uint32_t largest = 0;
                // Indices are stored little-endian, as this machine keeps them.
                if (width == 4)
                {
                    for (size_t n = 0; n < count; ++n)
                    {
                        uint32_t index;
                        std::memcpy(&index, b + 4 * n, 4);
                        largest = index > largest ? index : largest;
                    }
                }
                else
                {
                    for (size_t n = 0; n < count; ++n)
                    {
                        uint16_t index;
                        std::memcpy(&index, b + 2 * n, 2);
                        largest = index > largest ? index : largest;
                    }
                }
                // With 100 vertices a largest index of 99 passes and 100 fails. The count is
                // tested because an empty index list leaves largest at 0, which would otherwise be
                // refused on a surface without vertices.
                if (count > 0 && static_cast<long long>(largest) >= vertices) return false;
            }
            return true;
        }

        // The rotation of a matrix; none for a matrix that has lost an axis
        // (scaled to nothing), whose rotation cannot be told.
        Quat RotationOf(const Mat4& m)
        {
            // An axis scaled to zero length can lead to a division by zero, which shows up as a
            // component that is not finite.
            const Quat q = m.GetQuaternion();
            if (std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w)) return q;
            return Quat();
        }

        bool Finite(const Mat4& m)
        {
            for (const Vec4* row : {&m.i, &m.j, &m.k, &m.t})
                if (!std::isfinite(row->x) || !std::isfinite(row->y) || !std::isfinite(row->z) ||
                    !std::isfinite(row->w))
                    return false;
            return true;
        }
    }

    // Kept as the fallback for surfaces that have no driver of their own when their arrays are
    // created.
    ModelFactory::ModelFactory() { graphicsdriver = GraphicsDriver::GetCurrent(); }

    ModelFactory::~ModelFactory() noexcept(false)
    {
        Reset();
        if (!path.empty()) Print("Deleting model \"" + path + "\"");
    }

    std::string ModelFactory::GetClassName() { return "ModelFactory"; }

    void ModelFactory::Reset()
    {
        // The member is cleared before the model is freed, so code that runs during Free finds no
        // base model in the factory instead of one half deleted. Calling Reset again does nothing.
        Model* old = model;
        model = nullptr;
        if (old) old->Free();
    }

    Asset* ModelFactory::Copy() { return nullptr; }

    Model* ModelFactory::Instance()
    {
        if (!model) return nullptr;
        Model* instance = model->Instance(true);
        // The new reference is taken before the old factory is released, so no count drops early.
        // An instance that already names this factory is left alone, as a second AddRef would have
        // no matching release here.
        if (instance->factory != this)
        {
            AddRef();
            ModelFactory* old = instance->factory;
            instance->factory = this;
            if (old) old->Release();
        }
        return instance;
    }

    bool ModelFactory::Reload(int flags)
    {
        // The old base model goes first, so a failed reload, or one without a path, leaves the
        // factory empty and not with its former content.
        Reset();
        if (path.empty()) return false;
        Print("Loading model \"" + path + "\"");
        Stream* stream = FileSystem::ReadFile(path);
        if (!stream)
        {
            Print("Failed to read file " + path);
            return false;
        }
        bool ok = false;
        try
        {
            if (String::Lower(FileSystem::ExtractExt(path)) == "ser")
            {
                // Two skipped values, then one serialised model.
                if (stream->GetSize() - stream->GetPos() >= 12)
                {
                    stream->ReadInt();
                    stream->ReadInt();
                    // The 12 bytes tested above cover the three integers read here. The third must
                    // announce a model, since TryRead is called on a Model object.
                    if (stream->ReadInt() == Object::ModelClass)
                    {
                        // With no current world during this block, the model is created outside
                        // any world. The same is done around the chunk reading in ReadChunks.
                        World::CurrentScope detached(nullptr);
                        Model* read = Model::Create(nullptr);
                        if (read->TryRead(stream))
                        {
                            model = read;
                            ok = true;
                        }
                        else
                        {
                            read->Free();
                        }
                    }
                }
            }
            else
            {
                ok = ReadChunks(stream, flags);
            }
        }
        catch (...)
        {
            // The stream is released on this path too, because the release after the block is
            // skipped when an exception passes through.
            stream->Release();
            throw;
        }
        stream->Release();
        return ok;
    }

    bool ModelFactory::ReadChunks(Stream* stream, int flags)
    {
        Reset();
        if (static_cast<long long>(stream->GetSize()) - stream->GetPos() < 6) return false;
        Chunk root;
        // The chunk tree is built here; ReadChunk then visits it through the children lists and
        // seeks back to the data of each chunk.
        if (!root.Read(stream) || root.id != Chunk::File) return false;
        bool ok = false;
        {
            World::CurrentScope detached(nullptr);
            try
            {
                ok = ReadChunk(&root, stream, nullptr, flags);
            }
            catch (...)
            {
                // Strays are not reachable from the base model, so Reset would miss them. They are
                // freed on both ways out, and the list is emptied so that a later read does not
                // free them again.
                for (Entity* stray : strays) stray->Free();
                strays.clear();
                Reset();
                throw;
            }
            for (Entity* stray : strays) stray->Free();
            strays.clear();
        }
        // A well-formed file without any node also ends here: the walk succeeds, but no model was
        // made. A partly built model from a failed walk is deleted by Reset.
        if (!ok || !model)
        {
            Reset();
            return false;
        }
        return true;
    }

    // Reads the chunk's own data, then its children with the object made here as their parent,
    // then finishes that object. Returning false needs no cleanup of entities: a node without a
    // parent is put in model or strays as soon as it exists, and ReadChunks frees both.
    bool ModelFactory::ReadChunk(Chunk* chunk, Stream* stream, Object* parent, int flags)
    {
        ChunkData in(stream, chunk);
        // Stays null for chunks that make no node or surface, so nodes directly below the file
        // root arrive without a parent and count as roots.
        Object* newparent = nullptr;
        Entity* entity = nullptr;
        Surface* surface = nullptr;

        switch (chunk->id)
        {
        case Chunk::File:
        {
            int version = 0;
            if (!in.Int(version) || version != 1) return false;
            break;
        }
        case Chunk::Mesh:
        case Chunk::Node:
        case Chunk::Bone:
        {
            Entity* parententity = dynamic_cast<Entity*>(parent);
            // Nodes belong below nodes, and a bone's bind pose needs the
            // model it binds to.
            if (parent && !parententity) return false;
            // This also guarantees that the first node made is a Model, which the cast below
            // relies on.
            if (chunk->id == Chunk::Bone && !model) return false;
            float m[16];
            if (!in.Floats(m, 16)) return false;
            int boneindex = -1;
            if (chunk->id == Chunk::Bone)
            {
                if (!in.Int(boneindex) || boneindex < -1 || boneindex > Bone::MaxBoneIndex) return false;
            }
            Bone* bone = nullptr;
            if (chunk->id == Chunk::Bone)
                entity = bone = Bone::Create(parententity);
            else
                entity = Model::Create(parententity);
            if (!model)
            {
                model = static_cast<Model*>(entity);
                model->skeletonroot = true;
                model->skeletonmember = false;
            }
            else if (!parententity)
            {
                // A second root: read, then dropped with the read.
                strays.push_back(entity);
            }
            // The fourth column holds the colour, not a projective part.
            entity->color[Color::Diffuse] = Vec4(1.0f - m[3], 1.0f - m[7], 1.0f - m[11], m[15]);
            m[3] = m[7] = m[11] = 0.0f;
            m[15] = 1.0f;
            if (parententity) entity->skeletonmember = true;
            const Mat4 local(m);
            entity->position = local.GetTranslation();
            entity->quaternion = RotationOf(local);
            entity->rotation = Vec3(entity->quaternion);
            entity->scale = local.GetScale();
            // The matrix is rebuilt from the separate parts, which must all be set before. Finite
            // inputs can still overflow when they are multiplied, so the result is tested once
            // more.
            entity->BuildMatrix();
            // Values too large to place the node are refused.
            if (!Finite(entity->mat)) return false;
            if (bone)
            {
                bone->boneindex = boneindex;
                // Uses both matrices as they stand now: the bone's own must just have been built,
                // and the model's was set when its chunk was read. Moving this above BuildMatrix
                // would store the wrong bind pose.
                bone->invbindmat = bone->mat.Inverse();
                bone->invbindmat *= model->mat;
            }
            newparent = entity;
            // A diagnostic and not a failure: creating the entity below its parent should have
            // given that parent at least one child.
            if (parententity && parententity->CountChildren() == 0) Print("Error: Entity hierarchy error.");
            break;
        }
        case Chunk::VertexArray:
        {
            auto* target = dynamic_cast<Surface*>(parent);
            if (!target) return false;
            int count = 0, attribute = 0, datatype = 0, components = 0;
            if (!in.Int(count) || !in.Int(attribute) || !in.Int(datatype) || !in.Int(components)) return false;
            if (count < 0 || components < 0) return false;
            // For 100 positions of three floats this is 100 * 3 * 4 = 1200 bytes. Has must confirm
            // them before the array is resized to that size.
            const long long bytes = static_cast<long long>(count) * components * ComponentWidth(datatype);
            if (!in.Has(bytes)) return false;
            Layout layout{};
            // Unknown attributes are skipped.
            if (!AttributeLayout(attribute, layout)) break;
            // The bytes are kept as they are: they must be in the array's
            // own layout, or the arrays of the surface would disagree about
            // its vertices.
            if (components * ComponentWidth(datatype) !=
                layout.components * VertexArray::GetDataTypeSize(layout.datatype))
                return false;
            // The first set goes to slot 0 and the second to slot 1. A further set also goes to
            // slot 1 and replaces the one there.
            if (layout.kind == VertexArray::TexCoords0 && target->texcoords[0]) layout.kind = VertexArray::TexCoords1;
            GraphicsDriver* arrays = target->driver ? target->driver : graphicsdriver;
            if (!arrays) return false;
            VertexArray* array = arrays->CreateVertexArray(layout.kind, layout.datatype, layout.components);
            if (!array) return false;
            // Until the bytes are in place the array belongs to this pointer, so a failed resize
            // or read deletes it and leaves the surface's slot as it was.
            std::unique_ptr<VertexArray> owned(array);
            if (!array->data->Resize(static_cast<int>(bytes)) || !in.Bytes(array->data->GetData(), bytes))
                return false;
            array->Modify();
            owned.release();
            switch (layout.kind)
            {
            case VertexArray::Position:
                Store(target->positions, array);
                // New positions change the extent of the surface, so its bounds are marked for
                // recomputing; the other arrays do not affect them.
                target->boundschanged = true;
                target->aabbstale = true;
                break;
            case VertexArray::Normal: Store(target->normals, array); break;
            case VertexArray::TexCoords0: Store(target->texcoords[0], array); break;
            case VertexArray::TexCoords1: Store(target->texcoords[1], array); break;
            case VertexArray::Color: Store(target->colors, array); break;
            case VertexArray::Tangent: Store(target->tangents, array); break;
            case VertexArray::Binormal: Store(target->binormals, array); break;
            case VertexArray::BoneIndices: Store(target->boneindices, array); break;
            case VertexArray::BoneWeights: Store(target->boneweights, array); break;
            default: delete array; break;
            }
            break;
        }
        case Chunk::IndiceArray:
        {
            auto* target = dynamic_cast<Surface*>(parent);
            if (!target) return false;
            int count = 0, reserved = 0, datatype = 0;
            if (!in.Int(count) || !in.Int(reserved) || !in.Int(datatype)) return false;
            if (count < 0) return false;
            // Types not named below keep the width the surface already has.
            int width = target->bytesperindice;
            if (datatype == VertexArray::Short)
                width = 2;
            else if (datatype == VertexArray::Int)
                width = 4;
            else if (datatype == VertexArray::UnsignedByte)
                return false; // one-byte indices are not a width a surface has
            const long long bytes = static_cast<long long>(count) * width;
            if (!in.Has(bytes)) return false;
            GraphicsDriver* arrays = target->driver ? target->driver : graphicsdriver;
            if (!arrays) return false;
            IndiceArray* array = arrays->CreateIndiceArray(7, 4);
            if (!array) return false;
            std::unique_ptr<IndiceArray> owned(array);
            if (!array->data->Resize(static_cast<int>(bytes)) || !in.Bytes(array->data->GetData(), bytes))
                return false;
            array->Modify();
            IndiceArray* old = target->indices;
            // Array and width change together, since Consistent uses bytesperindice to split the
            // data into indices. The old array is deleted after the surface has let go of it.
            target->indices = owned.release();
            target->bytesperindice = width;
            delete old;
            break;
        }
        case Chunk::Properties:
        {
            if (!parent) return false;
            int n = 0;
            if (!in.Int(n) || n < 0) return false;
            auto* target = dynamic_cast<Entity*>(parent);
            auto* targetsurface = dynamic_cast<Surface*>(parent);
            for (int pair = 0; pair < n; ++pair)
            {
                std::string key, value;
                // A pair needs at least one byte for its key, so a count larger than the data ends
                // here and cannot keep the loop running.
                if (!in.Line(key)) return false;
                // A value at the very end of the data may be empty.
                in.Line(value);
                if (target)
                {
                    const int kind = target->GetClass();
                    if (kind == Object::ModelClass || kind == Object::BoneClass || kind == Object::PivotClass)
                        target->SetKeyValue(key, value);
                }
                else if (targetsurface && key == "material" && !value.empty())
                {
                    // The path of the model file supplies the folder to search. A material that is
                    // not found leaves the surface as it is and does not fail the read.
                    if (Material* found = ModelMaterials::Find(value, path))
                    {
                        targetsurface->SetMaterial(found);
                        // Find returned one reference for the caller; it is given back once the
                        // surface has been handed the material.
                        found->Release();
                    }
                }
            }
            break;
        }
        case Chunk::Animation:
        {
            auto* target = dynamic_cast<Entity*>(parent);
            if (!target) return false;
            int frames = 0;
            // A frame is 16 floats, or 64 bytes. Checking this before the vectors are sized ties
            // the allocation to data that is really there: 30 frames need 1920 bytes.
            if (!in.Int(frames) || frames < 0 || !in.Has(64LL * frames)) return false;
            if (target->sequences.size() >= MaxSequences) return false;
            std::vector<float> values(static_cast<size_t>(frames) * 16);
            if (!in.Floats(values.data(), frames * 16)) return false;
            std::vector<float> sequence(static_cast<size_t>(frames) * 7);
            for (int k = 0; k < frames; ++k)
            {
                // Sixteen floats become seven: position x, y, z and quaternion x, y, z, w. Frame 2
                // is read from values[32] and written to sequence[14]. Scale is not kept.
                const Mat4 frame(&values[static_cast<size_t>(k) * 16]);
                const Quat q = RotationOf(frame);
                float* out = &sequence[static_cast<size_t>(k) * 7];
                out[0] = frame.t.x;
                out[1] = frame.t.y;
                out[2] = frame.t.z;
                out[3] = q.x;
                out[4] = q.y;
                out[5] = q.z;
                out[6] = q.w;
            }
            const size_t s = target->sequences.size();
            target->sequences.push_back(std::move(sequence));
            target->sequencelengths.resize(s + 1, 0);
            target->sequencelengths[s] = frames;
            // Ancestors get an empty entry at the same index, so sequence s exists all the way up
            // to the root, and its length there is the longest seen. If one bone has 30 frames and
            // another 40, their common parent ends with 40.
            for (Entity* up = target->GetParent(); up; up = up->GetParent())
            {
                if (up->sequences.size() < s + 1) up->sequences.resize(s + 1);
                if (up->sequencelengths.size() < s + 1)
                {
                    up->sequencelengths.resize(s + 1, 0);
                    up->sequencelengths[s] = frames;
                }
                else if (up->sequencelengths[s] < frames)
                {
                    up->sequencelengths[s] = frames;
                }
            }
            break;
        }
        case Chunk::Surface:
        {
            auto* target = dynamic_cast<Model*>(parent);
            if (!target) return false;
            // The surface belongs to the model at once, and its arrays, indices and properties
            // arrive as child chunks.
            surface = target->AddSurface();
            if (!surface) return false;
            newparent = surface;
            break;
        }
        default: Print("Unknown chunk in model file."); break;
        }

        // Children come after the chunk's own data, because they need the finished object as their
        // parent and move the stream position. One failing child ends the whole read.
        for (Chunk* child : chunk->children)
            if (!ReadChunk(child, stream, newparent, flags)) return false;

        if (surface)
        {
            // Arrays may come in any order within the surface, so they can be compared only now.
            // The updates below follow the check because they work on arrays that must agree in
            // size.
            if (!Consistent(surface)) return false;
            surface->Update(false);
            surface->UpdateArrays();
        }
        if (entity)
        {
            // The skeleton root of exported characters is reported with its
            // placement in the model.
            if (entity->GetKeyValue("name") == "Bip01")
            {
                Print(entity->mat.ToString());
                Print(Vec3(entity->mat.GetQuaternion()).ToString());
            }
            // Done after the children, so that the surfaces and nodes below already exist when the
            // boxes are computed. Properties are also children, which is why the name is tested at
            // this late point.
            entity->UpdateAABB(Entity::LocalAABB);
            entity->UpdateAABB(Entity::GlobalAABB);
            entity->UpdateOctree(false);
        }
        return true;
    }
}

/*
 * Turns an entity hierarchy into the bytes of a model file. Save opens the file and passes its
 * stream to Write, which gets the whole content in memory from Build and writes it in one call.
 * NodeChunk walks the tree depth first and wraps a node's own data and the finished bytes of its
 * children through MakeChunk, so the file is put together from the leaves up. Single numbers go
 * through PutInt and PutFloat, while vertex and index arrays are copied as they lie in memory.
 */
#include "geometry/ModelWriter.h"

#include "foundation/Bank.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/math/Mat4.h"
#include "geometry/Chunk.h"
#include "geometry/IndiceArray.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "geometry/VertexArray.h"
#include "graphics/Material.h"
#include "scene/Bone.h"

#include <cstring>

namespace Quorvane
{
    namespace
    {
        using Bytes = std::vector<unsigned char>;

        // Writes four bytes, lowest first, whatever the machine's own byte order: 258 becomes 2,
        // 1, 0, 0. The unsigned copy keeps the sign out of the shifts.
        void PutInt(Bytes& out, int value)
        {
            const uint32_t bits = static_cast<uint32_t>(value);
            for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(bits >> shift));
        }

        void PutFloat(Bytes& out, float value)
        {
            uint32_t bits = 0;
            // Copies the bit pattern, so the value is kept exactly; converting to an integer would
            // drop the fraction.
            std::memcpy(&bits, &value, 4);
            PutInt(out, static_cast<int>(bits));
        }

        void PutMatrix(Bytes& out, const Mat4& m)
        {
            for (const Vec4* row : {&m.i, &m.j, &m.k, &m.t})
                for (int c = 0; c < 4; ++c) PutFloat(out, (*row)[c]);
        }

        void PutLine(Bytes& out, const std::string& text)
        {
            out.insert(out.end(), text.begin(), text.end());
            // The line ending is the only mark of where the text stops, as no length is written.
            out.push_back('\r');
            out.push_back('\n');
        }

        // One chunk: header, data, then the children's bytes.
        Bytes MakeChunk(int id, const Bytes& data, const std::vector<Bytes>& children)
        {
            Bytes out;
            PutInt(out, id);
            PutInt(out, static_cast<int>(children.size()));
            // The length counts the chunk's own data and not its children. Four data bytes and one
            // empty child give 12 + 4 + 12 = 28 bytes with a length field of 4.
            PutInt(out, static_cast<int>(data.size()));
            out.insert(out.end(), data.begin(), data.end());
            for (const Bytes& child : children) out.insert(out.end(), child.begin(), child.end());
            return out;
        }

        Bytes Properties(const std::vector<std::pair<std::string, std::string>>& pairs)
        {
            Bytes data;
            PutInt(data, static_cast<int>(pairs.size()));
            for (const auto& [key, value] : pairs)
            {
                PutLine(data, key);
                PutLine(data, value);
            }
            return MakeChunk(Chunk::Properties, data, {});
        }

        // A vertex array chunk of a file attribute code; empty when the
        // surface has no such array.
        void AddArray(std::vector<Bytes>& chunks, VertexArray* array, int attribute)
        {
            if (!array || !array->data) return;
            const int stride = array->GetStride();
            const int size = array->data->GetSize();
            Bytes data;
            // 48 bytes at a stride of 12 give 4 vertices; the test keeps a zero stride out of the
            // division.
            PutInt(data, stride > 0 ? size / stride : 0);
            PutInt(data, attribute);
            PutInt(data, array->datatype);
            PutInt(data, array->components);
            data.insert(data.end(), array->data->GetData(), array->data->GetData() + size);
            chunks.push_back(MakeChunk(Chunk::VertexArray, data, {}));
        }

        Bytes SurfaceChunk(Surface* surface)
        {
            std::vector<Bytes> children;
            AddArray(children, surface->positions, 1);
            AddArray(children, surface->normals, 2);
            AddArray(children, surface->texcoords[0], 3);
            // Both coordinate sets use code 3, so the order of the chunks is what tells them
            // apart.
            AddArray(children, surface->texcoords[1], 3);
            AddArray(children, surface->colors, 4);
            AddArray(children, surface->tangents, 5);
            AddArray(children, surface->binormals, 6);
            AddArray(children, surface->boneindices, 7);
            AddArray(children, surface->boneweights, 8);
            if (surface->indices && surface->indices->data)
            {
                // Anything but 4 counts as 2 bytes. The count and the type below both come from
                // this width, so they agree: 12 bytes at width 2 are 6 indices.
                const int width = surface->bytesperindice == 4 ? 4 : 2;
                const int size = surface->indices->data->GetSize();
                Bytes data;
                PutInt(data, size / width);
                PutInt(data, 0);
                PutInt(data, width == 4 ? VertexArray::Int : VertexArray::Short);
                data.insert(data.end(), surface->indices->data->GetData(), surface->indices->data->GetData() + size);
                children.push_back(MakeChunk(Chunk::IndiceArray, data, {}));
            }
            if (surface->material && !surface->material->path.empty())
                children.push_back(Properties({{"material", surface->material->path}}));
            return MakeChunk(Chunk::Surface, {}, children);
        }

        Bytes NodeChunk(Entity* entity)
        {
            auto* bone = dynamic_cast<Bone*>(entity);
            Mat4 m = entity->GetMatrix(false);
            const Vec4 colour = entity->color[Color::Diffuse];
            // The fourth column carries the diffuse colour, with red, green and blue inverted, so
            // opaque white leaves the usual 0, 0, 0, 1 of a transform. A colour of (1, 0.5, 0, 1)
            // is stored as 0, 0.5, 1, 1.
            m.i.w = 1.0f - colour.x;
            m.j.w = 1.0f - colour.y;
            m.k.w = 1.0f - colour.z;
            m.t.w = colour.w;
            Bytes data;
            PutMatrix(data, m);
            // Bone data is the 64 bytes of the matrix plus this integer; the chunk id chosen at
            // the end tells the two layouts apart.
            if (bone) PutInt(data, bone->boneindex);

            std::vector<Bytes> children;
            if (!entity->keys.empty())
                children.push_back(Properties({entity->keys.begin(), entity->keys.end()}));
            for (const std::vector<float>& sequence : entity->sequences)
            {
                // A frame is seven floats, position and then rotation quaternion, and an
                // incomplete one at the end is dropped. 14 floats give 2 frames, stored as 4 + 2 *
                // 64 = 132 bytes. An empty sequence still gets its chunk, so the later ones keep
                // their place.
                const int frames = static_cast<int>(sequence.size() / 7);
                Bytes frame;
                PutInt(frame, frames);
                for (int k = 0; k < frames; ++k)
                {
                    const float* f = &sequence[static_cast<size_t>(k) * 7];
                    Mat4 pose;
                    pose.MakeRotation(Quat(f[3], f[4], f[5], f[6]));
                    pose.t = Vec4(f[0], f[1], f[2], 1.0f);
                    PutMatrix(frame, pose);
                }
                children.push_back(MakeChunk(Chunk::Animation, frame, {}));
            }
            if (auto* model = dynamic_cast<Model*>(entity))
                for (Surface* surface : model->surfaces) children.push_back(SurfaceChunk(surface));
            // Children in their order: the base model holds them in reverse
            // (each read child goes in front) and its instances, copied
            // child by child in front again, in this order.
            for (int n = 0; n < entity->CountChildren(); ++n) children.push_back(NodeChunk(entity->GetChild(n)));
            return MakeChunk(bone ? Chunk::Bone : Chunk::Mesh, data, children);
        }
    }

    std::vector<unsigned char> ModelWriter::Build(Entity* root)
    {
        Bytes version;
        PutInt(version, 1);
        std::vector<Bytes> children;
        // With a null root the file chunk has no children and the result is 16 bytes long.
        if (root) children.push_back(NodeChunk(root));
        return MakeChunk(Chunk::File, version, children);
    }

    bool ModelWriter::Write(Entity* root, Stream* stream)
    {
        if (!stream) return false;
        const Bytes bytes = Build(root);
        const int written = stream->Write(bytes.data(), static_cast<int>(bytes.size()));
        return written == static_cast<int>(bytes.size()) && !stream->HasWriteError();
    }

    bool ModelWriter::Save(Entity* root, const std::string& path)
    {
        Stream* stream = FileSystem::WriteFile(path);
        if (!stream) return false;
        bool ok = Write(root, stream);
        // Close stands first so that it runs even after a failed write, and its own failure also
        // makes the result false.
        ok = stream->Close() && ok;
        stream->Release();
        return ok;
    }
}

// The shape file reader. Every count is checked against the bytes left
// before anything is allocated or read, so a forged or truncated file fails
// with one error line instead of reading past the end.

#include "physics/Shape.h"

#include "foundation/Stream.h"
#include "foundation/System.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Quorvane
{
    namespace
    {
        // These equal Shape::ConvexHullShape and Shape::PolyMeshShape, which is why a part's type
        // can be stored directly as the shape's kind.
        constexpr int HullPart = 5;
        constexpr int MeshPart = 6;

        // Little-endian reads over a stream that know how many bytes are
        // left; a read that does not fit fails instead of reaching the
        // stream's end-of-data handling.
        class PartReader
        {
        public:
            explicit PartReader(Stream* stream) : stream(stream) {}

            // Worked out from the stream's position on each call, so there is no separate counter
            // to keep in step.
            long long Left() { return static_cast<long long>(stream->GetSize()) - stream->GetPos(); }

            bool Bytes(void* buffer, long long count)
            {
                // A refused read consumes nothing, and a count of 0 succeeds without touching the
                // stream.
                if (count < 0 || count > Left()) return false;
                if (count > 0) stream->Read(buffer, static_cast<int>(count));
                return true;
            }

            bool Int(int& value)
            {
                unsigned char b[4];
                if (!Bytes(b, 4)) return false;
                // Each byte is widened to unsigned before shifting, since a high byte of 128 or
                // more would overflow a signed int. Four bytes of 255 give -1, so negative counts
                // reach the callers' tests as negatives.
                value = static_cast<int>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                         (static_cast<std::uint32_t>(b[2]) << 16) |
                                         (static_cast<std::uint32_t>(b[3]) << 24));
                return true;
            }

            // count records of three 32-bit values in one read, decoded from
            // little-endian bytes.
            bool Triples(std::vector<std::uint32_t>& values, int count)
            {
                // The product needs 64 bits: 200,000,000 records take 2,400,000,000 bytes, more
                // than an int holds. It is compared with the bytes left before the buffer is
                // allocated.
                long long bytes = static_cast<long long>(count) * 12;
                if (count < 0 || bytes > Left()) return false;
                std::vector<unsigned char> raw(static_cast<size_t>(bytes));
                if (!Bytes(raw.data(), bytes)) return false;
                values.resize(static_cast<size_t>(count) * 3);
                for (size_t n = 0; n < values.size(); ++n)
                {
                    // Value n starts at byte n * 4; n = 4, the y of the second point, is read from
                    // bytes 16 to 19.
                    const unsigned char* b = raw.data() + n * 4;
                    values[n] = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
                }
                return true;
            }

        private:
            Stream* stream;
        };

        bool ToFloats(const std::vector<std::uint32_t>& bits, std::vector<float>& floats)
        {
            floats.resize(bits.size());
            for (size_t n = 0; n < bits.size(); ++n)
            {
                // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0,
                // not 1065353216.
                std::memcpy(&floats[n], &bits[n], sizeof(float));
                if (!std::isfinite(floats[n])) return false;
            }
            return true;
        }
    }

    // Does not empty the shape first, so parts join what it already holds; Reload calls Reset
    // beforehand. A failure removes the earlier collisions as well, because fail resets the whole
    // shape.
    bool Shape::ReadFile(Stream* stream)
    {
        if (!stream) return false;
        PartReader reader(stream);
        // Fails the whole read: the shape must not keep half a file.
        auto fail = [this](const std::string& message) {
            // Virtual, so the back end also destroys the collisions added by earlier parts.
            Reset();
            Print(message);
            return false;
        };
        const std::string truncated = "Error: Shape file ends early.";
        const std::string badcount = "Error: Invalid count in shape file.";

        char header[4] = {};
        // The literal is four bytes long with its terminator, so the comparison covers the zero
        // byte too.
        if (!reader.Bytes(header, 4) || std::memcmp(header, "PHY", 4) != 0)
            return fail("Error: Shape file header not found.");
        int version = 0;
        if (!reader.Int(version)) return fail(truncated);
        if (version != 2) return fail("Error: Unsupported shape file version.");
        int parts = 0;
        if (!reader.Int(parts)) return fail(truncated);
        // Every part takes at least the four bytes of its type.
        if (parts < 0 || parts > reader.Left() / 4) return fail(badcount);

        // Declared outside the loop so that later parts can reuse the memory.
        std::vector<std::uint32_t> bits;
        std::vector<float> points;
        std::vector<std::uint32_t> triangles;
        for (int part = 0; part < parts; ++part)
        {
            int type = 0;
            if (!reader.Int(type)) return fail(truncated);
            // Overwritten by each part, so a hull followed by a mesh ends as 6. A type that is
            // neither is stored too, and the next part is read right after it.
            kind = type;
            if (type == HullPart)
            {
                int count = 0;
                if (!reader.Int(count)) return fail(truncated);
                // Dividing the bytes left avoids overflowing the count: 100 bytes allow at most 8
                // points, which take 96.
                if (count < 0 || count > reader.Left() / 12) return fail(badcount);
                if (!reader.Triples(bits, count)) return fail(truncated);
                if (!ToFloats(bits, points)) return fail("Error: Invalid coordinate in shape file.");
                AddConvexHull(points.data(), count);
            }
            else if (type == MeshPart)
            {
                int vertexcount = 0, trianglecount = 0;
                if (!reader.Int(vertexcount) || !reader.Int(trianglecount)) return fail(truncated);
                // Both arrays are checked together before either is read: 8 vertices and 12
                // triangles need 240 bytes. The cast makes the sum and the product 64-bit.
                if (vertexcount < 0 || trianglecount < 0 ||
                    (static_cast<long long>(vertexcount) + trianglecount) * 12 > reader.Left())
                    return fail(badcount);
                if (!reader.Triples(bits, vertexcount)) return fail(truncated);
                if (!ToFloats(bits, points)) return fail("Error: Invalid coordinate in shape file.");
                if (!reader.Triples(triangles, trianglecount)) return fail(truncated);
                // The unsigned comparison rejects both ends at once, since a negative index reads
                // as a huge number. With 8 vertices, 7 passes and 8 fails; with none, every index
                // fails.
                for (std::uint32_t index : triangles)
                    if (index >= static_cast<std::uint32_t>(vertexcount))
                        return fail("Error: Invalid vertex index in shape file.");
                // Each index is now below vertexcount, so it has the same value when read as a
                // signed int.
                AddPolyMesh(points.data(), vertexcount, reinterpret_cast<const int*>(triangles.data()),
                            trianglecount);
            }
        }
        // The Add calls leave the debug surfaces alone, so they are rebuilt once, after the last
        // part. A file with 0 parts also gets here and succeeds.
        BuildSurfaces();
        return true;
    }
}

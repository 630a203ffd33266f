#include "geometry/Surface.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Math.h"
#include "geometry/IndiceArray.h"
#include "geometry/VertexArray.h"
#include "scene/Transform.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Normals, welding and unwelding, tangents and binormals, winding reversal and
// appending one surface to another.
//
// The whole-surface operations read the arrays in place (ArrayView) or once
// into plain records, work on those and write the arrays back in one go.
// Vertices that share a position (within a distance) or agree in every
// attribute are found through hashed grids (Grouping and LayeredGrouping
// below), so each operation runs in time linear in the vertices and indices
// for ordinary meshes.

namespace Quorvane
{
    namespace
    {
        Vec3 ToVec3(const float v[3]) { return Vec3(v[0], v[1], v[2]); }

        void FromVec3(const Vec3& v, float out[3])
        {
            out[0] = v.x;
            out[1] = v.y;
            out[2] = v.z;
        }

        // Unit normal of the plane through three points; zero when they lie
        // on a line.
        Vec3 FaceNormal(const float a[3], const float b[3], const float c[3])
        {
            const Vec3 p0 = ToVec3(a);
            return (ToVec3(b) - p0).Cross(ToVec3(c) - p0).Normalize();
        }

        bool IsZero(const float v[3]) { return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f; }

        // A colour component read back from a stored byte.
        float InvertedComponent(unsigned char b) { return 1.0f - b / 255.0f; }

        // The byte of a colour component in 0..1, rounded to the nearest
        // byte, halves upward.
        unsigned char ComponentByte(double c)
        {
            if (!(c > 0.0)) return 0;
            if (c >= 1.0) return 255;
            return static_cast<unsigned char>(std::floor(c * 255.0 + 0.5));
        }

        // Puts items (vertices or triangle corners, each with a position)
        // into groups: an item joins the earliest group whose first item it
        // matches (a caller's test that includes the positions lying within
        // the tolerance), or starts a new group. Grouping by first members
        // keeps the result well defined however the tolerance chains nearby
        // values, and numbers the groups in order of first appearance.
        //
        // The first items are kept in a grid of cells four tolerances wide,
        // so a search looks into the cell of the position and at most 7
        // neighbours (about 3 on average) that can hold a match.
        // With no tolerance a cell is one exact position and a search looks
        // into that one. The cells live in a flat hash table, so grouping
        // takes time linear in the items for ordinary meshes.
        class Grouping
        {
        public:
            explicit Grouping(float tolerance)
                : exact(!(tolerance > 0.0f)), cellsize(exact ? 0.0 : 4.0 * static_cast<double>(tolerance))
            {
                table.assign(1024, -1);
            }

            // The earliest group whose first item matches; -1 when none.
            // The test is given the group's first item.
            template <typename Match>
            int Find(const float p[3], Match matches) const
            {
                const Cell home{Coordinate(p[0]), Coordinate(p[1]), Coordinate(p[2])};
                if (exact)
                {
                    const int group = FirstMatch(home, INT32_MAX, matches);
                    return group == INT32_MAX ? -1 : group;
                }
                // Cells are four tolerances wide: a first item within the
                // tolerance lies in the home cell or, along an axis where the
                // position comes within the tolerance of the cell's border
                // (a little more, against rounding), in the neighbour there.
                std::int32_t step[3] = {0, 0, 0};
                const std::int32_t coordinate[3] = {home.x, home.y, home.z};
                for (int a = 0; a < 3; ++a)
                {
                    const double within = static_cast<double>(p[a]) / cellsize - static_cast<double>(coordinate[a]);
                    if (within < 0.25 + 1e-6) step[a] = -1;
                    else if (within > 0.75 - 1e-6) step[a] = 1;
                }
                int best = INT32_MAX;
                for (int mask = 0; mask < 8; ++mask)
                {
                    if (((mask & 1) && !step[0]) || ((mask & 2) && !step[1]) || ((mask & 4) && !step[2])) continue;
                    best = FirstMatch(Cell{home.x + ((mask & 1) ? step[0] : 0), home.y + ((mask & 2) ? step[1] : 0),
                                           home.z + ((mask & 4) ? step[2] : 0)},
                                      best, matches);
                }
                return best == INT32_MAX ? -1 : best;
            }

            // The group of an item: the earliest matching one, or a new group
            // started by this item.
            template <typename Match>
            int Assign(const float p[3], int item, Match matches)
            {
                const int found = Find(p, matches);
                if (found >= 0) return found;
                const int group = static_cast<int>(leaders.size());
                leaders.push_back(item);
                List(Cell{Coordinate(p[0]), Coordinate(p[1]), Coordinate(p[2])}, group);
                return group;
            }

            // The same for items identified by a key (a hash of the values
            // the test compares) instead of a position: items with equal
            // keys are compared, nothing else.
            template <typename Match>
            int FindKey(std::uint64_t key, Match matches) const
            {
                const int group = FirstMatch(KeyCell(key), INT32_MAX, matches);
                return group == INT32_MAX ? -1 : group;
            }

            template <typename Match>
            int AssignKey(std::uint64_t key, int item, Match matches)
            {
                const int found = FindKey(key, matches);
                if (found >= 0) return found;
                const int group = static_cast<int>(leaders.size());
                leaders.push_back(item);
                List(KeyCell(key), group);
                return group;
            }

        private:
            struct Cell
            {
                std::int32_t x, y, z;
                bool operator==(const Cell& c) const { return x == c.x && y == c.y && z == c.z; }
            };

            // A cell in use and its list of groups. Cells are stored in the
            // order they come into use, which follows the items, so nearby
            // items mostly touch nearby cells.
            struct CellList
            {
                Cell cell;
                int head;
                int tail;
            };

            struct Entry
            {
                int group;
                int next;
            };

            static Cell KeyCell(std::uint64_t key)
            {
                return Cell{static_cast<std::int32_t>(static_cast<std::uint32_t>(key)),
                            static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32)), 0};
            }

            static size_t Hash(const Cell& c)
            {
                std::uint64_t h = static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.x)) * 0x9E3779B97F4A7C15ULL ^
                                  static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.y)) * 0xC2B2AE3D27D4EB4FULL ^
                                  static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.z)) * 0x165667B19E3779F9ULL;
                // Finisher of splitmix64: every input bit reaches every output bit.
                h ^= h >> 30;
                h *= 0xBF58476D1CE4E5B9ULL;
                h ^= h >> 27;
                h *= 0x94D049BB133111EBULL;
                return static_cast<size_t>(h ^ (h >> 31));
            }

            // The first group of a cell's list below the limit whose first
            // item matches (lists run in increasing order); else the limit.
            template <typename Match>
            int FirstMatch(const Cell& cell, int limit, Match matches) const
            {
                const int c = FindCell(cell);
                if (c < 0) return limit;
                for (int e = cells[c].head; e >= 0; e = entries[e].next)
                {
                    const int group = entries[e].group;
                    if (group >= limit) break;
                    if (matches(leaders[group])) return group;
                }
                return limit;
            }

            // Index of a cell in use; -1 for an empty cell.
            int FindCell(const Cell& cell) const
            {
                const size_t mask = table.size() - 1;
                for (size_t i = Hash(cell) & mask;; i = (i + 1) & mask)
                {
                    const int c = table[i];
                    if (c < 0 || cells[c].cell == cell) return c;
                }
            }

            // Appends a group to the list of a cell.
            void List(const Cell& cell, int group)
            {
                if (2 * (cells.size() + 1) > table.size()) Grow();
                const size_t mask = table.size() - 1;
                size_t i = Hash(cell) & mask;
                while (table[i] >= 0 && !(cells[table[i]].cell == cell)) i = (i + 1) & mask;
                const int e = static_cast<int>(entries.size());
                entries.push_back(Entry{group, -1});
                if (table[i] < 0)
                {
                    table[i] = static_cast<int>(cells.size());
                    cells.push_back(CellList{cell, e, e});
                    return;
                }
                CellList& list = cells[table[i]];
                entries[list.tail].next = e;
                list.tail = e;
            }

            void Grow()
            {
                table.assign(table.size() * 2, -1);
                const size_t mask = table.size() - 1;
                for (size_t c = 0; c < cells.size(); ++c)
                {
                    size_t i = Hash(cells[c].cell) & mask;
                    while (table[i] >= 0) i = (i + 1) & mask;
                    table[i] = static_cast<int>(c);
                }
            }

            // Cell coordinate of a value; values past the range of the
            // coordinates (and non-finite ones) share the outermost cells,
            // which costs time, never correctness.
            std::int32_t Coordinate(double value) const
            {
                if (exact)
                {
                    // -0 and +0 are one position.
                    const float canonical = value == 0.0 ? 0.0f : static_cast<float>(value);
                    std::int32_t bits;
                    std::memcpy(&bits, &canonical, sizeof bits);
                    return bits;
                }
                const double scaled = std::floor(value / cellsize);
                if (!(scaled > -1.0e9)) return -1000000000;
                if (!(scaled < 1.0e9)) return 1000000000;
                return static_cast<std::int32_t>(scaled);
            }

            bool exact;
            double cellsize;
            std::vector<int> table; // open addressing: index into cells, -1 free
            std::vector<CellList> cells;
            std::vector<Entry> entries;
            std::vector<int> leaders; // first item of each group
        };


        // Grouping in two layers: items identical to an earlier item (by the
        // caller's exact test, found through one look-up by a hash of the
        // compared values)
        // take that item's group at once; only values not seen before are
        // searched for within the tolerance. Identical items always end in
        // the same group, so the result is that of the tolerance grouping
        // alone, while meshes whose corners repeat their vertices (as most
        // do) search once per distinct value.
        class LayeredGrouping
        {
        public:
            explicit LayeredGrouping(float tolerance) : exact(0.0f), near(tolerance), tolerant(tolerance > 0.0f) {}

            // The key is a hash of everything the exact test compares.
            template <typename Same, typename Near>
            int Assign(const float p[3], std::uint64_t key, int item, Same same, Near matches)
            {
                const int e = exact.AssignKey(key, item, same);
                if (e == static_cast<int>(nearof.size())) nearof.push_back(tolerant ? near.Assign(p, item, matches) : e);
                return nearof[e];
            }

            template <typename Same, typename Near>
            int Find(const float p[3], std::uint64_t key, Same same, Near matches) const
            {
                const int e = exact.FindKey(key, same);
                if (e >= 0) return nearof[e];
                return tolerant ? near.Find(p, matches) : -1;
            }

        private:
            Grouping exact;
            Grouping near;
            bool tolerant;
            std::vector<int> nearof; // tolerance group of each exact group
        };

        // Read-only view of a surface's arrays, straight into the banks: the
        // attributes of one vertex without copying the whole surface. An
        // array shorter than the positions (never made by the surface
        // itself) is treated as absent.
        struct ArrayView
        {
            int count = 0;
            const float* position = nullptr;
            const float* normal = nullptr;
            const float* texcoords[2] = {nullptr, nullptr};
            const unsigned char* color = nullptr;
            const unsigned char* boneindices = nullptr;
            const unsigned char* boneweights = nullptr;

            explicit ArrayView(Surface* s)
            {
                count = s->CountVertices();
                auto data = [this](VertexArray* array, int stride) -> const unsigned char* {
                    if (!array || !array->data || array->data->GetSize() < count * stride) return nullptr;
                    return array->data->GetData();
                };
                position = reinterpret_cast<const float*>(data(s->positions, 12));
                normal = reinterpret_cast<const float*>(data(s->normals, 12));
                texcoords[0] = reinterpret_cast<const float*>(data(s->texcoords[0], 8));
                texcoords[1] = reinterpret_cast<const float*>(data(s->texcoords[1], 8));
                color = data(s->colors, 4);
                boneindices = data(s->boneindices, 4);
                boneweights = data(s->boneweights, 4);
            }

            const float* Position(int v) const { return position + 3 * v; }
            const float* Normal(int v) const { return normal ? normal + 3 * v : Zero; }
            const float* TexCoords(int v, int set) const { return texcoords[set] ? texcoords[set] + 2 * v : Zero; }
            const unsigned char* Color(int v) const { return color ? color + 4 * v : White; }
            const unsigned char* BoneIndices(int v) const { return boneindices ? boneindices + 4 * v : NoBones; }
            const unsigned char* BoneWeights(int v) const { return boneweights ? boneweights + 4 * v : NoBones; }

            static constexpr float Zero[3] = {0.0f, 0.0f, 0.0f};
            static constexpr unsigned char White[4] = {0, 0, 0, 255};
            static constexpr unsigned char NoBones[4] = {0, 0, 0, 0};
        };

        // Hashing of the exact values of a vertex (-0 and +0 alike, as they
        // compare equal).
        std::uint64_t Mix(std::uint64_t h, std::uint32_t value)
        {
            h ^= value + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
            return h * 0xBF58476D1CE4E5B9ULL;
        }

        std::uint64_t MixFloats(std::uint64_t h, const float* values, int count)
        {
            for (int c = 0; c < count; ++c)
            {
                const float canonical = values[c] == 0.0f ? 0.0f : values[c];
                std::uint32_t bits;
                std::memcpy(&bits, &canonical, sizeof bits);
                h = Mix(h, bits);
            }
            return h;
        }

        std::uint64_t MixBytes(std::uint64_t h, const unsigned char bytes[4])
        {
            std::uint32_t word;
            std::memcpy(&word, bytes, sizeof word);
            return Mix(h, word);
        }

        std::uint64_t PositionKey(const float p[3]) { return MixFloats(0, p, 3); }

        // Everything welding compares.
        std::uint64_t WeldKey(const ArrayView& view, int v)
        {
            std::uint64_t h = PositionKey(view.Position(v));
            h = MixFloats(h, view.Normal(v), 3);
            h = MixFloats(h, view.TexCoords(v, 0), 2);
            h = MixFloats(h, view.TexCoords(v, 1), 2);
            h = MixBytes(h, view.Color(v));
            h = MixBytes(h, view.BoneIndices(v));
            return MixBytes(h, view.BoneWeights(v));
        }

        double Distance(const float* a, const float* b, int components)
        {
            double sum = 0.0;
            for (int c = 0; c < components; ++c)
            {
                const double d = static_cast<double>(a[c]) - static_cast<double>(b[c]);
                sum += d * d;
            }
            return std::sqrt(sum);
        }

        bool SamePosition(const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

        // Positions that share a smoothing entry: closer than the distance,
        // or equal when the distance is 0 or less.
        bool NearPositions(const float a[3], const float b[3], float distance)
        {
            if (!(distance > 0.0f)) return SamePosition(a, b);
            return Distance(a, b, 3) < distance;
        }

        void ColorFloats(const unsigned char bytes[4], float out[4])
        {
            for (int c = 0; c < 3; ++c) out[c] = 1.0f - bytes[c] / 255.0f;
            out[3] = bytes[3] / 255.0f;
        }

        // Vertices that weld into one: with a tolerance above 0, equal bone
        // numbers, bone weights within it and positions, normals, both
        // texture sets and colours each within it; otherwise identical.
        bool WeldTogether(const ArrayView& view, int a, int b, float tolerance)
        {
            if (std::memcmp(view.BoneIndices(a), view.BoneIndices(b), 4) != 0) return false;
            const unsigned char* wa = view.BoneWeights(a);
            const unsigned char* wb = view.BoneWeights(b);
            const float* ta[2] = {view.TexCoords(a, 0), view.TexCoords(a, 1)};
            const float* tb[2] = {view.TexCoords(b, 0), view.TexCoords(b, 1)};
            if (!(tolerance > 0.0f))
            {
                return std::memcmp(wa, wb, 4) == 0 && std::memcmp(view.Color(a), view.Color(b), 4) == 0 &&
                       SamePosition(view.Position(a), view.Position(b)) &&
                       SamePosition(view.Normal(a), view.Normal(b)) && ta[0][0] == tb[0][0] &&
                       ta[0][1] == tb[0][1] && ta[1][0] == tb[1][0] && ta[1][1] == tb[1][1];
            }
            for (int slot = 0; slot < 4; ++slot)
                if (!(std::fabs(wa[slot] / 255.0f - wb[slot] / 255.0f) <= tolerance)) return false;
            float ca[4], cb[4];
            ColorFloats(view.Color(a), ca);
            ColorFloats(view.Color(b), cb);
            return Distance(view.Position(a), view.Position(b), 3) <= tolerance &&
                   Distance(view.Normal(a), view.Normal(b), 3) <= tolerance &&
                   Distance(ta[0], tb[0], 2) <= tolerance && Distance(ta[1], tb[1], 2) <= tolerance &&
                   Distance(ca, cb, 4) <= tolerance;
        }
    }

    // Reading and replacing whole arrays

    std::vector<Surface::VertexRecord> Surface::ReadVertexRecords()
    {
        const int n = CountVertices();
        std::vector<VertexRecord> records(static_cast<size_t>(n));
        if (n == 0) return records;
        // Each array holds as many vertices as the positions; a shorter one
        // (never made by the surface itself) is read as far as it goes.
        auto copy = [n, &records](VertexArray* array, int stride, size_t member, int size) {
            if (!array || !array->data) return;
            const unsigned char* bytes = array->data->GetData();
            const int available = array->data->GetSize() / stride;
            const int count = available < n ? available : n;
            for (int v = 0; v < count; ++v)
                std::memcpy(reinterpret_cast<unsigned char*>(&records[v]) + member, bytes + v * stride,
                            static_cast<size_t>(size));
        };
        copy(positions, 12, offsetof(VertexRecord, position), 12);
        copy(normals, 12, offsetof(VertexRecord, normal), 12);
        copy(texcoords[0], 8, offsetof(VertexRecord, texcoords), 8);
        copy(texcoords[1], 8, offsetof(VertexRecord, texcoords) + 8, 8);
        copy(colors, 4, offsetof(VertexRecord, color), 4);
        copy(binormals, 12, offsetof(VertexRecord, binormal), 12);
        copy(tangents, 12, offsetof(VertexRecord, tangent), 12);
        copy(boneindices, 4, offsetof(VertexRecord, boneindices), 4);
        copy(boneweights, 4, offsetof(VertexRecord, boneweights), 4);
        return records;
    }

    std::vector<int> Surface::ReadIndices()
    {
        const int m = CountIndices();
        std::vector<int> values(static_cast<size_t>(m));
        if (m == 0) return values;
        if (bytesperindice != 2 && bytesperindice != 4) Debug::Error("Invalid bytes per indice value.");
        const unsigned char* bytes = indices->data->GetData();
        for (int i = 0; i < m; ++i)
        {
            if (bytesperindice == 2)
            {
                std::uint16_t value;
                std::memcpy(&value, bytes + 2 * static_cast<size_t>(i), 2);
                values[i] = value;
            }
            else
                std::memcpy(&values[i], bytes + 4 * static_cast<size_t>(i), 4);
        }
        return values;
    }

    void Surface::ReplaceIndices(const std::vector<int>& values)
    {
        if (!indices) indices = MakeIndiceArray(1, 4);
        int largest = 0;
        for (int v : values)
            if (v > largest) largest = v;
        if (largest > 65535 && bytesperindice == 2) WidenIndices();
        const int m = static_cast<int>(values.size());
        indices->data->Resize(Offset(m, bytesperindice));
        unsigned char* bytes = indices->data->GetData();
        for (int i = 0; i < m; ++i)
        {
            if (bytesperindice == 2)
            {
                const std::uint16_t value = static_cast<std::uint16_t>(values[i]);
                std::memcpy(bytes + 2 * static_cast<size_t>(i), &value, 2);
            }
            else
                std::memcpy(bytes + 4 * static_cast<size_t>(i), &values[i], 4);
        }
        indices->Modify();
        DropShape();
    }

    void Surface::ReplaceVertices(const std::vector<VertexRecord>& records, bool bones, bool tangentframes)
    {
        const int n = static_cast<int>(records.size());
        Offset(n, 12);

        // Which attributes hold a value other than the neutral one.
        bool hasnormals = false, hastexcoords[2] = {false, false}, hascolors = false;
        bool hasbinormals = false, hastangents = false, hasbones = false;
        for (const VertexRecord& r : records)
        {
            hasnormals = hasnormals || !IsZero(r.normal);
            for (int set = 0; set < 2; ++set)
                hastexcoords[set] = hastexcoords[set] || r.texcoords[set][0] != 0.0f || r.texcoords[set][1] != 0.0f;
            hascolors = hascolors || r.color[0] != 0 || r.color[1] != 0 || r.color[2] != 0 || r.color[3] != 255;
            if (tangentframes)
            {
                hasbinormals = hasbinormals || !IsZero(r.binormal);
                hastangents = hastangents || !IsZero(r.tangent);
            }
            if (bones)
                for (int slot = 0; slot < 4; ++slot) hasbones = hasbones || r.boneweights[slot] > 0;
        }

        // Everything that is about to be replaced goes first; the index array
        // stays.
        IndiceArray* keptindices = indices;
        indices = nullptr;
        DeleteArrays();
        indices = keptindices;

        auto fill = [&records, n](VertexArray* array, size_t member, int size) {
            unsigned char* bytes = array->data->GetData();
            for (int v = 0; v < n; ++v)
                std::memcpy(bytes + v * size, reinterpret_cast<const unsigned char*>(&records[v]) + member,
                            static_cast<size_t>(size));
        };
        positions = MakeArray(VertexArray::Position, VertexArray::Float, 3, n);
        fill(positions, offsetof(VertexRecord, position), 12);
        if (hasnormals)
        {
            normals = MakeArray(VertexArray::Normal, VertexArray::Float, 3, n);
            fill(normals, offsetof(VertexRecord, normal), 12);
        }
        for (int set = 0; set < 2; ++set)
        {
            if (!hastexcoords[set]) continue;
            texcoords[set] = MakeArray(VertexArray::TexCoords0 + set, VertexArray::Float, 2, n);
            fill(texcoords[set], offsetof(VertexRecord, texcoords) + 8 * static_cast<size_t>(set), 8);
        }
        if (hascolors)
        {
            colors = MakeArray(VertexArray::Color, VertexArray::UnsignedByte, 4, n);
            fill(colors, offsetof(VertexRecord, color), 4);
        }
        if (hasbinormals)
        {
            binormals = MakeArray(VertexArray::Binormal, VertexArray::Float, 3, n);
            fill(binormals, offsetof(VertexRecord, binormal), 12);
        }
        if (hastangents)
        {
            tangents = MakeArray(VertexArray::Tangent, VertexArray::Float, 3, n);
            fill(tangents, offsetof(VertexRecord, tangent), 12);
        }
        if (hasbones)
        {
            // Only slots of a weight above 0 carry their bone number.
            boneweights = MakeArray(VertexArray::BoneWeights, VertexArray::UnsignedByte, 4, n);
            boneindices = MakeArray(VertexArray::BoneIndices, VertexArray::UnsignedByte, 4, n);
            unsigned char* weights = boneweights->data->GetData();
            unsigned char* bonenumbers = boneindices->data->GetData();
            for (int v = 0; v < n; ++v)
                for (int slot = 0; slot < 4; ++slot)
                {
                    const unsigned char w = records[v].boneweights[slot];
                    weights[4 * v + slot] = w;
                    bonenumbers[4 * v + slot] = w > 0 ? records[v].boneindices[slot] : 0;
                }
        }

        if (indices) indices->Modify();
        boundschanged = true;
        aabbstale = true;
        tangentsstale = true;
        DropShape();
    }

    // Triangle normals

    Vec3 Surface::GetTriangleNormal(int triangle)
    {
        return (GetVertexPosition(GetTriangleVertex(triangle, 1)) - GetVertexPosition(GetTriangleVertex(triangle, 0)))
            .Cross(GetVertexPosition(GetTriangleVertex(triangle, 2)) - GetVertexPosition(GetTriangleVertex(triangle, 0)))
            .Normalize();
    }

    void Surface::UpdateNormals(bool mode, float distance, float angle)
    {
        const int triangles = CountTriangles();
        // Without triangles there is nothing to derive normals from: the
        // surface keeps the normals (and vertices) it has.
        if (triangles == 0) return;
        ModifyArrays();
        const float threshold = Math::Cos(Math::Clamp(angle, 0.0f, 180.0f));

        if (mode && !(angle > 0.0f))
        {
            UpdateFlatNormals();
            UpdateTangentsAndBinormals();
            return;
        }

        if (mode && angle < 180.0f)
        {
            // Flat first, then each corner sums the normals at its position
            // that are turned from its own by less than the angle.
            UpdateFlatNormals();
            const ArrayView view(this);
            const int flat = view.count;
            LayeredGrouping groups(distance);
            // Members of each group, listed group after group.
            std::vector<int> groupof(static_cast<size_t>(flat));
            std::vector<int> sizes;
            for (int v = 0; v < flat; ++v)
            {
                const float* position = view.Position(v);
                const int g = groups.Assign(
                    position, PositionKey(position), v, [&view, position](int first) { return SamePosition(position, view.Position(first)); },
                    [&view, distance, position](int first) {
                        return NearPositions(position, view.Position(first), distance);
                    });
                if (g == static_cast<int>(sizes.size())) sizes.push_back(0);
                ++sizes[g];
                groupof[v] = g;
            }
            std::vector<int> begins(sizes.size() + 1, 0);
            for (size_t g = 0; g < sizes.size(); ++g) begins[g + 1] = begins[g] + sizes[g];
            std::vector<int> next(begins.begin(), begins.end() - 1);
            std::vector<int> members(static_cast<size_t>(flat));
            for (int v = 0; v < flat; ++v) members[next[groupof[v]]++] = v;

            std::vector<float> result(static_cast<size_t>(3) * flat);
            for (int v = 0; v < flat; ++v)
            {
                const Vec3 own = ToVec3(view.Normal(v));
                Vec3 sum(0.0f, 0.0f, 0.0f);
                for (int m = begins[groupof[v]]; m < begins[groupof[v] + 1]; ++m)
                {
                    const Vec3 other = ToVec3(view.Normal(members[m]));
                    if (own.Dot(other) > threshold) sum += other;
                }
                FromVec3(sum.Normalize(), &result[3 * static_cast<size_t>(v)]);
            }
            WriteNormals(result);
            // Corners that now agree in everything merge again (this also
            // recomputes the tangents).
            Weld(0.0f);
            return;
        }

        const std::vector<int> corners = ReadIndices();
        const ArrayView view(this);
        const int n = view.count;
        for (int c : corners)
            if (c < 0 || c >= n) Debug::Error("Invalid vertex indice.");
        std::vector<float> result(static_cast<size_t>(3) * n, 0.0f);
        if (!mode)
        {
            // Sums of the unweighted face normals by vertex number.
            std::vector<Vec3> sums(static_cast<size_t>(n), Vec3(0.0f, 0.0f, 0.0f));
            for (int t = 0; t < triangles; ++t)
            {
                const int a = corners[3 * t], b = corners[3 * t + 1], c = corners[3 * t + 2];
                const Vec3 face = FaceNormal(view.Position(a), view.Position(b), view.Position(c));
                sums[a] += face;
                sums[b] += face;
                sums[c] += face;
            }
            for (int v = 0; v < n; ++v) FromVec3(sums[v].Normalize(), &result[3 * static_cast<size_t>(v)]);
        }
        else
        {
            // Sums by position: vertices closer than the distance share one.
            // The items are the triangle corners in order.
            std::vector<const float*> cornerpositions(static_cast<size_t>(3) * triangles);
            for (size_t i = 0; i < cornerpositions.size(); ++i) cornerpositions[i] = view.Position(corners[i]);
            LayeredGrouping groups(distance);
            auto near = [&cornerpositions, distance](const float* position) {
                return [&cornerpositions, distance, position](int first) {
                    return NearPositions(position, cornerpositions[first], distance);
                };
            };
            auto same = [&cornerpositions](const float* position) {
                return [&cornerpositions, position](int first) {
                    return SamePosition(position, cornerpositions[first]);
                };
            };
            std::vector<Vec3> sums;
            std::vector<int> groupofvertex(static_cast<size_t>(n), -1);
            for (int t = 0; t < triangles; ++t)
            {
                const Vec3 face = FaceNormal(cornerpositions[3 * t], cornerpositions[3 * t + 1],
                                             cornerpositions[3 * t + 2]);
                for (int i = 3 * t; i < 3 * t + 3; ++i)
                {
                    const int g =
                        groups.Assign(cornerpositions[i], PositionKey(cornerpositions[i]), i, same(cornerpositions[i]),
                                      near(cornerpositions[i]));
                    if (g == static_cast<int>(sums.size())) sums.emplace_back(0.0f, 0.0f, 0.0f);
                    sums[g] += face;
                    groupofvertex[corners[i]] = g;
                }
            }
            for (Vec3& sum : sums) sum = sum.Normalize();
            for (int v = 0; v < n; ++v)
            {
                // A vertex no triangle uses takes the entry at its position.
                int g = groupofvertex[v];
                if (g < 0)
                {
                    const float* position = view.Position(v);
                    g = groups.Find(position, PositionKey(position), same(position), near(position));
                }
                if (g >= 0) FromVec3(sums[g], &result[3 * static_cast<size_t>(v)]);
            }
        }
        WriteNormals(result);
        UpdateTangentsAndBinormals();
    }

    void Surface::WriteNormals(const std::vector<float>& values)
    {
        const int n = CountVertices();
        if (static_cast<int>(values.size()) != 3 * n) Debug::Error("Illegal bank offset.");
        if (!normals)
        {
            bool neutral = true;
            for (float c : values) neutral = neutral && c == 0.0f;
            if (neutral) return;
            normals = MakeArray(VertexArray::Normal, VertexArray::Float, 3, n);
        }
        if (n > 0) std::memcpy(normals->data->GetData(), values.data(), static_cast<size_t>(12) * n);
        normals->Modify();
    }

    void Surface::UpdateFlatNormals()
    {
        const int triangles = CountTriangles();
        // A surface without triangles would lose every vertex.
        if (triangles == 0) return;
        ModifyArrays();
        const std::vector<VertexRecord> records = ReadVertexRecords();
        const std::vector<int> corners = ReadIndices();
        const int n = static_cast<int>(records.size());
        std::vector<VertexRecord> flat(static_cast<size_t>(3) * triangles);
        std::vector<int> order(flat.size());
        for (int t = 0; t < triangles; ++t)
        {
            const int a = corners[3 * t], b = corners[3 * t + 1], c = corners[3 * t + 2];
            for (int v : {a, b, c})
                if (v < 0 || v >= n) Debug::Error("Invalid vertex indice.");
            const Vec3 face = FaceNormal(records[a].position, records[b].position, records[c].position);
            const int cornervertex[3] = {a, b, c};
            for (int k = 0; k < 3; ++k)
            {
                VertexRecord& r = flat[3 * t + k];
                r = records[cornervertex[k]];
                FromVec3(face, r.normal);
                std::memset(r.binormal, 0, sizeof r.binormal);
                std::memset(r.tangent, 0, sizeof r.tangent);
                order[3 * t + k] = 3 * t + k;
            }
        }
        ReplaceVertices(flat, true, false);
        // Indices past the last whole triangle would name vertices that are
        // gone: they are dropped with them.
        ReplaceIndices(order);
    }

    // Welding

    void Surface::Weld(float tolerance)
    {
        if (!indices) return;
        std::vector<int> corners = ReadIndices();
        const ArrayView view(this);
        for (int c : corners)
            if (c < 0 || c >= view.count) Debug::Error("Invalid vertex indice.");

        struct Sum
        {
            double position[3] = {0.0, 0.0, 0.0};
            double normal[3] = {0.0, 0.0, 0.0};
            double texcoords[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
            double color[4] = {0.0, 0.0, 0.0, 0.0};
            int last = 0;
            int count = 0;
        };
        std::vector<Sum> sums;
        // The items are the index positions.
        const std::vector<int> used = corners;
        LayeredGrouping groups(tolerance);
        for (size_t i = 0; i < used.size(); ++i)
        {
            const int v = used[i];
            const int g = groups.Assign(
                view.Position(v), WeldKey(view, v), static_cast<int>(i),
                [&view, &used, v](int first) { return WeldTogether(view, v, used[first], 0.0f); },
                [&view, &used, v, tolerance](int first) { return WeldTogether(view, v, used[first], tolerance); });
            if (g == static_cast<int>(sums.size())) sums.emplace_back();
            Sum& s = sums[g];
            const float* position = view.Position(v);
            const float* normal = view.Normal(v);
            for (int c = 0; c < 3; ++c)
            {
                s.position[c] += position[c];
                s.normal[c] += normal[c];
            }
            for (int set = 0; set < 2; ++set)
            {
                const float* uv = view.TexCoords(v, set);
                s.texcoords[set][0] += uv[0];
                s.texcoords[set][1] += uv[1];
            }
            const unsigned char* color = view.Color(v);
            for (int c = 0; c < 3; ++c) s.color[c] += InvertedComponent(color[c]);
            s.color[3] += color[3] / 255.0f;
            s.last = v;
            ++s.count;
            corners[i] = g;
        }

        std::vector<VertexRecord> merged(sums.size());
        for (size_t g = 0; g < sums.size(); ++g)
        {
            const Sum& s = sums[g];
            VertexRecord& r = merged[g];
            const double count = s.count;
            for (int c = 0; c < 3; ++c)
            {
                r.position[c] = static_cast<float>(s.position[c] / count);
                r.normal[c] = static_cast<float>(s.normal[c] / count);
            }
            for (int set = 0; set < 2; ++set)
                for (int c = 0; c < 2; ++c) r.texcoords[set][c] = static_cast<float>(s.texcoords[set][c] / count);
            for (int c = 0; c < 3; ++c)
                r.color[c] = static_cast<unsigned char>(255 - ComponentByte(static_cast<float>(s.color[c] / count)));
            r.color[3] = ComponentByte(static_cast<float>(s.color[3] / count));
            std::memcpy(r.boneindices, view.BoneIndices(s.last), 4);
            std::memcpy(r.boneweights, view.BoneWeights(s.last), 4);
        }
        ReplaceVertices(merged, true, false);
        ReplaceIndices(corners);
        UpdateTangentsAndBinormals();
    }

    void Surface::Unweld()
    {
        if (!indices) return;
        const std::vector<VertexRecord> records = ReadVertexRecords();
        const std::vector<int> corners = ReadIndices();
        const int n = static_cast<int>(records.size());
        std::vector<VertexRecord> split(corners.size());
        std::vector<int> order(corners.size());
        for (size_t i = 0; i < corners.size(); ++i)
        {
            if (corners[i] < 0 || corners[i] >= n) Debug::Error("Invalid vertex indice.");
            split[i] = records[corners[i]];
            order[i] = static_cast<int>(i);
        }
        ReplaceVertices(split, false, true);
        ReplaceIndices(order);
    }

    // Tangents and binormals

    bool Surface::UpdateTangentsAndBinormals()
    {
        tangentsstale = false;
        const int triangles = CountTriangles();
        if (triangles == 0) return true;
        const std::vector<int> corners = ReadIndices();
        const ArrayView view(this);
        const int n = view.count;
        std::vector<unsigned char> given(static_cast<size_t>(n), 0);
        // Frames found, written once at the end: tangent then binormal.
        std::vector<std::pair<int, std::array<float, 6>>> frames;
        for (int t = 0; t < triangles; ++t)
        {
            const int a = corners[3 * t], b = corners[3 * t + 1], c = corners[3 * t + 2];
            if (a == b || b == c || a == c) continue;
            if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n) continue;
            if (given[a] && given[b] && given[c]) continue;
            const Vec3 p0 = ToVec3(view.Position(a));
            const Vec3 e1 = ToVec3(view.Position(b)) - p0;
            const Vec3 e2 = ToVec3(view.Position(c)) - p0;
            const float* uv0 = view.TexCoords(a, 0);
            const float* uv1 = view.TexCoords(b, 0);
            const float* uv2 = view.TexCoords(c, 0);
            const float s1 = uv1[0] - uv0[0], s2 = uv2[0] - uv0[0];
            const float t1 = uv1[1] - uv0[1], t2 = uv2[1] - uv0[1];
            const float r = 1.0f / (s1 * t2 - s2 * t1);
            if (r == 0.0f) continue;
            const float sign = Math::Sgn(r);
            Vec3 tangent = (e1 * t2 - e2 * t1) * sign;
            Vec3 binormal = (e2 * s1 - e1 * s2) * sign;
            if (tangent == Vec3(0.0f, 0.0f, 0.0f) || binormal == Vec3(0.0f, 0.0f, 0.0f)) continue;
            tangent = tangent.Normalize();
            binormal = binormal.Normalize();
            for (int v : {a, b, c})
            {
                if (given[v]) continue;
                given[v] = 1;
                frames.push_back({v, {tangent.x, tangent.y, tangent.z, binormal.x, binormal.y, binormal.z}});
            }
        }
        if (frames.empty()) return true;
        // The arrays exist as soon as one value is not zero; a vertex keeps
        // what it had until a triangle reaches it.
        bool anytangent = false, anybinormal = false;
        for (const auto& frame : frames)
        {
            const auto& f = frame.second;
            anytangent = anytangent || f[0] != 0.0f || f[1] != 0.0f || f[2] != 0.0f;
            anybinormal = anybinormal || f[3] != 0.0f || f[4] != 0.0f || f[5] != 0.0f;
        }
        if (anytangent && !tangents) tangents = MakeArray(VertexArray::Tangent, VertexArray::Float, 3, n);
        if (anybinormal && !binormals) binormals = MakeArray(VertexArray::Binormal, VertexArray::Float, 3, n);
        unsigned char* tangentbytes = tangents ? tangents->data->GetData() : nullptr;
        unsigned char* binormalbytes = binormals ? binormals->data->GetData() : nullptr;
        for (const auto& frame : frames)
        {
            if (tangentbytes) std::memcpy(tangentbytes + 12 * static_cast<size_t>(frame.first), &frame.second[0], 12);
            if (binormalbytes) std::memcpy(binormalbytes + 12 * static_cast<size_t>(frame.first), &frame.second[3], 12);
        }
        if (tangents) tangents->Modify();
        if (binormals) binormals->Modify();
        return true;
    }

    // Winding and appending

    void Surface::FlipNormals()
    {
        const int triangles = CountTriangles();
        if (triangles > 0)
        {
            for (int t = 0; t < triangles; ++t)
            {
                const int a = PeekIndice(indices->data, 3 * t, bytesperindice);
                const int c = PeekIndice(indices->data, 3 * t + 2, bytesperindice);
                PokeIndice(indices->data, 3 * t, bytesperindice, c);
                PokeIndice(indices->data, 3 * t + 2, bytesperindice, a);
            }
            indices->Modify();
        }
        if (normals)
        {
            const int n = CountVertices();
            for (int v = 0; v < n; ++v) SetVertexNormal(v, -GetVertexNormal(v));
        }
        UpdateArrays();
    }

    void Surface::Add(Surface* target, const Mat4& matrix)
    {
        if (!target) return;
        // Counted first: the target may be this surface.
        const int n = CountVertices();
        const int m = CountIndices();
        const int base = target->CountVertices();
        // From the matrix's space into world space; a zero vector stays zero.
        const Mat4 world;
        auto turn = [&matrix, &world](const Vec3& v) { return Quorvane::Transform::Normal(v, matrix, world); };
        for (int v = 0; v < n; ++v)
        {
            const Vec3 position = Quorvane::Transform::Point(GetVertexPosition(v), matrix, world);
            const Vec3 normal = turn(GetVertexNormal(v));
            const Vec3 binormal = turn(GetVertexBinormal(v));
            const Vec3 tangent = turn(GetVertexTangent(v));
            const int k = target->AddVertex(position, normal, GetVertexTexCoords(v, 0), GetVertexTexCoords(v, 1),
                                            GetVertexColor(v));
            target->SetVertexBinormal(k, binormal.x, binormal.y, binormal.z);
            target->SetVertexTangent(k, tangent.x, tangent.y, tangent.z);
        }
        for (int i = 0; i < m; ++i) target->AddIndice(GetIndice(i) + base);
    }
}

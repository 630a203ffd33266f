#include "geometry/Surface.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Math.h"
#include "geometry/IndiceArray.h"
#include "geometry/VertexArray.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>

// Normals, welding and unwelding, tangents and binormals, winding reversal and
// appending one surface to another.
//
// The whole-surface operations read the arrays once into plain records, work
// on those and write the arrays back in one go. Vertices that share a
// position (within a distance) or agree in every attribute are found through
// a hashed grid (Grouping below), so each operation runs in time linear in
// the vertices and indices for ordinary meshes.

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

        // The direction carried by the rotation and scale rows of a matrix.
        Vec3 TurnVector(const Mat4& m, const Vec3& v)
        {
            return Vec3(m.i.x * v.x + m.j.x * v.y + m.k.x * v.z, m.i.y * v.x + m.j.y * v.y + m.k.y * v.z,
                        m.i.z * v.x + m.j.z * v.y + m.k.z * v.z);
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

        // Puts items into groups by position: an item joins the earliest
        // group whose first item it matches (a caller's test that includes
        // the positions lying within the tolerance), or starts a new group.
        // Grouping by first members keeps the result well defined however
        // the tolerance chains nearby values, and numbers the groups in order
        // of first appearance.
        //
        // First members are kept in a hashed grid of cells twice the
        // tolerance wide, so a position looks at the 8 cells that can hold a
        // match. With no tolerance the cell is the exact position.
        class Grouping
        {
        public:
            explicit Grouping(float tolerance)
                : exact(!(tolerance > 0.0f)), cellsize(exact ? 0.0 : 2.0 * static_cast<double>(tolerance))
            {
            }

            // The earliest group whose first item matches; -1 when none.
            template <typename Match>
            int Find(const float position[3], Match matches) const
            {
                int best = -1;
                VisitCells(position, [&](const Cell& cell) {
                    auto found = cells.find(cell);
                    if (found == cells.end()) return;
                    // Each cell lists its groups in ascending order.
                    for (int group : found->second)
                    {
                        if (best >= 0 && group >= best) break;
                        if (matches(firsts[group]))
                        {
                            best = group;
                            break;
                        }
                    }
                });
                return best;
            }

            // The item's group, started by this item when none matches.
            template <typename Match>
            int Insert(const float position[3], int item, Match matches)
            {
                const int group = Find(position, matches);
                if (group >= 0) return group;
                const int created = static_cast<int>(firsts.size());
                firsts.push_back(item);
                cells[Home(position)].push_back(created);
                return created;
            }

        private:
            struct Cell
            {
                std::int64_t x, y, z;
                bool operator==(const Cell& c) const { return x == c.x && y == c.y && z == c.z; }
            };

            struct CellHash
            {
                size_t operator()(const Cell& c) const
                {
                    std::uint64_t h = static_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ULL;
                    h ^= static_cast<std::uint64_t>(c.y) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
                    h ^= static_cast<std::uint64_t>(c.z) + 0x85EBCA77C2B2AE63ULL + (h << 6) + (h >> 2);
                    return static_cast<size_t>(h ^ (h >> 29));
                }
            };

            // Cell coordinate of one component; values past the range of
            // the coordinates (and non-finite ones) share the outermost
            // cells, which costs time, never correctness.
            std::int64_t Coordinate(float value) const
            {
                if (exact)
                {
                    const float canonical = value == 0.0f ? 0.0f : value; // -0 and +0 are one position
                    std::uint32_t bits;
                    std::memcpy(&bits, &canonical, sizeof bits);
                    return bits;
                }
                const double scaled = std::floor(static_cast<double>(value) / cellsize);
                if (!(scaled > -4.0e18)) return INT64_MIN / 2;
                if (!(scaled < 4.0e18)) return INT64_MAX / 2;
                return static_cast<std::int64_t>(scaled);
            }

            Cell Home(const float p[3]) const { return Cell{Coordinate(p[0]), Coordinate(p[1]), Coordinate(p[2])}; }

            // The cells that may hold a first member within the tolerance:
            // the home cell and, per axis, the neighbour on the nearer side.
            template <typename Visit>
            void VisitCells(const float p[3], Visit visit) const
            {
                const Cell home = Home(p);
                if (exact)
                {
                    visit(home);
                    return;
                }
                std::int64_t side[3];
                const std::int64_t coordinate[3] = {home.x, home.y, home.z};
                for (int a = 0; a < 3; ++a)
                {
                    const double within = static_cast<double>(p[a]) / cellsize - static_cast<double>(coordinate[a]);
                    side[a] = within < 0.5 ? -1 : 1;
                }
                for (int mask = 0; mask < 8; ++mask)
                    visit(Cell{home.x + ((mask & 1) ? side[0] : 0), home.y + ((mask & 2) ? side[1] : 0),
                               home.z + ((mask & 4) ? side[2] : 0)});
            }

            bool exact;
            double cellsize;
            std::vector<int> firsts;
            std::unordered_map<Cell, std::vector<int>, CellHash> cells;
        };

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
        bool WeldTogether(const Surface::VertexRecord& a, const Surface::VertexRecord& b, float tolerance)
        {
            if (std::memcmp(a.boneindices, b.boneindices, 4) != 0) return false;
            if (!(tolerance > 0.0f))
            {
                return std::memcmp(a.boneweights, b.boneweights, 4) == 0 && std::memcmp(a.color, b.color, 4) == 0 &&
                       SamePosition(a.position, b.position) && SamePosition(a.normal, b.normal) &&
                       a.texcoords[0][0] == b.texcoords[0][0] && a.texcoords[0][1] == b.texcoords[0][1] &&
                       a.texcoords[1][0] == b.texcoords[1][0] && a.texcoords[1][1] == b.texcoords[1][1];
            }
            for (int slot = 0; slot < 4; ++slot)
                if (!(std::fabs(a.boneweights[slot] / 255.0f - b.boneweights[slot] / 255.0f) <= tolerance))
                    return false;
            float ca[4], cb[4];
            ColorFloats(a.color, ca);
            ColorFloats(b.color, cb);
            return Distance(a.position, b.position, 3) <= tolerance && Distance(a.normal, b.normal, 3) <= tolerance &&
                   Distance(a.texcoords[0], b.texcoords[0], 2) <= tolerance &&
                   Distance(a.texcoords[1], b.texcoords[1], 2) <= tolerance && Distance(ca, cb, 4) <= tolerance;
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
        for (int i = 0; i < m; ++i) values[i] = PeekIndice(indices->data, i, bytesperindice);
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
        for (int i = 0; i < m; ++i) PokeIndice(indices->data, i, bytesperindice, values[i]);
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

        std::vector<VertexRecord> records = ReadVertexRecords();
        const std::vector<int> corners = ReadIndices();
        const int n = static_cast<int>(records.size());
        for (int c : corners)
            if (c < 0 || c >= n) Debug::Error("Invalid vertex indice.");

        std::vector<Vec3> result(static_cast<size_t>(n), Vec3(0.0f, 0.0f, 0.0f));
        if (!mode)
        {
            // Sums of the unweighted face normals by vertex number.
            for (int t = 0; t < triangles; ++t)
            {
                const int a = corners[3 * t], b = corners[3 * t + 1], c = corners[3 * t + 2];
                const Vec3 face = FaceNormal(records[a].position, records[b].position, records[c].position);
                result[a] += face;
                result[b] += face;
                result[c] += face;
            }
            for (Vec3& normal : result) normal = normal.Normalize();
        }
        else if (angle >= 180.0f)
        {
            // Sums by position: vertices closer than the distance share one.
            Grouping groups(distance);
            auto near = [&records, distance](const float* position) {
                return [&records, distance, position](int first) {
                    return NearPositions(position, records[first].position, distance);
                };
            };
            std::vector<Vec3> sums;
            for (int t = 0; t < triangles; ++t)
            {
                const int corner[3] = {corners[3 * t], corners[3 * t + 1], corners[3 * t + 2]};
                const Vec3 face = FaceNormal(records[corner[0]].position, records[corner[1]].position,
                                             records[corner[2]].position);
                for (int v : corner)
                {
                    const int g = groups.Insert(records[v].position, v, near(records[v].position));
                    if (g == static_cast<int>(sums.size())) sums.emplace_back(0.0f, 0.0f, 0.0f);
                    sums[g] += face;
                }
            }
            for (Vec3& sum : sums) sum = sum.Normalize();
            for (int v = 0; v < n; ++v)
            {
                const int g = groups.Find(records[v].position, near(records[v].position));
                if (g >= 0) result[v] = sums[g];
            }
        }
        else
        {
            // Flat first, then each corner sums the normals at its position
            // that are turned from its own by less than the angle.
            UpdateFlatNormals();
            records = ReadVertexRecords();
            const int flat = static_cast<int>(records.size());
            result.assign(static_cast<size_t>(flat), Vec3(0.0f, 0.0f, 0.0f));
            Grouping groups(distance);
            std::vector<int> groupof(static_cast<size_t>(flat));
            std::vector<std::vector<int>> members;
            for (int v = 0; v < flat; ++v)
            {
                const float* position = records[v].position;
                const int g = groups.Insert(position, v, [&records, distance, position](int first) {
                    return NearPositions(position, records[first].position, distance);
                });
                if (g == static_cast<int>(members.size())) members.emplace_back();
                members[g].push_back(v);
                groupof[v] = g;
            }
            for (int v = 0; v < flat; ++v)
            {
                const Vec3 own = ToVec3(records[v].normal);
                Vec3 sum(0.0f, 0.0f, 0.0f);
                for (int w : members[groupof[v]])
                {
                    const Vec3 other = ToVec3(records[w].normal);
                    if (own.Dot(other) > threshold) sum += other;
                }
                result[v] = sum.Normalize();
            }
            for (int v = 0; v < flat; ++v) SetVertexNormal(v, result[v]);
            // Corners that now agree in everything merge again (this also
            // recomputes the tangents).
            Weld(0.0f);
            return;
        }

        for (int v = 0; v < n; ++v) SetVertexNormal(v, result[v]);
        UpdateTangentsAndBinormals();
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
        const std::vector<VertexRecord> records = ReadVertexRecords();
        std::vector<int> corners = ReadIndices();
        const int n = static_cast<int>(records.size());
        for (int c : corners)
            if (c < 0 || c >= n) Debug::Error("Invalid vertex indice.");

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
        Grouping groups(tolerance);
        for (int& corner : corners)
        {
            const VertexRecord& r = records[corner];
            const int g = groups.Insert(r.position, corner, [&records, &r, tolerance](int first) {
                return WeldTogether(r, records[first], tolerance);
            });
            if (g == static_cast<int>(sums.size())) sums.emplace_back();
            Sum& s = sums[g];
            for (int c = 0; c < 3; ++c)
            {
                s.position[c] += r.position[c];
                s.normal[c] += r.normal[c];
            }
            for (int set = 0; set < 2; ++set)
                for (int c = 0; c < 2; ++c) s.texcoords[set][c] += r.texcoords[set][c];
            for (int c = 0; c < 3; ++c) s.color[c] += InvertedComponent(r.color[c]);
            s.color[3] += r.color[3] / 255.0f;
            s.last = corner;
            ++s.count;
            corner = g;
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
            std::memcpy(r.boneindices, records[s.last].boneindices, 4);
            std::memcpy(r.boneweights, records[s.last].boneweights, 4);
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
        const int n = CountVertices();
        std::vector<bool> given(static_cast<size_t>(n), false);
        for (int t = 0; t < triangles; ++t)
        {
            const int a = GetTriangleVertex(t, 0), b = GetTriangleVertex(t, 1), c = GetTriangleVertex(t, 2);
            if (a == b || b == c || a == c) continue;
            if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n) continue;
            if (given[a] && given[b] && given[c]) continue;
            const Vec3 p0 = GetVertexPosition(a);
            const Vec3 e1 = GetVertexPosition(b) - p0;
            const Vec3 e2 = GetVertexPosition(c) - p0;
            const Vec2 uv0 = GetVertexTexCoords(a, 0);
            const Vec2 uv1 = GetVertexTexCoords(b, 0);
            const Vec2 uv2 = GetVertexTexCoords(c, 0);
            const float s1 = uv1.x - uv0.x, s2 = uv2.x - uv0.x;
            const float t1 = uv1.y - uv0.y, t2 = uv2.y - uv0.y;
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
                given[v] = true;
                SetVertexTangent(v, tangent.x, tangent.y, tangent.z);
                SetVertexBinormal(v, binormal.x, binormal.y, binormal.z);
            }
        }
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
        auto turn = [&matrix](const Vec3& v) { return TurnVector(matrix, v).Normalize(); };
        for (int v = 0; v < n; ++v)
        {
            const Vec3 position = matrix * GetVertexPosition(v);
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

/*
 * Turns a tree of records into the bytes of a scene file, in memory first and then, through Save,
 * on disk. A caller fills the records and Write walks them depth first, giving out ids and
 * appending the fields that the chosen version has. Texts met on the way are interned, and their
 * indices are written in their place. That is why the string table follows the records: it is
 * complete only once the last record is out. Counts and sizes can be overridden to yield damaged
 * files, while the data they describe is written in full.
 */
#include "maps/SceneWriter.h"

#include "foundation/FileSystem.h"

#include <climits>
#include <cstring>
#include <fstream>

namespace Quorvane
{
    namespace
    {
        // The same value that the force fields of the header start with. Zero and the other
        // negative numbers therefore remain usable as forced values.
        constexpr int NotForced = INT_MIN;

        // Lowest byte first whatever the byte order of the machine: 258 becomes 02 01 00 00. The
        // cast to unsigned keeps the shifts well defined for negative values.
        void PutInt(std::string& out, int value)
        {
            const uint32_t bits = static_cast<uint32_t>(value);
            for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xff));
        }

        // Copies the bit pattern instead of converting the number, so a float gets the byte order
        // of PutInt: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
        void PutFloat(std::string& out, float value)
        {
            int bits;
            std::memcpy(&bits, &value, sizeof(bits));
            PutInt(out, bits);
        }

        void PutVec3(std::string& out, const Vec3& v)
        {
            PutFloat(out, v.x);
            PutFloat(out, v.y);
            PutFloat(out, v.z);
        }

        void PutVec4(std::string& out, const Vec4& v)
        {
            PutFloat(out, v.x);
            PutFloat(out, v.y);
            PutFloat(out, v.z);
            PutFloat(out, v.w);
        }

        // Overwrites four bytes that an earlier PutInt reserved at this offset. The length of the
        // output does not change, so offsets taken before the call stay right. The four bytes must
        // exist already, since nothing here extends the string.
        void PatchInt(std::string& out, size_t at, int value)
        {
            const uint32_t bits = static_cast<uint32_t>(value);
            for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xff);
        }

        int Forced(int forced, int actual) { return forced == NotForced ? actual : forced; }
    }

    SceneWriter::SceneWriter(int fileversion) : version(fileversion) {}

    SceneWriter::Record& SceneWriter::Add(const Record& record)
    {
        records.push_back(record);
        return records.back();
    }

    // A text gets the next free index when first met and the same one afterwards: "door" gives 0,
    // "speed" gives 1, "door" again gives 0. The vector keeps the table order and the map finds
    // duplicates, so the two must grow together. Indices survive a Write, and a later Write reuses
    // them.
    int SceneWriter::Intern(const std::string& text)
    {
        if (text.empty()) return -1;
        auto found = index.find(text);
        if (found != index.end()) return found->second;
        const int position = static_cast<int>(strings.size());
        strings.push_back(text);
        index[text] = position;
        return position;
    }

    // The index returned is what a face stores as its lightmap. The side length is not kept here:
    // one size, read when writing, applies to the whole set.
    int SceneWriter::AddLightmap(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
    {
        lightmapcolors.push_back({r, g, b, a});
        return static_cast<int>(lightmapcolors.size()) - 1;
    }

    // Numbers a parent before its children and siblings in order. An id of 0 or more is kept, and
    // one at or above the counter pushes the counter past it. The ids are stored in the records,
    // so writing again gives the same numbers.
    void SceneWriter::AssignIds(Record& record)
    {
        if (record.id < 0) record.id = nextid++;
        else if (record.id >= nextid) nextid = record.id + 1;
        for (Record& child : record.children) AssignIds(child);
    }

    std::string SceneWriter::Write()
    {
        // Ids set by hand are kept; the others follow the highest so far.
        for (Record& record : records)
            if (record.id >= nextid) nextid = record.id + 1;
        // The highest top-level id must be known before this starts: with top-level ids unset, 5,
        // unset and a fresh counter, the loop above sets the counter to 6 and the records get 6, 5
        // and 7.
        for (Record& record : records) AssignIds(record);

        // The identifier takes exactly four bytes, cut or padded with zeros, so that a damaged one
        // cannot shift the fields behind it.
        std::string out = identifier.substr(0, 4);
        while (out.size() < 4) out.push_back('\0');
        PutInt(out, version);
        // Three placeholders for block positions that are not known yet. The header is 20 bytes
        // long: identifier, version and these three.
        const size_t positions = out.size();
        PutInt(out, 0);
        PutInt(out, 0);
        PutInt(out, 0);

        const int entityblock = static_cast<int>(out.size());
        PutInt(out, Forced(forcerecordcount, static_cast<int>(records.size())));
        for (const Record& record : records) WriteRecord(out, record);

        // Taken after the records are written, because WriteRecord still adds strings. Moving this
        // block ahead of them would leave indices pointing past the end of the table.
        const int stringtable = static_cast<int>(out.size());
        PutInt(out, Forced(forcestringcount, static_cast<int>(strings.size())));
        for (const std::string& text : strings)
        {
            // Strings carry no length; the zero byte ends them.
            out += text;
            out.push_back('\0');
        }

        const int lightmapblock = static_cast<int>(out.size());
        PutInt(out, lightmapsize);
        PutInt(out, Forced(forcelightmapcount, static_cast<int>(lightmapcolors.size())));
        // From version 13 on a lightmap is stored as two chains, one after the other.
        const int chains = version >= 13 ? 2 : 1;
        for (const auto& color : lightmapcolors)
            for (int chain = 0; chain < chains; ++chain)
            {
                int level = 0;
                // The side is halved down to 1: a size of 4 gives 16, 4 and 1 texels, 84 bytes per
                // chain. A size of 0 writes no texels, though the count still names the entries.
                for (int side = lightmapsize; side >= 1; side /= 2, ++level)
                {
                    for (int texel = 0; texel < side * side; ++texel)
                    {
                        // Red tells level and chain apart: a red of 10 becomes 28 at level 2 of
                        // the second chain. The cast keeps the low eight bits, so 250 in the
                        // second chain wraps to 10 at level 0.
                        out.push_back(static_cast<char>(color[0] + level + chain * 16));
                        out.push_back(static_cast<char>(color[1]));
                        out.push_back(static_cast<char>(color[2]));
                        out.push_back(static_cast<char>(color[3]));
                    }
                    if (side == 1) break;
                }
            }

        // The header lists the string table first, although the entity block comes first in the
        // file. Positions are byte offsets from the start of the output.
        PatchInt(out, positions, stringtable);
        PatchInt(out, positions + 4, entityblock);
        PatchInt(out, positions + 8, lightmapblock);
        return out;
    }

    // Writes one record and, by recursion, its subtree. The order of the calls is the file layout,
    // so a field belongs exactly where it stands, behind its version test.
    void SceneWriter::WriteRecord(std::string& out, const Record& record)
    {
        size_t sizeat = 0;
        if (version >= 10)
        {
            // The size is unknown until the children are out, so its place is kept and patched at
            // the end.
            sizeat = out.size();
            PutInt(out, 0);
        }
        PutInt(out, record.kind);
        PutInt(out, record.id);
        PutInt(out, 0);
        if (version >= 9) PutInt(out, record.shadowmode);
        PutVec3(out, record.position);
        PutVec3(out, record.rotation);
        PutVec3(out, record.scale);
        PutInt(out, record.prefab ? 1 : 0);
        // A reference stores just the path index in place of everything from the name to the kind
        // data. The transform before it and the children after it are written either way.
        if (record.prefab)
            PutInt(out, Intern(record.prefabpath));
        else
        {
            PutInt(out, Intern(record.name));
            PutVec4(out, record.color[0]);
            // From version 12 on an intensity follows each of the first two colours; the third has
            // none.
            if (version >= 12) PutFloat(out, record.intensity[0]);
            PutVec4(out, record.color[1]);
            if (version >= 12) PutFloat(out, record.intensity[1]);
            PutVec4(out, record.color[2]);
            PutInt(out, Intern(record.material));
            PutInt(out, record.hidden ? 1 : 0);
            PutInt(out, record.navigation ? 1 : 0);
            if (version >= 5) PutInt(out, record.physicsmode);
            PutFloat(out, record.mass);
            PutInt(out, record.shapetype);
            for (float value : record.shape) PutFloat(out, value);
            PutInt(out, Intern(record.shapefile));
            PutInt(out, record.swept ? 1 : 0);
            PutInt(out, record.collisiontype);
            if (version >= 8) PutFloat(out, record.ccangle);
            if (version >= 15) PutInt(out, 0);
            // The section size exists from version 10 on, but the section itself is written in
            // older versions too.
            size_t sectionat = 0;
            if (version >= 10)
            {
                sectionat = out.size();
                PutInt(out, 0);
            }
            // Measured behind the size field, so the size leaves out its own four bytes. A section
            // without scripts and connections counts 20.
            const size_t sectionstart = out.size();
            WriteSection(out, record);
            if (version >= 10)
                PatchInt(out, sectionat,
                         Forced(record.forcesectionsize, static_cast<int>(out.size() - sectionstart)));
            // Raw bytes follow the regular kind data, or stand alone when that is replaced. They
            // count towards the record size but not the section size.
            if (!record.replacekinddata) WriteKind(out, record);
            out += record.rawkinddata;
        }
        // Forcing the count changes this number alone; the real children still follow.
        PutInt(out, Forced(record.forcechildcount, static_cast<int>(record.children.size())));
        for (const Record& child : record.children) WriteRecord(out, child);
        // Covers the nested records but not the size field itself. A childless prefab reference in
        // version 15 stores 64 and takes up 68 bytes.
        if (version >= 10)
            PatchInt(out, sizeat, Forced(record.forcesize, static_cast<int>(out.size() - sizeat - 4)));
    }

    // Writes the scripts with their properties, then the connections. WriteRecord measures the
    // result, so whatever is appended here is counted in the section size.
    void SceneWriter::WriteSection(std::string& out, const Record& record)
    {
        PutInt(out, Forced(record.forcescriptcount, static_cast<int>(record.scripts.size())));
        for (const Script& script : record.scripts)
        {
            PutInt(out, Intern(script.path));
            PutInt(out, static_cast<int>(script.properties.size()));
            for (const Property& property : script.properties)
            {
                PutInt(out, Intern(property.name));
                PutInt(out, property.integer ? 1 : 0);
                // One word either way, with the flag before it telling a number from a string
                // index. A number is written as given and does not follow AssignIds, so a record
                // it names needs an id known beforehand. An empty text becomes -1.
                PutInt(out, property.integer ? property.number : Intern(property.text));
            }
        }
        // Before version 4 the section ends with the scripts.
        if (version < 4) return;
        PutInt(out, 0);
        PutInt(out, 0);
        PutInt(out, 0);
        PutInt(out, static_cast<int>(record.connections.size()));
        for (const Connection& connection : record.connections)
        {
            PutInt(out, Intern(connection.source));
            PutInt(out, Intern(connection.output));
            PutInt(out, connection.target);
            PutInt(out, Intern(connection.targetcomponent));
            PutInt(out, Intern(connection.input));
            PutInt(out, static_cast<int>(connection.arguments.size()));
            for (const Argument& argument : connection.arguments)
            {
                PutInt(out, argument.entity);
                PutInt(out, Intern(argument.component));
                PutInt(out, Intern(argument.function));
            }
        }
    }

    // Appends the fields particular to a kind. They have no size of their own, so their number and
    // order must match the kind and version.
    void SceneWriter::WriteKind(std::string& out, const Record& record)
    {
        switch (record.kind)
        {
        case ModelKind:
            PutInt(out, Intern(record.modelpath));
            PutInt(out, record.limb ? 1 : 0);
            break;
        case CameraKind:
            PutFloat(out, record.fov);
            PutFloat(out, 0.0f);
            PutFloat(out, 0.0f);
            break;
        case DirectionalLightKind:
        case PointLightKind:
            // Older versions get no light data at all, and the record's range is dropped.
            if (version >= 11) PutFloat(out, record.range);
            break;
        case SpotLightKind:
            if (version >= 11)
            {
                PutFloat(out, record.range);
                PutFloat(out, record.outerangle);
                PutFloat(out, record.innerangle);
            }
            break;
        case BrushKind:
            PutInt(out, static_cast<int>(record.brush.vertices.size()));
            for (const Vec3& v : record.brush.vertices) PutVec3(out, v);
            PutInt(out, static_cast<int>(record.brush.faces.size()));
            for (const Face& face : record.brush.faces)
            {
                PutInt(out, static_cast<int>(face.corners.size()));
                for (const Corner& corner : face.corners)
                {
                    // An index into the vertices above, written unchecked.
                    PutInt(out, corner.vertex);
                    PutFloat(out, corner.u);
                    PutFloat(out, corner.v);
                }
                PutInt(out, face.hidden ? 1 : 0);
                for (int i = 0; i < 2; ++i) PutFloat(out, face.offset[i]);
                for (int i = 0; i < 2; ++i) PutFloat(out, face.rotation[i]);
                for (int i = 0; i < 2; ++i) PutFloat(out, face.scale[i]);
                PutInt(out, face.smoothinggroups);
                PutInt(out, face.lightmap);
                PutInt(out, Intern(face.material));
            }
            break;
        case EmitterKind:
        {
            const Emitter& e = record.emitter;
            // Emitter vectors are stored last component first: (1, 2, 3) is written as 3, 2, 1.
            // The particle colours below are turned round likewise, w before x, while the
            // transform and colours in WriteRecord keep their natural order.
            auto reversed = [&](const Vec3& v) {
                PutFloat(out, v.z);
                PutFloat(out, v.y);
                PutFloat(out, v.x);
            };
            PutInt(out, e.particles);
            PutInt(out, e.paused ? 1 : 0);
            PutInt(out, e.loop ? 1 : 0);
            PutInt(out, e.duration);
            PutFloat(out, e.rotationspeed);
            reversed(e.velocity[0]);
            reversed(e.velocity[1]);
            reversed(e.acceleration);
            PutInt(out, e.emissionshape);
            reversed(e.emissionvolume);
            PutInt(out, e.rotationbyvelocity ? 1 : 0);
            PutInt(out, e.viewmode);
            for (const Vec4& c : e.particlecolor)
            {
                PutFloat(out, c.w);
                PutFloat(out, c.z);
                PutFloat(out, c.y);
                PutFloat(out, c.x);
            }
            PutInt(out, static_cast<int>(e.alphapoints.size()));
            // Points go out in the order given, without sorting; the count before them may be 0.
            for (const auto& point : e.alphapoints)
            {
                PutFloat(out, point.first);
                PutFloat(out, point.second);
            }
            PutFloat(out, e.maxscale);
            PutInt(out, static_cast<int>(e.scalepoints.size()));
            for (const auto& point : e.scalepoints)
            {
                PutFloat(out, point.first);
                PutFloat(out, point.second);
            }
            PutInt(out, e.releasequantity);
            PutFloat(out, e.animationcolumns);
            PutFloat(out, e.animationrows);
            PutInt(out, e.animationcycles);
            break;
        }
        case AttractorKind:
            PutFloat(out, record.force);
            PutFloat(out, record.attractorrange);
            PutInt(out, record.alphamode ? 1 : 0);
            break;
        case JointKind:
            // A joint is 24 zero bytes whatever the record holds.
            for (int i = 0; i < 4; ++i) PutInt(out, 0);
            PutFloat(out, 0.0f);
            PutFloat(out, 0.0f);
            break;
        case BoneKind:
            // Shares its field with the model kind, where it comes after the path.
            PutInt(out, record.limb ? 1 : 0);
            break;
        // Pivots, listeners and unlisted kinds have no data of their own.
        default:
            break;
        }
    }

    // The bytes are complete before the file is opened, so an existing file is not truncated until
    // there is something to put in it.
    bool SceneWriter::Save(const std::string& path)
    {
        const std::string bytes = Write();
        const std::string folder = FileSystem::ExtractDir(path);
        // A bare file name has no folder to make. The result of making one is not looked at here:
        // if the folder is still missing, opening the file fails and gives false.
        if (!folder.empty() && FileSystem::GetFileType(folder) != FileSystem::Dir)
            FileSystem::CreateDir(folder, true);
        // Binary mode matters: translating line ends would insert bytes and make the stored
        // positions and sizes wrong.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file) return false;
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(file);
    }

    SceneWriter::Brush SceneWriter::BoxBrush(const Vec3& size, const std::string& material, int lightmap)
    {
        Brush brush;
        const float x = size.x / 2, y = size.y / 2, z = size.z / 2;
        // Corners 0 to 3 form the bottom ring and 4 to 7 the top one, with corner i + 4 straight
        // above corner i. A size of (10, 1, 10) gives coordinates of 5, 0.5 and 5 either side of
        // the origin.
        brush.vertices = {Vec3(-x, -y, -z), Vec3(x, -y, -z), Vec3(x, -y, z), Vec3(-x, -y, z),
                          Vec3(-x, y, -z),  Vec3(x, y, -z),  Vec3(x, y, z),  Vec3(-x, y, z)};
        // Counter-clockwise seen from outside.
        const int rings[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
        for (const auto& ring : rings)
        {
            Face face;
            for (int i = 0; i < 4; ++i)
            {
                Corner corner;
                corner.vertex = ring[i];
                // The ring runs through (0, 0), (1, 0), (1, 1) and (0, 1), so a face spans the
                // whole texture once, however large the box is.
                corner.u = (i == 1 || i == 2) ? 1.0f : 0.0f;
                corner.v = (i >= 2) ? 1.0f : 0.0f;
                face.corners.push_back(corner);
            }
            face.material = material;
            face.lightmap = lightmap;
            brush.faces.push_back(face);
        }
        return brush;
    }
}

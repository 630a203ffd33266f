/*
 * Turns a scene file into live entities and keeps the load consistent while scripts delete what it
 * made. The path and Lua forms of Load end in the stream form, which gives each load a Map of its
 * own and runs Read, then Finish. Read copies the stream into memory, and from there the reading
 * functions share one position and one limit, so their order matters. Damage found below the
 * header is thrown by Fail and caught in Read, which still runs the later passes. Died clears
 * deleted objects from the lists those passes walk.
 */
#include "maps/Map.h"

#include "foundation/Asset.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "geometry/ConvexHull.h"
#include "geometry/Model.h"
#include "graphics/Texture.h"
#include "maps/LuaHookContainer.h"
#include "scene/Entity.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

#include <cstring>
#include <limits>

namespace Quorvane
{
    namespace
    {
        // Versions 6 and 13 are refused although their neighbours are accepted, so a plain range
        // test would not do here.
        bool AcceptedVersion(int version)
        {
            switch (version)
            {
            case 3: case 4: case 5: case 7: case 8: case 9: case 10: case 11: case 12: case 14: case 15:
                return true;
            default:
                return false;
            }
        }

        // Bytes of one RGBA chain from side down to 1.
        int64_t ChainSize(int side)
        {
            // Odd sides are halved rounding down: side 4 gives 64 + 16 + 4 = 84 bytes, side 5
            // gives 100 + 16 + 4 = 120. The sum is 64 bits wide so that the caller can multiply it
            // by a count from the file without overflow.
            int64_t total = 0;
            for (;;)
            {
                total += static_cast<int64_t>(side) * side * 4;
                if (side <= 1) break;
                side /= 2;
            }
            return total;
        }
    }

    // Covers a load that an exception ends before Read reaches its own release. After a normal
    // read the entries are already null and nothing is released twice.
    Map::~Map()
    {
        ReleaseLightmaps();
    }

    void Map::Watch(Object* object)
    {
        Mark(object);
        watched.insert(object);
    }

    // Both lists grow together, so one index names an entity and its component section. Adding to
    // only one of them would pair later entities with the wrong script data.
    void Map::AddLoaded(Entity* entity, int sectionstart, int sectionend)
    {
        Watch(entity);
        loadedentities.push_back(entity);
        scriptoffsets.emplace_back(sectionstart, sectionend);
    }

    // Vector entries are set to null rather than erased: loops over them may be running while a
    // script deletes, and the positions must keep matching scriptoffsets. The map and the set can
    // drop their entries outright.
    void Map::Died(Object* object)
    {
        // Objects no longer watched are ignored. Finish relies on this when it takes a merged
        // brush out of watched before releasing it.
        if (!watched.erase(object)) return;
        for (Entity*& entity : loadedentities)
            if (entity == object) entity = nullptr;
        for (Model*& model : mergedmodels)
            if (model == object) model = nullptr;
        // The table is keyed by id, so the object has to be searched for by value. Later
        // references to that id then resolve to null.
        for (auto it = entityids.begin(); it != entityids.end();)
            it = it->second == object ? entityids.erase(it) : std::next(it);
        for (auto it = referencedentities.begin(); it != referencedentities.end();)
            it = *it == object ? referencedentities.erase(it) : std::next(it);
        if (root == object) root = nullptr;
        if (world == object) world = nullptr;
    }

    // ---- Load forms ----------------------------------------------------

    bool Map::Load(const std::string& path, LoadHook hook, Object* userdata, int flags)
    {
        const std::string real = FileSystem::RealPath(path);
        if (!(flags & Asset::LoadQuiet)) Print("Loading map \"" + real + "\"...");
        Stream* file = FileSystem::ReadFile(real);
        if (!file)
        {
            Print("Error: Failed to read file \"" + real + "\".");
            return false;
        }
        bool result = false;
        try
        {
            // The path is passed on as the caller gave it, not the real one; it becomes the path
            // of the lightmap textures.
            result = Load(file, hook, userdata, flags, path);
        }
        catch (...)
        {
            file->Release();
            throw;
        }
        file->Release();
        return result;
    }

    bool Map::Load(const std::string& path, int flags) { return Load(path, nullptr, nullptr, flags); }

    bool Map::Load(const std::string& path, const std::string& functionname, Object* userdata, int flags)
    {
        if (functionname.empty()) return Load(path, flags);
        // The container travels through the native form as the hook's userdata. It must outlive
        // the whole load, since Finish hands it to the hook for each surviving entity, so it is
        // released only after Load returns or throws.
        LuaHookContainer* container = new LuaHookContainer(functionname, userdata);
        bool result = false;
        try
        {
            result = Load(path, &Map::CallLuaHook, container, flags);
        }
        catch (...)
        {
            container->Release();
            throw;
        }
        container->Release();
        return result;
    }

    bool Map::Load(Stream* stream, LoadHook hook, Object* userdata, int flags, const std::string& path)
    {
        // The entities of a map belong to the current world: without one
        // they would belong to nothing and nothing would ever free them.
        if (!World::GetCurrent())
        {
            Print("Error: No current world to load the map into.");
            return false;
        }
        std::unique_ptr<Map> map(new Map());
        map->world = World::GetCurrent();
        // The world is watched before anything is read, because a script run by the load may
        // delete it; Died then clears the pointer.
        map->Watch(map->world);
        map->path = path;
        map->stream = stream;
        const bool result = map->Read(flags);
        // Finish runs whatever Read answered. If the fifth record is damaged, the first four can
        // still be merged or given to the hook, and the caller gets false.
        map->Finish(hook, userdata);
        return result;
    }

    void Map::CallLuaHook(Entity* entity, Object* object)
    {
        LuaHookContainer* container = dynamic_cast<LuaHookContainer*>(object);
        if (!container) return;
        // With n values on the stack, the error handler lands at n + 1, the function at n + 2 and
        // the two arguments above it. Going back to n at the end clears whatever is left, also
        // when the global is not a function.
        const int size = Interpreter::GetStackSize();
        Interpreter::GetGlobal("LuaErrorHandler");
        const int handler = Interpreter::GetStackSize();
        Interpreter::GetGlobal(container->functionname);
        if (Interpreter::IsFunction(-1))
        {
            Interpreter::PushObject(entity);
            Interpreter::PushObject(static_cast<Object*>(container->GetUserData()));
            CallGuard guard(entity);
            // Nothing of the entity is read after the hook: the map's list
            // passes over entities that died (Map::Died).
            (void)Interpreter::Call(guard, 2, 0, handler);
        }
        Interpreter::SetStackSize(size);
    }

    // ---- Bounded reading -----------------------------------------------

    void Map::Fail(const std::string& message) { throw FormatError{message}; }

    void Map::Truncated() { Fail("Map file is truncated or damaged."); }

    float Map::ReadFloat()
    {
        const int bits = ReadInt();
        float value;
        // The bits are copied, not converted: 0x3F800000 becomes 1.0. Going through ReadInt keeps
        // the bounds check and the byte order.
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    Vec3 Map::ReadVec3()
    {
        Vec3 v;
        // Separate statements fix the reading order; as arguments of one call, the reads could
        // happen in any order.
        v.x = ReadFloat();
        v.y = ReadFloat();
        v.z = ReadFloat();
        return v;
    }

    Vec4 Map::ReadVec4()
    {
        Vec4 v;
        v.x = ReadFloat();
        v.y = ReadFloat();
        v.z = ReadFloat();
        v.w = ReadFloat();
        return v;
    }

    std::string Map::ReadString()
    {
        // Needs the string table to be loaded. With three strings, 0 to 2 are valid, -1 is the
        // empty string, and 3 or -2 ends the read.
        const int index = ReadInt();
        if (index == -1) return std::string();
        if (index < -1 || index >= static_cast<int>(strings.size())) Fail("String index out of range.");
        return strings[static_cast<size_t>(index)];
    }

    // An id that is not in the table, or whose entity has died, is not a fault of the file: the
    // answer is null and callers must expect it.
    Entity* Map::ReadEntityReference()
    {
        const int id = ReadInt();
        auto found = entityids.find(id);
        return found == entityids.end() ? nullptr : found->second;
    }

    int Map::ReadCount(int itemsize, const char* what)
    {
        const int count = ReadInt();
        // Dividing what is left avoids the overflow that count * itemsize could have. With 100
        // bytes left and items of 48, 2 passes and 3 fails. An itemsize of 0 leaves only the
        // negative check.
        if (count < 0 || (itemsize > 0 && count > Left() / itemsize))
            Fail(std::string("Map file has an impossible ") + what + " count.");
        return count;
    }

    void Map::Seek(int to)
    {
        // The end of the data is a valid position; the next read there fails in Need. The limit is
        // not touched, so a caller leaving a record must set it too.
        if (to < 0 || to > static_cast<int>(data.size())) Fail("Map file position out of range.");
        position = to;
    }

    // ---- Reading -------------------------------------------------------

    bool Map::Read(int readflags)
    {
        flags = readflags;
        if (!stream) return false;
        // The whole file is read into memory once: every check below is then
        // a comparison of positions, and the stream is not asked about sizes
        // it may report wrongly.
        const int size = stream->GetSize();
        if (size < 0)
        {
            Print("Error: Map file identifier not found.");
            return false;
        }
        data.resize(static_cast<size_t>(size));
        // The stream may have been read before it was handed in. Starting at 0 also makes
        // positions in data equal to positions in the file.
        stream->Seek(0);
        if (size > 0) stream->Read(data.data(), size);
        position = 0;
        limit = size;

        if (size < 4 || std::memcmp(data.data(), "SCEN", 4) != 0)
        {
            Print("Error: Map file identifier not found.");
            return false;
        }
        position = 4;
        // Checked by hand because ReadInt would throw FormatError here, outside the try block that
        // catches it.
        if (Left() < 4)
        {
            Print("Error: Map file is truncated or damaged.");
            return false;
        }
        version = ReadInt();
        if (!AcceptedVersion(version))
        {
            Print("Error: Map file version " + String::FormatNumber(version) + " not supported.");
            return false;
        }

        bool result = true;
        try
        {
            // Only FormatError is turned into a message and a false result; other exceptions leave
            // the load.
            ReadHeaderBlocks(flags);
        }
        catch (const FormatError& error)
        {
            Print("Error: " + error.message);
            result = false;
        }

        // The passes run on whatever was read, also after a fault.
        if (flags & LoadScripts)
        {
            // The script pass waits until the records are read, so a property can refer to an
            // entity that stands later in the file.
            RunScriptPass();
            if (version >= 4) RunConnectionPass();
        }
        if (!(flags & NoStart)) StartScripts();
        ReleaseLightmaps();
        return result && !damaged;
    }

    void Map::ReadHeaderBlocks(int)
    {
        // All three positions are taken before the first block is read, because reading a block
        // moves the position away from the header.
        const int stringtable = ReadInt();
        const int entityblock = ReadInt();
        const int lightmapblock = ReadInt();
        ReadStrings(stringtable);
        // Brush faces name lightmaps by index: the lightmaps come first.
        ReadLightmaps(lightmapblock);
        ReadEntityBlock(entityblock);
    }

    void Map::ReadStrings(int offset)
    {
        Seek(offset);
        limit = static_cast<int>(data.size());
        // Every string takes at least its terminating zero.
        const int count = ReadCount(1, "string");
        strings.clear();
        strings.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            const void* start = data.data() + position;
            // The search stops at the limit, so a last string without its zero is reported instead
            // of being read past the data.
            const void* end = std::memchr(start, 0, static_cast<size_t>(Left()));
            if (!end) Fail("Map file string table is truncated.");
            const int length = static_cast<int>(static_cast<const unsigned char*>(end) - data.data()) - position;
            strings.emplace_back(reinterpret_cast<const char*>(data.data() + position), static_cast<size_t>(length));
            // For "ab" at position 20 the zero is at 22: the length is 2 and the next string
            // starts at 23. An empty string moves on by 1.
            position += length + 1;
        }
    }

    void Map::ReadLightmaps(int offset)
    {
        Seek(offset);
        limit = static_cast<int>(data.size());
        const int side = ReadInt();
        const int count = ReadInt();
        if (count < 0) Fail("Map file has an impossible lightmap count.");
        // Returns before the side is checked, so a map without lightmaps may carry any side value.
        if (count == 0) return;
        if (side < 1 || side > MaxLightmapSize) Fail("Map file has an impossible lightmap size.");
        // As version 13 is refused, two chains in effect means 14 and 15.
        const int chains = version >= 13 ? 2 : 1;
        const int64_t entrysize = ChainSize(side) * chains;
        if (entrysize * count > Left()) Fail("Map file lightmaps run past the end of the file.");

        // Both lists get the full length, filled with null, so one index fits both even when the
        // file has a single chain.
        lightmaps.assign(static_cast<size_t>(count), nullptr);
        secondlightmaps.assign(static_cast<size_t>(count), nullptr);
        const bool power = Texture::IsPowerOfTwo(side);
        for (int i = 0; i < count; ++i)
        {
            for (int chain = 0; chain < chains; ++chain)
            {
                const int start = position;
                // A texture that cannot be made (no graphics driver) leaves
                // the entry empty; its faces then have no lightmap.
                Texture* texture =
                    Texture::Create(side, side, Texture::RGBA, power ? Texture::MipmapsFlag : 0, 1, 0);
                int level = 0;
                for (int s = side;; s /= 2, ++level)
                {
                    const int bytes = s * s * 4;
                    // A side that is no power of two uploads level 0 only. The smaller levels are
                    // still in the file and are stepped over.
                    if (texture && (level == 0 || power)) texture->SetPixels(data.data() + position, level);
                    // Moves on even without a texture, so the next chain starts in the right
                    // place: side 4 from 1000 leads to 1084.
                    position += bytes;
                    if (s <= 1) break;
                }
                if (!texture) continue;
                texture->SetFilter(Texture::Smooth);
                texture->path = path;
                // The texture can read its pixels from the file again.
                if (power) texture->SetEmbeddedChain(start, side, side);
                (chain == 0 ? lightmaps : secondlightmaps)[static_cast<size_t>(i)] = texture;
            }
        }
    }

    void Map::ReadEntityBlock(int offset)
    {
        Seek(offset);
        limit = static_cast<int>(data.size());
        // A record takes at least its kind, id, the ignored word, transform
        // and prefab flag.
        const int count = ReadCount(48, "record");
        // Nested records count too: the file's size bounds them all.
        entityids.reserve(data.size() / 48);
        for (int i = 0; i < count; ++i)
        {
            // Reading a record may leave the limit at that record's end, so it is widened to the
            // file again before the next one. The position is kept, as records follow one another.
            limit = static_cast<int>(data.size());
            ReadEntity(nullptr, i, 0, 1);
        }
    }

    void Map::StartScripts()
    {
        // A script may delete entities of the list (they leave it as they
        // die, Map::Died): nothing of an entity is read after its "Start".
        static const std::string start = "Start";
        for (size_t i = 0; i < loadedentities.size(); ++i)
        {
            Entity* entity = loadedentities[i];
            // Entries of entities that died are null, and those without components have no "Start"
            // to run.
            if (!entity || entity->components.empty()) continue;
            CallGuard guard(entity);
            (void)entity->CallComponents(guard, start, nullptr);
        }
    }

    void Map::ReleaseLightmaps()
    {
        for (Texture*& texture : lightmaps)
            if (texture)
            {
                texture->Release();
                // Clearing the entry lets this run again from the destructor without a second
                // release.
                texture = nullptr;
            }
        for (Texture*& texture : secondlightmaps)
            if (texture)
            {
                texture->Release();
                texture = nullptr;
            }
    }

    bool Map::IsSafePath(const std::string& path)
    {
        if (path.empty()) return true;
        const std::string fixed = FileSystem::FixPath(path);
        // Refuses absolute paths and, by the colon, drive letters and schemes such as "http:".
        bool safe = !fixed.empty() && fixed[0] != '/' && fixed.find(':') == std::string::npos;
        if (safe)
        {
            // ".." may climb only as far as it descended.
            int depth = 0;
            for (const std::string& part : String::Split(fixed, "/"))
            {
                // Empty parts must not count as a descent: in "a//../../b" the depth goes 1, 0, -1
                // and the path is refused, while counting the gap would let it pass.
                if (part.empty() || part == ".") continue;
                if (part == "..")
                {
                    // Tested at each step, not at the end: "../a" finishes at depth 0 but has
                    // already left the folder.
                    if (--depth < 0)
                    {
                        safe = false;
                        break;
                    }
                }
                else
                    ++depth;
            }
        }
        if (!safe) Print("Warning: Refused path \"" + path + "\" outside the game folder.");
        return safe;
    }
}

#pragma once

#include "foundation/ObjectWatch.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quorvane
{
    class Brush;
    class ConvexHull;
    class Entity;
    class Model;
    class Object;
    class Stream;
    class Texture;
    class World;

    // Reads a scene file ("SCEN", the layout the editor writes for maps and
    // prefabs) into the current world: one entity per record, their script
    // components, properties and flowgraph connections, static brushes merged
    // into shared geometry, and every surviving entity handed to a hook.
    //
    // File layout (little-endian; "string" is an int32 index into the string
    // table, -1 for ""):
    //   "SCEN", int32 version, int32 positions of the string table, the
    //   entity block and the lightmap block.
    //   String table: int32 count, then count zero-terminated strings.
    //   Lightmap block: int32 side S, int32 entry count, then per entry one
    //   RGBA mipmap chain (S x S x 4 bytes, then each half side down to 1),
    //   and from version 14 on a second chain of the same form.
    //   Entity block: int32 count, then the records; each record carries its
    //   children inside it (see ReadEntity in MapRecords.cpp).
    //
    // The file is outside data: every position, size and count is checked
    // against the bytes that could hold it before anything is allocated,
    // records nest at most MaxDepth levels, and a damaged file prints one
    // "Error: " line and makes the load answer false. What was read before
    // the fault stays in the world and the finishing steps run on it.
    //
    // One Map reads one file; it owns none of the entities it makes. Scripts
    // run during a load (component files, "Start", the hook) may delete any
    // of them, even by force: the map watches what it made and drops a dead
    // entity from its lists.
    class Map : private ObjectWatch
    {
    public:
        // Load flags (shared with the asset flags: Asset::LoadQuiet is 4).
        static constexpr int LoadScripts = 16;
        static constexpr int NoStart = 32;
        // Flags of prefab references inside a scene file.
        static constexpr int PrefabReferenceFlags = 48;
        // Deepest nesting of records accepted.
        static constexpr int MaxDepth = 64;
        // Largest lightmap side accepted, in texels.
        static constexpr int MaxLightmapSize = 4096;

        // Record kinds (the engine's class ids).
        static constexpr int PivotKind = 1;
        static constexpr int ModelKind = 2;
        static constexpr int CameraKind = 3;
        static constexpr int DirectionalLightKind = 4;
        static constexpr int SpotLightKind = 5;
        static constexpr int PointLightKind = 6;
        static constexpr int ListenerKind = 7;
        static constexpr int BrushKind = 13;
        static constexpr int EmitterKind = 14;
        static constexpr int AttractorKind = 15;
        static constexpr int JointKind = 17;
        static constexpr int BoneKind = 19;

        // Called once for every entity that survives a load.
        using LoadHook = void (*)(Entity* entity, Object* userdata);

        // Emitter settings of a kind-14 record, in natural order (the file
        // stores vectors and colours reversed and control points value
        // first; the reader turns them round).
        struct EmitterSettings
        {
            int particles = 0;
            bool paused = false;
            bool loop = false;
            int duration = 0;
            float rotationspeed = 0.0f;
            Vec3 velocity[2];
            Vec3 acceleration;
            int emissionshape = 0;
            Vec3 emissionvolume;
            bool rotationbyvelocity = false;
            int viewmode = 0;
            Vec4 particlecolor[2];
            // (time, value) pairs.
            std::vector<std::pair<float, float>> alphapoints;
            float maxscale = 1.0f;
            std::vector<std::pair<float, float>> scalepoints;
            int releasequantity = 0;
            int animationcolumns = 1;
            int animationrows = 1;
            int animationcycles = 0;
        };

        // Everything a record says about its own kind, read completely
        // whatever the kind, so that a class that joins the engine later only
        // has to turn it into an entity.
        struct KindData
        {
            int kind = 0;
            // Models and bones.
            std::string modelpath;
            bool limb = false;
            // Cameras.
            float fov = 90.0f;
            // Lights (range from version 11 on; cone angles of spot lights).
            bool hasrange = false;
            float range = 0.0f;
            float outerangle = 0.0f;
            float innerangle = 0.0f;
            // Attractors.
            float force = 1.0f;
            float attractorrange = 10.0f;
            bool alphamode = false;
            EmitterSettings emitter;
            // Brushes: the geometry as a hull with its faces (materials,
            // lightmaps, lightmap coordinates, mapping); owned by the map.
            ConvexHull* hull = nullptr;
        };

        // Makes the entity of a record kind from its data (no parent; the
        // reader places it). Null skips the record. A creator may take the
        // brush hull (clearing data.hull); the map releases what is left.
        using KindCreator = Entity* (*)(Map* map, KindData& data);

        // The creator of a kind; a class that joins the engine registers
        // itself here. Pivots, brushes, listeners, emitters, attractors and
        // bones are made by their own classes (a listener without a sound
        // driver, a camera or point light without a graphics driver stand in
        // as pivots; an emitter record asks for at most 100000 particles).
        // Models load their file (a file that does not load skips the
        // record); cameras take the record's field of view; lights are made
        // with the record's range and cone. Null restores the default.
        static void SetKindCreator(int kind, KindCreator creator);
        static KindCreator GetKindCreator(int kind);

        ~Map() override;

        // Opens the file at the real path ("Loading map "<path>"..." unless
        // flags has Asset::LoadQuiet), reads it and finishes the load.
        static bool Load(const std::string& path, LoadHook hook, Object* userdata, int flags);
        static bool Load(const std::string& path, int flags = 0);
        // The script form: calls the global Lua function of that name with
        // (entity, userdata) for every entity; an empty name loads without a
        // hook.
        static bool Load(const std::string& path, const std::string& functionname, Object* userdata, int flags);
        // Reads an open stream (from position 0; the stream stays open).
        // path becomes the path of the lightmap textures. Every form needs a
        // current world: without one the load prints "Error: No current
        // world to load the map into.", makes nothing and answers false.
        static bool Load(Stream* stream, LoadHook hook, Object* userdata, int flags, const std::string& path);
        // The hook of the script form; container is a LuaHookContainer.
        static void CallLuaHook(Entity* entity, Object* container);

        // Reads the whole stream: header, strings, lightmaps, records, the
        // script and connection passes (with LoadScripts), "Start" (unless
        // NoStart). False, after one "Error: " line, for a file that is not a
        // scene file, of a refused version, or damaged.
        virtual bool Read(int flags);

        // The n-th child (from 0) of parent that is a prefab member placed by
        // no prefab reference of its own.
        static Entity* FindPrefabChild(Entity* parent, int n);
        // Highest record index first.
        static bool CompareEntityOrder(Entity* a, Entity* b);

        // Whether a path that a file names may be opened: relative and not
        // climbing above the folder the game runs from. A refused path prints
        // a warning line naming it.
        static bool IsSafePath(const std::string& path);

        // ---- State of one read ----------------------------------------

        // The entity of the last top-level record that is not a prefab
        // reference.
        Entity* root = nullptr;
        int version = 0;
        // Not owned.
        Stream* stream = nullptr;
        std::vector<std::string> strings;
        std::unordered_map<int, Entity*> entityids;
        // Every entity a record made or found, parents before children, in
        // record order; merged brushes are cleared to null.
        std::vector<Entity*> loadedentities;
        // For each of loadedentities: where its component section starts and
        // ends in the file ((-1, -1) for none), and where its connection
        // list starts (-1 for none).
        std::vector<std::pair<int, int>> scriptoffsets;
        std::vector<int> flowgraphoffsets;
        std::vector<Texture*> lightmaps;
        std::vector<Texture*> secondlightmaps;
        std::vector<Model*> mergedmodels;
        // The world current when the load began: its merged models join it,
        // whatever a script or hook makes current meanwhile. Null once it
        // has gone.
        World* world = nullptr;
        std::string path;
        // Entities named by "entity" properties (never merged away).
        std::set<Entity*> referencedentities;
        // The entities and merge models of the load that still live (a
        // script run during the load may delete any of them).
        std::unordered_set<const Object*> watched;

    protected:
        Map() = default;
        // Lists an entity the load made or found.
        void AddLoaded(Entity* entity, int sectionstart, int sectionend);
        // Keeps track of whether an object of the load dies (see watched).
        void Watch(Object* object);
        void Died(Object* object) override;
        Map(const Map&) = delete;
        Map& operator=(const Map&) = delete;

        // A damaged file: what is wrong, printed after "Error: ".
        struct FormatError
        {
            std::string message;
        };

        // ---- Bounded reading of the file's bytes ----------------------

        [[noreturn]] void Fail(const std::string& message);
        void Need(int bytes)
        {
            if (bytes < 0 || bytes > Left()) Truncated();
        }
        [[noreturn]] void Truncated();
        int Left() const { return limit - position; }
        // Read inline: a record is mostly ints and floats.
        int ReadInt()
        {
            Need(4);
            const unsigned char* p = data.data() + position;
            position += 4;
            return static_cast<int>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
        }
        float ReadFloat();
        Vec3 ReadVec3();
        Vec4 ReadVec4();
        // A string-table index; out of range is an error of the file.
        std::string ReadString();
        Entity* ReadEntityReference();
        // A count of items of at least itemsize bytes each that must fit in
        // what is left.
        int ReadCount(int itemsize, const char* what);
        void Seek(int position);

        // ---- Passes ---------------------------------------------------

        void ReadHeaderBlocks(int flags);
        void ReadStrings(int offset);
        void ReadLightmaps(int offset);
        void ReadEntityBlock(int offset);
        virtual Entity* ReadEntity(Entity* parent, int index, int prefabchildindex, int depth);
        void ReadKindData(KindData& data);
        void ReadBrush(KindData& data);
        void ReadEmitter(EmitterSettings& settings);
        // Reads (and, when entity is not null, applies) one component
        // section from the current position; returns where its connection
        // list starts.
        int ReadScripts(Entity* entity);
        void ReadConnections(Entity* entity);
        void RunScriptPass();
        void RunConnectionPass();
        void StartScripts();
        void ReleaseLightmaps();
        // Merges static brushes, builds shapes and calls the hook.
        void Finish(LoadHook hook, Object* userdata);
        // A brush of mass 0 without components that no property names.
        bool QualifiesForMerge(Entity* entity);
        // The merged model of the brush's collision type, navigation mode
        // and shadow mode; made on first use, in the load's world (null once
        // that world has gone).
        virtual Model* GetMergeModel(Entity* brush);
        // Appends the brush's faces (caulk left out) to the merged model's
        // surfaces in world space and frees its children.
        void MergeBrush(Brush* brush);

        std::vector<unsigned char> data;
        int position = 0;
        // End of the enclosing record (or of the file).
        int limit = 0;
        int flags = 0;
        // Above 0 while records are read only to be passed over.
        int discarding = 0;
        // A component section was damaged.
        bool damaged = false;
    };
}

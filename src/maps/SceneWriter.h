#pragma once

#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"

#include <map>
#include <string>
#include <vector>

namespace Quorvane
{
    // Writes scene files ("SCEN") that Map and Prefab read: content tools
    // write maps with it, and tests write their fixtures, damaged ones
    // included (every count and size can be forced and raw bytes appended).
    //
    //   SceneWriter writer(15);
    //   SceneWriter::Record& floor = writer.Add(SceneWriter::Record(SceneWriter::BrushKind));
    //   floor.brush = SceneWriter::BoxBrush(Vec3(10, 1, 10), "Materials/floor.mat");
    //   SceneWriter::Record& door = writer.Add(SceneWriter::Record(SceneWriter::PivotKind));
    //   door.name = "door";
    //   door.scripts.push_back({"Scripts/door.lua", {{"speed", "2.5"}}});
    //   writer.Save("Maps/start.map");
    //
    // Texts are interned into the string table; ids are given in record
    // order unless set; the fields each version lacks are left out.
    class SceneWriter
    {
    public:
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

        // A property value as the map reader applies it: by the type word
        // the script declares for the name. Only a property declared
        // "--entity" is read as a number, the id of the record it names
        // (number, with integer set); every other type is read from the text
        // (an int as "42", a float as "2.5", a bool as "1" or "0", a vector
        // as "1,2,3"). Written as integer 42, a property declared "--int"
        // reaches the script as 0, and one declared "--entity" as the entity
        // whose record has the id 42.
        struct Property
        {
            std::string name;
            // The value of every property but an entity reference; written
            // unless integer is set.
            std::string text;
            // Writes number in place of the text: an entity reference.
            bool integer = false;
            // With integer: the id of the record the property names (0 names
            // none).
            int number = 0;
        };

        struct Script
        {
            std::string path;
            std::vector<Property> properties;
        };

        struct Argument
        {
            int entity = 0;
            std::string component;
            std::string function;
        };

        struct Connection
        {
            std::string source;
            std::string output;
            int target = 0;
            std::string targetcomponent;
            std::string input;
            std::vector<Argument> arguments;
        };

        struct Corner
        {
            int vertex = 0;
            float u = 0.0f, v = 0.0f;
        };

        struct Face
        {
            std::vector<Corner> corners;
            bool hidden = false;
            float offset[2] = {0.0f, 0.0f};
            float rotation[2] = {0.0f, 0.0f};
            float scale[2] = {1.0f, 1.0f};
            int smoothinggroups = 0;
            int lightmap = -1;
            std::string material;
        };

        struct Brush
        {
            std::vector<Vec3> vertices;
            std::vector<Face> faces;
        };

        struct Emitter
        {
            int particles = 50;
            bool paused = false;
            bool loop = true;
            int duration = 1000;
            float rotationspeed = 0.0f;
            // Natural order; written reversed as the format wants.
            Vec3 velocity[2];
            Vec3 acceleration;
            int emissionshape = 0;
            Vec3 emissionvolume;
            bool rotationbyvelocity = false;
            int viewmode = 0;
            Vec4 particlecolor[2] = {Vec4(1.0f), Vec4(1.0f)};
            // (value, time) as stored.
            std::vector<std::pair<float, float>> alphapoints;
            float maxscale = 1.0f;
            std::vector<std::pair<float, float>> scalepoints;
            int releasequantity = 1;
            float animationcolumns = 1.0f;
            float animationrows = 1.0f;
            int animationcycles = 1;
        };

        struct Record
        {
            explicit Record(int kind = PivotKind) : kind(kind) {}
            static Record PrefabReference(const std::string& path)
            {
                Record record;
                record.prefab = true;
                record.prefabpath = path;
                return record;
            }

            int kind = PivotKind;
            // Below 0: the next free id.
            int id = -1;
            int shadowmode = 0;
            Vec3 position;
            Vec3 rotation;
            Vec3 scale = Vec3(1.0f, 1.0f, 1.0f);
            bool prefab = false;
            std::string prefabpath;

            std::string name;
            Vec4 color[3] = {Vec4(1.0f), Vec4(1.0f), Vec4(1.0f)};
            float intensity[2] = {1.0f, 1.0f};
            std::string material;
            bool hidden = false;
            bool navigation = false;
            int physicsmode = 1;
            float mass = 0.0f;
            int shapetype = 0;
            float shape[9] = {0, 0, 0, 0, 0, 0, 1, 1, 1};
            std::string shapefile;
            bool swept = false;
            int collisiontype = 1;
            float ccangle = 0.0f;
            std::vector<Script> scripts;
            std::vector<Connection> connections;

            // Kind data.
            std::string modelpath;
            bool limb = false;
            float fov = 90.0f;
            float range = 10.0f;
            float outerangle = 45.0f;
            float innerangle = 30.0f;
            float force = 1.0f;
            float attractorrange = 10.0f;
            bool alphamode = false;
            Brush brush;
            Emitter emitter;

            std::vector<Record> children;

            // Damage for tests: forced values instead of the true ones
            // (INT_MIN: not forced) and raw bytes after the kind data.
            int forcesize = -2147483647 - 1;
            int forcesectionsize = -2147483647 - 1;
            int forcechildcount = -2147483647 - 1;
            int forcescriptcount = -2147483647 - 1;
            std::string rawkinddata;
            bool replacekinddata = false;
        };

        explicit SceneWriter(int version = 15);

        // A top-level record; the reference stays valid until the next Add.
        Record& Add(const Record& record);
        std::vector<Record>& Records() { return records; }

        // The string's index in the table ("" is -1).
        int Intern(const std::string& text);
        // Lightmaps: side S and one entry per call, filled with a colour
        // (level n of the chain gets the colour with red + n).
        void SetLightmapSize(int side) { lightmapsize = side; }
        int AddLightmap(unsigned char r, unsigned char g, unsigned char b, unsigned char a = 255);

        // The file's bytes.
        std::string Write();
        // Writes the file (making its folder); false when it cannot.
        bool Save(const std::string& path);

        // A box brush of the given full size centred on the origin, every
        // face with one material.
        static Brush BoxBrush(const Vec3& size, const std::string& material = "", int lightmap = -1);

        int version;
        // Header damage for tests.
        std::string identifier = "SCEN";
        int forcestringcount = -2147483647 - 1;
        int forcelightmapcount = -2147483647 - 1;
        int forcerecordcount = -2147483647 - 1;

    private:
        void WriteRecord(std::string& out, const Record& record);
        void WriteSection(std::string& out, const Record& record);
        void WriteKind(std::string& out, const Record& record);
        void AssignIds(Record& record);

        std::vector<Record> records;
        std::vector<std::string> strings;
        std::map<std::string, int> index;
        int lightmapsize = 0;
        std::vector<std::vector<unsigned char>> lightmapcolors;
        int nextid = 1;
    };
}

// Scene files written by SceneWriter and read back by Map: the header and
// versions, the string table, lightmaps, the record tree, kinds, hooks.

#include "MapTesting.h"

#include "foundation/Asset.h"
#include "geometry/Attractor.h"
#include "geometry/Brush.h"
#include "geometry/Emitter.h"
#include "geometry/ConvexHull.h"
#include "geometry/Face.h"
#include "graphics/Texture.h"
#include "scene/Bone.h"
#include "scene/Camera.h"
#include "scene/DirectionalLight.h"
#include "scene/Pivot.h"
#include "scene/PointLight.h"
#include "scene/SpotLight.h"

#include <climits>
#include <cstring>
#include <functional>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Writes scene files with SceneWriter, reads them back through Map and compares entities, hook
    // calls and logged lines with what was written. WriteScene supplies a common tree for the
    // tests that care about structure, versions or damage; the others build just the records they
    // need. Damaged files come from the writer's force fields or from bytes patched after Write(),
    // and must return false with an "Error: " line. Some tests replace the creator of a record
    // kind to see the data it receives; creators and probes are static, so those tests set them
    // back to null before they end.
    const int AcceptedVersions[] = {3, 4, 5, 7, 8, 9, 10, 11, 12, 14, 15};

    // A scene with some of everything a record holds.
    void WriteScene(SceneWriter& writer)
    {
        // Makes seven entities: top with children a, b and c, a listener below b, then light and
        // camera as further roots. The hook tests depend on this order and number.
        SceneWriter::Record top(SceneWriter::PivotKind);
        top.name = "top";
        top.position = Vec3(1, 2, 3);
        top.color[0] = Vec4(0.5f, 0.25f, 1.0f, 1.0f);
        for (const char* name : {"a", "b", "c"})
        {
            SceneWriter::Record child(SceneWriter::PivotKind);
            child.name = name;
            // The offset follows from the letter: a stands at x = 0, b at 1 and c at 2, relative
            // to top.
            child.position = Vec3(static_cast<float>(name[0] - 'a'), 0, 0);
            top.children.push_back(child);
        }
        top.children[1].children.push_back(SceneWriter::Record(SceneWriter::ListenerKind));
        top.children[1].children[0].name = "listener";
        writer.Add(top);
        SceneWriter::Record light(SceneWriter::SpotLightKind);
        light.name = "light";
        light.rotation = Vec3(0, 90, 0);
        writer.Add(light);
        SceneWriter::Record camera(SceneWriter::CameraKind);
        camera.name = "camera";
        writer.Add(camera);
    }

    // Not an Object, although it travels as one: tests cast its address to Object* for the load,
    // and Remember casts it back to the same type. It works only as a pointer that is passed on
    // untouched.
    struct HookLog
    {
        std::vector<std::string> names;
    };

    void Remember(Entity* entity, Object* userdata)
    {
        reinterpret_cast<HookLog*>(userdata)->names.push_back(entity->GetKeyValue("name"));
    }

    // User data that really is an Object, so a plain static_cast brings it back in
    // RememberInObject.
    class Log : public Object
    {
    public:
        HookLog log;
    };

    void RememberInObject(Entity* entity, Object* userdata)
    {
        static_cast<Log*>(userdata)->log.names.push_back(entity->GetKeyValue("name"));
    }
}

TEST_F(MapTest, RefusedHeadersCreateNothing)
{
    // 2 and 16 lie just outside the accepted range, 6 and 13 are gaps within it, and -1 shows that
    // a negative number gets no further.
    for (int version : {2, 6, 13, 16, -1})
    {
        SceneWriter writer(version);
        WriteScene(writer);
        output.Clear();
        EXPECT_FALSE(LoadWritten(writer)) << version;
        EXPECT_TRUE(output.Contains("Error: Map file version " + String::FormatNumber(version) + " not supported."))
            << version;
        EXPECT_EQ(world->CountEntities(), 0) << version;
    }
    SceneWriter writer(15);
    // Differs from the expected identifier in its last letter only, with a valid version behind
    // it.
    writer.identifier = "SCEX";
    WriteScene(writer);
    EXPECT_FALSE(LoadWritten(writer));
    EXPECT_TRUE(output.Contains("Error: Map file identifier not found."));
    // Files that end inside or right after the identifier, before any version could be read.
    for (const std::string& bytes : {std::string(), std::string("SCE"), std::string("SCEN")})
    {
        output.Clear();
        EXPECT_FALSE(LoadBytes(bytes));
        EXPECT_TRUE(output.Contains("Error: ")) << bytes;
    }
    EXPECT_EQ(world->CountEntities(), 0);
}

TEST_F(MapTest, EveryAcceptedVersionLoadsTheSameTree)
{
    // Holds the tree printed for the first version of the list, 3; the trees of all later versions
    // are compared with it.
    std::string first;
    for (int version : AcceptedVersions)
    {
        World::SetCurrent(world);
        // Entities of the version before would otherwise appear in Roots() and change the picture.
        world->Clear(true);
        SceneWriter writer(version);
        WriteScene(writer);
        HookLog log;
        ASSERT_TRUE(LoadWritten(writer, Asset::LoadQuiet, "v.map", &Remember, reinterpret_cast<Object*>(&log)))
            << version;
        // Parents before children, in record order.
        EXPECT_EQ(Join(log.names), "top,a,b,listener,c,light,camera") << version;
        std::string picture;
        for (Entity* root : Roots()) picture += Tree(root) + ";";
        if (first.empty()) first = picture;
        EXPECT_EQ(picture, first) << version;
        // Intensities exist from version 12 on; earlier files give 1.
        for (Entity* root : Roots())
        {
            if (root->GetKeyValue("name") == "top")
            {
                // WriteScene sets no intensity, so files that store it and files that do not both
                // have to arrive at 1.
                EXPECT_FLOAT_EQ(root->GetIntensity(0), 1.0f);
            }
        }
    }
    // Equal pictures would also result if no version produced anything, so one known name is
    // looked for.
    EXPECT_NE(first.find("top@"), std::string::npos);
}

TEST_F(MapTest, LightRecordsMakeLightsWithTheirRangeAndCone)
{
    // Ranges and cones are stored from version 11 on; earlier records give
    // the defaults of their kind.
    for (int version : {10, 15})
    {
        World::SetCurrent(world);
        world->Clear(true);
        SceneWriter writer(version);
        SceneWriter::Record point(SceneWriter::PointLightKind);
        point.name = "point";
        point.range = 7.0f;
        SceneWriter::Record spot(SceneWriter::SpotLightKind);
        spot.name = "spot";
        spot.range = 12.0f;
        spot.outerangle = 50.0f;
        spot.innerangle = 20.0f;
        SceneWriter::Record sun(SceneWriter::DirectionalLightKind);
        sun.name = "sun";
        sun.range = 3.0f;
        writer.Add(point);
        writer.Add(spot);
        writer.Add(sun);
        ASSERT_TRUE(LoadWritten(writer, Asset::LoadQuiet)) << version;
        PointLight* p = nullptr;
        SpotLight* s = nullptr;
        DirectionalLight* d = nullptr;
        for (Entity* root : Roots())
        {
            if (root->GetKeyValue("name") == "point") p = dynamic_cast<PointLight*>(root);
            if (root->GetKeyValue("name") == "spot") s = dynamic_cast<SpotLight*>(root);
            if (root->GetKeyValue("name") == "sun") d = dynamic_cast<DirectionalLight*>(root);
        }
        ASSERT_NE(p, nullptr) << version;
        ASSERT_NE(s, nullptr) << version;
        ASSERT_NE(d, nullptr) << version;
        // For version 10 the values written above are not in the file. The point light and the sun
        // then get range 5, and the spot light gets range 10 with a cone of 45 and 35 degrees.
        const bool stored = version >= 11;
        EXPECT_EQ(p->GetRange(), stored ? 7.0f : 5.0f) << version;
        EXPECT_EQ(s->GetRange(), stored ? 12.0f : 10.0f) << version;
        // The outer angle is in x and the inner one in y.
        EXPECT_EQ(s->GetConeAngles().x, stored ? 50.0f : 45.0f) << version;
        EXPECT_EQ(s->GetConeAngles().y, stored ? 20.0f : 35.0f) << version;
        EXPECT_EQ(d->GetRange(), stored ? 3.0f : 5.0f) << version;
        // All three kinds have to be registered in the world's light list, not just exist as
        // entities.
        EXPECT_EQ(world->lights.size(), 3u) << version;
    }
}

TEST_F(MapTest, CameraBoneAndModelRecordsAndSweptCollision)
{
    SceneWriter writer;
    SceneWriter::Record camera(SceneWriter::CameraKind);
    camera.name = "camera";
    camera.fov = 70.0f;
    // The two numbers after the field of view are not used.
    camera.rawkinddata = std::string("\0\0\x8c\x42\0\0\0\x3f\0\0\x7a\x43", 12);
    // Makes the writer store the raw bytes in place of the kind data it would build itself.
    camera.replacekinddata = true;
    camera.children.push_back(SceneWriter::Record(SceneWriter::PivotKind));
    camera.children[0].name = "held";
    writer.Add(camera);
    SceneWriter::Record bone(SceneWriter::BoneKind);
    bone.name = "bone";
    // Set on this record alone, so that "plain" below can show the mode is not switched on for
    // others.
    bone.swept = true;
    writer.Add(bone);
    // A model file that does not load: the record goes with its children.
    SceneWriter::Record missing(SceneWriter::ModelKind);
    missing.name = "missing";
    missing.modelpath = "Models/missing.mdl";
    // Without its model the child has no parent to stand under, so it must disappear with the
    // record instead of becoming a root.
    missing.children.push_back(SceneWriter::Record(SceneWriter::PivotKind));
    missing.children[0].name = "orphan";
    writer.Add(missing);
    SceneWriter::Record plain(SceneWriter::PivotKind);
    plain.name = "plain";
    writer.Add(plain);

    HookLog log;
    ASSERT_TRUE(LoadWritten(writer, 0, "kinds.map", &Remember, reinterpret_cast<Object*>(&log)));
    // Neither "missing" nor "orphan" reaches the hook, and the load still succeeds and goes on to
    // "plain".
    EXPECT_EQ(Join(log.names), "camera,held,bone,plain");
    Camera* c = nullptr;
    Bone* b = nullptr;
    Entity* p = nullptr;
    for (Entity* root : Roots())
    {
        if (root->GetKeyValue("name") == "camera") c = dynamic_cast<Camera*>(root);
        if (root->GetKeyValue("name") == "bone") b = dynamic_cast<Bone*>(root);
        if (root->GetKeyValue("name") == "plain") p = root;
        EXPECT_NE(root->GetKeyValue("name"), "missing");
    }
    ASSERT_NE(c, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(c->GetClassName(), "Camera");
    EXPECT_FLOAT_EQ(c->GetFOV(), 70.0f);
    // The range is the same 0.1 to 1000 whatever the two unused numbers say.
    EXPECT_FLOAT_EQ(c->GetRange().x, 0.1f);
    EXPECT_FLOAT_EQ(c->GetRange().y, 1000.0f);
    ASSERT_EQ(c->CountChildren(), 1);
    EXPECT_EQ(c->GetChild(0)->GetKeyValue("name"), "held");
    EXPECT_EQ(b->GetClassName(), "Bone");
    EXPECT_TRUE(b->GetSweptCollisionMode());
    EXPECT_FALSE(p->GetSweptCollisionMode());
    EXPECT_TRUE(output.Contains("Models/missing.mdl")) << "the model loader says why";
}

TEST_F(MapTest, ChildrenStandInRecordOrderReversed)
{
    SceneWriter writer;
    WriteScene(writer);
    ASSERT_TRUE(LoadWritten(writer));
    Entity* top = nullptr;
    for (Entity* root : Roots())
        if (root->GetKeyValue("name") == "top") top = root;
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->CountChildren(), 3);
    // Children come out in the reverse of their record order. Code that needs the written order
    // can use loadorder, which keeps the record's index: a has 0 and stands last, c has 2 and
    // stands first.
    EXPECT_EQ(top->GetChild(0)->GetKeyValue("name"), "c");
    EXPECT_EQ(top->GetChild(1)->GetKeyValue("name"), "b");
    EXPECT_EQ(top->GetChild(2)->GetKeyValue("name"), "a");
    EXPECT_EQ(top->GetChild(2)->loadorder, 0);
    EXPECT_EQ(top->GetChild(0)->loadorder, 2);
    // Placement is parent-relative.
    EXPECT_TRUE(Near(top->GetChild(0)->GetPosition(true), Vec3(3, 2, 3)));
    EXPECT_FLOAT_EQ(top->GetColor(0).y, 0.25f);
}

TEST_F(MapTest, LoadingLineAndMissingFile)
{
    SceneWriter writer;
    WriteScene(writer);
    ASSERT_TRUE(LoadWritten(writer, 0, "loud.map"));
    EXPECT_TRUE(output.Contains("Loading map \"" + folder.Path("loud.map") + "\"..."));
    // Drops the line of the loud load, which would otherwise be found again in the checks for its
    // absence.
    output.Clear();
    ASSERT_TRUE(LoadWritten(writer, Asset::LoadQuiet, "quiet.map"));
    EXPECT_FALSE(output.Contains("Loading map"));
    EXPECT_FALSE(Map::Load("missing.map", Asset::LoadQuiet));
    // LoadQuiet hides the loading line but not the error, so a missing file is reported even on a
    // quiet load.
    EXPECT_TRUE(output.Contains("Error: Failed to read file \"" + folder.Path("missing.map") + "\"."));
    EXPECT_FALSE(output.Contains("Loading map"));
}

TEST_F(MapTest, WithoutACurrentWorldNothingIsMade)
{
    SceneWriter writer;
    WriteScene(writer);
    World::SetCurrent(nullptr);
    // Taken after the writer and its records exist, so a difference after the load comes from the
    // load alone.
    const int objects = Object::CountLiveObjects();
    HookLog log;
    EXPECT_FALSE(LoadWritten(writer, Map::LoadScripts, "test.map", &Remember, reinterpret_cast<Object*>(&log)));
    EXPECT_TRUE(output.Contains("Error: No current world to load the map into."));
    // Even objects made on the way and not placed in any world would show up in this count.
    EXPECT_EQ(Object::CountLiveObjects(), objects);
    EXPECT_TRUE(log.names.empty());
    // The same bytes now load in full, so the refusal came from the missing world and left nothing
    // behind that disturbs a later load.
    World::SetCurrent(world);
    EXPECT_TRUE(LoadWritten(writer, Map::LoadScripts, "test.map", &Remember, reinterpret_cast<Object*>(&log)));
    EXPECT_EQ(Join(log.names), "top,a,b,listener,c,light,camera");
}

TEST_F(MapTest, EmptyEntityBlockLoadsWithoutHookCalls)
{
    SceneWriter writer;
    HookLog log;
    // A map without records is valid: the result is true and the hook is simply not called.
    EXPECT_TRUE(LoadWritten(writer, 0, "empty.map", &Remember, reinterpret_cast<Object*>(&log)));
    EXPECT_TRUE(log.names.empty());
}

TEST_F(MapTest, StringTable)
{
    // -1 is the empty string.
    SceneWriter writer;
    SceneWriter::Record unnamed(SceneWriter::PivotKind);
    writer.Add(unnamed);
    ASSERT_TRUE(LoadWritten(writer));
    ASSERT_EQ(Roots().size(), 1u);
    // The default comes back, so for an empty name the key is not set at all, rather than set to
    // an empty text.
    EXPECT_EQ(Roots()[0]->GetKeyValue("name", "<none>"), "<none>");

    // An index equal to the count is an error line, not the end of the
    // process; also when the table is empty.
    for (bool empty : {false, true})
    {
        SceneWriter bad;
        SceneWriter::Record model(SceneWriter::ModelKind);
        if (!empty) model.name = "named";
        model.replacekinddata = true;
        // Equal to the number of strings in the table: 1 when the record is named, 0 when it is
        // not. Valid indices end at the count minus one, so this is the first one outside.
        const int count = empty ? 0 : 1;
        // The kind data of a model record begins with the string index of its path, and this is
        // where the index outside the table goes.
        model.rawkinddata = std::string(reinterpret_cast<const char*>(&count), 4) + std::string(4, '\0');
        bad.Add(model);
        output.Clear();
        EXPECT_FALSE(LoadWritten(bad, Asset::LoadQuiet, "bad.map")) << empty;
        EXPECT_TRUE(output.Contains("Error: String index out of range.")) << empty;
    }
}

namespace
{
    // Captures what brush records carry.
    std::function<void(const Map::KindData&)>& BrushProbe()
    {
        // Lives in a function so that ProbeBrush, a plain function without captures, can reach the
        // lambda of the running test.
        static std::function<void(const Map::KindData&)> probe;
        return probe;
    }

    Entity* ProbeBrush(Map*, Map::KindData& data)
    {
        // The probe may be unset, and calling an empty std::function throws.
        if (BrushProbe()) BrushProbe()(data);
        // A pivot stands in for the brush, so the record still yields an entity and loading goes
        // on as usual.
        return Pivot::Create(nullptr);
    }
}

TEST_F(MapTest, LightmapsReachTheFacesThatNameThem)
{
    Map::SetKindCreator(Map::BrushKind, &ProbeBrush);
    // 6 is not a power of two, and 1 is the smallest image there can be.
    for (int side : {1, 4, 6})
    {
        // The second lightmap of a face is expected from version 14 on, so 12 must give none and
        // 15 must give one.
        for (int version : {12, 15})
        {
            SceneWriter writer(version);
            writer.SetLightmapSize(side);
            writer.AddLightmap(10, 20, 30);
            writer.AddLightmap(50, 60, 70);
            SceneWriter::Record brush(SceneWriter::BrushKind);
            // Index 1 on all faces names the second entry, the one with 50, 60 and 70; the next
            // two lines change faces 0 and 1.
            brush.brush = SceneWriter::BoxBrush(Vec3(1, 1, 1), "", 1);
            brush.brush.faces[0].lightmap = 2;  // the entry count: none
            brush.brush.faces[1].lightmap = -1; // none
            writer.Add(brush);
            // An ASSERT inside the lambda leaves only the lambda. The counter is raised on its
            // last line, so the check for 1 after the load covers both a probe that stopped early
            // and one that was not called.
            int seen = 0;
            BrushProbe() = [&](const Map::KindData& data) {
                ASSERT_NE(data.hull, nullptr);
                ASSERT_EQ(data.hull->CountFaces(), 6);
                EXPECT_EQ(data.hull->GetFace(0)->GetLightmap(0), nullptr);
                EXPECT_EQ(data.hull->GetFace(1)->GetLightmap(0), nullptr);
                Texture* first = data.hull->GetFace(2)->GetLightmap(0);
                ASSERT_NE(first, nullptr);
                EXPECT_EQ(first->GetWidth(), side);
                // The caller's path, so the texture can read its pixels again.
                EXPECT_EQ(first->GetPath(), "test.map");
                std::vector<unsigned char> pixels(static_cast<size_t>(first->GetMipmapSize(0)));
                first->GetPixels(pixels.data(), 0);
                EXPECT_EQ(pixels[0], 50);
                EXPECT_EQ(pixels[1], 60);
                Texture* second = data.hull->GetFace(2)->GetLightmap(1);
                if (version >= 14)
                {
                    ASSERT_NE(second, nullptr);
                    second->GetPixels(pixels.data(), 0);
                    // The second image is expected 16 above the first: 50 + 16 = 66 in the first
                    // channel.
                    EXPECT_EQ(pixels[0], 50 + 16);
                }
                else
                {
                    EXPECT_EQ(second, nullptr);
                }
                ++seen;
            };
            EXPECT_TRUE(LoadWritten(writer)) << side << " " << version;
            EXPECT_EQ(seen, 1);
        }
    }
    // The lambda refers to locals of the loop that are gone by now, and the creator would stay in
    // force for later tests, so both are cleared.
    BrushProbe() = nullptr;
    Map::SetKindCreator(Map::BrushKind, nullptr);
}

TEST_F(MapTest, LightmapLimits)
{
    // Forges either the side length or the entry count. INT_MIN in forcedcount goes with the side
    // cases, where the count is not the point of the test.
    struct Case
    {
        int side;
        int entries;
        int forcedcount;
    } cases[] = {{0, 1, INT_MIN}, {-4, 1, INT_MIN}, {4097, 1, INT_MIN}, {4, 1, 1000}, {4, 1, -1}, {2, 1, 0x7fffffff}};
    for (const Case& c : cases)
    {
        SceneWriter writer;
        // The writer is given a valid small side in any case, since it would have to produce
        // pixels for the others; the bad value is put into the finished bytes below.
        writer.SetLightmapSize(c.side > 0 && c.side <= 8 ? c.side : 1);
        for (int i = 0; i < c.entries; ++i) writer.AddLightmap(1, 2, 3);
        writer.forcelightmapcount = c.forcedcount;
        std::string bytes = writer.Write();
        if (c.side <= 0 || c.side > 8)
        {
            // Patch the side in the lightmap block.
            int block;
            // The header holds the position of the lightmap block at byte 16, and the block begins
            // with the side.
            std::memcpy(&block, bytes.data() + 16, 4);
            std::memcpy(&bytes[static_cast<size_t>(block)], &c.side, 4);
        }
        output.Clear();
        EXPECT_FALSE(LoadBytes(bytes)) << c.side << " " << c.forcedcount;
        EXPECT_TRUE(output.Contains("Error: ")) << c.side;
    }
}

TEST_F(MapTest, HookFormsAndUserData)
{
    SceneWriter writer;
    WriteScene(writer);
    folder.Put("hook.map", writer.Write());
    Log* log = new Log();
    EXPECT_TRUE(Map::Load("hook.map", &RememberInObject, log, Asset::LoadQuiet));
    // One call for each of the seven entities that WriteScene makes.
    EXPECT_EQ(log->log.names.size(), 7u);
    log->Release();
    // The script form with an empty name is the form without a hook.
    EXPECT_TRUE(Map::Load("hook.map", std::string(), nullptr, Asset::LoadQuiet));
}

TEST_F(MapTest, UnknownKinds)
{
    // From version 10 on a record of an unknown kind is passed over by its
    // size and the next record is read.
    for (int kind : {8, 18, 99})
    {
        SceneWriter writer(15);
        SceneWriter::Record odd(kind);
        odd.name = "odd";
        // Twelve meaningless bytes: they must be passed over, not read as the data of some known
        // kind.
        odd.rawkinddata = std::string(12, '\x7f');
        // Lies within the size of the unknown record and is skipped with it, so only "after"
        // remains as a root.
        odd.children.push_back(SceneWriter::Record(SceneWriter::PivotKind));
        writer.Add(odd);
        SceneWriter::Record after(SceneWriter::PivotKind);
        after.name = "after";
        writer.Add(after);
        world->Clear(true);
        EXPECT_TRUE(LoadWritten(writer)) << kind;
        ASSERT_EQ(Roots().size(), 1u) << kind;
        EXPECT_EQ(Roots()[0]->GetKeyValue("name"), "after");
    }
    // Before, such a record has no size to skip by: the block stops there.
    SceneWriter old(9);
    old.Add(SceneWriter::Record(18));
    old.Add(SceneWriter::Record(SceneWriter::PivotKind));
    world->Clear(true);
    output.Clear();
    // Version 9 has no size to skip by. The pivot behind the unknown record could not be found
    // reliably, so it is not read and the world stays empty.
    EXPECT_FALSE(LoadWritten(old));
    EXPECT_TRUE(output.Contains("Error: Map record kind 18 unknown."));
    EXPECT_EQ(world->CountEntities(), 0);
}

TEST_F(MapTest, RecordsThatMakeNothingAreSkippedWithTheirChildren)
{
    // Version 9 is the harder case: without sizes, a record that makes nothing still has to be
    // read to its end, children included, before the next one can be found.
    for (int version : {9, 15})
    {
        SceneWriter writer(version);
        // A joint, a model whose path is not a model file, a top-level
        // prefab reference with an empty path, a bone limb without parent.
        SceneWriter::Record joint(SceneWriter::JointKind);
        joint.children.push_back(SceneWriter::Record(SceneWriter::PivotKind));
        writer.Add(joint);
        SceneWriter::Record model(SceneWriter::ModelKind);
        // The extension decides here; the record is passed over and the load does not count it as
        // an error.
        model.modelpath = "Models/thing.fbx";
        model.children.push_back(SceneWriter::Record(SceneWriter::PivotKind));
        writer.Add(model);
        SceneWriter::Record reference = SceneWriter::Record::PrefabReference("");
        reference.children.push_back(SceneWriter::Record(SceneWriter::PivotKind));
        writer.Add(reference);
        SceneWriter::Record bone(SceneWriter::BoneKind);
        // A limb needs a parent, and a record at the top level has none.
        bone.limb = true;
        writer.Add(bone);
        SceneWriter::Record last(SceneWriter::PivotKind);
        last.name = "last";
        writer.Add(last);
        world->Clear(true);
        EXPECT_TRUE(LoadWritten(writer)) << version;
        // The four records and their children leave nothing behind, and "last" is found in its
        // place after them.
        ASSERT_EQ(world->CountEntities(), 1) << version;
        EXPECT_EQ(Roots()[0]->GetKeyValue("name"), "last");
    }
}

TEST_F(MapTest, PhysicsValuesOutsideTheirRanges)
{
    SceneWriter writer;
    SceneWriter::Record record(SceneWriter::PivotKind);
    // Three values outside their ranges: the mode 7 is read as 1 with a warning, and the collision
    // type 150 and the mass -2 both become 0.
    record.physicsmode = 7;
    record.collisiontype = 150;
    record.mass = -2.0f;
    writer.Add(record);
    SceneWriter::Record heavy(SceneWriter::PivotKind);
    heavy.mass = 3.0f;
    heavy.collisiontype = 4;
    heavy.physicsmode = 2;
    // Used only by a character controller, which the physics mode 2 above brings along.
    heavy.ccangle = 30.0f;
    heavy.navigation = true;
    heavy.hidden = true;
    heavy.shadowmode = 2;
    writer.Add(heavy);
    ASSERT_TRUE(LoadWritten(writer));
    EXPECT_TRUE(output.Contains("Warning: Map record physics mode 7 read as 1."));
    // Shadow mode 2 brings its shadow camera and receiver model along.
    std::vector<Entity*> roots;
    // Keeps the two pivots and leaves out the shadow camera and the receiver model, which also
    // stand at the top and make four roots in all.
    for (Entity* root : Roots())
        if (root->GetClass() == Object::PivotClass) roots.push_back(root);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(Roots().size(), 4u);
    // The order of the roots is not assumed. The mass tells the two apart: 0 after the correction
    // for one, 3 for the other.
    Entity* first = roots[0]->GetMass() == 0.0f ? roots[0] : roots[1];
    Entity* second = first == roots[0] ? roots[1] : roots[0];
    EXPECT_EQ(first->GetPhysicsMode(), Entity::RigidBodyPhysics);
    EXPECT_EQ(first->GetCollisionType(), 0);
    EXPECT_EQ(first->GetMass(), 0.0f);
    EXPECT_EQ(second->GetMass(), 3.0f);
    // The physics mode comes after the collision type: the character
    // controller it makes turns the entity into a character.
    EXPECT_EQ(second->GetCollisionType(), 3);
    EXPECT_NE(second->charactercontroller, nullptr);
    EXPECT_EQ(second->GetPhysicsMode(), Entity::CharacterPhysics);
    EXPECT_EQ(second->GetCharacterControllerAngle(), 30.0f);
    EXPECT_TRUE(second->GetNavigationMode());
    EXPECT_TRUE(second->Hidden());
    EXPECT_EQ(second->GetShadowMode(), 2);
    EXPECT_NE(second->shadowcamera, nullptr);
}

TEST_F(MapTest, PathsOutsideTheGameFolderAreRefused)
{
    // A path may use ".." as long as it does not climb above its start: "a/../b.mat" goes down one
    // and up one, while "a/../../b.mat" ends one folder outside. Backslashes count as separators,
    // and a leading slash or a drive letter is refused. An empty path passes.
    struct Row
    {
        const char* path;
        bool safe;
    } rows[] = {{"Materials/a.mat", true}, {"a/../b.mat", true},      {"./x/./y.lua", true},
                {"/etc/passwd", false},     {"../a.mat", false},       {"a/../../b.mat", false},
                {"C:/x.mat", false},        {"a\\..\\..\\b.mat", false}, {"", true}};
    for (const Row& row : rows)
    {
        output.Clear();
        EXPECT_EQ(Map::IsSafePath(row.path), row.safe) << row.path;
        // The warning belongs to the refusal: it has to appear for refused paths and stay away for
        // accepted ones.
        EXPECT_EQ(output.Contains("Warning: Refused path"), !row.safe) << row.path;
    }
    SceneWriter writer;
    SceneWriter::Record record(SceneWriter::PivotKind);
    record.material = "../../outside.mat";
    writer.Add(record);
    output.Clear();
    // A refused material costs the entity its material but does not fail the load.
    EXPECT_TRUE(LoadWritten(writer));
    EXPECT_TRUE(output.Contains("Warning: Refused path \"../../outside.mat\" outside the game folder."));
    EXPECT_FALSE(output.Contains("Loading material"));
}

TEST_F(MapTest, NestingIsLimited)
{
    // The deepest nesting that is allowed and the first that is not.
    for (int depth : {64, 65})
    {
        for (int version : {9, 15})
        {
            SceneWriter writer(version);
            SceneWriter::Record chain(SceneWriter::PivotKind);
            // Builds the chain from the inside out: it starts as one record and each pass puts a
            // new parent around it. With depth 64 the loop runs 63 times and gives 64 levels.
            for (int i = 1; i < depth; ++i)
            {
                SceneWriter::Record parent(SceneWriter::PivotKind);
                // The chain is copied into the parent first and replaced by it afterwards, so the
                // order of these two steps matters.
                parent.children.push_back(chain);
                chain = parent;
            }
            writer.Add(chain);
            world->Clear(true);
            output.Clear();
            EXPECT_EQ(LoadWritten(writer), depth <= Map::MaxDepth) << depth << " " << version;
            EXPECT_EQ(output.Contains("Error: Map records nest deeper than 64 levels."), depth > Map::MaxDepth);
        }
    }
}

TEST_F(MapTest, EveryTruncationFailsCleanly)
{
    for (int version : {9, 15})
    {
        SceneWriter writer(version);
        WriteScene(writer);
        // Gives the first record a script section, so that some of the cuts fall inside one.
        writer.Records()[0].scripts.push_back({"Scripts/none.lua", {{"x", "1"}}});
        writer.SetLightmapSize(2);
        writer.AddLightmap(1, 2, 3);
        const std::string bytes = writer.Write();
        // The whole file has to load first; otherwise the failures below would say nothing about
        // the cuts.
        ASSERT_TRUE(LoadBytes(bytes));
        // The string table and lightmaps stand after the records: cutting
        // anywhere loses something the reader needs.
        for (size_t length = 0; length < bytes.size(); ++length)
        {
            World::SetCurrent(world);
            // A cut file may have made some entities before it failed, and those must not carry
            // over into the next attempt.
            world->Clear(true);
            output.Clear();
            EXPECT_FALSE(LoadBytes(bytes.substr(0, length))) << version << " " << length;
            EXPECT_TRUE(output.Contains("Error: ")) << version << " " << length;
        }
    }
}

TEST_F(MapTest, ForgedSizesAndCounts)
{
    using Patch = std::function<void(SceneWriter&)>;
    // A case changes one size or count of the scene before it is written and leaves the rest as it
    // was, so the error comes from that number.
    const std::vector<std::pair<const char*, Patch>> cases = {
        {"record size beyond its parent", [](SceneWriter& w) { w.Records()[0].forcesize = 1 << 20; }},
        {"negative record size", [](SceneWriter& w) { w.Records()[0].forcesize = -5; }},
        {"record size short of its contents", [](SceneWriter& w) { w.Records()[0].forcesize = 60; }},
        {"child larger than its parent",
         [](SceneWriter& w) { w.Records()[0].children[0].forcesize = 400; }},
        {"section size beyond the record", [](SceneWriter& w) { w.Records()[0].forcesectionsize = 1 << 20; }},
        {"negative section size", [](SceneWriter& w) { w.Records()[0].forcesectionsize = -1; }},
        {"huge child count", [](SceneWriter& w) { w.Records()[0].forcechildcount = 0x7fffffff; }},
        {"negative child count", [](SceneWriter& w) { w.Records()[0].forcechildcount = -1; }},
        {"huge record count", [](SceneWriter& w) { w.forcerecordcount = 0x7fffffff; }},
        {"huge string count", [](SceneWriter& w) { w.forcestringcount = 0x7fffffff; }},
        {"negative string count", [](SceneWriter& w) { w.forcestringcount = -3; }},
        {"huge script count", [](SceneWriter& w) { w.Records()[0].forcescriptcount = 0x3fffffff; }},
        {"huge brush vertex count",
         [](SceneWriter& w) {
             SceneWriter::Record brush(SceneWriter::BrushKind);
             brush.replacekinddata = true;
             // The kind data consists of nothing but a vertex count, with no vertices behind it.
             brush.rawkinddata = std::string("\xff\xff\xff\x0f", 4);
             w.Records()[0].children.push_back(brush);
         }},
        {"huge emitter point count",
         [](SceneWriter& w) {
             SceneWriter::Record emitter(SceneWriter::EmitterKind);
             // Two equal points, so that their 16 bytes can be found in the finished file.
             emitter.emitter.alphapoints.assign(2, {0.5f, 0.25f});
             std::string bytes;
             w.Records()[0].children.push_back(emitter);
         }},
    };
    for (const auto& c : cases)
    {
        SceneWriter writer;
        WriteScene(writer);
        c.second(writer);
        std::string bytes = writer.Write();
        // This count is changed in the bytes after writing; the patch above only adds the emitter
        // that contains it.
        if (std::string(c.first) == "huge emitter point count")
        {
            // The alpha point count sits right before the two stored points.
            const float value = 0.5f, time = 0.25f;
            // Two points of two floats each, the value first and then the time.
            std::string points(16, '\0');
            std::memcpy(&points[0], &value, 4);
            std::memcpy(&points[4], &time, 4);
            std::memcpy(&points[8], &value, 4);
            std::memcpy(&points[12], &time, 4);
            const size_t at = bytes.find(points);
            ASSERT_NE(at, std::string::npos);
            // A point takes 8 bytes, and 0x20000000 times 8 is 2 to the power of 32, which is 0 in
            // 32 bits. A check that multiplies the count in an int would let this number through.
            const int huge = 0x20000000;
            std::memcpy(&bytes[at - 4], &huge, 4);
        }
        World::SetCurrent(world);
        world->Clear(true);
        output.Clear();
        // Scripts are switched on so that the cases with a forged script count or section size are
        // tested with script loading active.
        EXPECT_FALSE(LoadBytes(bytes, Asset::LoadQuiet | Map::LoadScripts)) << c.first;
        EXPECT_TRUE(output.Contains("Error: ")) << c.first;
    }
    // Header positions outside the file.
    for (int field : {8, 12, 16})
    {
        // Built anew for each field, so only one position is wrong at a time; the values of the
        // inner loop overwrite each other in the same place.
        SceneWriter writer;
        WriteScene(writer);
        std::string bytes = writer.Write();
        // Before the start, one byte past the end, and the largest int, where adding anything to
        // the position would overflow.
        for (int value : {-1, static_cast<int>(bytes.size()) + 1, 0x7fffffff})
        {
            std::memcpy(&bytes[static_cast<size_t>(field)], &value, 4);
            output.Clear();
            EXPECT_FALSE(LoadBytes(bytes)) << field << " " << value;
            EXPECT_TRUE(output.Contains("Error: ")) << field;
        }
    }
}

TEST_F(MapTest, BrushFacesNamingMissingVerticesAreDropped)
{
    Map::SetKindCreator(Map::BrushKind, &ProbeBrush);
    SceneWriter writer;
    SceneWriter::Record brush(SceneWriter::BrushKind);
    brush.brush = SceneWriter::BoxBrush(Vec3(2, 2, 2));
    // A box has eight vertices, 0 to 7, so 8 is the first index outside and -1 in the next line
    // lies before the first.
    brush.brush.faces[3].corners[2].vertex = 8;
    brush.brush.faces[4].corners[0].vertex = -1;
    writer.Add(brush);
    // Stays at -1 if the probe is not called, which a count of 0 could not tell from a hull
    // without faces.
    int faces = -1;
    BrushProbe() = [&](const Map::KindData& data) { faces = data.hull->CountFaces(); };
    EXPECT_TRUE(LoadWritten(writer));
    // One bad corner drops its whole face, so two of the six are missing; the brush itself stays
    // and the load succeeds.
    EXPECT_EQ(faces, 4);
    BrushProbe() = nullptr;
    Map::SetKindCreator(Map::BrushKind, nullptr);
}

namespace
{
    Map::EmitterSettings& SeenEmitter()
    {
        static Map::EmitterSettings settings;
        return settings;
    }

    Entity* ProbeEmitter(Map*, Map::KindData& data)
    {
        // Copies the settings out, so the test can look at them after the load, when the record's
        // data need not exist any more.
        SeenEmitter() = data.emitter;
        return Pivot::Create(nullptr);
    }
}

TEST_F(MapTest, EmitterSettingsAreTurnedRound)
{
    Map::SetKindCreator(Map::EmitterKind, &ProbeEmitter);
    SceneWriter writer;
    SceneWriter::Record emitter(SceneWriter::EmitterKind);
    emitter.emitter.velocity[0] = Vec3(3, 2, 1);
    emitter.emitter.particlecolor[0] = Vec4(0.4f, 0.3f, 0.2f, 0.1f);
    emitter.emitter.alphapoints = {{0.5f, 0.25f}};
    // Stored as a fraction and cut off, not rounded: 2.9 columns become 2.
    emitter.emitter.animationcolumns = 2.9f;
    writer.Add(emitter);
    const std::string bytes = writer.Write();
    // Stored reversed: 1, 2, 3 for (3, 2, 1).
    std::string stored(12, '\0');
    const float v[3] = {1, 2, 3};
    std::memcpy(&stored[0], v, 12);
    // Looks at the bytes themselves. If writer and reader both left out the reversal, the round
    // trip would still agree and the checks below would pass.
    EXPECT_NE(bytes.find(stored), std::string::npos);
    EXPECT_TRUE(LoadBytes(bytes));
    EXPECT_TRUE(Near(SeenEmitter().velocity[0], Vec3(3, 2, 1)));
    EXPECT_FLOAT_EQ(SeenEmitter().particlecolor[0].x, 0.4f);
    EXPECT_FLOAT_EQ(SeenEmitter().particlecolor[0].w, 0.1f);
    ASSERT_EQ(SeenEmitter().alphapoints.size(), 1u);
    // The record stores value 0.5 before time 0.25, while the loaded pair has the time first.
    EXPECT_FLOAT_EQ(SeenEmitter().alphapoints[0].first, 0.25f);
    EXPECT_FLOAT_EQ(SeenEmitter().alphapoints[0].second, 0.5f);
    EXPECT_EQ(SeenEmitter().animationcolumns, 2);
    Map::SetKindCreator(Map::EmitterKind, nullptr);
}

TEST_F(MapTest, EmitterAndAttractorRecordsBecomeConfiguredEntities)
{
    SceneWriter writer;
    SceneWriter::Record record(SceneWriter::EmitterKind);
    record.name = "smoke";
    record.position = Vec3(1, 2, 3);
    // Refers into the record, so all settings have to be made before the record is handed to the
    // writer.
    SceneWriter::Emitter& e = record.emitter;
    e.particles = 8;
    e.paused = true;
    e.loop = false;
    e.duration = 2000;
    e.rotationspeed = 45.0f;
    e.velocity[0] = Vec3(0, 2, 0);
    e.velocity[1] = Vec3(1, 0, 0);
    e.acceleration = Vec3(0, -1, 0);
    e.emissionshape = 3;
    e.emissionvolume = Vec3(0.5f, 1, 0.5f);
    e.rotationbyvelocity = true;
    e.viewmode = 2;
    e.particlecolor[0] = Vec4(0, 1, 0, 1);
    e.particlecolor[1] = Vec4(0, 0, 1, 0.5f);
    e.alphapoints = {{0.0f, 0.0f}, {1.0f, 0.5f}};
    e.maxscale = 3.0f;
    e.scalepoints = {{2.0f, 1.0f}};
    e.releasequantity = 2;
    e.animationcolumns = 4.7f;
    e.animationrows = 2.0f;
    e.animationcycles = 3;
    SceneWriter::Record attractor(SceneWriter::AttractorKind);
    attractor.name = "pull";
    attractor.force = 4.0f;
    attractor.attractorrange = 25.0f;
    attractor.alphamode = false;
    record.children.push_back(attractor);
    writer.Add(record);
    SceneWriter::Record huge(SceneWriter::EmitterKind);
    // 1073741824 particles, far above the limit of 100000; the record must be limited, not refused
    // or taken at its word.
    huge.emitter.particles = 1 << 30;
    writer.Add(huge);

    std::vector<Entity*> seen;
    // Has no captures, which lets it convert to the plain function pointer the hook takes; the
    // list therefore travels as user data.
    auto collect = [](Entity* entity, Object* userdata) {
        reinterpret_cast<std::vector<Entity*>*>(userdata)->push_back(entity);
    };
    output.Clear();
    ASSERT_TRUE(LoadWritten(writer, Asset::LoadQuiet, "particles.map", collect, reinterpret_cast<Object*>(&seen)));
    Emitter* emitter = nullptr;
    Emitter* capped = nullptr;
    Attractor* pull = nullptr;
    for (Entity* entity : seen)
    {
        // The huge emitter has no name, so it ends up in the last branch.
        if (entity->GetKeyValue("name") == "smoke") emitter = dynamic_cast<Emitter*>(entity);
        else if (entity->GetKeyValue("name") == "pull") pull = dynamic_cast<Attractor*>(entity);
        else capped = dynamic_cast<Emitter*>(entity);
    }
    ASSERT_NE(emitter, nullptr);
    ASSERT_NE(pull, nullptr);
    ASSERT_NE(capped, nullptr);

    EXPECT_EQ(emitter->GetParticleCount(), 8);
    EXPECT_TRUE(emitter->GetPaused());
    EXPECT_FALSE(emitter->GetLoopMode());
    EXPECT_EQ(emitter->GetDuration(), 2000);
    // The loader does not set an interval of its own: it follows from duration, release quantity
    // and particle count, so these three have to be in place together.
    EXPECT_FLOAT_EQ(emitter->GetInterval(), 500.0f) << "2000 ms x 2 / 8";
    EXPECT_FLOAT_EQ(emitter->GetRotationSpeed(), 45.0f);
    EXPECT_TRUE(Near(emitter->GetVelocity(0), Vec3(0, 2, 0)));
    EXPECT_TRUE(Near(emitter->GetVelocity(1), Vec3(1, 0, 0)));
    EXPECT_TRUE(Near(emitter->GetAcceleration(), Vec3(0, -1, 0)));
    EXPECT_EQ(emitter->GetEmissionShape(), 3);
    EXPECT_TRUE(Near(emitter->GetEmissionVolume(), Vec3(0.5f, 1, 0.5f)));
    EXPECT_TRUE(emitter->GetRotationByVelocityMode());
    EXPECT_EQ(emitter->GetViewMode(), 2);
    // Pure green, (0, 1, 0), has hue 120 degrees, so the HSV copy was worked out from the loaded
    // color.
    EXPECT_FLOAT_EQ(emitter->particleColorHSV[0].x, 120.0f);
    EXPECT_FLOAT_EQ(emitter->GetParticleColor(1).w, 0.5f);
    ASSERT_EQ(emitter->CountAlphaControlPoints(), 2);
    EXPECT_FLOAT_EQ(emitter->GetAlphaControlPointTime(1), 0.5f) << "stored value first, time second";
    EXPECT_FLOAT_EQ(emitter->GetAlphaControlPointValue(1), 1.0f);
    EXPECT_FLOAT_EQ(emitter->GetMaxScale(), 3.0f);
    ASSERT_EQ(emitter->CountScaleControlPoints(), 1);
    EXPECT_FLOAT_EQ(emitter->GetScaleControlPointValue(0), 2.0f);
    EXPECT_EQ(emitter->GetReleaseQuantity(), 2);
    // 4.7 columns are cut off to 4.
    EXPECT_EQ(emitter->GetAnimationColumns(), 4);
    EXPECT_EQ(emitter->GetAnimationRows(), 2);
    EXPECT_EQ(emitter->GetAnimationCycles(), 3);
    EXPECT_TRUE(Near(emitter->GetPosition(), Vec3(1, 2, 3)));
    // Without its own offset, the particle's spawn position has to equal the emitter's. Particles
    // laid out before the entity was moved to (1, 2, 3) would still sit around the origin.
    EXPECT_TRUE(Near(emitter->particles[1].spawnPosition - emitter->particles[1].spawnOffset, Vec3(1, 2, 3)))
        << "waiting particles sit in the emitter's spawn region where the map placed it";

    // The child of an emitter record becomes a child entity of the emitter, as with pivots.
    EXPECT_EQ(pull->GetParent(), emitter);
    EXPECT_FLOAT_EQ(pull->GetForce(), 4.0f);
    EXPECT_FLOAT_EQ(pull->GetRange(), 25.0f);
    EXPECT_FALSE(pull->GetAlphaMode());

    EXPECT_EQ(capped->GetParticleCount(), 100000);
    EXPECT_TRUE(output.Contains("Warning: Map emitter particle count 1073741824 read as 100000."));
}

TEST_F(MapTest, BrushRecordsBecomeBuiltBrushes)
{
    SceneWriter writer;
    writer.SetLightmapSize(2);
    writer.AddLightmap(9, 9, 9);
    SceneWriter::Record record(SceneWriter::BrushKind);
    record.name = "block";
    // Moving brushes keep their own entities.
    record.mass = 1.0f;
    record.position = Vec3(5, 0, 0);
    record.brush = SceneWriter::BoxBrush(Vec3(2, 2, 2), "", 0);
    record.brush.faces[2].hidden = true;
    // Set on one face only, together with hidden, to see that per-face values reach the built
    // brush.
    record.brush.faces[2].smoothinggroups = 6;
    writer.Add(record);
    std::vector<Entity*> seen;
    auto collect = [](Entity* entity, Object* userdata) {
        reinterpret_cast<std::vector<Entity*>*>(userdata)->push_back(entity);
    };
    ASSERT_TRUE(LoadWritten(writer, Asset::LoadQuiet, "brush.map", collect, reinterpret_cast<Object*>(&seen)));
    ASSERT_EQ(seen.size(), 1u);
    Brush* brush = dynamic_cast<Brush*>(seen[0]);
    ASSERT_NE(brush, nullptr);
    ASSERT_EQ(brush->CountFaces(), 6);
    // A box of size 2 around x = 5 spans 4 to 6, so the bounds are in world space and include the
    // entity's position.
    EXPECT_TRUE(Near(brush->GetAABB().min, Vec3(4, -1, -1)));
    EXPECT_TRUE(Near(brush->GetAABB().max, Vec3(6, 1, 1)));
    EXPECT_NE(brush->GetFace(0)->GetLightmap(0), nullptr);
    // Faces that name the same entry share one texture instead of getting a copy each.
    EXPECT_EQ(brush->GetFace(0)->GetLightmap(0), brush->GetFace(5)->GetLightmap(0));
    EXPECT_TRUE(brush->GetFace(2)->GetHidden());
    EXPECT_EQ(brush->GetFace(2)->GetSmoothingGroups(), 6);
    // A lightmap coordinate for each of the quad's four corners; the second has to keep its x of
    // 1.
    ASSERT_EQ(brush->GetFace(1)->lightmapcoords.size(), 4u);
    EXPECT_FLOAT_EQ(brush->GetFace(1)->lightmapcoords[1].x, 1.0f);
    // The lightmap outlives the reader through the faces' references.
    EXPECT_EQ(brush->GetFace(0)->GetLightmap(0)->GetWidth(), 2);
}

// Component sections of scene files: scripts attached with their property
// values, flowgraph connections with their arguments, "Start", and the
// script form of the load hook.

#include "MapTesting.h"

#include "foundation/FileSystem.h"
#include "foundation/math/Vec2.h"
#include "geometry/Model.h"
#include "scene/Component.h"
#include "scene/Connection.h"
#include "scripting/Interpreter.h"

#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Loads scene files whose records carry Lua scripts and compares the script state and the
    // world with what the records asked for. The tests put scripts into the fixture's folder,
    // build records with SceneWriter and load them with Map::LoadScripts, or without it to see
    // that nothing is attached. Results come back two ways: from a component's own table, found
    // through the "componenttable" global, and from plain globals that the scripts count or append
    // to. The Lua state outlives a load, so such globals build up until a test clears them or
    // resets the interpreter, and entities build up until the world is cleared.
    class MapScriptTest : public MapTest
    {
    protected:
        void SetUp() override
        {
            SetUpWithScripts();
            // The comment after a default is read as the property's type and decides how a stored
            // value is converted. For the nil defaults it is also the only trace of the property,
            // since assigning nil leaves no key in a Lua table. "Start" counts in a global, so the
            // count covers all components of the state together.
            folder.Put("Scripts/probe.lua", "Script.f = 0 -- float\n"
                                            "Script.fi = 0 -- float\n"
                                            "Script.i = 0 -- int\n"
                                            "Script.c = 0 -- choice\n"
                                            "Script.b2 = false -- bool\n"
                                            "Script.bt = false -- bool\n"
                                            "Script.v = nil -- vec3\n"
                                            "Script.w = nil -- vec2\n"
                                            "Script.col = nil -- color\n"
                                            "Script.e = nil -- entity\n"
                                            "Script.e0 = nil -- entity\n"
                                            "Script.eu = nil -- entity\n"
                                            "Script.es = nil -- entity\n"
                                            "Script.s = \"\" -- path\n"
                                            "Script.odd = 5 -- sometype\n"
                                            "function Script:Start() started = (started or 0) + 1 end\n"
                                            "function Script:Value() return 7 end\n");
            // All sinks append to one global string, so the order of calls across entities can be
            // compared as text. tostring is needed because concatenating a nil argument raises an
            // error in Lua.
            folder.Put("Scripts/sink.lua", "function Script:In(a, b, c)\n"
                                           "  calls = (calls or '') .. self.entity_name .. ':' .. tostring(a) .. ','\n"
                                           "    .. tostring(b) .. ',' .. tostring(c) .. ';'\n"
                                           "end\n");
        }

        static Component* Probe(Entity* entity) { return entity->GetComponent("probe"); }

        // The value of a field of a component's script table: its text, or
        // "<object>" / "<nil>".
        static Object* FieldObject(Component* component, const std::string& name)
        {
            // Restoring this size on the way out drops the global, the component's table and the
            // field in one go, whichever branch ran.
            const int size = Interpreter::GetStackSize();
            Interpreter::GetGlobal("componenttable");
            Interpreter::PushObject(component);
            Interpreter::GetTable(-2);
            Object* object = nullptr;
            // A component that has no entry gives nil here; the caller then gets nullptr instead
            // of an error from indexing it.
            if (Interpreter::IsTable(-1))
            {
                Interpreter::GetField(name, -1);
                object = Interpreter::ToObject(-1);
            }
            // The object is handed out without a reference of its own, so it is for use right
            // after the call.
            Interpreter::SetStackSize(size);
            return object;
        }

        static std::string Field(Component* component, const std::string& name)
        {
            const int size = Interpreter::GetStackSize();
            Interpreter::GetGlobal("componenttable");
            Interpreter::PushObject(component);
            Interpreter::GetTable(-2);
            std::string text = "<none>";
            if (Interpreter::IsTable(-1))
            {
                Interpreter::GetField(name, -1);
                text = Interpreter::ValueToText(-1);
            }
            Interpreter::SetStackSize(size);
            return text;
        }

        static std::string Global(const std::string& name)
        {
            const int size = Interpreter::GetStackSize();
            Interpreter::GetGlobal(name);
            // Numbers pass IsString as they do in Lua, so a counter of 1 comes back as "1". An
            // unset global gives "<nil>", which differs from the "nil" that Field reports.
            std::string text = Interpreter::IsString(-1) ? Interpreter::ToString(-1) : "<nil>";
            Interpreter::SetStackSize(size);
            return text;
        }

        // The walk does not stop at a match, so with duplicate names the last one visited wins.
        // Loading a map twice without clearing the world makes such duplicates.
        Entity* Named(const std::string& name)
        {
            Entity* found = nullptr;
            world->entities.ForEach([&](Entity* e) {
                if (e->GetKeyValue("name") == name) found = e;
            });
            return found;
        }
    };

    SceneWriter::Property Text(const std::string& name, const std::string& value)
    {
        SceneWriter::Property property;
        property.name = name;
        property.text = value;
        return property;
    }

    // Sets the integer flag and leaves the text empty. Entity properties need this form, because
    // they refer to their entity by record id.
    SceneWriter::Property Number(const std::string& name, int value)
    {
        SceneWriter::Property property;
        property.name = name;
        property.integer = true;
        property.number = value;
        return property;
    }
}

TEST_F(MapScriptTest, PropertiesAreAppliedByTheirDeclaredTypes)
{
    SceneWriter writer;
    SceneWriter::Record target(SceneWriter::PivotKind);
    target.name = "target";
    // The id that property "e" below refers to.
    target.id = 5;
    writer.Add(target);
    SceneWriter::Record record(SceneWriter::PivotKind);
    record.name = "holder";
    // One value for each conversion case. " f " carries blanks around its name and still has to
    // reach "f"; "v" and "w" give fewer numbers than their vectors hold; "e0", "eu" and "es" are
    // three ways of naming no entity; "odd" has an unknown type and "undeclared" no declaration.
    record.scripts.push_back({"Scripts/probe.lua",
                              {Text(" f ", "1.5"), Number("fi", 3), Text("i", "42"), Text("c", "2"), Text("b2", "2"),
                               Text("bt", "true"), Text("v", "1,2"), Text("w", "4"), Text("col", "0.5,0.25,1,1"),
                               Number("e", 5), Number("e0", 0), Number("eu", 99), Text("es", "5"),
                               Text("s", "Sounds/x.wav"), Text("odd", "9"), Text("undeclared", "3")}});
    writer.Add(record);
    ASSERT_TRUE(LoadWritten(writer, Asset::LoadQuiet | Map::LoadScripts));
    Entity* holder = Named("holder");
    ASSERT_NE(holder, nullptr);
    Component* probe = Probe(holder);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(Field(probe, "f"), "1.5");
    // An integer-flagged value has no text: atof("") is 0.
    EXPECT_EQ(Field(probe, "fi"), "0");
    EXPECT_EQ(Field(probe, "i"), "42");
    EXPECT_EQ(Field(probe, "c"), "2");
    // Booleans are read as numbers: "2" is not zero and gives true, while the word "true" on the
    // next line has no digits, reads as 0 and gives false.
    EXPECT_EQ(Field(probe, "b2"), "true");
    EXPECT_EQ(Field(probe, "bt"), "false");
    Vec3* v = dynamic_cast<Vec3*>(FieldObject(probe, "v"));
    ASSERT_NE(v, nullptr);
    // A missing number repeats the last one given: "1,2" becomes (1, 2, 2), and "4" for "w" below
    // becomes (4, 4).
    EXPECT_TRUE(Near(*v, Vec3(1, 2, 2)));
    Vec2* w = dynamic_cast<Vec2*>(FieldObject(probe, "w"));
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->y, 4.0f);
    Vec4* col = dynamic_cast<Vec4*>(FieldObject(probe, "col"));
    ASSERT_NE(col, nullptr);
    EXPECT_FLOAT_EQ(col->y, 0.25f);
    EXPECT_EQ(FieldObject(probe, "e"), Named("target"));
    // Id 0 stands for no entity, 99 belongs to no record of this map, and "es" holds its 5 as
    // text, which is not taken for an id.
    EXPECT_EQ(Field(probe, "e0"), "nil");
    EXPECT_EQ(Field(probe, "eu"), "nil");
    EXPECT_EQ(Field(probe, "es"), "nil");
    EXPECT_EQ(Field(probe, "s"), "Sounds/x.wav");
    // A type name without a conversion leaves the script's own default of 5 in place instead of
    // the stored 9.
    EXPECT_EQ(Field(probe, "odd"), "5");
    EXPECT_EQ(Field(probe, "undeclared"), "nil");
    // "Start" ran once on the one scripted entity.
    EXPECT_EQ(Global("started"), "1");
}

TEST_F(MapScriptTest, WithoutTheFlagNoScriptIsAttached)
{
    SceneWriter writer;
    SceneWriter::Record record(SceneWriter::PivotKind);
    record.name = "holder";
    record.scripts.push_back({"Scripts/probe.lua", {Text("f", "1.5")}});
    writer.Add(record);
    ASSERT_TRUE(LoadWritten(writer, Asset::LoadQuiet));
    // Checked before the second load, which adds another entity named "holder" to the same world.
    EXPECT_EQ(Named("holder")->CountComponents(), 0);
    // NoStart still attaches the scripts but keeps "Start" from being called, so the global
    // "started" is not even created.
    ASSERT_TRUE(LoadWritten(writer, Asset::LoadQuiet | Map::LoadScripts | Map::NoStart));
    EXPECT_EQ(Global("started"), "<nil>");
}

TEST_F(MapScriptTest, AStaticBrushWhoseComponentFailsIsMergedLikeOneWithout)
{
    // Components that are missing, do not compile or raise an error as they
    // run are left out, so their brushes have none: they are merged into
    // the map's model and reach no hook. The brush whose component loads
    // stays a brush of its own.
    folder.Put("Scripts/broken.lua", "this is not Lua");
    // Compiles, unlike the script before it, and raises its error only when the file's body runs.
    folder.Put("Scripts/raising.lua", "error('not today')");
    SceneWriter writer;
    for (const auto& [name, script] : {std::pair<std::string, std::string>{"missing", "Scripts/absent.lua"},
                                       {"broken", "Scripts/broken.lua"},
                                       {"raising", "Scripts/raising.lua"},
                                       {"scripted", "Scripts/probe.lua"}})
    {
        // The brushes keep the record's default mass and are static, so a component that loaded is
        // the only thing that can keep one of them out of the merge.
        SceneWriter::Record brush(SceneWriter::BrushKind);
        brush.name = name;
        brush.brush = SceneWriter::BoxBrush(Vec3(1, 1, 1));
        brush.scripts.push_back({script, {}});
        writer.Add(brush);
    }
    folder.Put("brushes.map", writer.Write());
    // The hook leaves a blank after each name, so the expected text for a single call ends in one.
    Interpreter::ExecuteString("hooked = '' function Hooked(e) hooked = hooked .. e:GetKeyValue('name') .. ' ' end");

    EXPECT_TRUE(Map::Load("brushes.map", "Hooked", nullptr, Asset::LoadQuiet | Map::LoadScripts));
    EXPECT_EQ(Global("hooked"), "scripted ");
    for (const char* script : {"Scripts/absent.lua", "Scripts/broken.lua", "Scripts/raising.lua"})
        EXPECT_TRUE(output.Contains("Error: Failed to load component \"" + FileSystem::RealPath(script) + "\"")) << script;
    std::vector<std::string> kinds;
    world->entities.ForEach([&](Entity* e) { kinds.push_back(e->GetClassName() + ":" + e->GetKeyValue("name")); });
    // Three brushes became one model without a name; only the brush with a working component is
    // still a Brush.
    EXPECT_EQ(kinds, (std::vector<std::string>{"Model:", "Brush:scripted"}));
    EXPECT_EQ(Global("started"), "1") << "the component that loaded started";
}

TEST_F(MapScriptTest, ScriptPathsThatAreNotLuaAreSkipped)
{
    // Would set "started" to 100 if it were run as a script; the final check for "1" shows that it
    // was not.
    folder.Put("Scripts/probe.txt", "started = 100\n");
    SceneWriter writer;
    SceneWriter::Record record(SceneWriter::PivotKind);
    record.name = "holder";
    record.scripts.push_back({"Scripts/probe.txt", {Text("f", "1.5")}});
    // The upper-case path has to find probe.lua all the same, and its component answers to the
    // name "probe".
    record.scripts.push_back({"Scripts/PROBE.LUA", {Text("f", "2.5")}});
    // Steps out of the game folder, so it is refused with a warning before any script is looked
    // for.
    record.scripts.push_back({"../probe.lua", {}});
    writer.Add(record);
    ASSERT_TRUE(LoadWritten(writer, Asset::LoadQuiet | Map::LoadScripts));
    EXPECT_TRUE(output.Contains("Error: Script \"Scripts/probe.txt\" is not a Lua file."));
    EXPECT_TRUE(output.Contains("Warning: Refused path \"../probe.lua\" outside the game folder."));
    Entity* holder = Named("holder");
    EXPECT_EQ(holder->CountComponents(), 1);
    EXPECT_EQ(Field(Probe(holder), "f"), "2.5");
    EXPECT_EQ(Global("started"), "1");
}

TEST_F(MapScriptTest, ConnectionsInFileOrderWithTheirArguments)
{
    // One version on either side of 10, where records begin to store their size.
    for (int version : {9, 15})
    {
        World::SetCurrent(world);
        world->Clear(true);
        // The Lua state survives from one version to the next, so the calls of the first pass
        // would otherwise stand in front of those of the second.
        Interpreter::ExecuteString("calls = nil");
        SceneWriter writer(version);
        SceneWriter::Record source(SceneWriter::PivotKind);
        source.name = "source";
        source.id = 1;
        source.scripts.push_back({"Scripts/probe.lua", {}});
        SceneWriter::Connection first;
        first.source = "Scripts/probe.lua";
        first.output = "Out";
        // Targets are given by record id. The sinks are written after this record, so the
        // connection can only be resolved once the later records have been read.
        first.target = 2;
        first.targetcomponent = "Scripts/sink.lua";
        first.input = "In";
        // Three arguments; the second names a component its entity lacks.
        first.arguments = {{1, "Scripts/probe.lua", "Value"}, {1, "Scripts/sink.lua", "Value"},
                           {1, "Scripts/probe.lua", "Value"}};
        // Copied from the first and then changed: the second goes to entity 3 without arguments,
        // and the third names entity 77, which no record has.
        SceneWriter::Connection second = first;
        second.target = 3;
        second.arguments.clear();
        SceneWriter::Connection missing = first;
        missing.target = 77;
        source.connections = {first, second, missing};
        writer.Add(source);
        for (int id : {2, 3})
        {
            SceneWriter::Record sink(SceneWriter::PivotKind);
            sink.name = "sink" + std::to_string(id);
            sink.id = id;
            sink.scripts.push_back({"Scripts/sink.lua", {}});
            writer.Add(sink);
        }
        ASSERT_TRUE(LoadWritten(writer, Asset::LoadQuiet | Map::LoadScripts)) << version;
        for (const char* name : {"sink2", "sink3"})
        {
            Component* sink = Named(name)->GetComponent("sink");
            ASSERT_NE(sink, nullptr);
            // Give each sink its name so the calls say who was called.
            sink->SetString("entity_name", name);
        }
        Component* probe = Probe(Named("source"));
        ASSERT_NE(probe, nullptr);
        // The connection to entity 77 is dropped, which leaves two of the three.
        ASSERT_EQ(probe->GetOutputs().size(), 2u);
        // The argument that cannot be resolved still counts and arrives as nil. Leaving it out
        // would move the third value into the second parameter.
        EXPECT_EQ(probe->GetOutputs().front()->CountArguments(), 3);
        probe->CallOutputs("Out");
        // Value() returns 7, so the first connection passes 7, nil, 7 to sink2; the second passes
        // nothing to sink3, where all three parameters print as nil. Sink2 comes first because its
        // connection does in the record.
        EXPECT_EQ(Global("calls"), "sink2:7,nil,7;sink3:nil,nil,nil;") << version;
    }
}

TEST_F(MapScriptTest, VersionThreeHasNoConnectionLists)
{
    SceneWriter writer(3);
    SceneWriter::Record record(SceneWriter::PivotKind);
    record.name = "holder";
    record.scripts.push_back({"Scripts/probe.lua", {Text("i", "3")}});
    // The child has a section of its own, so a reader that expected a connection list after the
    // parent's scripts would lose its place before reaching the child's value.
    record.children.push_back(SceneWriter::Record(SceneWriter::PivotKind));
    record.children[0].name = "child";
    record.children[0].scripts.push_back({"Scripts/probe.lua", {Text("i", "4")}});
    writer.Add(record);
    ASSERT_TRUE(LoadWritten(writer, Asset::LoadQuiet | Map::LoadScripts));
    EXPECT_EQ(Field(Probe(Named("holder")), "i"), "3");
    EXPECT_EQ(Field(Probe(Named("child")), "i"), "4");
}

TEST_F(MapScriptTest, ScriptFormOfTheHook)
{
    // A null user data pointer has to arrive in the script as nil, which "nodata" records.
    Interpreter::ExecuteString("seen = 0\nfunction OnLoad(entity, data) seen = seen + 1\n"
                               "  if data == nil then nodata = 'yes' end end");
    SceneWriter writer;
    writer.Add(SceneWriter::Record(SceneWriter::PivotKind));
    writer.Add(SceneWriter::Record(SceneWriter::PivotKind));
    folder.Put("hook.map", writer.Write());
    EXPECT_TRUE(Map::Load("hook.map", "OnLoad", nullptr, Asset::LoadQuiet));
    EXPECT_EQ(Global("seen"), "2");
    EXPECT_EQ(Global("nodata"), "yes");
    // A name that is no function: the map loads and nothing is called.
    EXPECT_TRUE(Map::Load("hook.map", "NoSuchFunction", nullptr, Asset::LoadQuiet));
    EXPECT_EQ(Global("seen"), "2");
    // Two entities from each of the two loads: loading adds to the world and does not clear it.
    EXPECT_EQ(world->CountEntities(), 4);
}

TEST_F(MapScriptTest, DamagedSectionsFailTheLoadButKeepTheRest)
{
    SceneWriter writer;
    SceneWriter::Record record(SceneWriter::PivotKind);
    record.name = "holder";
    record.scripts.push_back({"Scripts/probe.lua", {Text("i", "3")}});
    // The section claims more scripts than its bytes could hold.
    record.forcescriptcount = 1000;
    writer.Add(record);
    SceneWriter::Record good(SceneWriter::PivotKind);
    good.name = "good";
    good.scripts.push_back({"Scripts/probe.lua", {Text("i", "5")}});
    writer.Add(good);
    // One damaged section makes the whole load report failure, although the records after it are
    // still read and get their scripts.
    EXPECT_FALSE(LoadWritten(writer, Asset::LoadQuiet | Map::LoadScripts));
    EXPECT_TRUE(output.Contains("Error: Map file has an impossible script count."));
    EXPECT_EQ(Field(Probe(Named("good")), "i"), "5");
}

TEST_F(MapScriptTest, ScriptsThatDeleteWhatTheLoadMadeLeaveItWithout)
{
    // A static brush (merged into a model made during the finish), a parent
    // with a scripted child, and a second root. Each script deletes entities
    // of the load while it runs, by release or by force; the load goes on
    // without them.
    folder.Put("Scripts/clearing.lua", "if clearonload then World:GetCurrent():Clear(true) end\n"
                                       "function Script:Start() if clearonstart then World:GetCurrent():Clear(true) end end\n");
    SceneWriter writer;
    SceneWriter::Record brush(SceneWriter::BrushKind);
    brush.brush = SceneWriter::BoxBrush(Vec3(1, 1, 1));
    writer.Add(brush);
    SceneWriter::Record holder(SceneWriter::PivotKind);
    holder.name = "holder";
    SceneWriter::Record child(SceneWriter::PivotKind);
    child.name = "child";
    child.scripts.push_back({"Scripts/clearing.lua", {}});
    holder.children.push_back(child);
    writer.Add(holder);
    SceneWriter::Record other(SceneWriter::PivotKind);
    other.name = "other";
    writer.Add(other);
    folder.Put("deleting.map", writer.Write());

    // A case gives the Lua code that does the deleting, the function used as the hook and the
    // number of hook calls expected.
    struct Case
    {
        std::string script;
        std::string hook;
        int calls;
    };
    // The merged brush reaches no hook, which leaves holder, child and other. Drop runs for
    // holder, whose release takes child along, and then for other: 2 calls. Kill empties the world
    // in its first call, so it gets 1. When the script clears the world on load or in "Start", no
    // entity is left for the hook and the count stays 0.
    const Case cases[] = {
        // Releasing the parent deletes its child before the child's turn.
        {"function Drop(e) calls = calls + 1 e:Release() end", "Drop", 2},
        {"function Kill(e) calls = calls + 1 World:GetCurrent():Clear(true) end", "Kill", 1},
        // The component's file clears the world when it first runs, and
        // "Start" does.
        {"clearonload = true", "Count", 0},
        {"clearonstart = true", "Count", 0},
    };
    for (const Case& c : cases)
    {
        // A new script state, so that the component's file runs again.
        ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
        Interpreter::Reset();
        ASSERT_EQ(chdir(folder.Path().c_str()), 0);
        // Runs after the reset, since the new state has neither "calls" nor the hook functions.
        Interpreter::ExecuteString("calls = 0 function Count() calls = calls + 1 end " + c.script);
        world->Clear(true);
        // Entities deleted by scripts are not a load error, so the result stays true in all four
        // cases.
        EXPECT_TRUE(Map::Load("deleting.map", c.hook, nullptr, Asset::LoadQuiet | Map::LoadScripts)) << c.script;
        EXPECT_EQ(Global("calls"), std::to_string(c.calls)) << c.script;
        // Nothing the scripts deleted is left named in the world.
        world->entities.ForEach([&](Entity* e) { EXPECT_EQ(e->GetKeyValue("name"), "") << c.script; });
    }
}

// A "Start" that leaves another world current, or none, does not take the
// load's merged static geometry out of the map's world (with none current
// it belonged to nothing and was never freed).
TEST_F(MapScriptTest, MergedGeometryStaysInTheMapsWorldWhateverStartLeftCurrent)
{
    // Leaves the new world current when "gone" is false, and no world at all when it is true,
    // because the new one is released again.
    folder.Put("Scripts/elsewhere.lua",
               "function Script:Start() other = World:Create() if gone then other:Release() other = nil end end\n");
    SceneWriter writer;
    SceneWriter::Record brush(SceneWriter::BrushKind);
    brush.brush = SceneWriter::BoxBrush(Vec3(1, 1, 1));
    writer.Add(brush);
    SceneWriter::Record starter(SceneWriter::PivotKind);
    starter.scripts.push_back({"Scripts/elsewhere.lua", {}});
    writer.Add(starter);
    folder.Put("elsewhere.map", writer.Write());
    for (const char* script : {"gone = false", "gone = true"})
    {
        ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
        Interpreter::Reset();
        ASSERT_EQ(chdir(folder.Path().c_str()), 0);
        // Sets "gone" in the fresh state, before the load runs "Start".
        Interpreter::ExecuteString(script);
        world->Clear(true);
        World::SetCurrent(world);
        EXPECT_TRUE(Map::Load("elsewhere.map", Asset::LoadQuiet | Map::LoadScripts)) << script;
        // Counted in the map's own world, not in whichever one is current by now: the brush has to
        // be there as one merged model.
        int merged = 0;
        world->entities.ForEach([&](Entity* e) {
            if (auto* model = dynamic_cast<Model*>(e)) merged += model->merged ? 1 : 0;
        });
        EXPECT_EQ(merged, 1) << script;
        // In the first case the script's world is still alive and held by the global, so it is
        // released here; in the second the global is already nil.
        Interpreter::ExecuteString("if other then other:Release() other = nil end");
        World::SetCurrent(world);
    }
}

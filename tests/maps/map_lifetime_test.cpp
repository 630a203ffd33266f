// A map's merged models while its scripts change the worlds: a component's
// "Start", the load hook and frame callbacks (a world update inside "Start",
// and the first frame after the load) make another world current, or none,
// release the world the map loads into, the map's entities or the merged
// models made so far. The merged models belong to the world the map was
// loaded into, and everything the load made goes with that world. The suite
// also runs this program under AddressSanitizer and LeakSanitizer.

#include "MapTesting.h"

#include "geometry/Model.h"
#include "scriptapi/LuaTesting.h"

#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // The script's side: act(moment, entity) does what the case asks when
    // the moment is the case's own ("start", "hook" or "frame").
    const char* const Mischief = R"(
function act(moment, e)
    if moment ~= when then return end
    if what == "nocurrent" then World:SetCurrent(nil)
    elseif what == "tempworld" then local w = World:Create() w:Release()
    elseif what == "otherworld" then
        if w2 then World:SetCurrent(w2) else w2 = World:Create() end
    elseif what == "releaseworld" then
        if w1 then local w = w1 w1 = nil w:Release() end
    elseif what == "releaseentity" then e:Release()
    elseif what == "releasemodels" then
        if w1 then w1:ForEachEntityInAABBDo(AABB(-50, -50, -50, 50, 50, 50), "DropModel") end
    end
end
function DropModel(e) if e:GetClassName() == "Model" then e:Release() end end
function Hook(e) act("hook", e) end
)";

    class MapLifetimeTest : public MapTest
    {
    protected:
        void SetUp() override
        {
            SetUpWithScripts();
            folder.Put("Scripts/trouble.lua", "function Script:Start()\n"
                                              "    act('start', self.entity)\n"
                                              "    if when == 'frame' and w1 then w1:Update() end\n"
                                              "end\n"
                                              "function Script:UpdateWorld() act('frame', self.entity) end\n");
            // A scripted pivot first, static brushes of two merge keys between
            // plain pivots: the hook runs before, between and after merges.
            SceneWriter writer;
            SceneWriter::Record trouble(SceneWriter::PivotKind);
            trouble.name = "trouble";
            trouble.scripts.push_back({"Scripts/trouble.lua", {}});
            writer.Add(trouble);
            writer.Add(Block(Vec3(0, 0, 0), 0));
            SceneWriter::Record marker(SceneWriter::PivotKind);
            marker.name = "marker";
            writer.Add(marker);
            writer.Add(Block(Vec3(3, 0, 0), 0));
            writer.Add(Block(Vec3(6, 0, 0), 2));
            SceneWriter::Record last(SceneWriter::PivotKind);
            last.name = "last";
            writer.Add(last);
            folder.Put("trouble.map", writer.Write());
        }

        static SceneWriter::Record Block(const Vec3& position, int collisiontype)
        {
            SceneWriter::Record record(SceneWriter::BrushKind);
            record.position = position;
            record.collisiontype = collisiontype;
            record.brush = SceneWriter::BoxBrush(Vec3(1, 1, 1));
            return record;
        }

        static int CountMerged(World* world)
        {
            int count = 0;
            world->entities.ForEach([&](Entity* e) {
                if (Model* model = dynamic_cast<Model*>(e)) count += model->merged ? 1 : 0;
            });
            return count;
        }
    };
}

TEST_F(MapLifetimeTest, MergedModelsStayWithTheLoadsWorldWhateverScriptsDo)
{
    struct Case
    {
        const char* when;
        const char* what;
        // Merged models in the load's world afterwards; -1: that world is
        // gone.
        int merged;
    };
    const Case cases[] = {
        {"", "", 2},
        {"start", "nocurrent", 2},
        {"start", "tempworld", 2},
        {"start", "otherworld", 2},
        {"start", "releaseworld", -1},
        {"start", "releaseentity", 2},
        {"hook", "nocurrent", 2},
        {"hook", "tempworld", 2},
        {"hook", "otherworld", 2},
        {"hook", "releaseworld", -1},
        {"hook", "releaseentity", 2},
        // The hook of "marker" drops the first model, that of "last" the
        // second one made for that key and the other key's.
        {"hook", "releasemodels", 0},
        {"frame", "nocurrent", 2},
        {"frame", "tempworld", 2},
        {"frame", "otherworld", 2},
        {"frame", "releaseworld", -1},
        {"frame", "releaseentity", 2},
        // Nothing to drop in the frame inside "Start"; the frame after the
        // load drops both.
        {"frame", "releasemodels", 0},
    };
    for (const Case& c : cases)
    {
        // Surfaces of the scripts' own worlds come and go with them.
        const int surfaces = Surface::CountLiveSurfaces();
        const std::string label = std::string(c.when) + "/" + c.what;
        ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
        Interpreter::Reset();
        ASSERT_EQ(chdir(folder.Path().c_str()), 0);
        ASSERT_TRUE(Interpreter::ExecuteString(Mischief));
        ASSERT_TRUE(Interpreter::ExecuteString(std::string("when = '") + c.when + "' what = '" + c.what + "'"));
        ASSERT_TRUE(Interpreter::ExecuteString("w1 = World:Create()\n"
                                               "loaded = Map:Load('trouble.map', 'Hook')\n"
                                               "if w1 then w1:Update() end\n"))
            << label;
        World* loadworld = GlobalObject<World>("w1");
        EXPECT_EQ(loadworld != nullptr, c.merged >= 0) << label;
        if (loadworld)
        {
            EXPECT_EQ(CountMerged(loadworld), c.merged) << label;
        }
        if (World* other = GlobalObject<World>("w2"))
        {
            EXPECT_EQ(CountMerged(other), 0) << label;
        }
        EXPECT_EQ(CountMerged(world), 0) << label;
        ASSERT_TRUE(Interpreter::ExecuteString("if w1 then w1:Release() end if w2 then w2:Release() end")) << label;
        // Nothing of the load outlives its world.
        EXPECT_EQ(Surface::CountLiveSurfaces(), surfaces) << label;
        World::SetCurrent(world);
    }
}

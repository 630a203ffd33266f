// Static brushes of a scene file merged into shared models at the end of a
// load: one model per collision type, navigation mode and shadow mode, one
// surface per material and first lightmap, caulk faces left out.

#include "MapTesting.h"

#include "geometry/Brush.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "graphics/Material.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class MapMergeTest : public MapTest
    {
    protected:
        void SetUp() override
        {
            MapTest::SetUp();
            folder.Put("Materials/stone.mat", "color = 1,1,1,1\n");
            folder.Put("Materials/wood.mat", "color = 1,0.5,0,1\n");
            folder.Put("Materials/caulk.mat", "caulk = 1\n");
        }

        static SceneWriter::Record Block(const Vec3& position, const std::string& material, int lightmap = -1)
        {
            SceneWriter::Record record(SceneWriter::BrushKind);
            record.position = position;
            record.brush = SceneWriter::BoxBrush(Vec3(1, 1, 1), material, lightmap);
            return record;
        }

        std::vector<Model*> MergedModels()
        {
            std::vector<Model*> models;
            world->entities.ForEach([&](Entity* e) {
                if (Model* model = dynamic_cast<Model*>(e))
                    if (model->merged) models.push_back(model);
            });
            return models;
        }

        int CountBrushes()
        {
            int count = 0;
            world->entities.ForEach([&](Entity* e) { count += dynamic_cast<Brush*>(e) ? 1 : 0; });
            return count;
        }

        std::vector<Entity*> seen;
        static void Collect(Entity* entity, Object* userdata)
        {
            reinterpret_cast<std::vector<Entity*>*>(userdata)->push_back(entity);
        }
        bool Load(SceneWriter& writer)
        {
            seen.clear();
            return LoadWritten(writer, Asset::LoadQuiet, "merge.map", &Collect, reinterpret_cast<Object*>(&seen));
        }
    };
}

TEST_F(MapMergeTest, StaticBrushesShareModelsByTheirKey)
{
    SceneWriter writer;
    writer.SetLightmapSize(2);
    writer.AddLightmap(1, 1, 1);
    writer.AddLightmap(2, 2, 2);
    writer.Add(Block(Vec3(0, 0, 0), "Materials/stone.mat", 0));
    writer.Add(Block(Vec3(3, 0, 0), "Materials/stone.mat", 0));
    // Another lightmap: a surface of its own in the same model.
    writer.Add(Block(Vec3(6, 0, 0), "Materials/stone.mat", 1));
    // Another collision type: a second model.
    SceneWriter::Record other = Block(Vec3(9, 0, 0), "Materials/wood.mat");
    other.collisiontype = 2;
    writer.Add(other);
    // Mass 1: not merged; it keeps its own entity and reaches the hook.
    SceneWriter::Record moving = Block(Vec3(0, 5, 0), "Materials/wood.mat");
    moving.mass = 1.0f;
    moving.name = "moving";
    writer.Add(moving);
    ASSERT_TRUE(Load(writer));

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->GetKeyValue("name"), "moving");
    EXPECT_NE(dynamic_cast<Brush*>(seen[0]), nullptr);
    EXPECT_EQ(CountBrushes(), 1);

    std::vector<Model*> models = MergedModels();
    ASSERT_EQ(models.size(), 2u);
    Model* stone = models[0]->GetCollisionType() == 1 ? models[0] : models[1];
    Model* wood = stone == models[0] ? models[1] : models[0];
    EXPECT_EQ(wood->GetCollisionType(), 2);
    ASSERT_EQ(stone->CountSurfaces(), 2);
    ASSERT_EQ(wood->CountSurfaces(), 1);
    // Two boxes of six quads in the first surface, one in the second.
    EXPECT_EQ(stone->GetSurface(0)->CountTriangles(), 24);
    EXPECT_EQ(stone->GetSurface(1)->CountTriangles(), 12);
    EXPECT_NE(stone->GetSurface(0)->lightmaps[0], stone->GetSurface(1)->lightmaps[0]);
    // The geometry is in world space and the model stands at the origin.
    EXPECT_TRUE(Near(stone->GetSurface(0)->GetAABB().min, Vec3(-0.5f, -0.5f, -0.5f)));
    EXPECT_TRUE(Near(stone->GetSurface(0)->GetAABB().max, Vec3(3.5f, 0.5f, 0.5f)));
    EXPECT_TRUE(Near(stone->GetSurface(1)->GetAABB().min, Vec3(5.5f, -0.5f, -0.5f)));
}

TEST_F(MapMergeTest, AllCaulkMakesNoModelAndChildrenStayInPlace)
{
    SceneWriter writer;
    SceneWriter::Record block = Block(Vec3(2, 3, 4), "Materials/caulk.mat");
    block.rotation = Vec3(0, 90, 0);
    SceneWriter::Record child(SceneWriter::PivotKind);
    child.name = "child";
    child.position = Vec3(1, 0, 0);
    block.children.push_back(child);
    writer.Add(block);
    ASSERT_TRUE(Load(writer));
    EXPECT_TRUE(MergedModels().empty());
    EXPECT_EQ(CountBrushes(), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->GetKeyValue("name"), "child");
    EXPECT_EQ(seen[0]->GetParent(), nullptr);
    // (1, 0, 0) turned 90 degrees about y from (2, 3, 4).
    const Vec3 place = seen[0]->GetPosition(true);
    EXPECT_NEAR(place.y, 3.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(place.x - 2.0f) + std::fabs(place.z - 4.0f), 1.0f, 1e-4f);
}

TEST_F(MapMergeTest, LoadingAndClearingAMapGivesBackEveryAsset)
{
    // A prefab whose root has a shape and a material.
    {
        SceneWriter prefab;
        SceneWriter::Record lamp(SceneWriter::PivotKind);
        lamp.name = "lamp";
        lamp.shapetype = 4;
        lamp.material = "Materials/wood.mat";
        prefab.Add(lamp);
        folder.Put("Prefabs/lamp.pfb", prefab.Write());
    }
    SceneWriter writer;
    // Static brushes merged away during the load, each built with a shape.
    writer.Add(Block(Vec3(0, 0, 0), "Materials/stone.mat"));
    writer.Add(Block(Vec3(3, 0, 0), "Materials/wood.mat"));
    // A moving brush and a pivot with a primitive shape keep theirs.
    SceneWriter::Record moving = Block(Vec3(6, 0, 0), "Materials/stone.mat");
    moving.mass = 1.0f;
    writer.Add(moving);
    SceneWriter::Record box(SceneWriter::PivotKind);
    box.name = "box";
    box.shapetype = 1;
    box.mass = 2.0f;
    writer.Add(box);
    writer.Add(SceneWriter::Record::PrefabReference("Prefabs/lamp.pfb"));
    writer.Add(SceneWriter::Record::PrefabReference("Prefabs/lamp.pfb"));

    for (int cycle = 0; cycle < 3; ++cycle)
    {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(Load(writer));
        int shaped = 0;
        for (Entity* entity : seen) shaped += entity->GetShape() != nullptr;
        EXPECT_GE(shaped, 4) << "the moving brush, the box and both lamps";
        EXPECT_GT(Asset::CountLiveAssets(), baselineassets);
        world->Clear(true);
        EXPECT_EQ(world->CountEntities(), 0);
        EXPECT_EQ(Asset::CountLiveAssets(), baselineassets) << "shapes, prefab, materials all given back";
    }
    // Every load read the prefab again: the last instance took it along.
    int loads = 0;
    for (const std::string& line : output.Lines()) loads += line.rfind("Loading prefab", 0) == 0;
    EXPECT_EQ(loads, 3);
}

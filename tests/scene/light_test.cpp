// Lights: the two-way links between point and spot lights and the entities
// they reach, built from either side through the octree, the subtree light
// counter, the distance sort, the light boxes, copies, and the world's and
// the octree's light lists.

#include "SceneTesting.h"

#include "foundation/RuntimeError.h"
#include "geometry/Model.h"
#include "scene/DirectionalLight.h"
#include "scene/Pivot.h"
#include "scene/PointLight.h"
#include "scene/SpotLight.h"

#include <algorithm>
#include <functional>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class LightTest : public SceneTest
    {
    protected:
        // A box model spanning (x - 1, 0, 0) to (x + 1, 1, 1).
        Model* BoxAt(float x)
        {
            Model* model = Model::Box(2.0f, 1.0f, 1.0f);
            model->SetPosition(x, 0.5f, 0.5f);
            return model;
        }

        static bool Lights(Entity* entity, Light* light)
        {
            return std::find(entity->lights.begin(), entity->lights.end(), light) != entity->lights.end();
        }

        static bool Lit(Light* light, Entity* entity) { return light->litentities.count(entity) == 1; }
    };
}

TEST_F(LightTest, ALightAndABoxInItsRangeLinkBothWaysAndPartWhenTheLightMovesAway)
{
    PointLight* light = PointLight::Create();
    EXPECT_EQ(light->GetRange(), 5.0f);
    Model* model = BoxAt(5.0f);
    EXPECT_GT(model->aabb.min.x, 3.5f);

    model->UpdateLights();
    EXPECT_FALSE(model->lightsdirty);
    EXPECT_TRUE(Lights(model, light));
    EXPECT_TRUE(Lit(light, model));
    EXPECT_EQ(model->lights.size(), 1u);

    // The light's own move runs its gathering: both sides empty at once.
    light->SetPosition(20.0f, 0.0f, 0.0f);
    EXPECT_TRUE(model->lights.empty());
    EXPECT_TRUE(light->litentities.empty());

    // And coming back links the model from the light's side alone.
    light->SetPosition(0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(Lights(model, light));
    EXPECT_TRUE(Lit(light, model));
    model->Release();
    light->Release();
}

TEST_F(LightTest, LinksEndWithEitherSideAndWithHiding)
{
    PointLight* light = PointLight::Create();
    Model* a = BoxAt(1.0f);
    Model* b = BoxAt(2.0f);
    a->UpdateLights();
    b->UpdateLights();
    ASSERT_EQ(light->litentities.size(), 2u);

    a->Release();
    EXPECT_EQ(light->litentities.size(), 1u);
    EXPECT_TRUE(Lit(light, b));

    b->Hide();
    EXPECT_TRUE(b->lights.empty());
    EXPECT_TRUE(light->litentities.empty());
    b->Show();
    EXPECT_TRUE(b->lightsdirty);
    b->UpdateLights();
    EXPECT_TRUE(Lit(light, b));

    // A hidden light lets go of what it lit, and takes it back when shown.
    light->Hide();
    EXPECT_TRUE(b->lights.empty());
    light->Show();
    EXPECT_TRUE(Lights(b, light));

    light->Release();
    EXPECT_TRUE(b->lights.empty());
    b->Release();
}

TEST_F(LightTest, ALightBelowAPivotIsFoundThroughTheSubtreeCounterAndEmptySubtreesAreSkipped)
{
    Pivot* holder = Pivot::Create();
    Pivot* empty = Pivot::Create();
    SpotLight* spot = SpotLight::Create(holder);
    EXPECT_EQ(spot->lightcount, 1);
    EXPECT_EQ(holder->lightcount, 1);
    EXPECT_EQ(empty->lightcount, 0);
    Model* model = BoxAt(3.0f);
    model->UpdateLights();
    EXPECT_TRUE(Lights(model, spot));

    // The counter alone decides whether a subtree is searched: with the
    // holder's count taken away its light is no longer found.
    holder->lightcount = 0;
    model->UpdateLights();
    EXPECT_TRUE(model->lights.empty());
    holder->lightcount = 1;

    // Moving the light to another parent moves its count with it.
    spot->SetParent(empty, true);
    EXPECT_EQ(holder->lightcount, 0);
    EXPECT_EQ(empty->lightcount, 1);
    // The entity side searches the octree as the last render left it.
    world->UpdateOctree();
    model->UpdateLights();
    EXPECT_TRUE(Lights(model, spot));
    model->Release();
    holder->Release();
    empty->Release();
}

TEST_F(LightTest, TheListIsSortedNearestFirstAndEqualDistancesPutTheHigherAddressFirst)
{
    Model* model = BoxAt(0.0f);
    model->SetPosition(0.0f, 0.0f, 0.0f);
    PointLight* far = PointLight::Create();
    far->SetPosition(3.0f, 0.0f, 0.0f);
    PointLight* left = PointLight::Create();
    left->SetPosition(-1.0f, 0.0f, 0.0f);
    PointLight* right = PointLight::Create();
    right->SetPosition(1.0f, 0.0f, 0.0f);
    model->UpdateLights();
    ASSERT_EQ(model->lights.size(), 3u);
    EXPECT_TRUE(model->lightsunsorted);
    model->SortLights();
    EXPECT_FALSE(model->lightsunsorted);
    EXPECT_EQ(model->lights.back(), far);
    EXPECT_FLOAT_EQ(far->sortdistance, 3.0f);
    // left and right are both 1 away: the one at the higher address comes
    // first, whichever order they were linked in.
    Light* high = std::less<Light*>()(left, right) ? static_cast<Light*>(right) : left;
    Light* low = high == left ? static_cast<Light*>(right) : left;
    using Order = std::vector<Light*>;
    for (const Order& linked : {Order{far, left, right}, Order{right, far, left}, Order{low, high, far},
                                Order{high, low, far}})
    {
        model->lights.assign(linked.begin(), linked.end());
        model->SortLights();
        EXPECT_EQ(Order(model->lights.begin(), model->lights.end()), (Order{high, low, far}));
    }
    model->Release();
    far->Release();
    left->Release();
    right->Release();
}

TEST_F(LightTest, RangesSizeTheBoxesOfPointAndSpotLights)
{
    PointLight* point = PointLight::Create();
    EXPECT_TRUE(Near(point->localaabb.min, Vec3(-5.0f)));
    point->SetRange(2.0f);
    EXPECT_TRUE(Near(point->localaabb.min, Vec3(-2.0f)));
    EXPECT_TRUE(Near(point->localaabb.max, Vec3(2.0f)));
    EXPECT_FLOAT_EQ(point->localaabb.size.x, 4.0f);

    SpotLight* spot = SpotLight::Create();
    EXPECT_EQ(spot->GetRange(), 10.0f);
    EXPECT_TRUE(Near(spot->localaabb.max, Vec3(10.0f)));
    EXPECT_EQ(spot->GetConeAngles().x, 45.0f);
    EXPECT_EQ(spot->GetConeAngles().y, 35.0f);
    // The cone does not narrow the box.
    spot->SetConeAngles(10.0f, 5.0f);
    EXPECT_TRUE(Near(spot->localaabb.max, Vec3(10.0f)));

    // A bigger range reaches a model that was out of reach.
    Model* model = BoxAt(8.0f);
    model->UpdateLights();
    EXPECT_FALSE(Lights(model, point));
    point->SetRange(8.0f);
    EXPECT_TRUE(Lights(model, point));
    model->Release();
    point->Release();
    spot->Release();
}

TEST_F(LightTest, CopiesKeepTheirKindRangeAndCone)
{
    SpotLight* spot = SpotLight::Create();
    spot->SetRange(30.0f);
    spot->SetConeAngles(60.0f, 20.0f);
    auto* copy = dynamic_cast<SpotLight*>(spot->Copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetClass(), Object::SpotLightClass);
    EXPECT_EQ(copy->GetRange(), 30.0f);
    EXPECT_EQ(copy->GetConeAngles().x, 60.0f);
    EXPECT_EQ(copy->GetConeAngles().y, 20.0f);
    EXPECT_TRUE(Near(copy->localaabb.max, Vec3(30.0f)));
    EXPECT_EQ(copy->lightcount, 1);

    PointLight* point = PointLight::Create();
    point->SetRange(7.0f);
    auto* instance = dynamic_cast<PointLight*>(point->Instance());
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetRange(), 7.0f);

    DirectionalLight* sun = DirectionalLight::Create();
    sun->SetRange(3.0f);
    Entity* suncopy = sun->Copy();
    EXPECT_EQ(suncopy->GetClassName(), "DirectionalLight");
    EXPECT_EQ(static_cast<Light*>(suncopy)->GetRange(), 3.0f);
    for (Entity* e : std::vector<Entity*>{spot, copy, point, instance, sun, suncopy}) e->Release();
}

TEST_F(LightTest, WorldAndOctreeListTheirLights)
{
    DirectionalLight* sun = DirectionalLight::Create();
    PointLight* point = PointLight::Create();
    SpotLight* spot = SpotLight::Create();
    EXPECT_EQ(world->lights.size(), 3u);
    EXPECT_EQ(world->lights.front(), spot);
    ASSERT_EQ(world->directionallights.size(), 1u);
    EXPECT_EQ(world->directionallights.front(), sun);
    EXPECT_EQ(sun->GetClassName(), "DirectionalLight");
    EXPECT_EQ(point->GetClassName(), "PointLight");
    EXPECT_EQ(spot->GetClassName(), "SpotLight");
    EXPECT_TRUE(sun->islight && point->islight && spot->islight);
    // A directional light counts no light below it: it is never linked.
    EXPECT_EQ(sun->lightcount, 0);

    world->UpdateOctree();
    int placed = 0;
    world->octree->ForEachLightDo(AABB(Vec3(-1.0f), Vec3(1.0f)), [](Entity*, void* n) { ++*static_cast<int*>(n); },
                                  &placed);
    EXPECT_EQ(placed, 2);
    point->Release();
    placed = 0;
    world->octree->ForEachLightDo(AABB(Vec3(-1.0f), Vec3(1.0f)), [](Entity*, void* n) { ++*static_cast<int*>(n); },
                                  &placed);
    EXPECT_EQ(placed, 1);
    EXPECT_EQ(world->lights.size(), 2u);
    sun->Release();
    EXPECT_TRUE(world->directionallights.empty());
    spot->Release();
    EXPECT_TRUE(world->lights.empty());
}

TEST_F(LightTest, ADrawnModelRelinksOnlyAfterItMoved)
{
    PointLight* light = PointLight::Create();
    Model* model = BoxAt(20.0f);
    EXPECT_TRUE(model->lightsdirty);
    model->Draw(nullptr, true, false);
    EXPECT_FALSE(model->lightsdirty);
    EXPECT_TRUE(model->lights.empty());
    model->SetPosition(2.0f, 0.5f, 0.5f);
    EXPECT_TRUE(model->lightsdirty);
    model->Draw(nullptr, true, false);
    EXPECT_TRUE(Lights(model, light));
    model->Release();
    light->Release();
}

TEST_F(LightTest, ABrokenBackLinkIsAnAssertion)
{
    PointLight* light = PointLight::Create();
    Model* model = BoxAt(1.0f);
    model->UpdateLights();
    ASSERT_TRUE(Lit(light, model));
    light->litentities.clear();
    EXPECT_THROW(model->ClearLights(), RuntimeError);
    model->lights.clear();
    light->Release();
    model->Release();
}

// Projected shadows without a display: switching them on and off, the
// shadow camera's placement and box, the mapping into the shadow picture,
// and which triangles of the level geometry receive the shadow.

#include "SceneTesting.h"

#include "geometry/Brush.h"
#include "geometry/ConvexHull.h"
#include "geometry/Face.h"
#include "geometry/Model.h"
#include "graphics/Blend.h"
#include "graphics/Buffer.h"
#include "graphics/Material.h"
#include "graphics/Texture.h"
#include "scene/Camera.h"
#include "scene/Transform.h"

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class ShadowTest : public SceneTest
    {
    protected:
        // A square floor of the given half side at height y, as the map
        // reader's merged level geometry; facing up, or down when flipped.
        Model* Floor(float half, float y, bool up = true)
        {
            Model* floor = Model::Create();
            Surface* surface = floor->AddSurface();
            surface->AddVertex(-half, y, -half);
            surface->AddVertex(half, y, -half);
            surface->AddVertex(half, y, half);
            surface->AddVertex(-half, y, half);
            if (up)
            {
                surface->AddTriangle(0, 2, 1);
                surface->AddTriangle(0, 3, 2);
            }
            else
            {
                surface->AddTriangle(0, 1, 2);
                surface->AddTriangle(0, 2, 3);
            }
            floor->merged = true;
            floor->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB | Entity::RecursiveAABB);
            floor->UpdateOctree(false);
            return floor;
        }

        static Surface* Receivers(Entity* caster) { return caster->shadowmodel->GetSurface(0); }

        static float Area(Surface* surface)
        {
            float area = 0.0f;
            for (int t = 0; t < surface->CountTriangles(); ++t)
            {
                const Vec3 a = surface->GetVertexPosition(surface->GetTriangleVertex(t, 0));
                const Vec3 b = surface->GetVertexPosition(surface->GetTriangleVertex(t, 1));
                const Vec3 c = surface->GetVertexPosition(surface->GetTriangleVertex(t, 2));
                area += (b - a).Cross(c - a).Length() / 2.0f;
            }
            return area;
        }
    };
}

TEST_F(ShadowTest, ModeTwoMakesOneSetAndAnyOtherModeReleasesIt)
{
    Model* caster = Model::Box(1.0f);
    const size_t cameras = world->cameras.size();
    const int entities = world->CountEntities();
    caster->SetShadowMode(2);
    EXPECT_EQ(caster->GetShadowMode(), 2);
    Camera* camera = caster->shadowcamera;
    Model* receivers = caster->shadowmodel;
    Buffer* picture = caster->shadowbuffer;
    Buffer* blur = caster->shadowblurbuffer;
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(receivers, nullptr);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(blur, nullptr);
    EXPECT_TRUE(camera->shadowcamera);
    EXPECT_EQ(camera->shadowowner, caster);
    EXPECT_EQ(camera->GetProjectionMode(), Camera::OrthographicProjection);
    EXPECT_EQ(camera->renderablecount, 1);
    EXPECT_EQ(receivers->shadowowner, caster);
    EXPECT_EQ(receivers->GetPickMode(), 0);
    EXPECT_EQ(picture->GetWidth(), 128);
    EXPECT_EQ(blur->GetHeight(), 64);
    EXPECT_EQ(picture->GetColorTexture(0)->GetFilter(), Texture::Smooth);
    ASSERT_EQ(receivers->CountSurfaces(), 1);
    Material* material = receivers->GetSurface(0)->GetMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetBlendMode(), Blend::Shade);
    EXPECT_TRUE(material->GetSortMode());
    EXPECT_TRUE(material->decal);
    EXPECT_FALSE(material->GetDepthMaskMode());
    EXPECT_FALSE(material->GetBackFaceCullMode());
    EXPECT_EQ(material->GetTexture(0), blur->GetColorTexture(0));
    EXPECT_EQ(world->cameras.size(), cameras + 1);
    EXPECT_EQ(world->CountEntities(), entities + 2);

    caster->SetShadowMode(2);
    EXPECT_EQ(caster->shadowcamera, camera);
    EXPECT_EQ(caster->shadowmodel, receivers);
    EXPECT_EQ(caster->shadowbuffer, picture);
    EXPECT_EQ(world->CountEntities(), entities + 2);

    caster->SetShadowMode(0);
    EXPECT_EQ(caster->GetShadowMode(), 0);
    EXPECT_EQ(caster->shadowcamera, nullptr);
    EXPECT_EQ(caster->shadowmodel, nullptr);
    EXPECT_EQ(caster->shadowbuffer, nullptr);
    EXPECT_EQ(caster->shadowblurbuffer, nullptr);
    EXPECT_EQ(world->cameras.size(), cameras);
    EXPECT_EQ(world->CountEntities(), entities);
    caster->Release();
}

TEST_F(ShadowTest, TheShadowEndsWithItsCameraOrItsModelOrItsCaster)
{
    Model* caster = Model::Box(1.0f);
    const int entities = world->CountEntities();
    caster->SetShadowMode(2);
    // The camera's end switches the shadow off without releasing the
    // camera a second time.
    caster->shadowcamera->Release();
    EXPECT_EQ(caster->shadowcamera, nullptr);
    EXPECT_EQ(caster->GetShadowMode(), 0);
    EXPECT_EQ(caster->shadowmodel, nullptr);
    EXPECT_EQ(caster->shadowbuffer, nullptr);
    EXPECT_EQ(world->CountEntities(), entities);

    caster->SetShadowMode(2);
    caster->shadowmodel->Release();
    EXPECT_EQ(caster->GetShadowMode(), 0);
    EXPECT_EQ(caster->shadowcamera, nullptr);
    EXPECT_EQ(world->CountEntities(), entities);

    caster->SetShadowMode(2);
    caster->Release();
    EXPECT_EQ(world->CountEntities(), entities - 1);
}

TEST_F(ShadowTest, TheWorldRendersNoShadowCamera)
{
    // The scene camera looks away: nothing refreshes the shadow.
    Camera* scene = Camera::Create();
    Model* caster = Model::Box(1.0f);
    caster->SetPosition(0.0f, 0.0f, -200.0f);
    caster->SetShadowMode(2);
    world->Render();
    EXPECT_EQ(scene->frame, 1);
    EXPECT_EQ(caster->shadowcamera->frame, 0);
    caster->Release();
    scene->Release();
}

TEST_F(ShadowTest, ARadiusOfTenGivesTheShadowCameraAndBoxItsSizes)
{
    // The model's global box is the cube that holds its local box however
    // turned: a box of side 20/3 gives a recursive box of radius 10.
    Model* caster = Model::Box(20.0f / 3.0f);
    caster->SetPosition(1.0f, 2.0f, 3.0f);
    caster->UpdateAABB(Entity::RecursiveAABB);
    ASSERT_NEAR(caster->recursiveaabb.radius, 10.0f, 1e-3f);
    caster->SetShadowMode(2);
    caster->UpdateProjectedShadow();
    Camera* camera = caster->shadowcamera;
    EXPECT_NEAR(camera->GetRange().x, -10.0f, 1e-3f);
    EXPECT_NEAR(camera->GetRange().y, 12.0f, 1e-3f);
    EXPECT_NEAR(camera->GetZoom(), 128.0f / 11.0f, 1e-3f);
    EXPECT_TRUE(Near(camera->GetPosition(true), Vec3(1, 2, 3)));
    // The camera looks along the world's shadow direction.
    const Vec3 along(camera->mat.k.x, camera->mat.k.y, camera->mat.k.z);
    EXPECT_TRUE(Near(along.Normalize(), world->shadowdirection));

    // The clip box in the camera's space: 11 wide and high, z from -13 to 11.
    const Plane expected[6] = {Plane(-1, 0, 0, -5.5f), Plane(1, 0, 0, -5.5f), Plane(0, -1, 0, -5.5f),
                               Plane(0, 1, 0, -5.5f),  Plane(0, 0, 1, -11),   Plane(0, 0, -1, -13)};
    for (int n = 0; n < 6; ++n)
    {
        EXPECT_TRUE(caster->shadowmodel->Rare().shadowplaneactive[n]);
        const Plane p = Transform::Plane(caster->shadowmodel->Rare().shadowplanes[n], nullptr, camera);
        EXPECT_NEAR(p.x, expected[n].x, 1e-3f) << n;
        EXPECT_NEAR(p.y, expected[n].y, 1e-3f) << n;
        EXPECT_NEAR(p.z, expected[n].z, 1e-3f) << n;
        EXPECT_NEAR(p.d, expected[n].d, 1e-3f) << n;
    }

    // The mapping: the picture's edges at x and y = -1/2 and 1/2, depth 0
    // at r behind the centre and 1 at r + 2 in front.
    const Mat4& mapping = caster->shadowmodel->GetShadowMatrix();
    const Vec3 corner = mapping * Transform::Point(Vec3(5.5f, -5.5f, -10.0f), camera, nullptr);
    EXPECT_TRUE(Near(corner, Vec3(0.5f, -0.5f, 0.0f), 1e-3f));
    const Vec3 front = mapping * Transform::Point(Vec3(0.0f, 0.0f, 12.0f), camera, nullptr);
    EXPECT_TRUE(Near(front, Vec3(0.0f, 0.0f, 1.0f), 1e-3f));
    caster->Release();
}

TEST_F(ShadowTest, ReceiversAreTheLitSideOfTheLevelClippedToTheShadowBox)
{
    Model* caster = Model::Box(2.0f);
    caster->SetShadowMode(2);
    Model* floor = Floor(50.0f, -2.0f);
    ASSERT_GT(floor->GetSurface(0)->GetTriangleNormal(0).y, 0.0f);
    caster->UpdateProjectedShadow();
    Surface* receivers = Receivers(caster);
    ASSERT_GT(receivers->CountTriangles(), 0);
    // Everything kept lies inside the six planes...
    for (int v = 0; v < receivers->CountVertices(); ++v)
    {
        const Vec3 p = receivers->GetVertexPosition(v);
        EXPECT_NEAR(p.y, -2.0f, 1e-3f);
        for (const Plane& plane : caster->shadowmodel->Rare().shadowplanes) EXPECT_LT(plane.DistanceToPoint(p), 1e-2f);
    }
    // ...and all of the floor that does is kept: the slanted box cuts the
    // floor in a parallelogram of s * s over the slant.
    const float s = caster->recursiveaabb.radius * 1.1f;
    EXPECT_NEAR(Area(receivers), s * s / std::fabs(world->shadowdirection.y), 0.01f * s * s);
    EXPECT_GT(caster->shadowmodel->aabb.radius, 0.0f);

    // A floor facing away from the light receives nothing, and neither do
    // the caster itself nor level geometry below it.
    floor->Release();
    Model* below = Floor(50.0f, -2.0f, false);
    caster->merged = true;
    Model* child = Floor(50.0f, -1.5f);
    child->SetParent(caster, true);
    caster->UpdateProjectedShadow();
    EXPECT_EQ(Receivers(caster)->CountTriangles(), 0);
    below->Release();
    caster->Release();
}

TEST_F(ShadowTest, BrushesGiveTheirFacesThatLookTowardsTheLight)
{
    Model* caster = Model::Box(2.0f);
    caster->SetShadowMode(2);
    Brush* ground = Brush::Box(40.0f, 1.0f, 40.0f);
    ground->SetPosition(0.0f, -3.5f, 0.0f, true);
    caster->UpdateProjectedShadow();
    Surface* receivers = Receivers(caster);
    ASSERT_GT(receivers->CountTriangles(), 0);
    // The light comes from above, a little from +x and +z: the top face
    // and the sides facing +x and +z, whole and unclipped, in world space;
    // not the bottom.
    for (int v = 0; v < receivers->CountVertices(); ++v)
    {
        const float y = receivers->GetVertexPosition(v).y;
        EXPECT_TRUE(std::fabs(y + 3.0f) < 1e-3f || std::fabs(y + 4.0f) < 1e-3f) << y;
    }
    EXPECT_NEAR(Area(receivers), 40.0f * 40.0f + 2.0f * 40.0f, 1.0f);
    ground->Release();
    caster->Release();
}

TEST_F(ShadowTest, ASceneCameraThatSeesTheShadowCameraRefreshesTheShadowOncePerChange)
{
    Camera* scene = Camera::Create();
    scene->SetPosition(0.0f, 5.0f, -20.0f);
    Model* caster = Model::Box(2.0f);
    caster->SetShadowMode(2);
    Model* floor = Floor(20.0f, -3.0f);
    EXPECT_TRUE(caster->shadowdirty);
    world->Render();
    EXPECT_FALSE(caster->shadowdirty);
    EXPECT_TRUE(scene->shadowupdatelist.empty());
    EXPECT_EQ(caster->shadowcamera->frame, 1);
    EXPECT_GT(Receivers(caster)->CountTriangles(), 0);
    // Nothing changed: no second shadow render.
    world->Render();
    EXPECT_EQ(caster->shadowcamera->frame, 1);
    caster->Move(0.5f, 0.0f, 0.0f);
    world->Render();
    EXPECT_EQ(caster->shadowcamera->frame, 2);
    floor->Release();
    caster->Release();
    scene->Release();
}

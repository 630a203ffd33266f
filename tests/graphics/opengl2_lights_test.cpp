// Lights and projected shadows drawn by the OpenGL 2 renderer with the
// engine's lit shader, read back as pixels: a point light brightens the
// floor near it, a spot light lights only inside its cone, and a box with a
// projected shadow darkens the floor under it.

#include "CameraTesting.h"
#include "OpenGL2Testing.h"

#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "graphics/opengl2/OpenGL2Lights.h"
#include "scene/Camera.h"
#include "scene/DirectionalLight.h"
#include "scene/Pivot.h"
#include "scene/PointLight.h"
#include "scene/SpotLight.h"
#include "scene/World.h"

#include <cmath>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr int Size = 128;

    class OpenGL2LightsTest : public RenderTest<Size>
    {
    protected:
        void SetUp() override
        {
            RenderTest::SetUp();
            if (HasFatalFailure()) return;
            world->SetAmbientLight(0.1f);
            // A grey floor of 24 by 24 units whose top is the plane y = 0.
            floor = Model::Box(24.0f, 1.0f, 24.0f);
            floor->SetPosition(0.0f, -0.5f, 0.0f);
        }

        // The camera high above the origin, looking straight down.
        void LookDown()
        {
            camera->SetPosition(0.0f, 12.0f, 0.0f);
            camera->AlignToVector(Vec3(0.0f, -1.0f, 0.0f), 2);
        }

        // A sun straight down and the camera low and far enough aside that
        // no line of sight to the floor passes a box 3.5 units up.
        void LookAtShadowsFromAside()
        {
            floor->merged = true;
            DirectionalLight* sun = DirectionalLight::Create();
            sun->AlignToVector(Vec3(0.0f, -1.0f, 0.0f), 2);
            camera->SetPosition(1.5f, 6.0f, -12.0f);
            camera->AlignToVector(Vec3(-0.3f, -6.0f, 13.0f), 2);
        }

        // Where the shadow direction carries the point (x, 3.5, z) to the
        // floor.
        Vec3 Ground(float x, float z)
        {
            const Vec3 d = world->shadowdirection;
            return Vec3(x + d.x * 3.5f / -d.y, 0.0f, z + d.z * 3.5f / -d.y);
        }

        // The red of the floor point's pixel in the last frame.
        int Red(const Vec3& point)
        {
            EXPECT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
            const Vec3 p = camera->Project(point);
            EXPECT_TRUE(p.x >= 0 && p.x < Size && p.y >= 0 && p.y < Size) << point.ToString();
            return PixelAt(pixels, Size, static_cast<int>(p.x), static_cast<int>(p.y)).r;
        }

        Model* floor = nullptr;
    };
}

TEST_F(OpenGL2LightsTest, APointLightBrightensTheFloorNearItAndNotFarAway)
{
    LookDown();
    world->Render();
    const int unlitnear = Red(Vec3(-6.0f, 0.0f, 0.0f));
    const int unlitfar = Red(Vec3(6.0f, 0.0f, 0.0f));
    EXPECT_EQ(unlitnear, unlitfar);

    PointLight* light = PointLight::Create();
    light->SetRange(4.0f);
    light->SetPosition(-6.0f, 1.0f, 0.0f);
    world->Render();
    EXPECT_TRUE(std::find(floor->lights.begin(), floor->lights.end(), light) != floor->lights.end());
    const int near = Red(Vec3(-6.0f, 0.0f, 0.0f));
    const int far = Red(Vec3(6.0f, 0.0f, 0.0f));
    EXPECT_GT(near, unlitnear + 60);
    EXPECT_LE(std::abs(far - unlitfar), 2);

    // Hidden, it lights nothing.
    light->Hide();
    world->Render();
    EXPECT_LE(std::abs(Red(Vec3(-6.0f, 0.0f, 0.0f)) - unlitnear), 2);
}

TEST_F(OpenGL2LightsTest, ASpotLightLightsInsideItsConeAndNotOutside)
{
    LookDown();
    SpotLight* spot = SpotLight::Create();
    spot->SetRange(30.0f);
    spot->SetPosition(0.0f, 6.0f, 0.0f);
    spot->AlignToVector(Vec3(0.0f, -1.0f, 0.0f), 2);
    world->Render();
    // 7 units aside is 49 degrees off the axis: outside the 45 degree
    // cone, though well inside the range.
    const int inside = Red(Vec3(0.0f, 0.0f, 0.0f));
    const int edge = Red(Vec3(3.0f, 0.0f, 0.0f));
    const int outside = Red(Vec3(7.0f, 0.0f, 0.0f));
    const int ambient = Red(Vec3(-10.0f, 0.0f, -10.0f));
    EXPECT_GT(inside, ambient + 60);
    EXPECT_GT(edge, ambient + 60);
    EXPECT_LE(std::abs(outside - ambient), 2);
}

TEST_F(OpenGL2LightsTest, ABoxWithAProjectedShadowDarkensTheFloorUnderItAndNotBeside)
{
    // Level geometry receives shadows: the floor stands for the map's
    // merged brushes. The camera looks at it from the side, so that the
    // floor under the box shows.
    floor->merged = true;
    DirectionalLight* sun = DirectionalLight::Create();
    sun->AlignToVector(Vec3(0.0f, -1.0f, 0.0f), 2);
    camera->SetPosition(0.0f, 6.0f, -14.0f);
    camera->AlignToVector(Vec3(0.0f, -6.0f, 14.0f), 2);
    Model* box = Model::Box(2.0f);
    box->SetPosition(0.0f, 2.0f, 0.0f);
    const Vec3 under(-0.1f, 0.0f, -0.2f);
    const Vec3 beside(5.0f, 0.0f, 0.0f);

    world->Render();
    const int plainunder = Red(under);
    const int plainbeside = Red(beside);
    EXPECT_GT(plainunder, 100) << "the sun lights the floor";

    box->SetShadowMode(2);
    for (int frame = 0; frame < 2; ++frame) world->Render();
    EXPECT_LT(Red(under), plainunder * 3 / 4);
    EXPECT_LE(std::abs(Red(beside) - plainbeside), 2);
    EXPECT_GT(box->shadowmodel->GetSurface(0)->CountTriangles(), 0);

    // Switched off, the floor is as before.
    box->SetShadowMode(0);
    world->Render();
    EXPECT_LE(std::abs(Red(under) - plainunder), 2);
}

TEST_F(OpenGL2LightsTest, TheShadowPictureFallsTheRightWayRound)
{
    // Three boxes in an L high above the floor: their shadows fall under
    // each of them and not into the empty corner of the L, however the
    // shadow camera turns the picture.
    LookAtShadowsFromAside();
    Model* corner = Model::Box(2.0f);
    corner->SetPosition(0.0f, 3.5f, 0.0f);
    Model* right = Model::Box(2.0f, corner);
    right->SetPosition(3.0f, 0.0f, 0.0f);
    Model* back = Model::Box(2.0f, corner);
    back->SetPosition(0.0f, 0.0f, 3.0f);

    world->Render();
    const int plain[4] = {Red(Ground(0, 0)), Red(Ground(3, 0)), Red(Ground(0, 3)), Red(Ground(3, 3))};
    corner->SetShadowMode(2);
    for (int frame = 0; frame < 2; ++frame) world->Render();
    EXPECT_LT(Red(Ground(0, 0)), plain[0] * 3 / 4);
    EXPECT_LT(Red(Ground(3, 0)), plain[1] * 3 / 4);
    EXPECT_LT(Red(Ground(0, 3)), plain[2] * 3 / 4);
    EXPECT_LE(std::abs(Red(Ground(3, 3)) - plain[3]), 2);
}

TEST_F(OpenGL2LightsTest, TheShadowTakesInModelsHeldByPivotsAndLeavesOutHiddenOnes)
{
    // A box with a pivot under it that holds a second box: both cast.
    LookAtShadowsFromAside();
    Model* corner = Model::Box(2.0f);
    corner->SetPosition(0.0f, 3.5f, 0.0f);
    Pivot* holder = Pivot::Create(corner);
    holder->SetPosition(3.0f, 0.0f, 0.0f);
    Model* held = Model::Box(2.0f, holder);
    ASSERT_NE(held, nullptr);
    Model* hidden = Model::Box(2.0f, holder);
    hidden->SetPosition(0.0f, 0.0f, 3.0f);
    hidden->Hide();

    world->Render();
    const int plain[3] = {Red(Ground(0, 0)), Red(Ground(3, 0)), Red(Ground(3, 3))};
    corner->SetShadowMode(2);
    for (int frame = 0; frame < 2; ++frame) world->Render();
    EXPECT_LT(Red(Ground(0, 0)), plain[0] * 3 / 4);
    EXPECT_LT(Red(Ground(3, 0)), plain[1] * 3 / 4) << "the held box casts";
    EXPECT_LE(std::abs(Red(Ground(3, 3)) - plain[2]), 2) << "the hidden box does not";
}

TEST_F(OpenGL2LightsTest, DirectionalLightsComeFirstThenTheNearestPointAndSpotLightsUpToFour)
{
    camera->SetPosition(0.0f, 0.0f, -10.0f);
    DirectionalLight* sun = DirectionalLight::Create();
    sun->SetColor(0.5f, 0.25f, 0.125f, 1.0f, Color::Specular);
    sun->SetIntensity(2.0f, Color::Specular);
    PointLight* lights[4];
    for (int n = 0; n < 4; ++n)
    {
        lights[n] = PointLight::Create();
        lights[n]->SetPosition(static_cast<float>(3 - n), 1.0f, 0.0f);
        lights[n]->SetIntensity(0.5f);
    }
    SpotLight* spot = SpotLight::Create();
    spot->SetPosition(0.5f, 1.0f, 0.0f);
    floor->UpdateLights();
    ASSERT_EQ(floor->lights.size(), 5u);

    OpenGL2Batch::Lights entries;
    OpenGL2Lights::GatherDirectional(camera, entries);
    OpenGL2Lights::GatherLocal(camera, floor, entries);
    EXPECT_EQ(entries.count, 4);
    // Entry 0: the sun, w 0, specular red, green and blue scaled.
    EXPECT_EQ(entries.position[3], 0.0f);
    EXPECT_FLOAT_EQ(entries.specular[0], 1.0f);
    EXPECT_FLOAT_EQ(entries.specular[3], 1.0f);
    // Then the three nearest to the floor's centre (0, -0.5, 0), in camera
    // space: the point light at x 0 (1.5 away), the spot light at x 0.5
    // (its cone as cosines) and the point light at x 1; the one at x 2 is
    // left out.
    EXPECT_NEAR(entries.position[4], 0.0f, 1e-4f);
    EXPECT_NEAR(entries.position[6], 10.0f, 1e-4f);
    EXPECT_EQ(entries.position[7], 1.0f);
    EXPECT_EQ(entries.conecos[2], 1.0f) << "a point light is no cone";
    EXPECT_NEAR(entries.conecos[3], 0.0f, 1e-6f);
    EXPECT_EQ(entries.range[1], 5.0f);
    EXPECT_FLOAT_EQ(entries.colour[4], 0.5f);
    EXPECT_FLOAT_EQ(entries.colour[7], 0.5f);
    EXPECT_NEAR(entries.position[8], 0.5f, 1e-4f);
    EXPECT_NEAR(entries.conecos[4], std::cos(45.0 * 3.14159265 / 180.0), 1e-4);
    EXPECT_NEAR(entries.conecos[5], std::cos(35.0 * 3.14159265 / 180.0), 1e-4);
    EXPECT_EQ(entries.range[2], 10.0f);
    EXPECT_NEAR(entries.position[12], 1.0f, 1e-4f);
}

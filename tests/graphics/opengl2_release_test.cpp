// An OpenGL 2 render whose draw hooks release what the render is working
// on: a sibling whose instance is already in the camera's batches (in a
// batch of its own, or in the one it shares with the entity), the entity
// itself, its parent, the camera, or everything (the world cleared by
// force). The render survives, draws nothing of what is gone, and leaves the
// window ready for 2D drawing.

#include "CameraTesting.h"
#include "OpenGL2Testing.h"

#include "foundation/ObjectWatch.h"
#include "geometry/Model.h"
#include "scene/Pivot.h"

#include <string>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr int Size = 64;
    const RGBA BluePixel{0, 0, 255, 255};
    const RGBA YellowPixel{255, 255, 0, 255};

    // What the actor's draw hook releases, or the world it clears by force.
    Entity* victim = nullptr;
    World* clearing = nullptr;
    int hookcalls = 0;

    void ReleaseVictim(Entity*)
    {
        ++hookcalls;
        if (clearing)
        {
            World* world = clearing;
            clearing = nullptr;
            world->Clear(true);
            return;
        }
        if (!victim) return;
        Entity* dying = victim;
        victim = nullptr;
        dying->Release();
    }

    class OpenGL2ReleaseTest : public RenderTest<Size>
    {
    protected:
        void SetUp() override { Make(false); }

        // With shared set the two boxes share their surface, so that one
        // batch holds the instances of both.
        void Make(bool shared)
        {
            RenderTest::SetUp();
            if (HasFatalFailure()) return;
            camera->SetClearColor(0.0f, 0.0f, 1.0f, 1.0f);
            victim = nullptr;
            clearing = nullptr;
            hookcalls = 0;
            // Two boxes under a pivot in front of the camera; children are
            // drawn newest first, so the sibling (left) is drawn before the
            // actor (right), whose draw hook releases.
            parent = Pivot::Create();
            parent->SetPosition(0.0f, 0.0f, 5.0f);
            Model* box = Model::Box();
            actor = box;
            actor->SetParent(parent, false);
            actor->SetPosition(1.0f, 0.0f, 0.0f);
            sibling = shared ? box->Instance(false) : Model::Box();
            sibling->SetParent(parent, false);
            sibling->SetPosition(-1.0f, 0.0f, 0.0f);
            actor->AddHook(Hook::DrawHook, &ReleaseVictim);
        }

        // The window's pixels at the sibling's and the actor's centres.
        RGBA Left() { return ReadWindow(Size / 2 - 6, Size / 2); }
        RGBA Right() { return ReadWindow(Size / 2 + 6, Size / 2); }

        // After the render: a rectangle drawn in 2D shows at its place.
        void ExpectTwoDimensionalDrawing()
        {
            window->context->SetColor(1.0f, 1.0f, 0.0f, 1.0f);
            window->context->DrawRect(0, 0, 4, 4);
            EXPECT_EQ(ReadWindow(1, 1), YellowPixel);
        }

        Entity* parent = nullptr;
        Entity* actor = nullptr;
        Entity* sibling = nullptr;
    };
}

TEST_F(OpenGL2ReleaseTest, BothBoxesShowWithoutAVictim)
{
    world->Render();
    EXPECT_EQ(hookcalls, 1);
    EXPECT_NE(Left(), BluePixel);
    EXPECT_NE(Right(), BluePixel);
}

TEST_F(OpenGL2ReleaseTest, ReleasedEntitiesAreNotDrawnInTheFrameTheyGo)
{
    struct Case
    {
        const char* name;
        bool leftshown;
        bool rightshown;
    };
    // The sibling's instance was in the batches before the actor's hook
    // released it; the actor's own instance too when it releases itself.
    const Case cases[] = {{"sibling", false, true}, {"actor", true, false}, {"parent", false, false}};
    for (bool shared : {false, true})
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + (shared ? ", one surface" : ", two surfaces"));
        TearDown();
        Make(shared);
        Entity* chosen = std::string(c.name) == "sibling" ? sibling : std::string(c.name) == "actor" ? actor : parent;
        CallGuard gone(chosen);
        victim = chosen;
        world->Render();
        EXPECT_FALSE(gone.Alive());
        EXPECT_EQ(Left() != BluePixel, c.leftshown);
        EXPECT_EQ(Right() != BluePixel, c.rightshown);
        world->Render();
        EXPECT_EQ(Left() != BluePixel, c.leftshown);
        EXPECT_EQ(Right() != BluePixel, c.rightshown);
        ExpectTwoDimensionalDrawing();
    }
}

TEST_F(OpenGL2ReleaseTest, ARenderWhoseCameraGoesEndsAndLeavesTheWindowUsable)
{
    for (bool clear : {false, true})
    {
        SCOPED_TRACE(clear ? "world cleared" : "camera released");
        TearDown();
        SetUp();
        // The camera draws into a buffer of its post effects: the window
        // must be current again once the camera and its buffers are gone.
        Shader* effect = Shader::Load("Shaders/PostProcess/Invert.shader", 0);
        ASSERT_NE(effect, nullptr);
        camera->AddPostEffect(effect);
        effect->Release();
        CallGuard camerawatch(camera);
        CallGuard actorwatch(actor);
        if (clear)
            clearing = world;
        else
            victim = camera;
        world->Render();
        EXPECT_FALSE(camerawatch.Alive());
        EXPECT_EQ(actorwatch.Alive(), !clear);
        EXPECT_EQ(Camera::GetRendering(), nullptr);
        EXPECT_EQ(Buffer::GetCurrent(), window->context);
        ExpectTwoDimensionalDrawing();
        // Nothing renders any more, and nothing is drawn by anyone.
        const int calls = hookcalls;
        world->Render();
        EXPECT_EQ(hookcalls, calls);
        camera = nullptr;
    }
}

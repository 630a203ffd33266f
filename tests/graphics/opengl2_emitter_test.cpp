// Particle emitters drawn by the OpenGL 2 renderer with the default
// particle material, and with an additive copy of it, read back as pixels.

#include "CameraTesting.h"
#include "OpenGL2Testing.h"

#include "geometry/Emitter.h"
#include "graphics/Blend.h"
#include "graphics/Buffer.h"
#include "graphics/Material.h"
#include "scene/Camera.h"
#include "scene/World.h"

#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr int Size = 64;

    class OpenGL2EmitterTest : public RenderTest<Size>
    {
    protected:
        void SetUp() override
        {
            RenderTest::SetUp();
            if (HasFatalFailure()) return;
            camera->SetClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        }

        RGBA Read(int x, int y) { return ReadWindow(x, y); }

        // A still emitter whose particles all sit at its position, full
        // alpha all their life.
        Emitter* StillEmitter(int count, const Vec3& position)
        {
            Emitter* emitter = Emitter::Create(count);
            emitter->SetEmissionVolume(0, 0, 0);
            emitter->SetVelocity(0, 0, 0);
            emitter->ClearAlphaControlPoints();
            emitter->SetPosition(position.x, position.y, position.z);
            return emitter;
        }
    };
}

TEST_F(OpenGL2EmitterTest, AHundredParticlesInFrontOfTheCameraColourTheScreen)
{
    Emitter* emitter = Emitter::Create(100);
    emitter->SetPosition(0, 0, 4);
    emitter->SetEmissionVolume(1.5f, 1.5f, 0.2f);
    emitter->SetMaxScale(4.0f);
    emitter->SetParticleColor(1, 0, 0, 1, 0);
    emitter->SetParticleColor(1, 0, 0, 1, 1);

    world->Render();
    int before = 0;
    EXPECT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) before += PixelAt(pixels, Size, x, y).r > 40 ? 1 : 0;
    EXPECT_EQ(before, 0) << "the one particle out is still fading in";

    // Half a second: about sixteen particles out, the first at full alpha.
    for (int frame = 0; frame < 30; ++frame) world->Render();
    EXPECT_GT(emitter->aliveCount, 10);
    EXPECT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
    int red = 0, other = 0;
    for (int y = 0; y < Size; ++y)
    {
        for (int x = 0; x < Size; ++x)
        {
            const RGBA p = PixelAt(pixels, Size, x, y);
            if (p.r > 40 && p.g == 0 && p.b == 0) ++red;
            if (p.g > 0 || p.b > 0) ++other;
        }
    }
    EXPECT_GT(red, 20);
    EXPECT_EQ(other, 0) << "only the particles' red reaches the screen";
    emitter->Release();
}

TEST_F(OpenGL2EmitterTest, AdditiveParticlesAreBrighterWhereTheyOverlap)
{
    Material* material = Material::Load("Materials/Effects/default.mat");
    ASSERT_NE(material, nullptr);
    auto* additive = dynamic_cast<Material*>(material->Copy());
    material->Release();
    ASSERT_NE(additive, nullptr);
    additive->SetBlendMode(Blend::Light);
    // A copy takes the shader, colours, textures and blend mode; the depth
    // settings are set again. The copy does not sort: its emitters draw in
    // the camera's batch pass.
    additive->SetDepthMaskMode(false);

    // Two quads of one unit, half a unit apart, overlapping in the middle.
    Emitter* left = StillEmitter(1, Vec3(-0.25f, 0, 3));
    Emitter* right = StillEmitter(1, Vec3(0.25f, 0, 3));
    for (Emitter* emitter : {left, right})
    {
        emitter->SetMaterial(additive);
        emitter->SetMaxScale(5.0f);
        emitter->SetParticleColor(0.3f, 0.3f, 0.3f, 1, 0);
        emitter->SetParticleColor(0.3f, 0.3f, 0.3f, 1, 1);
    }
    additive->Release();

    // The particles take their colour from the second step on (a spawned
    // particle has the start colour of the emitter's last reset).
    world->Render();
    world->Render();
    // A unit at distance 3 is about 10 pixels; the overlap is the middle
    // column, each quad alone lies 5 pixels to its side.
    const RGBA overlap = Read(Size / 2, Size / 2);
    const RGBA single = Read(Size / 2 - 6, Size / 2);
    const RGBA background = Read(2, 2);
    EXPECT_EQ(background, (RGBA{0, 0, 0, 255}));
    EXPECT_GT(single.r, 40);
    EXPECT_GT(overlap.r, single.r + 40) << "overlap " << overlap << ", one particle " << single;
    EXPECT_NEAR(overlap.r, 2 * single.r, 3);
    left->Release();
    right->Release();
}

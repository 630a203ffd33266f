// Sprites on the headless driver: the quad they draw, the way it turns to
// the camera, the boxes that decide their culling, copies and instances,
// next to the pivot's copies of whole subtrees.

#include "SceneTesting.h"

#include "geometry/Surface.h"
#include "graphics/Buffer.h"
#include "graphics/Material.h"
#include "graphics/headless/HeadlessBatch.h"
#include "scene/Camera.h"
#include "scene/Pivot.h"
#include "scene/Sprite.h"

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Drops w, because an instance matrix carries a colour component there. Axes and positions can
    // then be compared without the colour getting in.
    Vec3 Row(const Vec4& row) { return Vec3(row.x, row.y, row.z); }

    // Both helpers read the record of draws that the headless batch keeps for a sprite's quad, so
    // the tests can check the exact instance matrices without looking at pixels.
    class SpriteTest : public CameraSceneTest
    {
    protected:
        // The instance matrices the sprite's quad drew in the last render.
        std::vector<Mat4> Drawn(Sprite* sprite)
        {
            // The cast holds because the fixture runs on the headless driver, whose batches are of
            // this type. The batch is reached through the quad's surface.
            auto* batch = static_cast<HeadlessBatch*>(sprite->GetSurface()->batch);
            std::vector<Mat4> matrices;
            // One call can hold instances of several entities. The entry values[n] names the owner
            // of matrices[n], so both arrays are read with the same index and only this sprite's
            // matrices are kept.
            for (const auto& call : batch->draws)
                for (size_t n = 0; n < call.matrices.size(); ++n)
                    if (call.values[n] == sprite) matrices.push_back(call.matrices[n]);
            // Empties the whole record, not just this sprite's part. A second call without a
            // render between finds nothing, and so would a call for another sprite on the same
            // batch.
            batch->draws.clear();
            return matrices;
        }

        // The one instance drawn for the sprite in a new render.
        Mat4 Render(Sprite* sprite)
        {
            world->Render();
            const std::vector<Mat4> drawn = Drawn(sprite);
            // An ASSERT cannot be used in a function that returns a value, so the count is only
            // expected here. The empty case is then handled apart, because front() on an empty
            // vector is undefined.
            EXPECT_EQ(drawn.size(), 1u);
            return drawn.empty() ? Mat4() : drawn.front();
        }

    };
}

TEST_F(SpriteTest, NewSpriteHasAUnitQuadFacingPlusZ)
{
    Sprite* sprite = Sprite::Create();
    EXPECT_EQ(sprite->GetClassName(), "Sprite");
    EXPECT_EQ(sprite->GetClass(), 0);
    EXPECT_FLOAT_EQ(sprite->GetSize().x, 1.0f);
    EXPECT_FLOAT_EQ(sprite->GetSize().y, 1.0f);
    EXPECT_TRUE(sprite->renderable);
    EXPECT_EQ(sprite->renderablecount, 1);

    Surface* quad = sprite->GetSurface();
    ASSERT_NE(quad, nullptr);
    ASSERT_EQ(quad->CountVertices(), 4);
    ASSERT_EQ(quad->CountTriangles(), 2);
    struct Corner
    {
        Vec3 position;
        Vec2 texcoords;
    };
    // The corners run counter-clockwise as seen from +Z. The second texture coordinate grows
    // downwards: the lower left corner has (0, 1) and the upper left has (0, 0).
    const Corner corners[4] = {{Vec3(-0.5f, -0.5f, 0.0f), Vec2(0.0f, 1.0f)},
                               {Vec3(0.5f, -0.5f, 0.0f), Vec2(1.0f, 1.0f)},
                               {Vec3(0.5f, 0.5f, 0.0f), Vec2(1.0f, 0.0f)},
                               {Vec3(-0.5f, 0.5f, 0.0f), Vec2(0.0f, 0.0f)}};
    for (int v = 0; v < 4; ++v)
    {
        EXPECT_TRUE(Near(quad->GetVertexPosition(v), corners[v].position)) << "vertex " << v;
        EXPECT_TRUE(Near(quad->GetVertexNormal(v), Vec3(0.0f, 0.0f, 1.0f))) << "vertex " << v;
        EXPECT_FLOAT_EQ(quad->GetVertexTexCoords(v).x, corners[v].texcoords.x) << "vertex " << v;
        EXPECT_FLOAT_EQ(quad->GetVertexTexCoords(v).y, corners[v].texcoords.y) << "vertex " << v;
    }
    // Both triangles share the diagonal from vertex 0 to vertex 2 and keep the winding of the
    // corners.
    const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(quad->GetTriangleVertex(t, c), triangles[t][c]);

    // The quad goes with the sprite.
    const int live = Surface::CountLiveSurfaces();
    sprite->Release();
    EXPECT_EQ(Surface::CountLiveSurfaces(), live - 1);
}

TEST_F(SpriteTest, PerspectiveSpriteFacesTheCameraAndTurnsWhenItMoves)
{
    Sprite* sprite = Sprite::Create();
    sprite->SetPosition(0.0f, 0.0f, 10.0f);
    sprite->SetSize(2.0f, 3.0f);
    sprite->SetColor(0.5f, 0.25f, 1.0f, 0.75f);

    // Whatever the entity's own rotation and scale.
    sprite->SetRotation(30.0f, 40.0f, 50.0f);
    sprite->SetScale(4.0f);
    // The three places give different directions to the sprite: straight on, from the side, and
    // off in all three axes.
    for (const Vec3& place : {Vec3(0.0f, 0.0f, 0.0f), Vec3(5.0f, 0.0f, 0.0f), Vec3(-3.0f, 4.0f, 2.0f)})
    {
        camera->SetPosition(place);
        const Mat4 m = Render(sprite);
        // The unit vector from the sprite to the camera. For the camera at (5, 0, 0) it is (5, 0,
        // -10) divided by its length, about (0.447, 0, -0.894).
        const Vec3 facing = (place - Vec3(0.0f, 0.0f, 10.0f)).Normalize();
        EXPECT_TRUE(Near(Row(m.k), facing)) << "camera at " << place.ToString();
        // The lengths of the i and j axes are the sprite's size, 2 and 3. Had the entity's scale
        // of 4 been applied they would be 8 and 12.
        EXPECT_NEAR(Row(m.i).Length(), 2.0f, 1e-4f);
        EXPECT_NEAR(Row(m.j).Length(), 3.0f, 1e-4f);
        // Three zero dot products show that the axes stand at right angles, so the quad is neither
        // skewed nor tilted away from the camera. They leave its roll about the facing axis open.
        EXPECT_NEAR(Row(m.i).Dot(facing), 0.0f, 1e-4f);
        EXPECT_NEAR(Row(m.j).Dot(facing), 0.0f, 1e-4f);
        EXPECT_NEAR(Row(m.i).Dot(Row(m.j)), 0.0f, 1e-4f);
        EXPECT_TRUE(Near(Row(m.t), Vec3(0.0f, 0.0f, 10.0f)));
        // The instance colour rides in the fourth column.
        EXPECT_FLOAT_EQ(m.i.w, 0.5f);
        EXPECT_FLOAT_EQ(m.j.w, 0.25f);
        EXPECT_FLOAT_EQ(m.k.w, 1.0f);
        EXPECT_FLOAT_EQ(m.t.w, 0.75f);
    }
}

TEST_F(SpriteTest, OrthographicSpritesFaceAgainstTheForwardAxisWhereverTheyLie)
{
    camera->SetProjectionMode(Camera::OrthographicProjection);
    camera->SetRotation(20.0f, 30.0f, 0.0f);
    camera->Move(0.0f, 0.0f, -20.0f);
    // Normalized before it is negated, so that the comparison with the drawn k axis is one of
    // direction alone.
    const Vec3 back = Row(camera->mat.k).Normalize() * -1.0f;
    Sprite* a = Sprite::Create();
    Sprite* b = Sprite::Create();
    // Positions are given in the camera's space and carried out by its matrix, so the sprites lie
    // 20 and 60 units ahead of it at different offsets. Turning each towards the camera's position
    // would give them two different k axes, and the test would fail.
    a->SetPosition(camera->mat * Vec3(-30.0f, 10.0f, 20.0f));
    b->SetPosition(camera->mat * Vec3(40.0f, -20.0f, 60.0f));
    // One render serves both sprites, so the matrices are read with Drawn; the Render helper would
    // render once more for each sprite.
    world->Render();
    for (Sprite* sprite : {a, b})
    {
        const std::vector<Mat4> drawn = Drawn(sprite);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_TRUE(Near(Row(drawn[0].k), back));
    }
}

TEST_F(SpriteTest, AngleTurnsTheQuadAboutTheFacingAxis)
{
    Sprite* sprite = Sprite::Create();
    sprite->SetPosition(0.0f, 0.0f, 10.0f);
    const Mat4 upright = Render(sprite);
    sprite->SetAngle(90.0f);
    const Mat4 turned = Render(sprite);
    EXPECT_TRUE(Near(Row(turned.k), Row(upright.k)));
    // The absolute value leaves the sense of the turn open: the old j axis may become plus or
    // minus the new i axis. The next check rules out that i stayed where it was.
    EXPECT_NEAR(std::fabs(Row(turned.i).Dot(Row(upright.j))), 1.0f, 1e-4f);
    EXPECT_NEAR(Row(turned.i).Dot(Row(upright.i)), 0.0f, 1e-4f);
    sprite->SetAngle(45.0f);
    // The cosine of 45 degrees, about 0.7071, is what remains of the upright i axis. It also shows
    // that SetAngle replaces the earlier 90 degrees, since a sum of 135 would give a negative
    // value.
    EXPECT_NEAR(Row(Render(sprite).i).Dot(Row(upright.i)), std::sqrt(0.5f), 1e-4f);
}

TEST_F(SpriteTest, BoxesCoverTheQuadInEveryTurn)
{
    Sprite* sprite = Sprite::Create();
    sprite->SetPosition(1.0f, 2.0f, 3.0f);
    sprite->SetSize(3.0f, 4.0f);
    // Half the diagonal, 2.5, around the position.
    const AABB box = sprite->GetAABB(Entity::GlobalAABB);
    // The diagonal of a 3 by 4 quad is 5, so the box reaches 2.5 each way from (1, 2, 3): x runs
    // from -1.5 to 3.5. Depth gets the same reach because the quad can face any way.
    EXPECT_TRUE(Near(box.min, Vec3(-1.5f, -0.5f, 0.5f)));
    EXPECT_TRUE(Near(box.max, Vec3(3.5f, 4.5f, 5.5f)));
    // The local box stays a point. The reach of the quad appears in the global and recursive
    // boxes.
    EXPECT_EQ(sprite->GetAABB(Entity::LocalAABB).radius, 0.0f);
    EXPECT_TRUE(Near(sprite->GetAABB(Entity::RecursiveAABB).min, Vec3(-1.5f, -0.5f, 0.5f)));
    // The entity's scale does not shrink the box of a quad it does not scale.
    sprite->SetScale(0.1f);
    EXPECT_TRUE(Near(sprite->GetAABB(Entity::GlobalAABB).max, Vec3(3.5f, 4.5f, 5.5f)));
}

TEST_F(SpriteTest, ASpriteReachingIntoTheViewIsDrawnAndGetCulledTellsTheTruth)
{
    // Above the top of the 90 degree view: the centre is outside.
    Sprite* sprite = Sprite::Create();
    // Seen from the origin, the view reaches 10 units up at depth 10. The unit quad reaches about
    // 0.71 from its centre at height 13, so it stays outside.
    sprite->SetPosition(0.0f, 13.0f, 10.0f);
    world->Render();
    EXPECT_TRUE(Drawn(sprite).empty());
    EXPECT_TRUE(sprite->GetCulled());

    // Large enough to reach into it.
    sprite->SetSize(8.0f, 8.0f);
    world->Render();
    EXPECT_EQ(Drawn(sprite).size(), 1u);
    EXPECT_FALSE(sprite->GetCulled());

    // Behind the camera even at the large size: the box ends near z = -4.34. The culled answer
    // must follow the latest render and turn true again.
    sprite->SetPosition(0.0f, 0.0f, -10.0f);
    world->Render();
    EXPECT_TRUE(Drawn(sprite).empty());
    EXPECT_TRUE(sprite->GetCulled());
}

TEST_F(SpriteTest, TwoCamerasDrawOneInstanceEach)
{
    Camera* second = Camera::Create();
    second->SetPosition(4.0f, 0.0f, 0.0f);
    Sprite* sprite = Sprite::Create();
    sprite->SetPosition(0.0f, 0.0f, 10.0f);
    world->Render();
    // The calls are read directly here, because the helper returns only matrices and each one has
    // to be checked against the camera that drew it. No order of the cameras is assumed.
    auto* batch = static_cast<HeadlessBatch*>(sprite->GetSurface()->batch);
    ASSERT_EQ(batch->draws.size(), 2u);
    EXPECT_NE(batch->draws[0].camera, batch->draws[1].camera);
    for (const auto& call : batch->draws)
    {
        ASSERT_EQ(call.matrices.size(), 1u);
        const Vec3 facing = (call.camera->GetPosition(true) - Vec3(0.0f, 0.0f, 10.0f)).Normalize();
        EXPECT_TRUE(Near(Row(call.matrices[0].k), facing));
    }
}

TEST_F(SpriteTest, MaterialGoesToTheQuadAndTheEntity)
{
    Material* material = Material::Create();
    ASSERT_NE(material, nullptr);
    Sprite* sprite = Sprite::Create();
    sprite->SetMaterial(material, true);
    EXPECT_EQ(sprite->GetMaterial(), material);
    EXPECT_EQ(sprite->GetSurface()->GetMaterial(), material);
    // Three holders: the reference from Create, the entity and its quad. Setting null must give
    // back the last two and leave 1, or the material would outlive its release below.
    EXPECT_EQ(material->GetRefCount(), 3);
    sprite->SetMaterial(nullptr);
    EXPECT_EQ(sprite->GetSurface()->GetMaterial(), nullptr);
    EXPECT_EQ(material->GetRefCount(), 1);
    material->Release();
}

TEST_F(SpriteTest, SpriteCopiesLeaveChildrenBehindWhilePivotCopiesTakeTheSubtree)
{
    Material* material = Material::Create();
    Sprite* sprite = Sprite::Create();
    sprite->SetSize(2.0f, 5.0f);
    sprite->SetAngle(30.0f);
    sprite->SetPosition(1.0f, 2.0f, 3.0f);
    sprite->SetMaterial(material);
    // From here only the sprite and its quad hold the material, so the pointer stays good for the
    // comparisons below as long as the sprite keeps it.
    material->Release();
    Pivot* child = Pivot::Create(sprite);
    Pivot::Create(child);

    // Copy and Instance have to meet the same expectations. Both are asked with true, and still
    // neither brings the sprite's child or grandchild along.
    for (bool copy : {true, false})
    {
        auto* other = static_cast<Sprite*>(copy ? sprite->Copy(true) : sprite->Instance(true));
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->GetClassName(), "Sprite");
        EXPECT_EQ(other->CountChildren(), 0);
        EXPECT_FLOAT_EQ(other->GetSize().x, 2.0f);
        EXPECT_FLOAT_EQ(other->GetSize().y, 5.0f);
        EXPECT_TRUE(Near(other->GetPosition(true), Vec3(1.0f, 2.0f, 3.0f)));
        EXPECT_EQ(other->GetMaterial(), material);
        EXPECT_EQ(other->GetSurface()->GetMaterial(), material);
        // Each duplicate owns a quad of its own, although the quads share one material.
        EXPECT_NE(other->GetSurface(), sprite->GetSurface());
        other->Release();
    }
    // The angle came along: a copy draws the same quad.
    Sprite* copy = static_cast<Sprite*>(sprite->Copy(false));
    // Straight in front of both sprites, at the same x and y and 10 units nearer in z, so that
    // both are in view.
    camera->SetPosition(1.0f, 2.0f, -7.0f);
    world->Render();
    const std::vector<Mat4> a = Drawn(sprite), b = Drawn(copy);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // The i and j axes hold the size in their length and the angle in their direction, so
    // comparing these two covers both settings.
    for (const auto& rows : {std::make_pair(a[0].i, b[0].i), std::make_pair(a[0].j, b[0].j)})
        EXPECT_TRUE(Near(Row(rows.first), Row(rows.second)));

    Pivot* root = Pivot::Create();
    Pivot* kid = Pivot::Create(root);
    Pivot::Create(kid);
    Entity* whole = root->Copy(true);
    // Asserted before GetChild(0) is used. The grandchild is counted next, to show that the copy
    // goes deeper than one level.
    ASSERT_EQ(whole->CountChildren(), 1);
    EXPECT_EQ(whole->GetChild(0)->CountChildren(), 1);
    EXPECT_EQ(root->Instance(false)->CountChildren(), 0);
}

TEST_F(SpriteTest, RenderingTheSpriteAloneDrawsItAtOnceAndLeavesNothingCollected)
{
    Sprite* sprite = Sprite::Create();
    sprite->SetPosition(0.0f, 0.0f, 10.0f);
    auto* batch = static_cast<HeadlessBatch*>(sprite->GetSurface()->batch);
    // This goes through the camera and not the world's render. Three rounds are run so that
    // instances or batches left over from one would pile up and show in the counts below.
    for (int render = 0; render < 3; ++render) camera->Render(sprite);
    // Each render's draw replaces the one before.
    ASSERT_EQ(batch->draws.size(), 1u);
    EXPECT_EQ(batch->draws[0].matrices.size(), 1u);
    EXPECT_EQ(batch->count, 0);
    EXPECT_TRUE(camera->batches.empty());
}

/*
 * Carries points, vectors, normals, rotations, planes and boxes from one space to another and
 * checks the results. A space is given as an entity, or as a matrix in the overloads that take
 * one, and null stands for the world. Expected values come from simple geometry, from the entity's
 * own matrix, or from going into a space and back out. Comparisons use a tolerance where rounding
 * enters, and turns are compared as rotations where different numbers can describe the same one.
 */
#include "scene/Pivot.h"
#include "scene/SceneTesting.h"
#include "scene/Transform.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using Quorvane::Testing::Near;
using Quorvane::Testing::SameRotation;

namespace
{
    class TransformTest : public Testing::SceneTest
    {
    };
}

TEST_F(TransformTest, PointsMoveWithTranslationRotationAndScale)
{
    Pivot* e = Pivot::Create();
    e->SetPosition(10, 0, 0);
    e->SetRotation(0, 90, 0);
    e->SetScale(3.0f);
    Vec3 world = Transform::Point(Vec3(1, 0, 0), e, nullptr);
    // The point lies 1 from the entity's origin and the scale makes that 3. Only distance and
    // height are checked here; the direction of the turn is covered by the comparison with e->mat.
    EXPECT_NEAR((world - Vec3(10, 0, 0)).Length(), 3.0f, 1e-5f);
    EXPECT_NEAR(world.y, 0.0f, 1e-5f);
    EXPECT_TRUE(Near(world, e->mat * Vec3(1, 0, 0)));
    // The way back has to undo scale, turn and translation together to reach (1, 0, 0) again.
    EXPECT_TRUE(Near(Transform::Point(world, nullptr, e), Vec3(1, 0, 0)));
    EXPECT_TRUE(Near(Transform::Point(1, 0, 0, e->mat, Mat4()), world));
    EXPECT_EQ(Transform::Point(Vec3(1, 2, 3), nullptr, nullptr), Vec3(1, 2, 3));

    // Between two entities: through the world and back.
    Pivot* other = Pivot::Create();
    other->SetPosition(0, 5, 0);
    // The second entity is only moved, by (0, 5, 0), so its space differs from the world by that
    // offset alone.
    EXPECT_TRUE(Near(Transform::Point(Vec3(1, 0, 0), e, other), world - Vec3(0, 5, 0)));
    other->Release();
    e->Release();
}

TEST_F(TransformTest, VectorsIgnoreTranslationNormalsComeOutAtUnitLength)
{
    Pivot* e = Pivot::Create();
    e->SetPosition(10, 0, 0);
    EXPECT_TRUE(Near(Transform::Vector(Vec3(1, 0, 0), e, nullptr), Vec3(1, 0, 0)));
    e->SetRotation(30, 60, 10);
    e->SetScale(3.0f);
    Vec3 v = Transform::Vector(0, 0, 1, e, nullptr);
    EXPECT_NEAR(v.Length(), 3.0f, 1e-5f);
    // With the same entity on both sides the scale of 3 and the turn cancel out.
    EXPECT_TRUE(Near(Transform::Vector(Vec3(1, 2, 3), e, e), Vec3(1, 2, 3)));
    EXPECT_TRUE(Near(Transform::Vector(v, nullptr, e), Vec3(0, 0, 1)));

    Vec3 n = Transform::Normal(0, 0, 1, e, nullptr);
    EXPECT_NEAR(n.Length(), 1.0f, 1e-6f);
    // The vector keeps the scale and is 3 long, so a third of it is the unit normal. Dividing like
    // this is valid because the scale is uniform.
    EXPECT_TRUE(Near(n, v / 3.0f));
    EXPECT_NEAR(Transform::Normal(Vec3(2, 0, 0), nullptr, e).Length(), 1.0f, 1e-6f);
    // Even with no change of space the result is brought to unit length: (0, 5, 0) becomes (0, 1,
    // 0).
    EXPECT_TRUE(Near(Transform::Normal(Vec3(0, 5, 0), Mat4(), Mat4()), Vec3(0, 1, 0)));
    e->Release();
}

TEST_F(TransformTest, RotationsBetweenSpaces)
{
    Pivot* e = Pivot::Create();
    e->SetRotation(20, 40, 60);
    Quat q(Vec3(5, 10, 15));
    EXPECT_TRUE(SameRotation(Transform::Rotation(q, e, e), q));
    // Into the entity's space and back out.
    Quat local = Transform::Rotation(q, nullptr, e);
    EXPECT_TRUE(SameRotation(Transform::Rotation(local, e, nullptr), q));
    // The entity's own turn seen from the world.
    EXPECT_TRUE(SameRotation(Transform::Rotation(Quat(), e, nullptr), e->GetQuaternion(true)));
    // Euler forms agree with the quaternion forms.
    Vec3 euler = Transform::Rotation(Vec3(5, 10, 15), nullptr, e);
    // Compared as rotations, since different Euler triples can mean the same turn, and with a
    // wider tolerance for the trip through angles.
    EXPECT_TRUE(SameRotation(Quat(euler), local, 1e-3f));
    EXPECT_TRUE(Near(Transform::Rotation(5, 10, 15, Mat4(), Mat4()), Vec3(5, 10, 15)));
    e->Release();
}

TEST_F(TransformTest, EulerFormsAnswerTheAnglesOfTheFinalQuaternion)
{
    // Between two world spaces too: the angles are those of the turn, not
    // the ones given.
    const Vec3 expected = Vec3(Quat(Vec3(40, 330, 0)));
    EXPECT_TRUE(Near(expected, Vec3(40, -30, 0), 1e-3f)) << "the turn's own angles";
    EXPECT_TRUE(Near(Transform::Rotation(Vec3(40, 330, 0), nullptr, nullptr), expected, 1e-3f));
    EXPECT_TRUE(Near(Transform::Rotation(40, 330, 0, Mat4(), Mat4()), expected, 1e-3f));

    // A global turn is stored alike on a root and under a parent that
    // stands at the origin unturned.
    Pivot* root = Pivot::Create();
    Pivot* parent = Pivot::Create();
    Pivot* child = Pivot::Create(parent);
    // 400 is 40 plus a full turn, so both entities must store the same angles as the case above.
    root->SetRotation(400, -30, 0, true);
    child->SetRotation(400, -30, 0, true);
    EXPECT_TRUE(Near(root->GetRotation(false), expected, 1e-3f));
    EXPECT_TRUE(Near(child->GetRotation(false), expected, 1e-3f));
    EXPECT_TRUE(SameRotation(root->GetQuaternion(false), Quat(Vec3(40, 330, 0))));
    // The child is destroyed with its parent, so it gets no release of its own.
    parent->Release();
    root->Release();
}

TEST_F(TransformTest, PlanesKeepTheirPointsAndNormals)
{
    Quorvane::Plane floor(Vec3(0, 2, 0), Vec3(0, 1, 0));
    Quorvane::Plane same = Transform::Plane(floor, nullptr, nullptr);
    EXPECT_EQ(same, floor);

    Pivot* e = Pivot::Create();
    e->SetPosition(0, 3, 0);
    e->SetRotation(90, 0, 0);
    Quorvane::Plane world = Transform::Plane(floor, e, nullptr);
    // The plane's point (0, 2, 0) of the entity is in the world plane, and the
    // normal is the entity's y axis.
    Vec3 point = Transform::Point(Vec3(0, 2, 0), e, nullptr);
    EXPECT_NEAR(world.DistanceToPoint(point), 0.0f, 1e-5f);
    // The entity has no scale, so the j row of its matrix is already a unit vector and can be
    // compared with the normal directly.
    EXPECT_TRUE(Near(world.GetNormal(), e->mat.j.xyz()));
    Quorvane::Plane back = Transform::Plane(world, nullptr, e);
    EXPECT_NEAR(back.d, floor.d, 1e-5f);
    EXPECT_TRUE(Near(back.GetNormal(), floor.GetNormal()));
    e->Release();
}

TEST_F(TransformTest, BoxesInFastAndCornerForms)
{
    Quorvane::AABB box(Vec3(-1), Vec3(1));
    // Brings the centre and radius in line with the corners just given. The fast form works from
    // the radius.
    box.Update();
    Pivot* e = Pivot::Create();
    e->SetScale(2.0f);
    // The fast form scales the radius, sqrt(3) for this box, by 2 and uses it as the half extent
    // on each axis, about 3.46. The new box's own radius is then 3.46 times sqrt(3), which is 6.
    const float r = 2.0f * std::sqrt(3.0f);
    Quorvane::AABB fast = Transform::AABB(box, e, nullptr);
    EXPECT_TRUE(Near(fast.min, Vec3(-r)));
    EXPECT_TRUE(Near(fast.max, Vec3(r)));
    EXPECT_NEAR(fast.radius, r * std::sqrt(3.0f), 1e-4f);

    // The last argument asks for the corner form, which carries the corners over and gives the
    // tight half extent of 2.
    Quorvane::AABB exact = Transform::AABB(box, e, nullptr, true);
    EXPECT_TRUE(Near(exact.min, Vec3(-2)));
    EXPECT_TRUE(Near(exact.max, Vec3(2)));

    // Turned 45 degrees about y and moved: the corners reach sqrt(2) out.
    e->SetScale(1.0f);
    e->SetRotation(0, 45, 0);
    e->SetPosition(5, 0, 0);
    // The overload with matrices gives the tight box without being asked. A fast box here would
    // reach sqrt(3) on each axis, also in y, where the turn leaves the extent at 1.
    Quorvane::AABB turned = Transform::AABB(box, e->mat, Mat4());
    EXPECT_TRUE(Near(turned.min, Vec3(5 - std::sqrt(2.0f), -1, -std::sqrt(2.0f))));
    EXPECT_TRUE(Near(turned.max, Vec3(5 + std::sqrt(2.0f), 1, std::sqrt(2.0f))));
    EXPECT_TRUE(Near(turned.center, Vec3(5, 0, 0)));

    // Into another entity's space the fast form still holds the box.
    Pivot* other = Pivot::Create();
    other->SetPosition(0, 10, 0);
    Quorvane::AABB there = Transform::AABB(box, e, other);
    // Containment is what callers can rely on: the fast box reaches about 1.73 from its centre,
    // the turned corners only 1.41.
    EXPECT_TRUE(there.ContainsAABB(Transform::AABB(box, e->mat, other->mat)));
    e->Release();
    other->Release();
}

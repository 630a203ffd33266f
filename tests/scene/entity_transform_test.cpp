/*
 * Checks how an entity's position, rotation and scale combine with those of its parent into the
 * world matrix, using plain pivots. A test places an entity through a setter or a relative motion,
 * then reads the result back through the getters or straight from mat. The trailing bool of these
 * calls picks the space: true for global, false for local. Steps inside a test build on the
 * placement left by earlier ones, so their order matters. Exact comparison is kept for values that
 * must be stored or left untouched; results of matrix arithmetic are compared with a tolerance.
 */
#include "scene/Pivot.h"
#include "scene/SceneTesting.h"

#include "foundation/Hook.h"
#include "foundation/RuntimeError.h"
#include "scene/Transform.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using Quorvane::Testing::Near;
using Quorvane::Testing::SameRotation;

namespace
{
    class EntityTransformTest : public Testing::SceneTest
    {
    protected:
        // The hook is a plain function without user data, so the count has to live in static
        // storage. It lasts for the whole process, and a test must set it to zero before counting.
        static int& Moves()
        {
            static int moves = 0;
            return moves;
        }
        static void CountMove(Entity*) { ++Moves(); }
    };
}

TEST_F(EntityTransformTest, ZeroMoveAndTurnFireNoHook)
{
    Pivot* pivot = Pivot::Create();
    pivot->AddHook(Hook::UpdateMatrixHook, &CountMove);
    // Reset after the hook is added, so that only the calls below are counted.
    Moves() = 0;
    pivot->Move(0, 0, 0, false);
    pivot->Move(0, 0, 0, true);
    pivot->Turn(0, 0, 0, false);
    pivot->Turn(0, 0, 0, true);
    EXPECT_EQ(Moves(), 0);
    // Exactly one matrix update is expected for a motion that changes something, in either space.
    pivot->Move(0, 0, 1, false);
    EXPECT_EQ(Moves(), 1);
    pivot->Turn(0, 10, 0, true);
    EXPECT_EQ(Moves(), 2);
    pivot->Release();
}

TEST_F(EntityTransformTest, LocalMoveFollowsScaleAndRotationGlobalMoveIsInWorldUnits)
{
    Pivot* pivot = Pivot::Create();
    pivot->SetScale(2.0f);
    // A local move is multiplied by the entity's scale: 1 unit at scale 2 lands at x = 2. The
    // global move below adds 1 unscaled, giving 3.
    pivot->Move(1, 0, 0, false);
    EXPECT_TRUE(Near(pivot->GetPosition(true), Vec3(2, 0, 0)));
    pivot->Move(1, 0, 0, true);
    EXPECT_TRUE(Near(pivot->GetPosition(true), Vec3(3, 0, 0)));

    // Turned 90 degrees about y, the entity's own x axis is the world's -z
    // or +z: either way the move leaves the x axis.
    pivot->SetRotation(0, 90, 0);
    Vec3 before = pivot->GetPosition(true);
    // The global flag of Move changes only the unit of length. The direction is still the entity's
    // own x axis, as the checks on step show.
    pivot->Move(1, 0, 0, true);
    Vec3 step = pivot->GetPosition(true) - before;
    EXPECT_NEAR(step.Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(step.x, 0.0f, 1e-5f);
    // mat.i carries the scale of 2, so half of it is the unit direction of the x axis.
    EXPECT_TRUE(Near(step, pivot->mat.i.xyz() / 2.0f));
    before = pivot->GetPosition(true);
    pivot->Move(0, 0, 1, false);
    // The local move covers the full scaled axis, a step of length 2 along z.
    EXPECT_TRUE(Near(pivot->GetPosition(true) - before, pivot->mat.k.xyz()));
    pivot->Release();
}

TEST_F(EntityTransformTest, GlobalRotationIsReducedLocalRotationIsStoredRaw)
{
    Pivot* global = Pivot::Create();
    Pivot* local = Pivot::Create();
    // 400 is a full turn plus 40, and 330 is the same angle as -30, so both pivots end up with one
    // orientation although their inputs differ.
    global->SetRotation(400, -30, 0, true);
    local->SetRotation(40, 330, 0, false);
    // Stored as the angles of the resulting turn.
    EXPECT_TRUE(Near(global->GetRotation(false), Vec3(40, -30, 0), 1e-3f));
    EXPECT_TRUE(SameRotation(global->GetQuaternion(false), local->GetQuaternion(false)));
    EXPECT_TRUE(SameRotation(global->GetQuaternion(true), Quat(Vec3(40, 330, 0))));

    Pivot* raw = Pivot::Create();
    raw->SetRotation(400, -30, 0, false);
    // Compared exactly: the local setter must hand back 400, not 40, while the quaternion still
    // describes the reduced turn.
    EXPECT_EQ(raw->GetRotation(false), Vec3(400, -30, 0));
    EXPECT_TRUE(SameRotation(raw->GetQuaternion(true), Quat(Vec3(40, 330, 0))));
    global->Release();
    local->Release();
    raw->Release();
}

TEST_F(EntityTransformTest, LocalQuaternionUpdatesTheEulerAngles)
{
    Pivot* pivot = Pivot::Create();
    Quat q(Vec3(10, 20, 30));
    pivot->SetQuaternion(q, false);
    // The quaternion is kept as given, so equality is exact; the Euler angles are computed from it
    // and need a tolerance.
    EXPECT_EQ(pivot->GetQuaternion(false), q);
    EXPECT_TRUE(Near(pivot->GetRotation(false), Vec3(10, 20, 30)));
    EXPECT_TRUE(SameRotation(pivot->GetQuaternion(true), q));
    pivot->Release();
}

TEST_F(EntityTransformTest, LockedEntityKeepsItsWorldPlaceUntilUnlocked)
{
    Pivot* pivot = Pivot::Create();
    Pivot* child = Pivot::Create(pivot);
    child->SetPosition(0, 1, 0);
    pivot->LockMatrix();
    pivot->SetPosition(5, 0, 0);
    pivot->SetScale(3.0f);
    // The lock holds back the world matrix of the pivot and so that of its child, while the local
    // values are stored at once.
    EXPECT_TRUE(Near(pivot->GetPosition(true), Vec3(0, 0, 0)));
    EXPECT_TRUE(Near(child->GetPosition(true), Vec3(0, 1, 0)));
    EXPECT_TRUE(Near(pivot->GetPosition(false), Vec3(5, 0, 0)));
    pivot->UnlockMatrix();
    EXPECT_TRUE(Near(pivot->GetPosition(true), Vec3(5, 0, 0)));
    // Unlocking applies the pending placement down the tree: the child's local (0, 1, 0) is scaled
    // by 3 and shifted by 5 in x.
    EXPECT_TRUE(Near(child->GetPosition(true), Vec3(5, 3, 0)));

    // Move rebuilds even while locked.
    pivot->LockMatrix();
    pivot->Move(1, 0, 0, true);
    EXPECT_TRUE(Near(pivot->GetPosition(true), Vec3(6, 0, 0)));
    pivot->Release();
}

TEST_F(EntityTransformTest, AlignToVectorPointsTheChosenAxis)
{
    Pivot* pivot = Pivot::Create();
    // At the pole one float step of the sine is 0.02 degrees of pitch.
    pivot->AlignToVector(Vec3(0, 1, 0), 2);
    EXPECT_NEAR(pivot->GetRotation(true).x, -90.0f, 0.05f);
    EXPECT_TRUE(Near(pivot->mat.k.xyz(), Vec3(0, 1, 0), 1e-3f));

    struct Case
    {
        // Row of the matrix to aim: 0 for x, 1 for y, 2 for z.
        int axis;
        Vec3 direction;
    };
    // The directions have unit length (0.6² + 0.8² = 1), so they can be compared with a normalized
    // axis. Each case starts from the orientation the previous one left.
    const Case cases[] = {{0, Vec3(0, 0, 1)}, {1, Vec3(1, 0, 0)}, {2, Vec3(-1, 0, 0)}, {0, Vec3(0.6f, 0, 0.8f)}};
    for (const Case& c : cases)
    {
        pivot->SetScale(2.0f);
        pivot->AlignToVector(c.direction, c.axis);
        // Normalizing takes out the scale of 2, leaving only the direction.
        Vec3 axis = pivot->mat[static_cast<unsigned>(c.axis)].xyz().Normalize();
        EXPECT_TRUE(Near(axis, c.direction)) << "axis " << c.axis;
        EXPECT_TRUE(Near(pivot->GetScale(true), Vec3(2)));
    }

    // Half the way with rate 0.5: from +x towards +z passes 45 degrees.
    pivot->SetScale(1.0f);
    pivot->AlignToVector(Vec3(1, 0, 0), 2);
    pivot->AlignToVector(Vec3(0, 0, 1), 2, 0.5f);
    EXPECT_TRUE(Near(pivot->mat.k.xyz(), Vec3(0.70710678f, 0, 0.70710678f)));
    pivot->Release();
}

TEST_F(EntityTransformTest, PointTurnsTowardsTheTargetAndIgnoresItsOwnPlace)
{
    Pivot* pivot = Pivot::Create();
    Pivot* target = Pivot::Create();
    target->SetPosition(0, 0, -4);
    pivot->Point(target);
    EXPECT_TRUE(Near(pivot->mat.k.xyz(), Vec3(0, 0, -1)));

    // With the target on the pivot's own position there is no direction to turn to, so the matrix
    // must stay identical to the last bit.
    Mat4 before = pivot->mat;
    target->SetPosition(0, 0, 0);
    pivot->Point(target);
    EXPECT_EQ(pivot->mat, before);
    pivot->Release();
    target->Release();
}

TEST_F(EntityTransformTest, ChildPlacementInLocalAndGlobalSpace)
{
    Pivot* parent = Pivot::Create();
    parent->SetPosition(5, 0, 0);
    Pivot* child = Pivot::Create(parent);
    child->SetPosition(10, 0, 0, true);
    // The parent is at x = 5, so world 10 is local 5.
    EXPECT_TRUE(Near(child->GetPosition(false), Vec3(5, 0, 0)));
    EXPECT_TRUE(Near(child->GetPosition(true), Vec3(10, 0, 0)));

    parent->SetRotation(0, 90, 0);
    parent->SetScale(2.0f);
    Vec3 placed = child->GetPosition(true);
    // Local 5 times the parent's scale of 2 is 10; the parent's rotation changes the direction but
    // not the distance.
    EXPECT_NEAR((placed - parent->GetPosition(true)).Length(), 10.0f, 1e-4f);
    // The global setters undo the parent's turn and scale.
    child->SetPosition(1, 2, 3, true);
    EXPECT_TRUE(Near(child->GetPosition(true), Vec3(1, 2, 3)));
    child->SetRotation(10, 20, 30, true);
    EXPECT_TRUE(Near(child->GetRotation(true), Vec3(10, 20, 30), 1e-3f));
    // The child's own scale is 1, so the 2 comes from the parent and must survive the global
    // rotation.
    EXPECT_TRUE(Near(child->GetScale(true), Vec3(2)));

    // Translate goes along the parent's axes in local space.
    Vec3 local = child->GetPosition(false);
    // The step is added to the local position as it is; the child's own rotation does not bend it.
    child->Translate(1, 0, 0, false);
    EXPECT_TRUE(Near(child->GetPosition(false), local + Vec3(1, 0, 0)));
    Vec3 global = child->GetPosition(true);
    child->Translate(0, 1, 0, true);
    EXPECT_TRUE(Near(child->GetPosition(true), global + Vec3(0, 1, 0)));
    parent->Release();
}

TEST_F(EntityTransformTest, MatrixRoundTripsInBothSpaces)
{
    Pivot* parent = Pivot::Create();
    parent->SetPosition(1, 2, 3);
    parent->SetRotation(0, 45, 0);
    Pivot* child = Pivot::Create(parent);
    Mat4 m;
    m.SetTransform(Vec3(4, 5, 6), Quat(Vec3(10, 20, 0)), Vec3(2, 2, 2));
    child->SetMatrix(m, true);
    Mat4 global = child->GetMatrix(true);
    for (unsigned r = 0; r < 4; ++r)
        EXPECT_TRUE(Near(global[r].xyz(), m[r].xyz())) << "row " << r;
    // The parent is unscaled, so the scale of 2 in the global matrix is also the local scale.
    EXPECT_TRUE(Near(child->GetScale(false), Vec3(2)));

    child->SetMatrix(m, false);
    EXPECT_TRUE(Near(child->GetPosition(false), Vec3(4, 5, 6)));
    Mat4 local = child->GetMatrix(false);
    for (unsigned r = 0; r < 4; ++r)
        EXPECT_TRUE(Near(local[r].xyz(), m[r].xyz())) << "row " << r;

    // A global quaternion leaves unit scale in the world.
    child->SetQuaternion(Quat(Vec3(0, 30, 0)), true);
    // The child had scale 2 from the matrix set above, which this setter replaces.
    EXPECT_TRUE(Near(child->GetScale(true), Vec3(1)));
    EXPECT_TRUE(SameRotation(child->GetQuaternion(true), Quat(Vec3(0, 30, 0))));
    parent->Release();
}

TEST_F(EntityTransformTest, ParentFlattenedOnAnAxisGivesZeroScaleThere)
{
    Pivot* parent = Pivot::Create();
    parent->SetScale(2, 0, 1);
    Pivot* child = Pivot::Create();
    child->SetScale(3.0f);
    child->SetParent(parent, true);
    Vec3 s = child->GetScale(false);
    // The world scale of 3 is divided by the parent's scale per axis: 3 / 2 = 1.5 and 3 / 1 = 3.
    // On y the divisor is 0, and the result must be 0 rather than infinity.
    EXPECT_FLOAT_EQ(s.x, 1.5f);
    EXPECT_FLOAT_EQ(s.y, 0.0f);
    EXPECT_FLOAT_EQ(s.z, 3.0f);
    EXPECT_TRUE(Near(child->GetPosition(true), Vec3(0, 0, 0)));
    EXPECT_TRUE(Near(child->GetPosition(false), Vec3(0, 0, 0)));

    // A child placed in the world under the flat parent keeps the axes the
    // parent still has.
    Pivot* other = Pivot::Create();
    other->SetPosition(4, 5, 6);
    other->SetParent(parent, true);
    // The same division applies to the position: 4 / 2 = 2, 0 on the flat axis, 6 / 1 = 6.
    EXPECT_TRUE(Near(other->GetPosition(false), Vec3(2, 0, 6)));
    EXPECT_TRUE(Near(other->GetScale(false), Vec3(0.5f, 0, 1)));
    parent->Release();
}

TEST_F(EntityTransformTest, ChildrenFollowUnlessTheyHaveMass)
{
    Pivot* parent = Pivot::Create();
    Pivot* follower = Pivot::Create(parent);
    Pivot* simulated = Pivot::Create(parent);
    // An entity with mass keeps its world place when the parent moves, unlike its massless
    // sibling.
    simulated->SetMass(1.0f);
    parent->SetPosition(0, 7, 0);
    EXPECT_TRUE(Near(follower->GetPosition(true), Vec3(0, 7, 0)));
    EXPECT_TRUE(Near(simulated->GetPosition(true), Vec3(0, 0, 0)));
    parent->Release();
}

TEST_F(EntityTransformTest, TurnInLocalAndGlobalSpace)
{
    Pivot* pivot = Pivot::Create();
    pivot->SetPosition(1, 2, 3);
    pivot->Turn(0, 90, 0, false);
    pivot->Turn(0, 90, 0, true);
    // Both turns are about y, which the first turn leaves in place, so local and global add up to
    // 180 degrees.
    EXPECT_TRUE(SameRotation(pivot->GetQuaternion(true), Quat(Vec3(0, 180, 0))));
    EXPECT_TRUE(Near(pivot->GetPosition(true), Vec3(1, 2, 3)));

    // A local turn rotates about the entity's own axes: its x axis stays.
    Pivot* turned = Pivot::Create();
    turned->SetRotation(0, 90, 0);
    Mat4 start = turned->mat;
    turned->Turn(10, 0, 0, false);
    Mat4 pitch;
    pitch.MakeRotation(Quat(Vec3(10, 0, 0)));
    Mat4 expected;
    // The pitch is applied in the entity's own frame and the starting matrix then carries it into
    // the world; the other order would be a global turn.
    MultiplyAffine(start, pitch, expected);
    for (unsigned r = 0; r < 3; ++r) EXPECT_TRUE(Near(turned->mat[r].xyz(), expected[r].xyz())) << "row " << r;
    EXPECT_TRUE(Near(turned->mat.i.xyz(), start.i.xyz()));
    turned->Release();

    // A global turn rotates the axes about the world's axes, also below a
    // turned parent, and keeps the scale.
    Pivot* parent = Pivot::Create();
    parent->SetRotation(30, 90, 0);
    Pivot* child = Pivot::Create(parent);
    child->SetScale(2.0f);
    Mat4 before = child->mat;
    child->Turn(0, 0, 45, true);
    Mat4 turn;
    turn.MakeRotation(Quat(Vec3(0, 0, 45)));
    // Rotating the old axes, with their length of 2, gives the expected rows, so a lost scale
    // would fail here as well as a wrong direction.
    for (unsigned r = 0; r < 3; ++r)
        EXPECT_TRUE(Near(child->mat[r].xyz(), Transform::Vector(before[r].xyz(), turn, Mat4()))) << "row " << r;
    pivot->Release();
    parent->Release();
}

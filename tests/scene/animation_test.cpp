// Animation sequences (sampling, blending, extraction, copying, loading)
// and bones with their skeleton owner's table.

#include "scene/SceneTesting.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include "foundation/RuntimeError.h"
#include "foundation/math/Math.h"
#include "geometry/Model.h"
#include "geometry/ModelWriter.h"
#include "scene/Bone.h"
#include "scene/Pivot.h"

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Adds nothing to SceneTest; it gives these tests a suite name of their own, with a fresh
    // driver and world for each.
    class AnimationTest : public SceneTest
    {
    };

    // Frame k at (k, 0, 0), turned 10 k degrees about y.
    std::vector<float> Walk(int frames)
    {
        std::vector<float> values;
        for (int k = 0; k < frames; ++k)
        {
            const Quat q(Vec3(0.0f, 10.0f * k, 0.0f));
            // A stored frame is seven floats: the position, then the quaternion as x, y, z, w.
            values.insert(values.end(), {static_cast<float>(k), 0.0f, 0.0f, q.x, q.y, q.z, q.w});
        }
        return values;
    }

    // Appends a sequence straight to the entity's lists. Both lists must grow together, as they
    // share the sequence index; an empty vector still takes an index, with length 0.
    void Give(Entity* entity, std::vector<float> frames)
    {
        // Counted before the move below empties the vector: the 70 floats of Walk(10) make 10
        // frames.
        const int count = static_cast<int>(frames.size() / 7);
        entity->sequences.push_back(std::move(frames));
        entity->sequencelengths.push_back(count);
    }

    // The hook is a plain function, so its count lives outside the test, which sets it to 0 before
    // measuring.
    int updates = 0;
    void CountUpdate(Object*) { ++updates; }
}

TEST_F(AnimationTest, FramesWrapAndInterpolate)
{
    Pivot* pivot = Pivot::Create();
    Give(pivot, Walk(10));
    struct Row
    {
        double time;
        float x;
        float yaw;
    };
    // With ten frames, 12.5 wraps to 2.5 and -0.5 to 9.5. Between frame 9 (x 9, 90 degrees) and
    // frame 0 the halfway pose is x 4.5 at 45 degrees.
    const Row rows[] = {
        {0.0, 0, 0},
        {12.5, 2.5f, 25},   // halfway between frames 2 and 3
        {9.5, 4.5f, 45},    // frame 9 into frame 0: position halfway, rotation the short way
        {-0.5, 4.5f, 45},   // negative times wrap the same way
        {3.0, 3, 30},
    };
    for (const Row& row : rows)
    {
        pivot->SetAnimationFrame(row.time);
        EXPECT_TRUE(Near(pivot->GetPosition(), Vec3(row.x, 0, 0))) << row.time;
        EXPECT_TRUE(SameRotation(pivot->GetQuaternion(), Quat(Vec3(0, row.yaw, 0)))) << row.time;
    }
    // The pose reaches the matrix.
    pivot->SetAnimationFrame(3.0);
    EXPECT_TRUE(Near(pivot->GetPosition(true), Vec3(3, 0, 0)));
    pivot->Release();
}

TEST_F(AnimationTest, BlendMovesPartOfTheWayFromTheCurrentPose)
{
    Pivot* pivot = Pivot::Create();
    Give(pivot, Walk(10));
    pivot->SetPosition(8, 4, 0);
    // A blend of 0 keeps the current pose entirely, although frame 0 lies elsewhere.
    pivot->SetAnimationFrame(0.0, 0.0f);
    EXPECT_TRUE(Near(pivot->GetPosition(), Vec3(8, 4, 0)));
    EXPECT_TRUE(SameRotation(pivot->GetQuaternion(), Quat()));
    // A quarter of the way to frame 4 at (4, 0, 0) and 40 degrees: x goes from 8 to 7, y from 4 to
    // 3 and the yaw from 0 to 10.
    pivot->SetAnimationFrame(4.0, 0.25f);
    EXPECT_TRUE(Near(pivot->GetPosition(), Vec3(7, 3, 0)));
    EXPECT_TRUE(SameRotation(pivot->GetQuaternion(), Quat(Vec3(0, 10, 0))));
    pivot->Release();
}

TEST_F(AnimationTest, ARecursiveFrameUpdatesEachMatrixOnce)
{
    Pivot* root = Pivot::Create();
    Give(root, Walk(4));
    std::vector<Entity*> all{root};
    Entity* parent = root;
    for (int n = 0; n < 20; ++n)
    {
        Pivot* node = Pivot::Create(parent);
        Give(node, Walk(4));
        all.push_back(node);
        // Every fourth node sends the next one back to the root, which makes five chains of four
        // nodes: 20 nodes, and 21 with the root.
        parent = n % 4 == 3 ? root : node;
    }
    for (Entity* entity : all) entity->AddHook(Hook::UpdateMatrixHook, &CountUpdate);
    updates = 0;
    root->SetAnimationFrame(1.0);
    // One update from the top reaches every node once.
    EXPECT_EQ(updates, 21);
    // Each child is placed relative to its animated parent.
    EXPECT_TRUE(Near(all[1]->GetPosition(false), Vec3(1, 0, 0)));
    // Node 2 hangs below two animated ancestors, so its global position has to differ from its
    // local one.
    EXPECT_FALSE(Near(all[2]->GetPosition(true), all[2]->GetPosition(false)));
    EXPECT_FALSE(all[1]->matrixlocked);
    root->Release();
}

TEST_F(AnimationTest, ExtractCopiesTheFramesThatExistAndRecordsTheirCount)
{
    Pivot* root = Pivot::Create();
    Pivot* child = Pivot::Create(root);
    Give(root, Walk(10));
    Give(child, Walk(10));
    Give(root, Walk(3));
    // The child gets an empty second sequence so that its count matches the root's and the
    // extracted sequence has index 2 in both.
    Give(child, {});
    // Five frames are asked for from frame 8 of a ten-frame sequence; only 8 and 9 exist, so the
    // new sequence has two.
    EXPECT_EQ(root->ExtractAnimationSequence(0, 8, 5), 2);
    EXPECT_EQ(root->GetAnimationLength(2, false), 2);
    EXPECT_EQ(root->GetAnimationLength(2), 2);
    EXPECT_EQ(child->GetAnimationLength(2), 2);
    EXPECT_TRUE(Near(root->GetAnimationFrame(1, 2).GetTranslation(), Vec3(9, 0, 0)));
    // Neither sequence 3 nor -1 exists: the call answers -1 and adds no sequence to the root or
    // the child.
    EXPECT_EQ(root->ExtractAnimationSequence(3, 0, 5), -1);
    EXPECT_EQ(root->ExtractAnimationSequence(-1, 0, 5), -1);
    EXPECT_EQ(root->CountAnimations(), 3);
    EXPECT_EQ(child->CountAnimations(), 3);

    root->RemoveAnimationSequence(0);
    EXPECT_EQ(root->CountAnimations(), 2);
    EXPECT_EQ(child->CountAnimations(), 2);
    // Later sequences move down an index, so the three-frame one that was at 1 is now at 0.
    EXPECT_EQ(root->GetAnimationLength(0), 3);
    root->Release();
}

TEST_F(AnimationTest, StoredFramesAndLengthsAreCheckedByIndex)
{
    Pivot* pivot = Pivot::Create();
    Give(pivot, Walk(3));
    const Mat4 frame = pivot->GetAnimationFrame(2);
    EXPECT_TRUE(Near(frame.GetTranslation(), Vec3(2, 0, 0)));
    EXPECT_TRUE(SameRotation(frame.GetQuaternion(), Quat(Vec3(0, 20, 0))));
    // Pairs of frame and sequence, each with one index just outside its range. They give a default
    // matrix, whereas a bad sequence makes GetAnimationLength throw.
    for (auto [f, s] : {std::pair{3, 0}, {-1, 0}, {0, 1}, {0, -1}}) EXPECT_EQ(pivot->GetAnimationFrame(f, s), Mat4());
    for (int sequence : {-1, 1})
    {
        EXPECT_THROW(pivot->GetAnimationLength(sequence), RuntimeError);
        EXPECT_THROW(pivot->GetAnimationLength(sequence, false), RuntimeError);
    }
    // An invalid sequence changes nothing.
    pivot->SetPosition(5, 5, 5);
    pivot->SetAnimationFrame(1.0, 1.0f, 4);
    EXPECT_TRUE(Near(pivot->GetPosition(), Vec3(5, 5, 5)));
    pivot->Release();
}

TEST_F(AnimationTest, CopyAnimationsAppendsAndPairsChildrenByPosition)
{
    Pivot* source = Pivot::Create();
    Give(source, Walk(2));
    Give(source, Walk(5));
    Give(Pivot::Create(source), Walk(7));
    Pivot* target = Pivot::Create();
    Give(target, Walk(1));
    Pivot* first = Pivot::Create(target);
    // This newer child takes index 0, the index of the source's only child, and so receives its
    // sequence; the older one moves to index 1, which has no partner in the source.
    Pivot::Create(target);
    target->CopyAnimations(source);
    // The target's own sequence stays at index 0 and the source's two follow it, the five-frame
    // one last.
    EXPECT_EQ(target->CountAnimations(), 3);
    EXPECT_EQ(target->GetAnimationLength(2), 5);
    // GetChild(0) is the newest child.
    EXPECT_EQ(target->GetChild(0)->CountAnimations(), 1);
    EXPECT_EQ(first->CountAnimations(), 0);
    source->Release();
    target->Release();
}

TEST_F(AnimationTest, LoadAnimationAppendsTheSequencesOfAFile)
{
    Model* source = Model::Create();
    Give(source, Walk(6));
    TempFolder folder;
    ASSERT_TRUE(ModelWriter::Save(source, folder.Path("walk.mdl")));
    source->Release();

    Pivot* pivot = Pivot::Create();
    Give(pivot, Walk(2));
    // Has to exist before the load, as it must catch the message printed when the model read from
    // the file is deleted.
    CapturePrint log;
    // The pivot's own sequence keeps index 0, so the file's single sequence lands at index 1.
    EXPECT_EQ(pivot->LoadAnimation(folder.Path("walk.mdl")), 1);
    EXPECT_EQ(pivot->GetAnimationLength(1), 6);
    EXPECT_TRUE(log.Contains("Deleting model"));
    EXPECT_EQ(pivot->LoadAnimation(folder.Path("none.mdl")), -1);
    // Neither the successful load nor the failed one may leave an asset with the driver.
    EXPECT_EQ(driver->CountAssets(), 0);
    pivot->Release();
}

TEST_F(AnimationTest, BonesRegisterWithTheirOwnerAndLeaveWhenDeleted)
{
    Model* owner = Model::Create();
    owner->skeletonroot = true;
    Pivot* joint = Pivot::Create(owner);
    joint->skeletonmember = true;
    Bone* bone = Bone::Create(joint);
    bone->skeletonmember = true;
    bone->boneindex = 3;
    // Keeps its default bone index: it gets an owner below, but no entry in the owner's table, so
    // index 0 stays empty.
    Bone* unindexed = Bone::Create(joint);
    unindexed->skeletonmember = true;
    owner->SetSkeletonOwner(owner);
    // The owner's own table is only filled through its children.
    EXPECT_EQ(owner->GetBone(3), nullptr);
    // Reaches the bones below the joint and enters the indexed one in the owner's table; the
    // member flags and the index are set before this call.
    joint->SetSkeletonOwner(owner);
    EXPECT_EQ(owner->GetBone(3), bone);
    for (int index : {-1, 0, 4}) EXPECT_EQ(owner->GetBone(index), nullptr) << index;
    EXPECT_EQ(bone->FindSkeletonOwner(), owner);
    EXPECT_EQ(unindexed->skeletonowner, owner);
    // A non-member stops the climb.
    joint->skeletonmember = false;
    EXPECT_EQ(bone->FindSkeletonOwner(), nullptr);
    joint->skeletonmember = true;

    // Copies of the skeleton register their own bones.
    Model* copy = owner->Copy(true);
    ASSERT_NE(copy->GetBone(3), nullptr);
    EXPECT_NE(copy->GetBone(3), bone);
    EXPECT_EQ(copy->GetBone(3)->boneindex, 3);

    // Freeing the bone must clear its entry, or the table would go on handing out a pointer to a
    // deleted bone.
    bone->Free();
    EXPECT_EQ(owner->GetBone(3), nullptr);
    EXPECT_EQ(owner->GetClassName(), "Model");
    EXPECT_EQ(unindexed->GetClassName(), "Bone");
    EXPECT_EQ(unindexed->GetClass(), 19);
    copy->Release();
    owner->Release();
}

/*
 * Keeps a joint's entry in its owner's bone table and works out its skin matrix. SetSkeletonOwner
 * writes the entry and the destructor clears it, both through boneindex, which must not change
 * while the bone is registered.
 */
#include "scene/Bone.h"

namespace Quorvane
{
    Bone::Bone() { classid = BoneClass; }

    Bone::~Bone() noexcept(false)
    {
        if (boneindex > -1)
        {
            // The owner found now and the one recorded at registration may
            // differ once the bone was moved: neither may keep this pointer.
            Unregister(FindSkeletonOwner());
            // The recorded owner may be gone already, so it is checked for life before its table
            // is touched.
            if (skeletonowner != this && Object::IsLive(skeletonowner)) Unregister(skeletonowner);
        }
        boneindex = -1;
        skeletonowner = nullptr;
    }

    void Bone::Unregister(Entity* owner)
    {
        if (!owner || boneindex < 0) return;
        // Another bone may have taken the same index since: only an entry that still holds this
        // one is cleared.
        if (boneindex < static_cast<int>(owner->bones.size()) && owner->bones[boneindex] == this)
            owner->bones[boneindex] = nullptr;
    }

    Bone* Bone::Create(Entity* parent)
    {
        Bone* bone = new Bone();
        if (parent) bone->SetParent(parent, false);
        bone->UpdateOctree(false);
        return bone;
    }

    std::string Bone::GetClassName() { return "Bone"; }

    void Bone::SetSkeletonOwner(Entity* owner)
    {
        skeletonowner = owner;
        if (owner && boneindex > -1 && boneindex <= MaxBoneIndex)
        {
            // The table only grows here: index 4 on an empty table makes five entries, the first
            // four null.
            if (static_cast<int>(owner->bones.size()) < boneindex + 1) owner->bones.resize(boneindex + 1, nullptr);
            owner->bones[boneindex] = this;
        }
        Entity::SetSkeletonOwner(owner);
    }

    Entity* Bone::Copy(bool recursive)
    {
        Bone* copy = Create(nullptr);
        // Copying the index registers nothing by itself; SetSkeletonOwner does that.
        copy->boneindex = boneindex;
        copy->invbindmat = invbindmat;
        CopyTo(copy, 1);
        if (recursive) CopyKids(copy, 1);
        return copy;
    }

    Entity* Bone::Instance(bool recursive)
    {
        Bone* instance = Create(nullptr);
        instance->boneindex = boneindex;
        instance->invbindmat = invbindmat;
        CopyTo(instance, 0);
        if (recursive) CopyKids(instance, 0);
        return instance;
    }

    Mat4 Bone::GetSkinMatrix(Entity* owner)
    {
        Mat4 skin;
        MultiplyAffine(mat, invbindmat, skin);
        // Without an owner the result stays in global space.
        if (owner) MultiplyAffine(owner->mat.Inverse(), skin, skin);
        return skin;
    }
}

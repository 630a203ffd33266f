#pragma once

#include "foundation/math/Mat4.h"
#include "scene/Entity.h"

#include <string>

namespace Quorvane
{
    // A joint of a skeleton. The model reader makes bones below the root of
    // a loaded hierarchy (the skeleton owner); each bone with an index
    // registers in its owner's bone table at that index, where surface
    // skinning finds it by the bone numbers of the vertices.
    class Bone : public Entity
    {
    public:
        // Bone numbers of vertices are bytes: indices above this are never
        // registered.
        static constexpr int MaxBoneIndex = 255;

        // A new bone in the current world, parented to parent (keeping its
        // local values) when one is given.
        static Bone* Create(Entity* parent = nullptr);

        // Leaves the bone table it is registered in.
        ~Bone() noexcept(false) override;

        std::string GetClassName() override;
        // Records the owner and registers at the bone index (0 to
        // MaxBoneIndex) in the owner's table, then passes the owner on to the
        // children.
        void SetSkeletonOwner(Entity* owner) override;
        // Copies and instances keep the bone index and the inverse bind
        // matrix.
        Entity* Copy(bool recursive = true) override;
        Entity* Instance(bool recursive = true) override;

        // The skin matrix of the current pose: the inverse bind matrix, then
        // the bone's global matrix, then back into the owner's space.
        Mat4 GetSkinMatrix(Entity* owner);

        // Position in the skeleton owner's bone table; -1 not registered.
        int boneindex = -1;
        // From the model's space into the bone's space at load time.
        Mat4 invbindmat;
        // Written by skinning.
        Mat4 skinmatrix;

    protected:
        Bone();

    private:
        // Clears the owner's table entry when it holds this bone.
        void Unregister(Entity* owner);
    };
}

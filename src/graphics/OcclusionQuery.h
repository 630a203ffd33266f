#pragma once

#include "foundation/Object.h"
#include "foundation/math/AABB.h"

#include <list>

namespace Quorvane
{
    class Camera;
    class Entity;
    class OctreeNode;

    // A hardware test of whether a box is visible from one camera: the box
    // is drawn with the query running and the number of samples that passed
    // is read in a later frame. Each query belongs to one camera, which
    // deletes it, and to one user, an entity or an octree node, which finds
    // it in its map by camera. The back end fills the counting.
    class OcclusionQuery : public Object
    {
    public:
        // States of GetState.
        static constexpr int NotStarted = 0;
        static constexpr int Running = 1;
        static constexpr int Pending = 2;
        static constexpr int Ready = 3;

        OcclusionQuery();
        // Leaves the owner's map (when the entry under the camera is this
        // query) and the camera's list of queries.
        ~OcclusionQuery() noexcept(false) override;

        // Forgets any test; the result becomes 1000 (visible).
        virtual void Reset() = 0;
        // Starts counting the samples of what is drawn next.
        virtual void Begin() = 0;
        // Stops counting; the result becomes pending.
        virtual void End() = 0;
        // The last known number of samples that passed.
        virtual int GetResult() = 0;
        // 0 never started, 1 running, 2 result not yet available, 3 result
        // ready (read when it became available).
        virtual int GetState() = 0;

        // Registers the query for a camera and one user (entity or node):
        // the query goes to the front of the camera's list of owned queries.
        void Attach(Camera* camera, Entity* entity, OctreeNode* node);
        // Before use in a frame: a query not used in the previous frame
        // (compared as unsigned) starts over. The frame becomes the last.
        void Use(int frame);

        // The box drawn for the test, set by the owner.
        AABB box;
        Entity* ownerentity = nullptr;
        OctreeNode* ownernode = nullptr;
        Camera* camera = nullptr;
        // The world's render pass when last used; -1 counts as current.
        int lastframe = -1;
        // Position in the camera's list of owned queries.
        std::list<OcclusionQuery*>::iterator position;
    };
}

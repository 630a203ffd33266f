#pragma once

#include "foundation/math/Mat4.h"
#include "foundation/math/Vec4.h"

#include <vector>

namespace Quorvane
{
    class Camera;
    class Entity;
    class Surface;

    // The instances of one surface to be drawn for a camera in one frame.
    // Each instance is a matrix and the entity it stands for. The instance
    // matrix is the entity's global matrix with its fourth column replaced by
    // the instance colour: i.w red, j.w green, k.w blue, t.w alpha.
    //
    // The first instance of a frame lists the batch in the camera; the
    // camera's batch pass draws it from instance 0 and clears it. Storage
    // only grows: Clear resets the count and keeps the lists.
    //
    // Every surface owns one batch, made by the back end's surface; the back
    // end's batch does the drawing.
    class Batch
    {
    public:
        Batch();
        virtual ~Batch();

        // Draws one instance at once, without listing the batch and without
        // disturbing the instances collected so far.
        virtual void DrawInstance(Camera* camera, const Mat4& matrix, const Vec4& colour, Entity* value);
        // Collects one instance; the first one lists the batch in the camera
        // (a null camera lists it nowhere).
        virtual void AddInstance(Camera* camera, const Mat4& matrix, const Vec4& colour, Entity* value);
        // Forgets the collected instances.
        virtual void Clear();
        // Takes out the instances whose entities died since they were
        // gathered (Camera::EntityDied), keeping the order of the others.
        void DropDied();
        // Draws the instances first to count - 1 for the camera.
        virtual void Draw(Camera* camera, int first) = 0;

        // Instances collected.
        int count = 0;
        // Instance matrices; the first count entries are live.
        std::vector<Mat4> matrices;
        // The entity of each instance (null for draws without one); as long
        // as matrices.
        std::vector<Entity*> values;
        // When each instance was gathered (see GatherStamp); as long as
        // matrices.
        std::vector<unsigned long long> stamps;
        // The surface the batch belongs to.
        Surface* surface = nullptr;
        // The camera whose list holds the batch while it has instances for
        // it; a batch destroyed meanwhile leaves that list.
        Camera* listedin = nullptr;

    private:
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
    };
}

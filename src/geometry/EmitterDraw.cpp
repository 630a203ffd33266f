// Emitter drawing: one step per rendered frame, the sorted pass for blended
// materials, and one draw of the whole surface with the quads in world
// space.

#include "foundation/ObjectWatch.h"
#include "foundation/math/Mat4.h"
#include "geometry/Batch.h"
#include "geometry/Emitter.h"
#include "geometry/Surface.h"
#include "graphics/Material.h"
#include "scene/Camera.h"
#include "scene/World.h"

namespace Quorvane
{
    bool Emitter::StepForFrame(Camera* camera)
    {
        // A world render pass is one frame, whichever camera draws first in
        // it; a camera rendered again without a new world pass (a program
        // that renders its cameras itself) is a new frame too.
        const int pass = world ? world->renderpass : 0;
        const int frame = camera ? camera->frame : 0;
        const bool newpass = pass != steppedPass;
        const bool newframe = camera == steppedCamera && frame != steppedCameraFrame;
        if (steppedPass >= 0 && !newpass && !newframe) return false;
        steppedPass = pass;
        steppedCamera = camera;
        steppedCameraFrame = frame;
        Update();
        return true;
    }

    void Emitter::DrawParticles(Camera* camera, bool now)
    {
        if (!surface || !surface->batch || particleCount == 0) return;
        UpdateQuads(camera ? camera->GetPosition(true) : Vec3(0.0f));
        // The quads are in world space already: the identity places them,
        // and the white instance colour leaves their own colours. The main
        // pass gathers before the camera clears and sets its projection, so
        // there the surface joins the camera's batches; the sorted pass and
        // immediate renders draw at once.
        if (now)
            surface->batch->DrawInstance(camera, Mat4(), Vec4(1.0f), this);
        else
            surface->batch->AddInstance(camera, Mat4(), Vec4(1.0f), this);
    }

    void Emitter::Draw(Camera* camera, bool recursive, bool sorted)
    {
        StepForFrame(camera);
        Material* material = GetMaterial();
        if (!sorted && camera && material && material->GetSortMode())
        {
            SortedObject entry;
            entry.entity = this;
            entry.object = surface;
            entry.distance = camera->GetPosition(true).DistanceToPoint(GetPosition(true));
            camera->sortedlist.push_back(entry);
            Entity::Draw(camera, recursive, sorted);
            return;
        }
        DrawParticles(camera, sorted);
        if (!sorted) Entity::Draw(camera, recursive, sorted);
    }

    void Emitter::DrawImmediate(Camera* camera, bool recursive)
    {
        StepForFrame(camera);
        DrawParticles(camera, true);
        // The entity's scripts may destroy it or the camera.
        CallGuard alive(this, camera);
        Entity::Draw(camera, false, false);
        if (recursive && alive.Alive() && !kids.Empty()) DrawChildren(camera, false, true);
    }
}

// Drawing a brush: which of its hull's surfaces go to the camera's batches,
// in which colour.

#include "geometry/Brush.h"

#include "geometry/Batch.h"
#include "geometry/ConvexHull.h"
#include "geometry/Face.h"
#include "geometry/Surface.h"
#include "scene/Camera.h"
#include "scene/Transform.h"

namespace Quorvane
{
    void Brush::Draw(Camera* camera, bool recursive, bool sorted)
    {
        if (camera && hull && !sorted)
        {
            Vec4 c(1.0f, 1.0f, 1.0f, 1.0f);
            if (editorflag && camera->scalemode == 0)
            {
                c = Vec4(1.0f, 0.0f, 0.0f, 1.0f);
            }
            else
            {
                switch (camera->modelmode)
                {
                case 0: c = Vec4(1.0f, 1.0f, 1.0f, 1.0f); break;
                case 1: c = color[0] * intensity[0]; break;
                case 2: c = color[2] * intensity[2]; break;
                default: c = Vec4(0.0f, 0.0f, 0.0f, 0.0f); break;
                }
                if (editorflag) c.w -= 10.0f;
            }
            // The screen-marker overlay of orthographic editor views: every
            // hull vertex as a screen point.
            if (camera->markeroverlay && camera->GetProjectionMode() == Camera::OrthographicProjection)
            {
                std::vector<Vec3>& markers = camera->vertexmarkers[editorflag ? 1 : 0];
                for (const Vec3& vertex : hull->vertices)
                    markers.push_back(camera->Project(Transform::Point(vertex, this, nullptr)));
            }
            const Mat4 identity;
            if (camera->GetDrawMode() == 2)
            {
                if (!hull->wiresurface) hull->BuildSurfaces(identity);
                if (hull->wiresurface && hull->wiresurface->batch)
                    hull->wiresurface->batch->AddInstance(camera, mat, c, this);
            }
            else if (camera->scalemode == 1)
            {
                const Mat4 cameramatrix = camera->GetMatrix(true);
                const Vec3 eye = Transform::Point(Vec3(cameramatrix.t.x, cameramatrix.t.y, cameramatrix.t.z), nullptr, this);
                // The camera's forward axis in the brush's space.
                const Vec3 forward = Transform::Vector(Vec3(cameramatrix.k.x, cameramatrix.k.y, cameramatrix.k.z),
                                                       nullptr, this);
                for (Face* face : hull->faces)
                {
                    if (!face->visible || !face->surface || !face->surface->batch) continue;
                    const bool facing = camera->GetProjectionMode() == 2
                                            ? face->plane.GetNormal().Dot(forward) < 0.0f
                                            : face->plane.DistanceToPoint(eye) > 0.0f;
                    if (!facing) continue;
                    Vec4 fc = c;
                    if (face->selected) fc.w = -10.0f;
                    face->surface->batch->AddInstance(camera, mat, fc, this);
                }
            }
            else
            {
                if (!hull->solidsurface) hull->BuildSurfaces(identity);
                if (hull->solidsurface && hull->solidsurface->batch)
                    hull->solidsurface->batch->AddInstance(camera, mat, c, this);
            }
        }
        Entity::Draw(camera, recursive, sorted);
    }
}

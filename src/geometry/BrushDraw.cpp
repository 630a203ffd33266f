// Drawing a brush: which of its hull's surfaces go to the camera's batches,
// in which colour, and which wait for the camera's sorted pass.

#include "geometry/Brush.h"

#include "geometry/Batch.h"
#include "geometry/ConvexHull.h"
#include "geometry/Face.h"
#include "geometry/Surface.h"
#include "graphics/Material.h"
#include "scene/Camera.h"
#include "scene/Transform.h"

#include <utility>
#include <vector>

namespace Quorvane
{
    void Brush::Draw(Camera* camera, bool recursive, bool sorted)
    {
        if (camera && hull)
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
            // The brush is listed in the sorted pass once at most.
            bool listed = false;
            // The screen-marker overlay of orthographic editor views: every
            // hull vertex as a screen point; editor brushes are drawn once
            // more in the sorted pass, after everything opaque.
            if (camera->markeroverlay && camera->GetProjectionMode() == Camera::OrthographicProjection)
            {
                std::vector<Vec3>& markers = camera->vertexmarkers[editorflag ? 1 : 0];
                for (const Vec3& vertex : hull->vertices)
                    markers.push_back(camera->Project(Transform::Point(vertex, this, nullptr)));
                if (!sorted && editorflag)
                {
                    const float distance = camera->mat.GetTranslation().DistanceToPoint(aabb.center);
                    camera->sortedlist.push_back(SortedObject{this, nullptr, distance});
                    listed = true;
                }
            }
            const Mat4 identity;
            // The surfaces this camera shows, each with its colour.
            std::vector<std::pair<Surface*, Vec4>> shown;
            if (camera->GetDrawMode() == 2)
            {
                if (!hull->wiresurface) hull->BuildSurfaces(identity);
                if (hull->wiresurface) shown.emplace_back(hull->wiresurface, c);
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
                    if (!face->visible || !face->surface) continue;
                    const bool facing = camera->GetProjectionMode() == 2
                                            ? face->plane.GetNormal().Dot(forward) < 0.0f
                                            : face->plane.DistanceToPoint(eye) > 0.0f;
                    if (!facing) continue;
                    Vec4 fc = c;
                    if (face->selected) fc.w = -10.0f;
                    shown.emplace_back(face->surface, fc);
                }
            }
            else
            {
                if (!hull->solidsurface) hull->BuildSurfaces(identity);
                if (hull->solidsurface) shown.emplace_back(hull->solidsurface, c);
            }
            // Surfaces whose material sorts wait for the sorted pass, which
            // draws them at once, far to near after everything opaque; the
            // brush is listed there once.
            for (const auto& [surface, colour] : shown)
            {
                if (!surface->batch) continue;
                const bool sorts = surface->material && surface->material->GetSortMode();
                if (sorted)
                {
                    if (sorts) surface->batch->DrawInstance(camera, mat, colour, this);
                }
                else if (sorts)
                {
                    if (!listed)
                    {
                        const float distance = camera->mat.GetTranslation().DistanceToPoint(aabb.center);
                        camera->sortedlist.push_back(SortedObject{this, surface, distance});
                        listed = true;
                    }
                }
                else
                {
                    surface->batch->AddInstance(camera, mat, colour, this);
                }
            }
        }
        if (sorted)
        {
            if (recursive) DrawKids(camera, true);
            return;
        }
        Entity::Draw(camera, recursive, sorted);
    }
}

/*
 * Fills the light arrays of a batch from two sources, the world's directional lights and an
 * entity's own list. Both skip hidden lights, turn directions into camera space and append to the
 * same arrays, so whatever is gathered first takes slots from the rest.
 */
#include "graphics/opengl2/OpenGL2Lights.h"

#include "foundation/math/Math.h"
#include "scene/Camera.h"
#include "scene/DirectionalLight.h"
#include "scene/Transform.h"
#include "scene/World.h"

namespace Quorvane
{
    namespace
    {
        Vec3 ZAxis(const Entity* light) { return Vec3(light->mat.k.x, light->mat.k.y, light->mat.k.z); }
    }

    void OpenGL2Lights::GatherDirectional(Camera* camera, OpenGL2Batch::Lights& lights)
    {
        World* world = camera ? camera->world : World::GetCurrent();
        if (!world) return;
        for (DirectionalLight* light : world->directionallights)
        {
            if (light->Hidden()) continue;
            Vec4 specular = light->color[Color::Specular];
            const float s = light->intensity[Color::Specular];
            specular.x *= s;
            specular.y *= s;
            specular.z *= s;
            const Vec3 direction = Transform::Vector(ZAxis(light), nullptr, camera);
            // A false result ends the loop, as no later light would find room either.
            if (!lights.AddDirectional(light->range, direction, light->color[Color::Diffuse], specular)) break;
        }
    }

    void OpenGL2Lights::GatherLocal(Camera* camera, Entity* entity, OpenGL2Batch::Lights& lights)
    {
        // Sorting has to come first: when the slots run out, the lights at the end of the list are
        // the ones dropped.
        if (entity->lightsunsorted) entity->SortLights();
        for (Light* light : entity->lights)
        {
            if (lights.count >= OpenGL2Batch::MaxLights) break;
            if (light->Hidden()) continue;
            // Cosines shrink as angles grow: 60 degrees give 0.5, 90 degrees give 0.
            const Vec2 cone(Math::Cos(light->coneangles.x), Math::Cos(light->coneangles.y));
            const Vec3 direction = Transform::Vector(ZAxis(light), nullptr, camera);
            const Vec3 position = Transform::Point(light->mat.GetTranslation(), nullptr, camera);
            const Vec4 colour = light->color[Color::Diffuse] * light->intensity[Color::Diffuse];
            const Vec4 specular = light->color[Color::Specular] * light->intensity[Color::Specular];
            lights.AddPoint(light->range, cone, direction, position, colour, specular);
        }
    }
}

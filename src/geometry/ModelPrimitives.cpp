// Models of simple solids: one primitive surface each.

#include "geometry/Model.h"

#include "geometry/Primitive.h"
#include "geometry/Surface.h"

namespace Quorvane
{
    namespace
    {
        // A new model with one surface filled by the builder; null (and
        // nothing made) when the builder refuses.
        template <typename Build>
        Model* Make(Entity* parent, Build build)
        {
            // Box, Cone, Sphere and Cylinder all pass through here. The model comes first because
            // it is what creates the surface that the builder fills.
            Model* model = Model::Create(parent);
            Surface* surface = model->AddSurface();
            // One Free on the model is the only cleanup, for a missing surface and a refused build
            // alike.
            if (!surface || !build(surface))
            {
                model->Free();
                return nullptr;
            }
            // The boxes come after the build, since only then are there vertices to measure.
            model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB);
            model->UpdateOctree(false);
            return model;
        }
    }

    Model* Model::Box(Entity* parent) { return Box(1.0f, 1.0f, 1.0f, parent); }

    Model* Model::Box(float size, Entity* parent) { return Box(size, size, size, parent); }

    Model* Model::Box(float width, float height, float depth, Entity* parent)
    {
        // The lambda copies the three sizes. They have no range check, so BuildBox refuses only a
        // null surface.
        return Make(parent, [=](Surface* s) { return Primitive::BuildBox(s, width, height, depth); });
    }

    Model* Model::Cone(int sides, Entity* parent)
    {
        // Tested before Make, so that a refused count does not create a model only to free it.
        if (!Primitive::AllowsCone(sides)) return nullptr;
        return Make(parent, [=](Surface* s) { return Primitive::BuildCone(s, sides); });
    }

    Model* Model::Sphere(int segments, Entity* parent)
    {
        if (!Primitive::AllowsSphere(segments)) return nullptr;
        return Make(parent, [=](Surface* s) { return Primitive::BuildSphere(s, segments); });
    }

    Model* Model::Cylinder(int sides, Entity* parent)
    {
        if (!Primitive::AllowsCylinder(sides)) return nullptr;
        return Make(parent, [=](Surface* s) { return Primitive::BuildCylinder(s, sides); });
    }
}

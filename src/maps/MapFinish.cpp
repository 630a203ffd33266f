// The end of a load: static brushes are merged into shared models (one per
// collision type, navigation mode and shadow mode, one surface per material
// and first lightmap), other brushes get their own collision shapes, and
// every entity that survives goes to the hook, in record order, parents
// before their children.

#include "maps/Map.h"

#include "geometry/Brush.h"
#include "geometry/Face.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "graphics/Material.h"
#include "scene/Entity.h"
#include "scene/World.h"

namespace Quorvane
{
    bool Map::QualifiesForMerge(Entity* entity)
    {
        // A scripted brush, one that moves, and one a script property names
        // keep their own entities.
        return dynamic_cast<Brush*>(entity) && entity->CountComponents() == 0 && entity->GetMass() == 0.0f &&
               !referencedentities.count(entity);
    }

    Model* Map::GetMergeModel(Entity* brush)
    {
        for (Model* model : mergedmodels)
            if (model && model->GetCollisionType() == brush->GetCollisionType() &&
                model->GetNavigationMode() == brush->GetNavigationMode() && model->shadowmode == brush->shadowmode)
                return model;
        // The model joins the world the map was loaded into, not the one a
        // "Start" or the hook left current (a model of no world would never
        // be freed). A world that has gone took the brushes with it.
        if (!world || world->destroying) return nullptr;
        Model* model = nullptr;
        {
            World::CurrentScope loadworld(world);
            model = Model::Create(nullptr);
        }
        model->merged = true;
        model->SetCollisionType(brush->GetCollisionType());
        model->SetNavigationMode(brush->GetNavigationMode(), false);
        model->shadowmode = brush->shadowmode;
        Watch(model);
        mergedmodels.push_back(model);
        return model;
    }

    void Map::MergeBrush(Brush* brush)
    {
        Model* model = nullptr;
        const Mat4 matrix = brush->GetMatrix(true);
        for (int j = 0; j < brush->CountFaces(); ++j)
        {
            Face* face = brush->GetFace(j);
            // Without a graphics driver faces have no surfaces to merge.
            if (!face->surface) continue;
            Material* material = face->surface->GetMaterial();
            if (material && material->caulk) continue;
            if (!model) model = GetMergeModel(brush);
            if (!model) break;
            Surface* target = model->FindSurface(material, face->lightmaps[0]);
            if (!target)
            {
                target = model->AddSurface();
                if (!target) continue;
                target->SetMaterial(material);
                target->SetLightmap(face->lightmaps[0], 0);
                target->SetLightmap(face->lightmaps[1], 1);
            }
            face->surface->Add(target, matrix);
        }
        // The children stay where they are in the world.
        while (brush->CountChildren() > 0) brush->GetChild(0)->SetParent(nullptr, true);
    }

    void Map::Finish(LoadHook hook, Object* userdata)
    {
        for (size_t i = 0; i < loadedentities.size(); ++i)
        {
            Entity* entity = loadedentities[i];
            if (!entity) continue;
            if (QualifiesForMerge(entity))
            {
                MergeBrush(static_cast<Brush*>(entity));
                loadedentities[i] = nullptr;
                watched.erase(entity);
                entity->Release();
                continue;
            }
            if (Brush* brush = dynamic_cast<Brush*>(entity)) brush->BuildShape();
            if (hook) hook(entity, userdata);
        }
        for (Model* model : mergedmodels)
        {
            if (!model) continue;
            for (Surface* surface : model->surfaces)
            {
                surface->UpdateAABB();
                surface->Update(false);
            }
            // One static triangle mesh of every surface.
            model->BuildPolyMeshShape();
            model->UpdateAABB(Entity::LocalAABB | Entity::GlobalAABB | Entity::RecursiveAABB);
            model->UpdateOctree(false);
        }
    }
}

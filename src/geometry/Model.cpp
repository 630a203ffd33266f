#include "geometry/Model.h"

#include "foundation/Debug.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "geometry/Batch.h"
#include "geometry/ModelFactory.h"
#include "geometry/Surface.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"

namespace Quorvane
{
    namespace
    {
        // Bytes of the entity record before a model's surface count.
        constexpr int EntityRecordSize = (16 + 6) * 4;
        // Models nest through their children's records: a stream deeper than
        // this is refused rather than read on an ever deeper stack.
        constexpr int MaxReadDepth = 256;
        int readdepth = 0;

        long long BytesLeft(Stream* stream)
        {
            return static_cast<long long>(stream->GetSize()) - static_cast<long long>(stream->GetPos());
        }
    }

    Model::Model()
    {
        classid = ModelClass;
        pickmode = PolygonPick;
        collisiontype = 1;
        shadowmode = 1;
        renderable = true;
        renderablecount = 1;
        lit = true;
    }

    Model::~Model() noexcept(false)
    {
        std::vector<Surface*> held;
        held.swap(surfaces);
        for (Surface* surface : held) surface->Release();
        if (factory)
        {
            ModelFactory* held = factory;
            factory = nullptr;
            held->Release();
        }
        if (shadowowner)
        {
            Entity* owner = shadowowner;
            shadowowner = nullptr;
            if (owner->shadowmodel == this) owner->shadowmodel = nullptr;
            owner->SetShadowMode(0);
        }
    }

    Model* Model::Create(Entity* parent)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        Model* model = graphics ? graphics->CreateModel() : nullptr;
        if (!model) model = new Model();
        if (parent) model->SetParent(parent, false);
        model->UpdateOctree(false);
        return model;
    }

    Model* Model::Load(const std::string& path, int flags)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        const std::string real = FileSystem::RealPath(path);
        const std::string key = String::Lower(real);
        if (!graphics)
        {
            Print("Error: Failed to load model \"" + real + "\".");
            return nullptr;
        }
        if (!(flags & Asset::Unmanaged))
        {
            // The cache holds every kind of asset: only a model file counts.
            if (auto* cached = dynamic_cast<ModelFactory*>(graphics->FindAsset(key)))
                if (Model* instance = cached->Instance()) return instance;
        }
        auto* factory = new ModelFactory();
        factory->path = real;
        bool ok = false;
        try
        {
            ok = factory->Reload(flags) && factory->model;
        }
        catch (...)
        {
            factory->path.clear();
            factory->Release();
            throw;
        }
        if (!ok)
        {
            // Deleted at once, quietly: the error line is this loader's.
            factory->path.clear();
            factory->Release();
            Print("Error: Failed to load model \"" + real + "\".");
            return nullptr;
        }
        if (!(flags & Asset::Unmanaged)) graphics->AddAsset(key, factory);
        Model* instance = factory->Instance();
        factory->Release();
        Debug::Assert(factory->GetRefCount() == 1);
        return instance;
    }

    Model* Model::LoadFromStream(Stream* stream, int flags)
    {
        if (!stream || !GraphicsDriver::GetCurrent()) return nullptr;
        auto* factory = new ModelFactory();
        bool ok = false;
        try
        {
            ok = factory->ReadChunks(stream, flags) && factory->model;
        }
        catch (...)
        {
            factory->Release();
            throw;
        }
        if (!ok)
        {
            factory->Release();
            return nullptr;
        }
        Model* instance = factory->Instance();
        factory->Release();
        return instance;
    }

    std::string Model::GetClassName() { return "Model"; }

    Surface* Model::AddSurface()
    {
        if (!GraphicsDriver::GetCurrent())
        {
            Print("Graphics driver does not exist.");
            return nullptr;
        }
        Surface* surface = Surface::Create();
        if (surface) surfaces.push_back(surface);
        return surface;
    }

    int Model::CountSurfaces() { return static_cast<int>(surfaces.size()); }

    Surface* Model::GetSurface(int index)
    {
        if (index < 0 || index >= CountSurfaces()) Debug::Error("Surface index out of range.");
        return surfaces[static_cast<size_t>(index)];
    }

    Surface* Model::FindSurface(Material* wanted, Texture* lightmap)
    {
        for (Surface* surface : surfaces)
            if (surface->material == wanted && surface->lightmaps[0] == lightmap) return surface;
        return nullptr;
    }

    void Model::CopySurfacesTo(Model* target, bool duplicate)
    {
        if (!duplicate)
        {
            if (factory && target->factory != factory)
            {
                factory->AddRef();
                ModelFactory* old = target->factory;
                target->factory = factory;
                if (old) old->Release();
            }
            for (Surface* surface : surfaces)
            {
                surface->AddRef();
                target->surfaces.push_back(surface);
            }
        }
        else
        {
            for (Surface* surface : surfaces) target->surfaces.push_back(surface->Copy());
        }
        CopyTo(target, duplicate ? 1 : 0);
    }

    Model* Model::Copy(bool recursive)
    {
        Model* copy = Create(nullptr);
        CopySurfacesTo(copy, true);
        if (recursive) CopyKids(copy, 1);
        return copy;
    }

    Model* Model::Instance(bool recursive)
    {
        Model* instance = Create(nullptr);
        CopySurfacesTo(instance, false);
        if (recursive) CopyKids(instance, 0);
        return instance;
    }

    void Model::SetMaterial(Material* newmaterial, bool recursive)
    {
        for (Surface* surface : surfaces) surface->SetMaterial(newmaterial);
        Entity::SetMaterial(newmaterial, recursive);
    }

    void Model::UpdateAABB(int mask)
    {
        if (mask & LocalAABB)
        {
            if (surfaces.empty())
            {
                Entity::UpdateAABB(LocalAABB);
            }
            else
            {
                bool first = true;
                for (Surface* surface : surfaces)
                {
                    if (surface->boundschanged || surface->aabbstale) surface->UpdateAABB();
                    const AABB& box = surface->aabb;
                    if (first)
                    {
                        localaabb.min = box.min;
                        localaabb.max = box.max;
                        first = false;
                        continue;
                    }
                    for (int axis = 0; axis < 3; ++axis)
                    {
                        if (box.min[axis] < localaabb.min[axis]) localaabb.min[axis] = box.min[axis];
                        if (box.max[axis] > localaabb.max[axis]) localaabb.max[axis] = box.max[axis];
                    }
                }
                localaabb.Update();
            }
        }
        if (mask > 1) Entity::UpdateAABB(mask & ~LocalAABB);
    }

    void Model::Collapse(Entity* target)
    {
        if (target && target != this)
        {
            auto* into = dynamic_cast<Model*>(target);
            // The surfaces go from this model's space into the target's:
            // this model's matrix first, then the inverse of the target's.
            const Mat4 m = target->mat.Inverse() * mat;
            if (into)
            {
                for (Surface* surface : surfaces)
                {
                    Surface* merged = into->FindSurface(surface->material, nullptr);
                    if (!merged)
                    {
                        merged = into->AddSurface();
                        if (!merged) continue;
                        merged->SetMaterial(surface->material);
                    }
#if __has_include("geometry/Primitive.h")
                    surface->Add(merged, m);
#else
                    (void)m;
#endif
                }
            }
        }
        if (!target) target = this;
        Entity::Collapse(target);
        UpdateAABB(LocalAABB | GlobalAABB);
    }

    void Model::Draw(Camera* camera, bool recursive)
    {
        Vec4 colour = color[Color::Diffuse];
        const float scale = intensity[Color::Diffuse];
        colour.x *= scale;
        colour.y *= scale;
        colour.z *= scale;
        for (Surface* surface : surfaces)
            if (surface->batch) surface->batch->AddInstance(camera, mat, colour, this);
        if (!recursive) return;
        kids.ForEach([camera](Entity* child) {
            if (auto* model = dynamic_cast<Model*>(child))
                if (!model->Hidden()) model->Draw(camera, true);
        });
    }

    void Model::DrawImmediate(Camera* camera, bool recursive)
    {
        for (Surface* surface : surfaces)
            if (surface->batch) surface->batch->DrawInstance(camera, mat, Vec4(0.0f, 0.0f, 0.0f, 1.0f), this);
        if (!recursive) return;
        kids.ForEach([camera](Entity* child) {
            if (auto* model = dynamic_cast<Model*>(child))
                if (!model->hidden) model->DrawImmediate(camera, true);
        });
    }

    void Model::Write(Stream* stream)
    {
        Entity::Write(stream);
        stream->WriteInt(CountSurfaces());
        for (Surface* surface : surfaces) surface->Write(stream);
        WriteKids(stream);
    }

    void Model::Read(Stream* stream) { TryRead(stream); }

    bool Model::TryRead(Stream* stream)
    {
        auto fail = [] {
            Print("Error: Failed to read model.");
            return false;
        };
        if (readdepth >= MaxReadDepth) return fail();
        struct Depth
        {
            Depth() { ++readdepth; }
            ~Depth() { --readdepth; }
        } depth;
        if (BytesLeft(stream) < EntityRecordSize + 4) return fail();
        Entity::Read(stream);
        const int count = stream->ReadInt();
        // A surface record is at least its array count and index flag.
        if (count < 0 || count > BytesLeft(stream) / 8) return fail();
        for (int n = 0; n < count; ++n)
        {
            Surface* surface = AddSurface();
            if (!surface || !surface->TryRead(stream)) return false;
        }
        ReadKids(stream);
        UpdateAABB(LocalAABB | GlobalAABB);
        return true;
    }
}

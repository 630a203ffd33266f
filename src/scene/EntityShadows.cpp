// Projected shadows: an entity seen from the world's shadow direction is
// rendered into a small buffer by a camera of its own, and a receiver model
// made of copies of the level geometry under it, clipped to the shadow box,
// shows that picture where it falls.

#include "scene/Entity.h"

#include "foundation/math/Triangle.h"
#include "geometry/Brush.h"
#include "geometry/ConvexHull.h"
#include "geometry/Face.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "graphics/Blend.h"
#include "graphics/Buffer.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"
#include "graphics/Shader.h"
#include "graphics/Texture.h"
#include "scene/Camera.h"
#include "scene/Transform.h"
#include "scene/World.h"

#include <vector>

namespace Quorvane
{
    namespace
    {
        constexpr int ShadowSize = 128;
        constexpr int BlurSize = 64;
        const char* const ShadowShaderPath = "shaders/effects/projectedshadow.shader";

        // Runs a step with the world made current, then restores the one
        // that was.
        template <typename F>
        void InWorld(World* world, F step)
        {
            World* previous = World::GetCurrent();
            World::SetCurrent(world);
            step();
            World::SetCurrent(previous);
        }

        template <typename T>
        void ReleaseHeld(T*& object)
        {
            T* held = object;
            object = nullptr;
            if (held) held->Release();
        }

        // The receivers' material: the blur buffer's picture multiplied
        // onto what lies under it, with a depth offset, after the opaque
        // geometry, from both sides.
        Material* MakeShadowMaterial(Buffer* blur)
        {
            Material* material = Material::Create();
            if (!material) return nullptr;
            material->SetSortMode(true);
            material->SetBackFaceCullMode(false);
            material->SetBlendMode(Blend::Shade);
            material->decal = true;
            material->SetDepthMaskMode(false);
            if (Shader* shader = Shader::Load(ShadowShaderPath, 0))
            {
                material->SetShader(shader);
                shader->Release();
            }
            if (blur) material->SetTexture(blur->GetColorTexture(0), 0);
            return material;
        }

        // Keeps the parts of the triangles that lie behind the plane (on
        // the side its normal points away from), in place.
        void ClipBehind(std::vector<Triangle>& triangles, const Plane& plane)
        {
            std::vector<Triangle> kept;
            kept.reserve(triangles.size());
            Triangle a, b, c;
            for (Triangle& triangle : triangles)
            {
                const int side = triangle.Split(plane, a, b, c, 0.001f);
                switch (side)
                {
                case -2: kept.push_back(triangle); break;
                case -1:
                    // One corner in front: a and b lie behind.
                    kept.push_back(a);
                    kept.push_back(b);
                    break;
                case 1:
                    // Two corners in front: a lies behind.
                    kept.push_back(a);
                    break;
                case 0:
                {
                    // One corner on the plane: keep the half behind it.
                    const Triangle* halves[2] = {&a, &b};
                    for (const Triangle* half : halves)
                    {
                        const Vec3 centre =
                            (half->vertices[0] + half->vertices[1] + half->vertices[2]) * (1.0f / 3.0f);
                        if (plane.DistanceToPoint(centre) < 0.0f) kept.push_back(*half);
                    }
                    break;
                }
                default: break;
                }
            }
            triangles.swap(kept);
        }

        void CollectFromModel(Model* model, Entity* caster)
        {
            Camera* camera = caster->shadowcamera;
            Model* receivers = caster->shadowmodel;
            Surface* target = receivers->surfaces.empty() ? nullptr : receivers->surfaces[0];
            if (!target) return;
            AABB box = Transform::AABB(camera->aabb, nullptr, model, true);
            box.Update();
            for (Surface* surface : model->surfaces)
            {
                Surface* inside = surface->GetTrianglesInAABB(box);
                // Without a picking shape (no physics) every triangle is a
                // candidate; the clipping keeps what lies in the box.
                Surface* source = inside ? inside : (surface->shape ? nullptr : surface);
                if (!source) continue;
                const int count = source->CountTriangles();
                for (int t = 0; t < count; ++t)
                {
                    const Vec3 normal = Transform::Normal(source->GetTriangleNormal(t), model, camera);
                    // Only faces that look towards the light receive.
                    if (!(normal.z < 0.0f)) continue;
                    std::vector<Triangle> pieces(1);
                    for (int corner = 0; corner < 3; ++corner)
                    {
                        const Vec3 p = source->GetVertexPosition(source->GetTriangleVertex(t, corner));
                        pieces[0].vertices[corner] = Transform::Point(p, model, receivers);
                    }
                    for (const Plane& plane : receivers->Rare().shadowplanes)
                    {
                        ClipBehind(pieces, Transform::Plane(plane, nullptr, receivers));
                        if (pieces.empty()) break;
                    }
                    for (const Triangle& piece : pieces)
                    {
                        int v[3];
                        for (int corner = 0; corner < 3; ++corner)
                            v[corner] = target->AddVertex(piece.vertices[corner], Vec3(0.0f), Vec2(0.0f), Vec2(0.0f),
                                                          Vec4(1.0f));
                        target->AddTriangle(v[0], v[1], v[2]);
                    }
                }
                if (inside) inside->Release();
            }
        }

        void CollectFromBrush(Brush* brush, Entity* caster)
        {
            if (!brush->hull) return;
            Surface* target = caster->shadowmodel->surfaces.empty() ? nullptr : caster->shadowmodel->surfaces[0];
            if (!target) return;
            const Mat4& view = caster->shadowcamera->mat;
            const Vec3 along(view.k.x, view.k.y, view.k.z);
            // Into the receiver model's space, where the clipped triangles go too.
            const Mat4 placement = caster->shadowmodel->mat.Inverse() * brush->mat;
            for (Face* face : brush->hull->faces)
            {
                if (!face->surface) continue;
                const Vec3 normal = Transform::Normal(face->plane.GetNormal(), brush, nullptr);
                if (normal.Dot(along) < 0.0f) face->surface->Add(target, placement);
            }
        }
    }

    void Entity::SetShadowMode(int mode)
    {
        if (mode == shadowmode) return;
        shadowmode = mode;
        if (mode == 2)
        {
            if (!shadowcamera)
            {
                InWorld(world, [this] { shadowcamera = Camera::Create(nullptr); });
                if (shadowcamera)
                {
                    shadowcamera->shadowcamera = true;
                    shadowcamera->AdjustRenderableCount(1);
                    shadowcamera->SetProjectionMode(Camera::OrthographicProjection);
                    shadowcamera->shadowowner = this;
                }
            }
            if (!shadowbuffer)
            {
                Buffer* previous = Buffer::GetCurrent();
                shadowbuffer = Buffer::Create(ShadowSize, ShadowSize, 1, false, 0);
                shadowblurbuffer = Buffer::Create(BlurSize, BlurSize, 1, false, 0);
                for (Buffer* buffer : {shadowbuffer, shadowblurbuffer})
                    if (Texture* texture = buffer ? buffer->GetColorTexture(0) : nullptr)
                        texture->SetFilter(Texture::Smooth);
                if (previous)
                    previous->Enable();
                else
                    Buffer::SetCurrent(nullptr);
            }
            if (!shadowmodel)
            {
                InWorld(world, [this] { shadowmodel = Model::Create(nullptr); });
                shadowmodel->SetPickMode(0);
                shadowmodel->shadowowner = this;
                if (Surface* surface = shadowmodel->AddSurface())
                {
                    Material* material = MakeShadowMaterial(shadowblurbuffer);
                    surface->SetMaterial(material);
                    if (material) material->Release();
                }
            }
            UpdateShadowCamera();
            shadowdirty = true;
            return;
        }
        // Each link is cleared before its object goes, so that the camera's
        // and the model's own ends do not release them again.
        if (shadowcamera)
        {
            Camera* camera = shadowcamera;
            shadowcamera = nullptr;
            if (camera->shadowowner == this) camera->shadowowner = nullptr;
            camera->Release();
        }
        if (shadowmodel)
        {
            Model* model = shadowmodel;
            shadowmodel = nullptr;
            if (model->shadowowner == this) model->shadowowner = nullptr;
            model->Release();
        }
        ReleaseHeld(shadowbuffer);
        ReleaseHeld(shadowblurbuffer);
    }

    int Entity::GetShadowMode() { return shadowmode; }

    void Entity::UpdateShadowCamera()
    {
        Camera* camera = shadowcamera;
        if (!camera) return;
        // Bringing the box up to date places the camera again.
        if (recursiveaabbdirty)
        {
            UpdateAABB(RecursiveAABB);
            return;
        }
        camera->SetPosition(recursiveaabb.center, false);
        camera->SetRotation(65.0f, 45.0f, 0.0f, false);
        if (world) camera->AlignToVector(world->shadowdirection, 2, 1.0f, 0.0f);
        const float r = recursiveaabb.radius;
        camera->SetRange(-r, r + 2.0f);
        // The frustum of the buffer the camera renders into, whichever is
        // current now (only the pointer changes hands, nothing is bound).
        Buffer* previous = Buffer::GetCurrent();
        if (shadowbuffer) Buffer::SetCurrent(shadowbuffer);
        camera->UpdateFrustum();
        if (shadowbuffer) Buffer::SetCurrent(previous);
    }

    void Entity::UpdateProjectedShadow()
    {
        if (!world || !shadowcamera || !shadowbuffer || !shadowblurbuffer || !shadowmodel) return;
        if (recursiveaabbdirty) UpdateAABB(RecursiveAABB);
        recursiveaabb.Update();
        const float r = recursiveaabb.radius;
        const float s = r * 1.1f;
        if (s <= 0.0f) return;

        // The entity alone, seen along the shadow direction.
        shadowcamera->SetZoom(static_cast<float>(shadowbuffer->GetWidth()) / s);
        UpdateShadowCamera();
        shadowcamera->SetClearColor(1.0f, 1.0f, 1.0f, 0.0f);
        shadowbuffer->Enable();
        {
            // The render runs the entity's scripts, which may destroy it or
            // end its shadow.
            CallGuard alive(this);
            shadowcamera->Render(this);
            if (!alive.Alive() || !shadowcamera || !shadowbuffer || !shadowblurbuffer || !shadowmodel) return;
        }

        // The shadow box in the camera's space: s wide and high, from s + 2
        // behind the centre to s in front of it; normals point outwards.
        const Plane sides[6] = {Plane(-1.0f, 0.0f, 0.0f, -s / 2.0f), Plane(1.0f, 0.0f, 0.0f, -s / 2.0f),
                                Plane(0.0f, -1.0f, 0.0f, -s / 2.0f), Plane(0.0f, 1.0f, 0.0f, -s / 2.0f),
                                Plane(0.0f, 0.0f, 1.0f, -s),         Plane(0.0f, 0.0f, -1.0f, -s - 2.0f)};
        for (int n = 0; n < 6; ++n) shadowmodel->Rare().shadowplanes[n] = Transform::Plane(sides[n], shadowcamera, nullptr);

        Surface* surface = shadowmodel->surfaces.empty() ? nullptr : shadowmodel->surfaces[0];
        if (surface)
        {
            surface->Clear();
            surface->aabb = AABB();
        }
        world->ForEachEntityInAABBDo(shadowcamera->aabb, &Entity::CollectShadowReceivers, this);
        if (surface) surface->UpdateAABB();
        shadowmodel->MarkRecursiveAABBDirty();
        shadowmodel->UpdateAABB(LocalAABB | GlobalAABB | RecursiveAABB);
        shadowmodel->UpdateOctree(false);
        for (bool& active : shadowmodel->Rare().shadowplaneactive) active = true;

        // World space to the shadow box: x and y over -1/2..1/2 across the
        // picture, z over 0..1 from r behind the centre to r + 2 in front.
        Mat4 m = shadowcamera->mat;
        m.i = m.i * s;
        m.j = m.j * s;
        m.t.x -= m.k.x * r;
        m.t.y -= m.k.y * r;
        m.t.z -= m.k.z * r;
        m.k.x *= 2.0f * r + 2.0f;
        m.k.y *= 2.0f * r + 2.0f;
        m.k.z *= 2.0f * r + 2.0f;
        shadowmodel->Rare().shadowmat = m.Inverse();

        // The picture scaled down into the blur buffer, whose texture the
        // receivers show; the blur buffer stays enabled.
        shadowblurbuffer->Enable();
        if (GraphicsDriver* graphics = graphicsdriver ? graphicsdriver : GraphicsDriver::GetCurrent())
        {
            graphics->SetBlendMode(Blend::Solid);
            graphics->DrawImage(shadowbuffer->GetColorTexture(0), 0.0f, 0.0f,
                                static_cast<float>(shadowblurbuffer->GetWidth()),
                                static_cast<float>(shadowblurbuffer->GetHeight()));
        }
    }

    void Entity::CollectShadowReceivers(Entity* found, void* extra)
    {
        auto* caster = static_cast<Entity*>(extra);
        // Neither the caster nor anything below it receives its own shadow.
        if (found == caster || !caster->shadowcamera || !caster->shadowmodel) return;
        // The receiver model is level geometry of no one.
        if (found == caster->shadowmodel) return;
        if (auto* model = dynamic_cast<Model*>(found))
        {
            if (model->merged && !model->shadowowner) CollectFromModel(model, caster);
        }
        else if (auto* brush = dynamic_cast<Brush*>(found))
        {
            CollectFromBrush(brush, caster);
        }
        found->kids.ForEach([caster](Entity* child) {
            if (child->renderablecount != 0) CollectShadowReceivers(child, caster);
        });
    }
}

// Entity records: the record header, prefab references, the common record,
// the data of each kind, and the tail with the child records.
//
// Record (fields in file order; versions are the file's):
//   int32 size of the rest of the record, children included (10+);
//   int32 kind, int32 id, int32 (ignored), int32 shadow mode (9+);
//   3 floats position, 3 floats rotation (pitch, yaw, roll), 3 floats scale;
//   int32 prefab flag.
//   A prefab reference continues with its path (string) and the tail.
//   Any other record continues with the common record:
//     name; colour 0 (rgba), intensity 0 (12+); colour 1, intensity 1 (12+);
//     colour 2; material; hidden; navigation mode; physics mode (5+); mass;
//     shape type; 9 shape floats; shape file; swept collision; collision
//     type; character-controller angle (8+); int32 ignored (15+);
//     component-section size (10+); the component section; the kind data.
//   Tail: int32 child count, then the child records.

#include "maps/Map.h"

#include "foundation/FileSystem.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "geometry/Attractor.h"
#include "geometry/Brush.h"
#include "geometry/ConvexHull.h"
#include "geometry/Emitter.h"
#include "geometry/Face.h"
#include "geometry/Model.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"
#include "graphics/Texture.h"
#include "maps/Prefab.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "scene/Bone.h"
#include "scene/Camera.h"
#include "scene/Entity.h"
#include "scene/DirectionalLight.h"
#include "scene/Pivot.h"
#include "scene/PointLight.h"
#include "scene/SpotLight.h"
#include "sound/Listener.h"

#include <algorithm>

namespace Quorvane
{
    namespace
    {
        // Smallest record: kind, id, the ignored word, nine transform floats
        // and the prefab flag.
        constexpr int MinRecordSize = 4 * 13;

        // Pivot records, and the kinds with no class of their own, which
        // keep their place in the tree as pivots.
        Entity* CreatePivot(Map*, Map::KindData&) { return Pivot::Create(nullptr); }

        // An instance of the model file; a file that cannot be loaded skips
        // the record with its children (the model loader has said why).
        Entity* CreateModel(Map*, Map::KindData& data) { return Model::Load(data.modelpath); }

        // A camera with the record's field of view. The two numbers stored
        // after it are not used. Cameras come from the graphics driver;
        // without one the record keeps its place as a pivot.
        Entity* CreateCamera(Map*, Map::KindData& data)
        {
            Camera* camera = Camera::Create(nullptr);
            if (!camera) return Pivot::Create(nullptr);
            camera->SetFOV(data.fov);
            return camera;
        }

        // A bone record that names no limb of its parent's model file.
        Entity* CreateBone(Map*, Map::KindData&) { return Bone::Create(nullptr); }

        // The brush takes the hull the record was read into.
        Entity* CreateBrush(Map*, Map::KindData& data)
        {
            Brush* brush = Brush::Create(nullptr);
            if (data.hull)
            {
                brush->hull->Release();
                brush->hull = data.hull;
                data.hull = nullptr;
            }
            return brush;
        }

        // The emitter with the record's settings, applied through the
        // emitter's own setters in the order they are stored.
        Entity* CreateEmitter(Map*, Map::KindData& data)
        {
            const Map::EmitterSettings& e = data.emitter;
            int count = e.particles;
            // A count beyond the emitter's cap (a damaged or hostile file)
            // is read as the cap.
            if (count > Emitter::MaxParticles)
            {
                Print("Warning: Map emitter particle count " + String::FormatNumber(count) + " read as " +
                      String::FormatNumber(Emitter::MaxParticles) + ".");
                count = Emitter::MaxParticles;
            }
            // Every setting below starts the particles again: the emitter
            // gets its particles once, after the settings, so that a record
            // costs one start whatever its count.
            Emitter* emitter = Emitter::Create(0, nullptr);
            if (e.paused)
                emitter->Pause();
            else
                emitter->Play();
            emitter->SetLoopMode(e.loop);
            emitter->SetDuration(e.duration);
            emitter->SetRotationSpeed(e.rotationspeed);
            for (int i = 0; i < 2; ++i) emitter->SetVelocity(e.velocity[i].x, e.velocity[i].y, e.velocity[i].z, i);
            emitter->SetAcceleration(e.acceleration.x, e.acceleration.y, e.acceleration.z);
            emitter->SetEmissionShape(e.emissionshape);
            emitter->SetEmissionVolume(e.emissionvolume.x, e.emissionvolume.y, e.emissionvolume.z);
            emitter->SetRotationByVelocityMode(e.rotationbyvelocity);
            emitter->SetViewMode(e.viewmode);
            for (int i = 0; i < 2; ++i)
            {
                const Vec4& c = e.particlecolor[i];
                emitter->SetParticleColor(c.x, c.y, c.z, c.w, i);
            }
            emitter->ClearAlphaControlPoints();
            for (const auto& point : e.alphapoints) emitter->AddAlphaControlPoint(point.first, point.second);
            emitter->SetMaxScale(e.maxscale);
            emitter->ClearScaleControlPoints();
            for (const auto& point : e.scalepoints) emitter->AddScaleControlPoint(point.first, point.second);
            emitter->SetReleaseQuantity(e.releasequantity);
            emitter->SetAnimationColumns(e.animationcolumns);
            emitter->SetAnimationRows(e.animationrows);
            emitter->SetAnimationCycles(e.animationcycles);
            emitter->SetParticleCount(count);
            return emitter;
        }

        Entity* CreateAttractor(Map*, Map::KindData& data)
        {
            Attractor* attractor = Attractor::Create(10.0f, 1.0f, nullptr);
            attractor->SetForce(data.force);
            attractor->SetRange(data.attractorrange);
            attractor->SetAlphaMode(data.alphamode);
            return attractor;
        }

        // Lights take the record's range (and a spot light its cone) from
        // version 11 on; older records keep the defaults of their kind.
        Entity* CreateDirectionalLight(Map*, Map::KindData& data)
        {
            DirectionalLight* light = DirectionalLight::Create(nullptr);
            if (data.hasrange) light->SetRange(data.range);
            return light;
        }

        Entity* CreateSpotLight(Map*, Map::KindData& data)
        {
            SpotLight* light = SpotLight::Create(nullptr);
            if (data.hasrange)
            {
                light->SetRange(data.range);
                light->SetConeAngles(data.outerangle, data.innerangle);
            }
            return light;
        }

        Entity* CreatePointLight(Map*, Map::KindData& data)
        {
            // Point lights come from the graphics driver; without one the
            // record keeps its place as a pivot.
            if (!GraphicsDriver::GetCurrent()) return Pivot::Create(nullptr);
            PointLight* light = PointLight::Create(nullptr);
            if (data.hasrange) light->SetRange(data.range);
            return light;
        }

        Entity* CreateListener(Map*, Map::KindData&)
        {
            Entity* listener = Listener::Create(nullptr);
            return listener ? listener : Pivot::Create(nullptr);
        }

        std::map<int, Map::KindCreator>& Creators()
        {
            static std::map<int, Map::KindCreator>* creators = new std::map<int, Map::KindCreator>();
            return *creators;
        }

        bool KnownKind(int kind)
        {
            switch (kind)
            {
            case Map::PivotKind: case Map::ModelKind: case Map::CameraKind: case Map::DirectionalLightKind:
            case Map::SpotLightKind: case Map::PointLightKind: case Map::ListenerKind: case Map::BrushKind:
            case Map::EmitterKind: case Map::AttractorKind: case Map::JointKind: case Map::BoneKind:
                return true;
            default:
                return false;
            }
        }

        // A reference of the caller is given back after the entity took its own.
        template <typename T> void Drop(T* object)
        {
            if (object) object->Release();
        }

        // Toward zero; values no int can hold (and NaN) give 0.
        int Truncate(float value)
        {
            if (!(value > -2147483520.0f && value < 2147483520.0f)) return 0;
            return static_cast<int>(value);
        }

        struct CommonRecord
        {
            std::string name;
            Vec4 color[3];
            float intensity[2] = {1.0f, 1.0f};
            std::string material;
            bool hidden = false;
            bool navigation = false;
            int physicsmode = Entity::RigidBodyPhysics;
            float mass = 0.0f;
            int shapetype = 0;
            float shape[9] = {};
            std::string shapefile;
            bool swept = false;
            int collisiontype = 0;
            float angle = 0.0f;
        };
    }

    void Map::SetKindCreator(int kind, KindCreator creator)
    {
        if (creator)
            Creators()[kind] = creator;
        else
            Creators().erase(kind);
    }

    Map::KindCreator Map::GetKindCreator(int kind)
    {
        auto found = Creators().find(kind);
        if (found != Creators().end()) return found->second;
        switch (kind)
        {
        case PivotKind: return &CreatePivot;
        case ModelKind: return &CreateModel;
        case CameraKind: return &CreateCamera;
        case BoneKind: return &CreateBone;
        case BrushKind: return &CreateBrush;
        case ListenerKind: return &CreateListener;
        case EmitterKind: return &CreateEmitter;
        case AttractorKind: return &CreateAttractor;
        case DirectionalLightKind: return &CreateDirectionalLight;
        case SpotLightKind: return &CreateSpotLight;
        case PointLightKind: return &CreatePointLight;
        default: return &CreatePivot;
        }
    }

    Entity* Map::FindPrefabChild(Entity* parent, int n)
    {
        if (!parent) return nullptr;
        for (Entity* child = parent->kids.Front(); child; child = decltype(parent->kids)::Next(child))
        {
            if (!child->prefabmember || !child->prefabpath.empty()) continue;
            if (n-- == 0) return child;
        }
        return nullptr;
    }

    bool Map::CompareEntityOrder(Entity* a, Entity* b) { return a->loadorder > b->loadorder; }

    Entity* Map::ReadEntity(Entity* parent, int index, int prefabchildindex, int depth)
    {
        if (depth > MaxDepth) Fail("Map records nest deeper than 64 levels.");
        const int outerlimit = limit;
        int recordend = -1;
        if (version >= 10)
        {
            const int size = ReadInt();
            if (size < 0 || size > Left()) Fail("Map record size out of range.");
            recordend = position + size;
            limit = recordend;
        }

        const int kind = ReadInt();
        const int id = ReadInt();
        ReadInt();
        const int shadowmode = version >= 9 ? ReadInt() : 0;
        const Vec3 place = ReadVec3();
        const Vec3 turn = ReadVec3();
        const Vec3 size = ReadVec3();
        const bool prefabreference = ReadInt() != 0;

        // A record that makes no entity: from version 10 on it is passed over
        // by its size; before, its tail is read without making anything, so
        // the next record is found.
        bool skipping = discarding > 0;
        auto tail = [&](Entity* entity) -> Entity* {
            if (entity) entity->loadorder = index;
            if (!entity && recordend >= 0)
            {
                position = recordend;
                limit = outerlimit;
                return nullptr;
            }
            if (!entity) ++discarding;
            const int count = ReadCount(MinRecordSize, "child record");
            int counter = 0;
            for (int k = 0; k < count; ++k)
            {
                Entity* child = ReadEntity(entity, k, counter, depth + 1);
                if (child && child->prefabmember && child->prefabpath.empty()) ++counter;
            }
            if (!entity) --discarding;
            if (entity && entity->kids.Count() > 1)
            {
                // New children stand in front; children that were there
                // before (limbs, prefab members) are brought into record
                // order with them.
                std::vector<Entity*> children;
                for (Entity* child = entity->kids.Front(); child; child = decltype(entity->kids)::Next(child))
                    children.push_back(child);
                std::stable_sort(children.begin(), children.end(), &Map::CompareEntityOrder);
                for (Entity* child : children) entity->kids.Remove(child);
                for (auto it = children.rbegin(); it != children.rend(); ++it) entity->kids.PushFront(*it);
            }
            if (recordend >= 0)
            {
                if (position != recordend) Fail("Map record size does not match its contents.");
                limit = outerlimit;
            }
            return entity;
        };

        if (prefabreference)
        {
            const std::string prefabpath = ReadString();
            Entity* entity = nullptr;
            if (!skipping)
            {
                if (!prefabpath.empty())
                {
                    if (IsSafePath(prefabpath)) entity = Prefab::Place(prefabpath, PrefabReferenceFlags);
                    if (entity)
                    {
                        entity->SetParent(parent, false);
                        entity->SetPosition(place, false);
                        entity->SetRotation(turn, false);
                        entity->SetScale(size);
                        entity->prefabpath = prefabpath;
                    }
                }
                else if (parent)
                    entity = FindPrefabChild(parent, prefabchildindex);
            }
            if (entity)
            {
                entity->prefabmember = true;
                AddLoaded(entity, -1, -1);
                entityids[id] = entity;
            }
            return tail(entity);
        }

        CommonRecord common;
        common.name = ReadString();
        common.color[0] = ReadVec4();
        if (version >= 12) common.intensity[0] = ReadFloat();
        common.color[1] = ReadVec4();
        if (version >= 12) common.intensity[1] = ReadFloat();
        common.color[2] = ReadVec4();
        common.material = ReadString();
        common.hidden = ReadInt() != 0;
        common.navigation = ReadInt() != 0;
        if (version >= 5) common.physicsmode = ReadInt();
        common.mass = ReadFloat();
        common.shapetype = ReadInt();
        for (float& value : common.shape) value = ReadFloat();
        common.shapefile = ReadString();
        common.swept = ReadInt() != 0;
        common.collisiontype = ReadInt();
        if (version >= 8) common.angle = ReadFloat();
        if (version >= 15) ReadInt();

        int sectionstart = 0;
        int sectionend = 0;
        if (version >= 10)
        {
            const int sectionsize = ReadInt();
            if (sectionsize < 0 || sectionsize > Left()) Fail("Map component section size out of range.");
            sectionstart = position;
            sectionend = position + sectionsize;
            position = sectionend;
        }
        else
        {
            // No size to pass over it by: read it in place and drop it.
            sectionstart = position;
            ReadScripts(nullptr);
            if (version >= 4) ReadConnections(nullptr);
            sectionend = position;
        }

        if (!KnownKind(kind))
        {
            if (recordend < 0) Fail("Map record kind " + String::FormatNumber(kind) + " unknown.");
            return tail(nullptr);
        }

        KindData kinddata;
        kinddata.kind = kind;
        // A hull no creator took goes with the record, also when its data
        // turns out damaged halfway.
        struct HullGuard
        {
            ConvexHull*& hull;
            ~HullGuard()
            {
                if (hull) hull->Release();
            }
        } hullguard{kinddata.hull};
        ReadKindData(kinddata);

        if (kind == JointKind || skipping) return tail(nullptr);

        if (common.physicsmode < 0 || common.physicsmode > Entity::CharacterPhysics)
        {
            Print("Warning: Map record physics mode " + String::FormatNumber(common.physicsmode) +
                  " read as 1.");
            common.physicsmode = Entity::RigidBodyPhysics;
        }
        if (common.collisiontype < 0 || common.collisiontype >= PhysicsDriver::MaxCollisionTypes)
            common.collisiontype = 0;

        Entity* entity = nullptr;
        bool limb = false;
        if ((kind == ModelKind || kind == BoneKind) && kinddata.limb)
        {
            // A limb is a child the parent's own file made; it is found, not
            // created.
            if (parent && index >= 0 && index < parent->CountChildren())
            {
                entity = parent->GetChild(index);
                limb = true;
            }
            else if (parent && kind == BoneKind)
                Print("Error: Model limb not found.");
        }
        else if (kind == ModelKind)
        {
            if (String::Lower(FileSystem::ExtractExt(kinddata.modelpath)) == "mdl" && IsSafePath(kinddata.modelpath))
                entity = GetKindCreator(kind)(this, kinddata);
        }
        else
            entity = GetKindCreator(kind)(this, kinddata);
        if (!entity) return tail(nullptr);

        if (!parent) root = entity;
        if (common.hidden) entity->Hide();
        AddLoaded(entity, sectionstart, sectionend);
        entityids[id] = entity;
        // The creator's reference becomes the parent's.
        if (!limb) entity->SetParent(parent, true);
        // The three parts of the placement go in together: the matrix and
        // what follows it are brought up to date once.
        const bool locked = entity->matrixlocked;
        entity->LockMatrix();
        entity->SetPosition(place, false);
        entity->SetRotation(turn, false);
        entity->SetScale(size);
        if (!locked) entity->UnlockMatrix();
        if (version >= 9) entity->SetShadowMode(shadowmode);
        for (int slot = 0; slot < 3; ++slot) entity->SetColor(common.color[slot], slot, false);
        entity->SetIntensity(common.intensity[0], 0, false);
        entity->SetIntensity(common.intensity[1], 1, false);
        if (Brush* brush = dynamic_cast<Brush*>(entity))
        {
            // The brush geometry under its final transform.
            if (brush->graphicsdriver) brush->Build();
        }
        else if (!common.material.empty() && IsSafePath(common.material))
        {
            Material* material = Material::Load(common.material, 0);
            if (material)
            {
                entity->SetMaterial(material, false);
                material->Release();
            }
        }
        if (version >= 9) entity->shadowmode = shadowmode;
        entity->SetColor(common.color[1], 1, false);
        entity->SetColor(common.color[2], 2, false);
        entity->SetCollisionType(common.collisiontype);
        entity->SetSweptCollisionMode(common.swept);
        entity->SetPhysicsMode(common.physicsmode);
        entity->SetCharacterControllerAngle(common.angle);
        if (common.mass > 0.0f) entity->SetMass(common.mass);
        entity->SetNavigationMode(common.navigation, false);
        entity->SetKeyValue("name", common.name);

        Shape* shape = nullptr;
        if (!common.shapefile.empty() && String::Lower(FileSystem::ExtractExt(common.shapefile)) == "phy")
        {
            if (IsSafePath(common.shapefile)) shape = Shape::Load(common.shapefile, 0);
        }
        else
        {
            const float* s = common.shape;
            switch (common.shapetype)
            {
            case 1: shape = Shape::Box(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]); break;
            case 2: shape = Shape::Cylinder(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]); break;
            case 3: shape = Shape::Cone(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]); break;
            case 4: shape = Shape::Sphere(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]); break;
            default: break;
            }
        }
        if (shape)
        {
            entity->SetShape(shape);
            Drop(shape);
        }
        return tail(entity);
    }

    void Map::ReadKindData(KindData& kinddata)
    {
        switch (kinddata.kind)
        {
        case ModelKind:
            kinddata.modelpath = ReadString();
            kinddata.limb = ReadInt() != 0;
            break;
        case CameraKind:
            kinddata.fov = ReadFloat();
            ReadFloat();
            ReadFloat();
            break;
        case DirectionalLightKind:
        case PointLightKind:
            if (version >= 11)
            {
                kinddata.hasrange = true;
                kinddata.range = ReadFloat();
            }
            break;
        case SpotLightKind:
            if (version >= 11)
            {
                kinddata.hasrange = true;
                kinddata.range = ReadFloat();
                kinddata.outerangle = ReadFloat();
                kinddata.innerangle = ReadFloat();
            }
            break;
        case BrushKind:
            ReadBrush(kinddata);
            break;
        case EmitterKind:
            ReadEmitter(kinddata.emitter);
            break;
        case AttractorKind:
            kinddata.force = ReadFloat();
            kinddata.attractorrange = ReadFloat();
            kinddata.alphamode = ReadInt() != 0;
            break;
        case JointKind:
            for (int i = 0; i < 4; ++i) ReadInt();
            ReadFloat();
            ReadFloat();
            break;
        case BoneKind:
            kinddata.limb = ReadInt() != 0;
            break;
        default:
            break;
        }
    }

    void Map::ReadBrush(KindData& kinddata)
    {
        ConvexHull* hull = ConvexHull::Create();
        hull->driver = GraphicsDriver::GetCurrent();
        kinddata.hull = hull;
        const int vertexcount = ReadCount(12, "brush vertex");
        for (int i = 0; i < vertexcount; ++i)
        {
            const Vec3 v = ReadVec3();
            hull->AddVertex(v.x, v.y, v.z);
        }
        // A face takes at least its index count, the hidden flag, six
        // mapping floats, smoothing groups, lightmap index and material.
        const int facecount = ReadCount(4 * 11, "brush face");
        struct Corner
        {
            int vertex;
            float u, v;
        };
        std::vector<Corner> corners;
        for (int f = 0; f < facecount; ++f)
        {
            const int n = ReadCount(12, "face corner");
            corners.resize(static_cast<size_t>(n));
            bool valid = true;
            for (Corner& corner : corners)
            {
                corner.vertex = ReadInt();
                corner.u = ReadFloat();
                corner.v = ReadFloat();
                if (corner.vertex < 0 || corner.vertex >= vertexcount) valid = false;
            }
            const bool hidden = ReadInt() != 0;
            const float offsetu = ReadFloat(), offsetv = ReadFloat();
            const float rotationu = ReadFloat(), rotationv = ReadFloat();
            const float scaleu = ReadFloat(), scalev = ReadFloat();
            const int groups = ReadInt();
            const int lightmap = ReadInt();
            const std::string materialpath = ReadString();
            // A corner naming a vertex the brush lacks drops the face.
            if (!valid || discarding > 0) continue;
            Face* face = hull->AddFace();
            for (const Corner& corner : corners)
            {
                face->AddIndice(corner.vertex);
                face->lightmapcoords.push_back(Vec2(corner.u, corner.v));
            }
            if (hidden) face->Hide();
            face->SetMappingOffset(offsetu, offsetv);
            face->SetMappingRotation(rotationu, rotationv);
            // A zero scale cannot map a texture; the face keeps scale 1.
            if (scaleu != 0.0f && scalev != 0.0f) face->SetMappingScale(scaleu, scalev);
            face->SetSmoothingGroups(groups);
            if (lightmap >= 0 && lightmap < static_cast<int>(lightmaps.size()))
            {
                face->SetLightmap(lightmaps[static_cast<size_t>(lightmap)], 0);
                face->SetLightmap(secondlightmaps[static_cast<size_t>(lightmap)], 1);
            }
            if (!materialpath.empty() && IsSafePath(materialpath))
            {
                Material* material = Material::Load(materialpath, 0);
                if (material)
                {
                    face->SetMaterial(material);
                    material->Release();
                }
            }
        }
    }

    void Map::ReadEmitter(EmitterSettings& e)
    {
        // Vectors and colours are stored last component first.
        auto reversed3 = [&] {
            const float z = ReadFloat(), y = ReadFloat(), x = ReadFloat();
            return Vec3(x, y, z);
        };
        e.particles = ReadInt();
        e.paused = ReadInt() != 0;
        e.loop = ReadInt() != 0;
        e.duration = ReadInt();
        e.rotationspeed = ReadFloat();
        e.velocity[0] = reversed3();
        e.velocity[1] = reversed3();
        e.acceleration = reversed3();
        e.emissionshape = ReadInt();
        e.emissionvolume = reversed3();
        e.rotationbyvelocity = ReadInt() != 0;
        e.viewmode = ReadInt();
        for (Vec4& color : e.particlecolor)
        {
            const float a = ReadFloat(), b = ReadFloat(), g = ReadFloat(), r = ReadFloat();
            color = Vec4(r, g, b, a);
        }
        const int alphacount = ReadCount(8, "alpha point");
        for (int i = 0; i < alphacount; ++i)
        {
            const float value = ReadFloat(), time = ReadFloat();
            e.alphapoints.emplace_back(time, value);
        }
        e.maxscale = ReadFloat();
        const int scalecount = ReadCount(8, "scale point");
        for (int i = 0; i < scalecount; ++i)
        {
            const float value = ReadFloat(), time = ReadFloat();
            e.scalepoints.emplace_back(time, value);
        }
        e.releasequantity = ReadInt();
        e.animationcolumns = Truncate(ReadFloat());
        e.animationrows = Truncate(ReadFloat());
        e.animationcycles = ReadInt();
    }
}

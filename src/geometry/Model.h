#pragma once

#include "scene/Entity.h"

#include <string>
#include <vector>

namespace Quorvane
{
    class Camera;
    class Material;
    class ModelFactory;
    class Stream;
    class Surface;
    class Texture;

    // The renderable entity: an entity with an ordered list of surfaces.
    //
    // Models are made empty (Create), read from a model file (Load, which
    // keeps one ModelFactory per file and hands out instances of its base
    // model) or by the primitive builders. Instances share their surfaces
    // with the model they were made from; copies own duplicates. Every
    // listed surface holds one reference of the model, so a surface lives
    // until the last model that lists it is gone.
    //
    // The local box is the union of the surfaces' boxes. Drawing hands each
    // surface to the surface's batch as one instance.
    class Model : public Entity
    {
    public:
        // A new empty model of the current graphics driver (a plain model
        // when there is none), parented to parent (keeping its local values)
        // when one is given.
        static Model* Create(Entity* parent = nullptr);
        // A new instance of a model file, or null. Without Asset::Unmanaged
        // the file is read once per lower-cased real path and later loads
        // instance the cached content; the cache entry lives as long as some
        // instance does. A file that cannot be read prints "Error: Failed to
        // load model "<path>"." and gives null.
        static Model* Load(const std::string& path, int flags = 0);
        // A model file read from an open stream, uncached; null without a
        // graphics driver or when the data cannot be read.
        static Model* LoadFromStream(Stream* stream, int flags = 0);

        // Models of simple solids with one surface each, centred on the
        // origin, parented to parent when one is given: a box of the given
        // size (the first two forms repeat the size), and a cone, sphere and
        // cylinder fitting the cube from (-0.5, -0.5, -0.5) to (0.5, 0.5,
        // 0.5); null below 3 sides or 2 segments, and above the counts whose
        // surface would pass Primitive::MaxVertices vertices.
        static Model* Box(Entity* parent = nullptr);
        static Model* Box(float size, Entity* parent = nullptr);
        static Model* Box(float width, float height, float depth, Entity* parent = nullptr);
        static Model* Cone(int sides = 16, Entity* parent = nullptr);
        static Model* Sphere(int segments = 16, Entity* parent = nullptr);
        static Model* Cylinder(int sides = 16, Entity* parent = nullptr);

        // Use Create: the graphics driver makes the model of its back end.
        Model();
        // Releases the surfaces and the factory, and gives a shadow owner
        // shadow mode 0.
        ~Model() noexcept(false) override;

        std::string GetClassName() override;
        // The entity record, the surface count and every surface, then the
        // children.
        void Write(Stream* stream) override;
        // Reads what Write wrote (see TryRead).
        void Read(Stream* stream) override;
        // Reads what Write wrote; data that is truncated or inconsistent
        // gives false (with the reader's error line), keeping what was read
        // before the fault.
        bool TryRead(Stream* stream);
        // Appends every surface into the target's surfaces of the same
        // material (carried into the target's space) and collapses the
        // children into it; a null target is this model.
        void Collapse(Entity* target) override;
        // The local box is the union of the surface boxes (the entity's own
        // box without surfaces).
        void UpdateAABB(int mask) override;
        // A model with duplicated surfaces.
        Model* Copy(bool recursive = true) override;
        // A model sharing these surfaces (and this model's file).
        Model* Instance(bool recursive = true) override;
        // With pick mode Entity::PolygonPick, the triangles of the surfaces
        // (in the model's space; filter -1 skips surfaces whose material
        // casts no shadow, and the whole model unless its shadow mode is 1);
        // a radius sweeps a sphere along the segment (through the surfaces'
        // picking shapes, the radius divided by the model's scale on each
        // axis) and a hit is then where the sphere's centre first touches.
        // A hit is answered in world space, and with closest the children
        // are then picked against the shortened segment. Other pick modes
        // pick as an entity.
        bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f, bool closest = false,
                  bool recursive = false, int filter = 0) override;
        // Sets the material of every surface too.
        void SetMaterial(Material* material, bool recursive = false) override;

        // Reverses the winding and the normals of every surface.
        virtual void FlipNormals();
        // Moves, turns (Euler angles in degrees) or scales the vertices of
        // every surface, then refits the boxes.
        virtual void TranslateGeometry(float x, float y, float z);
        virtual void RotateGeometry(float pitch, float yaw, float roll);
        virtual void ScaleGeometry(float x, float y, float z);
        virtual int CountSurfaces();
        // "Surface index out of range." outside 0 to CountSurfaces() - 1.
        virtual Surface* GetSurface(int index);
        // Appends the surfaces to the target: the same objects (duplicate
        // false; the target also takes this model's file) or copies
        // (duplicate true); then the entity state.
        virtual void CopySurfacesTo(Model* target, bool duplicate);
        // The first surface with this material and first lightmap (null
        // matches null); null when none has them.
        virtual Surface* FindSurface(Material* material, Texture* lightmap);
        // Gives the model one static triangle-mesh shape made of all its
        // surfaces, in the model's own space: none without its graphics driver,
        // a physics driver or a triangle of any area (Shape::PolyMesh's error).
        virtual void BuildPolyMeshShape();
        // Hands every surface to its batch as one instance for the camera:
        // the global matrix with the diffuse colour (scaled by its
        // intensity) in its fourth column, and this model; surfaces whose
        // material has blend mode 5 are left out, and those whose material
        // sorts go to the camera's sorted list as one entry for the model.
        // Then the entity's drawing (scripts, hooks and the children the
        // camera sees). The sorted pass (sorted true) draws the sorting
        // surfaces at once and then the children. Another entity's shadow
        // model is drawn only by cameras of pass mode 1.
        void Draw(Camera* camera, bool recursive = true, bool sorted = false) override;
        // Draws every surface's instance at once through its batch, then the
        // shown children when recursive.
        void DrawImmediate(Camera* camera, bool recursive = true) override;

        // A new surface of the current graphics driver appended to the list;
        // without a driver prints "Graphics driver does not exist." and gives
        // null.
        Surface* AddSurface();

        // The file this model is an instance of; one reference. Null for
        // models made in code and for copies.
        ModelFactory* factory = nullptr;
        // Set on the models the scene reader merges static brushes into.
        bool merged = false;
        // The entity whose projected-shadow model this is, or null.
        Entity* shadowowner = nullptr;
        // The frame counter of the camera that drew the model last.
        int drawnframe = -1;
        // One reference each.
        std::vector<Surface*> surfaces;
    };
}

#pragma once

#include "scene/Entity.h"

#include <string>

namespace Quorvane
{
    class ConvexHull;
    class Face;

    // A convex solid of textured planar faces: the level geometry a designer
    // places and carves. Its geometry is one ConvexHull in the brush's local
    // space; every face has its own material, world-aligned texture mapping,
    // lightmaps and smoothing groups. The brush draws its hull's surfaces,
    // picks against its faces and gives its hull to physics as a shape.
    //
    // Built empty (Create, then AddVertex, AddFace with the face setters and
    // Build) or complete (Box, Wedge, Cylinder, Cone, Sphere).
    class Brush : public Entity
    {
    public:
        // An empty brush; the caller adds geometry and calls Build.
        static Brush* Create(Entity* parent = nullptr);
        // Complete brushes centred on the origin; null (and no brush) for
        // fewer than 3 sides or 4 segments.
        static Brush* Box(float width = 1.0f, float height = 1.0f, float depth = 1.0f, Entity* parent = nullptr);
        static Brush* Wedge(float width = 1.0f, float height = 1.0f, float depth = 1.0f, Entity* parent = nullptr);
        static Brush* Cylinder(float width = 1.0f, float height = 1.0f, float depth = 1.0f, int sides = 16,
                               Entity* parent = nullptr);
        static Brush* Cone(float width = 1.0f, float height = 1.0f, float depth = 1.0f, int sides = 16,
                           Entity* parent = nullptr);
        static Brush* Sphere(float width = 1.0f, float height = 1.0f, float depth = 1.0f, int segments = 16,
                             Entity* parent = nullptr);

        // Releases the hull (faces, edges and surfaces with it).
        ~Brush() noexcept(false) override;

        std::string GetClassName() override;
        // With a physics body: the hull's vertices as a convex shape. Without
        // a body nothing happens. Both arguments are ignored.
        void BuildShape(bool dynamic = false, bool recursive = false) override;
        // Picks against the faces (filter -1: shadow casters only); the
        // result is in world space with this brush as its entity.
        bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f, bool closest = false,
                  bool recursive = false, int filter = 0) override;
        // The global box is exact: the hull's vertices in world space.
        void UpdateAABB(int mask) override;
        // Copies and instances get their own copy of the hull.
        Entity* Copy(bool recursive = true) override;
        Entity* Instance(bool recursive = true) override;
        // Adds the hull's surfaces to their batches for the camera: the line
        // surface in draw mode 2; in face display mode 1 every visible face
        // that looks at the camera (selected faces with alpha -10); else the
        // solid surface. The colour follows the camera's model mode; editor
        // geometry is red (face display 0) or has its alpha lowered by 10.
        // Then the entity's drawing.
        void Draw(Camera* camera, bool recursive = true, bool sorted = false) override;
        // Gives every face the material, then the entity.
        void SetMaterial(Material* material, bool recursive = false) override;

        virtual void UpdateTexCoords();
        // Replaces target's hull with a copy of this one's, then copies the
        // entity state (deep: a copy, else an instance).
        virtual void CopyHullTo(Brush* target, bool deep);
        // "Face index out of range." for a bad index.
        virtual Face* GetFace(int index);
        // Moves the entity to the centre of its geometry, keeping the
        // geometry in place in the world.
        virtual void CenterPivot();
        // Folds the entity's transform into the geometry; the entity matrix
        // becomes the identity.
        virtual void BakeMatrix();
        // Moves a hull vertex (brush space) with its surfaces; planes, boxes,
        // mapping and shape wait for the next Build.
        virtual void SetVertexPosition(int index, float x, float y, float z);
        virtual Vec3 GetVertexPosition(int index);
        virtual int AddVertex(float x, float y, float z);
        // A new face with the entity's material.
        virtual Face* AddFace();
        // Planes, windings, surfaces, boxes, normals, texture mapping, shape
        // and a queued octree placement.
        virtual void Build();
        virtual int CountFaces();
        virtual void ScaleHull(float x, float y, float z);
        // Geometry edits about the brush's origin that keep the entity where
        // it is; planes, mapping and shape wait for the next Build.
        virtual void TranslateGeometry(float x, float y, float z);
        // Does nothing.
        virtual void RotateGeometry(float pitch, float yaw, float roll);
        virtual void ScaleGeometry(float x, float y, float z);
        // Vertex normals of every face: the plane normal for faces without
        // smoothing groups; otherwise the normalised sum of the faces of this
        // brush and of touching brushes (vertices within 0.01) that share a
        // smoothing group and meet within the smoothing angle.
        virtual void UpdateNormals();

        // Owned reference; the brush's geometry in its local space.
        ConvexHull* hull = nullptr;
        // Degrees; neighbouring face normals further apart are not averaged.
        float smoothingangle = 45.0f;

    protected:
        Brush();

    private:
        // Boxes, normals and placement of a brush whose hull a creator built.
        static Brush* Finish(Brush* brush, bool smooth, bool immediate, Entity* parent);
    };
}

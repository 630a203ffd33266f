#pragma once

#include "foundation/LinkedList.h"
#include "foundation/Object.h"
#include "foundation/OnDemand.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Plane.h"
#include "foundation/math/Quat.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "graphics/Color.h"

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
    class Agent;
    class Body;
    class Bone;
    class Buffer;
    class Camera;
    class CharacterController;
    class Component;
    class GraphicsDriver;
    class Joint;
    class Light;
    class Material;
    class Model;
    class NavTile;
    class OcclusionQuery;
    class OctreeNode;
    class PhysicsDriver;
    class PickInfo;
    class Shape;
    class Sound;
    class Source;
    class Stream;
    class World;

    // Base of every scene node (pivots, models, brushes, cameras, lights,
    // bones, sprites, emitters, listeners, joints).
    //
    // An entity keeps its placement twice: parent-relative values (position,
    // Euler rotation in degrees, quaternion, scale) and the cached world
    // matrix mat, which every transform operation keeps equal to the parent's
    // mat composed with the local TRS while the matrix is not locked. It has
    // an ordered list of children (newest first), a key/value table, three
    // colour and intensity slots and a material, and it lives in the lists of
    // the world that was current when it was made.
    //
    // A parent's child list owns one reference of each child; the world's
    // lists and the octree hold plain pointers. Entity itself is abstract:
    // every concrete class supplies Copy, Instance and GetClassName.
    //
    // The implementation is split by concern: EntityLifecycle.cpp
    // (construction, destruction, copying), EntityTransform.cpp,
    // EntityHierarchy.cpp (parenting, bounds, octree queue), EntityKeys.cpp
    // (keys, appearance, persistence, debug text), and one file each for
    // physics, lights, shadows, sound, animation and components.
    class Entity : public Object
    {
    public:
        // View ranges: visible within the world's first, second and third
        // view distance, or the camera's far range. 4 is never culled.
        static constexpr int NearViewRange = 0;
        static constexpr int MediumViewRange = 1;
        static constexpr int FarViewRange = 2;
        static constexpr int MaxViewRange = 3;
        // Bounding-box kinds and update-mask bits.
        static constexpr int LocalAABB = 1;
        static constexpr int GlobalAABB = 2;
        static constexpr int RecursiveAABB = 4;
        // Physics modes.
        static constexpr int RigidBodyPhysics = 1;
        static constexpr int CharacterPhysics = 2;
        // Pick modes (0, the default, is none).
        static constexpr int SpherePick = 1;
        static constexpr int PolygonPick = 2;

        // ---- Data model -------------------------------------------------
        //
        // What the octree, the drawing and the transforms read on every
        // frame comes first and together; what few entities use (skeleton
        // and shadow matrices, the shadow planes) lives in a record made on
        // first use (Rare).

        // Not a counted reference.
        Entity* parent = nullptr;
        // The world current at construction; null when none was.
        World* world = nullptr;
        OctreeNode* octreenode = nullptr;
        // Index of the entity's entry in its octree node's list.
        int octreeslot = -1;
        int viewrange = MaxViewRange;
        // Renderable entities in this subtree, the entity itself included.
        int renderablecount = 0;
        // Point and spot lights in this subtree, the entity itself included.
        int lightcount = 0;
        // Number of the render pass in which the entity was last drawn.
        int lastrenderpass = -1;
        bool hidden = false;
        bool renderable = false;
        bool recursiveaabbdirty = true;
        bool lit = false;
        bool lightsdirty = true;
        bool lightsunsorted = true;
        bool islight = false;
        bool editorflag = false;
        bool matrixlocked = false;
        bool occlusionculling = false;
        bool movedqueued = false;
        bool octreequeued = false;
        bool inupdatelist = true;
        bool inupdatephysicslist = true;
        bool inpostrenderlist = true;
        bool skeletonmember = false;
        bool navigationmode = false;
        bool skeletonroot = false;
        bool prefabmember = false;
        bool shadowdirty = true;
        // Set while InterpolatePhysics places the entity where its body is:
        // the body is not moved back.
        bool placingfrombody = false;
        // LifeWhole, LifeGoing or LifeDying (see Dispose).
        unsigned char life = 0;
        // One reference held.
        Material* material = nullptr;
        ListLink<Entity> parentlink;
        // Children, the most recently parented first.
        LinkedList<Entity, &Entity::parentlink> kids;
        // Global (world-space) matrix.
        Mat4 mat;
        Vec4 color[3] = {Vec4(1.0f), Vec4(1.0f), Vec4(1.0f)};
        float intensity[3] = {1.0f, 1.0f, 1.0f};
        // World-space box of the entity and its whole subtree.
        Quorvane::AABB recursiveaabb;
        // World-space box of the entity alone.
        Quorvane::AABB aabb;
        // Box in the entity's own space.
        Quorvane::AABB localaabb;
        // Parent-relative placement: position, Euler angles in degrees
        // (pitch, yaw, roll), the quaternion the matrix is built from, scale.
        Vec3 position;
        Vec3 rotation;
        Quat quaternion;
        Vec3 scale = Vec3(1.0f, 1.0f, 1.0f);
        // Physics body; owned. Null until the physics subsystem makes one.
        Body* body = nullptr;
        // 0: not simulated, follows the parent.
        float mass = 0.0f;
        int collisiontype = 1;
        // Graphics driver current at construction; the renderer's camera reads it.
        GraphicsDriver* driver = nullptr;
        GraphicsDriver* graphicsdriver = nullptr;
        PhysicsDriver* physicsdriver = nullptr;
        ListLink<Entity> worldlink;
        ListLink<Entity> octreequeuelink;
        ListLink<Entity> movedlink;
        // Script components by lower-cased script name; one reference each.
        // Beside the update link: the world's update walk reads both.
        OnDemand<std::map<std::string, Component*>> components;
        ListLink<Entity> updatelink;
        ListLink<Entity> updatephysicslink;
        ListLink<Entity> postrenderlink;
        // Position in the light list of the octree node (point and spot lights).
        ListLink<Entity> octreelightlink;
        // The containers below are made on first use (most entities leave
        // them empty). Ordered by key in byte order.
        OnDemand<std::map<std::string, std::string>> keys;
        OnDemand<std::map<Camera*, OcclusionQuery*>> occlusionqueries;
        OnDemand<std::list<Light*>> lights;
        int shadowmode = 0;
        Buffer* shadowbuffer = nullptr;
        Buffer* shadowblurbuffer = nullptr;
        Model* shadowmodel = nullptr;
        OnDemand<std::vector<NavTile*>> navtiles;
        OnDemand<std::list<Joint*>> joints;
        // Animation sequences: 7 floats per frame (position, then rotation
        // quaternion, both parent-relative).
        OnDemand<std::vector<std::vector<float>>> sequences;
        OnDemand<std::vector<Bone*>> bones;
        Entity* skeletonowner = nullptr;
        OnDemand<std::vector<int>> sequencelengths;
        Object* prefab = nullptr;
        int pickmode = 0;
        float pickradius = 0.5f;
        OnDemand<std::string> prefabpath;
        int loadorder = 0;
        int physicsmode = RigidBodyPhysics;
        // Owned.
        CharacterController* charactercontroller = nullptr;
        OnDemand<std::list<CharacterController*>> followers;
        float charactercontrollerangle = 0.0f;
        // Sources started by EmitSound, newest first; one reference each.
        // Each records the entity as its owner and holds its list position.
        OnDemand<std::list<Source*>> sources;
        // One reference held.
        Shape* shape = nullptr;
        Camera* shadowcamera = nullptr;
        // Index in the world's snapshot while World::Clear runs, else -1.
        int clearindex = -1;

        // State few entities have: made on first use by Rare(), read through
        // the accessors below (which answer the defaults while there is none).
        struct RareState
        {
            // Rest matrix of a skeleton node.
            Mat4 bindmat;
            // Skinning input and product matrices.
            Mat4 skinmat;
            Mat4 skinresult;
            // Projection of a projected shadow onto its receivers.
            Mat4 shadowmat;
            bool shadowplaneactive[6] = {};
            Quorvane::Plane shadowplanes[6];
        };
        std::unique_ptr<RareState> rare;
        RareState& Rare()
        {
            if (!rare) rare = std::make_unique<RareState>();
            return *rare;
        }
        // The identity matrix, shared.
        static const Mat4& Identity();
        // The identity while there is no record.
        const Mat4& GetBindMatrix() const { return rare ? rare->bindmat : Identity(); }
        const Mat4& GetShadowMatrix() const { return rare ? rare->shadowmat : Identity(); }

        // Life states. An entity to be destroyed first goes (LifeGoing):
        // while it is still whole (in its world, its lists and its parent's
        // children) its "Delete" functions run, its components go (their
        // class's "Cleanup" may run) and its children are let go; then it
        // dies (LifeDying: its destructor). A release of an entity that is
        // going or dying is refused. Each component's "Delete" runs once,
        // however the entity ends: one freed while it goes (a script of its
        // own clearing or releasing its world) or deleted directly has the
        // rest done by its destructor, which runs every script and hook
        // first and only then lets go of the entity's parts.
        static constexpr unsigned char LifeWhole = 0;
        static constexpr unsigned char LifeGoing = 1;
        static constexpr unsigned char LifeDying = 2;

        // The UpdateMatrix hooks of the entities a transform change moves
        // run once the whole change is complete: every transform operation
        // opens a scope, an entity whose matrix the change rebuilds queues
        // its hooks, and the outermost scope runs them as it closes (in the
        // order the matrices were rebuilt: children before their parent).
        // No transform code runs after a hook, whatever the hook releases;
        // an entity that dies before its turn is passed over.
        class MatrixHooks
        {
        public:
            MatrixHooks() : outer(!open)
            {
                if (outer) open = true;
            }
            ~MatrixHooks() noexcept(false)
            {
                if (outer) Close();
            }
            MatrixHooks(const MatrixHooks&) = delete;
            MatrixHooks& operator=(const MatrixHooks&) = delete;
            // The entity's matrix was rebuilt: its hooks run when the
            // outermost scope closes. A scope is open.
            static void Queue(Entity* entity);

        private:
            void Close();
            // A scope is open; the hooks its change queued.
            static inline bool open = false;
            static inline WatchedList<Entity>* pending = nullptr;
            bool outer;
        };

        // ---- Object operations ------------------------------------------

        // Undoes construction. First what runs scripts and hooks: the
        // "Delete" of each component that has not run it, the components,
        // the children (each keeps its world place and loses the parent's
        // reference) and the prefab reference; then, with no script run
        // any more, it leaves the world's lists, releases what the entity
        // owns and leaves its own parent.
        ~Entity() noexcept(false) override;
        // The last reference destroys the entity as Free does; a release of
        // an entity that is going or dying changes nothing and answers 0.
        int Release() override;
        // Hook::UpdateHook and Hook::UpdatePhysicsHook put an entity that
        // left the world's update or update-physics list back into it.
        void AddHook(int hookid, HookFunction function) override;
        using Object::AddHook;
        // One line: address, placement, matrix, boxes, colours, parent and
        // children.
        std::string Debug() override;
        // The local matrix (16 floats, rows i, j, k, t) and the local box
        // (min, max).
        void Write(Stream* stream) override;
        // 16 floats taken as the global matrix (then decomposed) and the
        // local box.
        void Read(Stream* stream) override;

        // ---- Construction, destruction and copying ----------------------

        // Deletes the entity now, whatever its reference count: it goes
        // (see LifeGoing), then dies. An entity that is going already dies
        // at once (its destructor runs what of its scripts has not run);
        // one that is dying is left to its destructor.
        virtual void Free();
        // Collapses every child into the target, then deletes each child.
        virtual void Collapse(Entity* target);
        // Copies this entity's state into target; mode 1 copy, 0 instance.
        virtual void CopyTo(Entity* target, int mode);
        // A new entity of the same class, with no parent, in the current
        // world, holding this one's state (and copies of the children when
        // recursive); reference count 1.
        virtual Entity* Copy(bool recursive = true) = 0;
        // As Copy, sharing what the class shares between instances.
        virtual Entity* Instance(bool recursive = true) = 0;
        // Copies (mode 1) or instances (mode 0) of every child, parented to
        // target at the same world places. Children whose kind is not
        // duplicated (Copy and Instance answer null) are left out.
        virtual void CopyKids(Entity* target, int mode);

        // ---- Transforms (global false: parent-relative values) ----------

        virtual void SetPosition(float x, float y, float z, bool global = false);
        virtual void SetPosition(const Vec3& position, bool global = false);
        virtual Vec3 GetPosition(bool global = false);
        // Euler angles in degrees.
        virtual void SetRotation(float pitch, float yaw, float roll, bool global = false);
        virtual void SetRotation(const Vec3& rotation, bool global = false);
        virtual void SetRotation(const Quat& rotation, bool global = false);
        virtual Vec3 GetRotation(bool global = false);
        virtual void SetQuaternion(const Quat& rotation, bool global = false);
        virtual Quat GetQuaternion(bool global = false);
        // Always parent-relative.
        virtual void SetScale(float x, float y, float z);
        virtual void SetScale(const Vec3& scale);
        virtual void SetScale(float s);
        virtual Vec3 GetScale(bool global = false);
        virtual void SetMatrix(const Mat4& m, bool global = true);
        virtual Mat4 GetMatrix(bool global = true);
        // Along the entity's own axes; global gives world-unit distances.
        virtual void Move(float x, float y, float z, bool global = false);
        virtual void Move(const Vec3& offset, bool global = false);
        // Euler angles in degrees.
        virtual void Turn(float x, float y, float z, bool global = false);
        virtual void Turn(const Vec3& angles, bool global = false);
        // Along the parent's (global: the world's) axes.
        virtual void Translate(float x, float y, float z, bool global = false);
        // Turns local axis (0 x, 1 y, 2 z) towards a world direction; rate 1
        // turns all the way, less approaches by spherical interpolation.
        virtual void AlignToVector(const Vec3& direction, int axis = 2, float rate = 1.0f, float roll = 0.0f);
        virtual void AlignToVector(float x, float y, float z, int axis = 2, float rate = 1.0f, float roll = 0.0f);
        // Aligns an axis towards the target's position.
        virtual void Point(Entity* target, int axis = 2, float rate = 1.0f, float roll = 0.0f);
        // While locked, the setters that honour the lock only store values.
        virtual void LockMatrix();
        // Unlocks and brings everything up to date.
        virtual void UnlockMatrix();
        // mat from the local values and the parent's mat.
        virtual void BuildMatrix();
        // Local values from mat.
        virtual void DecomposeMatrix();
        // Rebuilds mat and passes the change on to children, body, boxes,
        // octree queue, sounds and the UpdateMatrix hooks.
        virtual void UpdateMatrix();
        virtual void UpdateKidsMatrix();

        // ---- Hierarchy, bounds and octree placement ---------------------

        // Null detaches. global keeps the world placement, otherwise the
        // local values are kept.
        virtual void SetParent(Entity* parent, bool global = true);
        virtual Entity* GetParent();
        virtual int CountChildren();
        virtual Entity* GetChild(int index);
        // Depth-first search of the subtree by the key "name".
        Entity* FindChild(const std::string& name);
        virtual void Hide();
        virtual void Show();
        // True when this entity or an ancestor is hidden.
        virtual bool Hidden();
        virtual Quorvane::AABB GetAABB(int kind = GlobalAABB);
        virtual void UpdateAABB(int mask);
        virtual void InvalidateRecursiveAABB();
        // Sets recursiveaabbdirty; the copy of the box the octree keeps for
        // a placed entity no longer holds until the entity is placed again.
        void MarkRecursiveAABBDirty();
        virtual void AdjustRenderableCount(int delta);
        // Only roots are placed; immediate false queues the placement for
        // the next render.
        virtual void UpdateOctree(bool immediate = false);
        virtual void RemoveFromOctree();
        virtual int GetViewRange();
        virtual void SetViewRange(int range);
        virtual void QueueMoved();
        virtual void SetNavigationMode(bool mode, bool recursive = false);
        virtual bool GetNavigationMode();
        virtual void SetPickMode(int mode);
        virtual int GetPickMode();
        virtual void SetPickRadius(float radius);
        virtual float GetPickRadius();
        float GetDistanceToEntity(Entity* other);

        // ---- Picking ----------------------------------------------------

        // Picks along the segment p0-p1, swept by radius: the entity's pick
        // sphere (pick mode Entity::SpherePick: pickradius + radius around
        // its origin), then, when recursive, its shown children whose
        // recursive boxes meet the segment. With closest every hit shortens
        // the segment, so the nearest hit wins; otherwise the first ends the
        // search. filter > 0 skips children that do not collide with that
        // collision type; filter < 0 skips the pick spheres. A hit fills
        // pick's position, normal and entity.
        virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius = 0.0f, bool closest = false,
                          bool recursive = false, int filter = 0);
        // True when this entity's collision type collides with the given
        // one by its physics driver's response table; every type does while
        // the entity has no physics driver.
        bool CollidesWith(int type);

        // ---- Keys, appearance and persistence ---------------------------

        // An empty key does nothing; an empty value removes the key.
        void SetKeyValue(const std::string& key, const std::string& value);
        std::string GetKeyValue(const std::string& key, const std::string& defaultvalue = "");
        void ClearKeys();
        virtual int CountKeys();
        // The key at a position in key order; "" outside the keys.
        virtual std::string GetKeyName(int index);
        // Slots 0 (Color::Diffuse) to 2; others raise "Color slot out of range.".
        virtual void SetColor(const Vec4& color, int slot = Color::Diffuse, bool recursive = false);
        virtual void SetColor(float r, float g, float b, float a, int slot = Color::Diffuse, bool recursive = false);
        // Slot 0, alpha kept, not recursive.
        virtual void SetColor(float r, float g, float b);
        virtual Vec4 GetColor(int slot = Color::Diffuse);
        virtual void SetIntensity(float value, int slot = Color::Diffuse, bool recursive = false);
        virtual float GetIntensity(int slot = Color::Diffuse);
        // Takes a reference to the new material, then releases the old one.
        virtual void SetMaterial(Material* material, bool recursive = false);
        virtual Material* GetMaterial();
        virtual void SetEditorFlag(bool flag);
        virtual bool GetEditorFlag();
        // Child count, then each child's class id and record.
        virtual void WriteKids(Stream* stream);
        // Reads what WriteKids wrote and parents the entities read to this
        // one, in front of its other children and in their written order. A
        // damaged stream prints an error line and changes nothing.
        virtual void ReadKids(Stream* stream);
        // "MDL", 0, int32 0, then the entity's record; false when the file
        // cannot be written.
        virtual bool Save(const std::string& path);

        // ---- Physics ----------------------------------------------------
        // Units: world units and seconds; angles, angular velocities and
        // torques in degrees. "global" selects world space (true) or the
        // entity's own space (false). Operations that have a rigid-body and
        // a character form take the character form in every mode but
        // RigidBodyPhysics.

        // 0 makes the entity static; also passed to the body in character
        // mode. A mass Body::FitsMass refuses leaves the entity's own.
        virtual void SetMass(float mass);
        virtual float GetMass();
        // RigidBodyPhysics (1), CharacterPhysics (2) or 0 (neither). Any
        // other value raises "Invalid physics mode." and changes nothing.
        virtual void SetPhysicsMode(int mode);
        virtual int GetPhysicsMode();
        // Yaw added to the character controller's input and turned after
        // its pose is applied; degrees.
        virtual void SetCharacterControllerAngle(float angle);
        virtual float GetCharacterControllerAngle();
        virtual void SetCollisionType(int type);
        virtual int GetCollisionType();
        // Holds one reference of the new shape (added before the old one is
        // released); the offset places the shape in the entity's space.
        virtual void SetShape(Shape* shape, const Mat4& offset);
        virtual void SetShape(Shape* shape);
        virtual Shape* GetShape();
        // Entity kinds with geometry of their own build their collision
        // shape here; the entity itself has none.
        virtual void BuildShape(bool dynamic = false, bool recursive = false);
        // A force (world units) for the next step only.
        virtual void AddForce(const Vec3& force, bool global = true);
        virtual void AddForce(float x, float y, float z, bool global = true);
        // A torque (degree units) for the next step only.
        virtual void AddTorque(const Vec3& torque, bool global = true);
        virtual void AddTorque(float x, float y, float z, bool global = true);
        // A force applied at a point: the force and the torque it makes
        // about the body's position.
        virtual void AddPointForce(const Vec3& force, const Vec3& point, bool global = true);
        virtual void AddPointForce(float fx, float fy, float fz, float px, float py, float pz, bool global = true);
        // Velocity after the last step; (0, 0, 0) without a body.
        virtual Vec3 GetVelocity(bool global = true);
        // Angular velocity after the last step, degrees per second.
        virtual Vec3 GetOmega(bool global = true);
        // World-space velocity of a world-space point moving with the body.
        virtual Vec3 GetPointVelocity(const Vec3& point);
        virtual Vec3 GetPointVelocity(float x, float y, float z);
        // Static and kinetic friction (0.3 and 0.3 by default).
        virtual void SetFriction(float staticfriction, float kineticfriction);
        virtual void SetGravityMode(bool mode);
        virtual bool GetGravityMode();
        // Continuous collision for fast bodies.
        virtual void SetSweptCollisionMode(bool mode);
        virtual bool GetSweptCollisionMode();
        // Whether the body moved in the latest simulation step; false
        // without a body.
        bool GetPhysicsUpdated();
        // One force that carries the body to the position within about one
        // step (strength 1), replacing any force added this step.
        virtual void PhysicsSetPosition(float x, float y, float z, float strength = 0.5f);
        // A torque that turns the body towards the Euler angles (degrees).
        virtual void PhysicsSetRotation(float pitch, float yaw, float roll, float strength = 0.5f);
        // Places the entity between the body's last two poses: t is the
        // fraction of a step since the last step (0 to 1).
        virtual void InterpolatePhysics(float t);
        // Average angular velocity (degrees per unit of time) that turns q0
        // into q1 in the time.
        static Vec3 CalcAverageOmega(Quat q0, Quat q1, const double& time);
        // Character mode only (false or nothing otherwise): navigation moves
        // and movement input, passed to the character controller.
        virtual bool GoToPoint(float x, float y, float z, float maxspeed = 1.4f, float maxacceleration = 1.0f);
        virtual bool GoToPoint(const Vec3& point, float maxspeed = 1.4f, float maxacceleration = 1.0f);
        virtual bool Follow(Entity* target, float maxspeed = 1.4f, float maxacceleration = 1.0f);
        virtual void Stop();
        virtual void SetInput(float angle, float move, float strafe = 0.0f, float jump = 0.0f, bool crouch = false,
                              float maxacceleration = 1.0f);
        virtual bool GetAirborne();
        virtual bool GetCrouched();

        // ---- Lights, shadows, sound, animation, components --------------

        // ---- Lights (EntityLights.cpp) ----------------------------------

        // Adds delta to the count of point and spot lights in the subtree,
        // here and in every ancestor.
        virtual void AdjustLightCount(int delta);
        // Relinks the entity with the point and spot lights whose boxes meet
        // its global box, searching the octree's entities down every
        // subtree that holds lights.
        virtual void UpdateLights();
        // Unlinks the entity from every light in its list (both sides).
        virtual void ClearLights();
        // Orders the light list nearest first; lights at the same distance
        // keep the order in which they were linked.
        virtual void SortLights();

        // ---- Projected shadows (EntityShadows.cpp) ----------------------

        // 2 makes the shadow camera, the shadow buffers and the receiver
        // model (once); any other mode releases them. The same mode again
        // does nothing.
        virtual void SetShadowMode(int mode);
        virtual int GetShadowMode();
        // Centres the shadow camera on the recursive box, looking along the
        // world's shadow direction, with a range that holds the box.
        virtual void UpdateShadowCamera();
        // Renders the entity into its shadow buffer through the shadow
        // camera, scales the picture into the blur buffer (which stays
        // enabled) and rebuilds the receiver model from the level geometry
        // under the shadow box. Only in a world.
        virtual void UpdateProjectedShadow();
        // World-query callback: adds the triangles of found's subtree that
        // receive caster's shadow to caster's shadow model. Models of merged
        // brushes give their triangles that face the light, clipped to the
        // shadow box; brushes give their faces that face the light.
        static void CollectShadowReceivers(Entity* found, void* caster);
        // Keeps the emitted sources at the entity's global position; stopped
        // ones leave the list and are released.
        virtual void UpdateSounds();
        // Plays the sound once (or looping) from the entity's global position
        // on a new source that follows the entity; the sound driver releases
        // it when it has ended. Range in world units (0: heard everywhere),
        // volume as a gain, pitch as a speed factor. A null sound is a
        // runtime error.
        virtual void EmitSound(Sound* sound, float range = 50.0f, float volume = 1.0f, float pitch = 1.0f,
                               bool loop = false);
        // Attaches a script component (see Component::Load); null when it
        // cannot be loaded or a component of the same script name (the file
        // name without folder and extension, any case) is attached already.
        // The entity holds the component's one reference.
        virtual Component* AddComponent(const std::string& path);
        // The component of that script name (any case); null when none.
        virtual Component* GetComponent(const std::string& name);
        virtual int CountComponents();
        // The engine's calls into the components (see ObjectWatch.h): the
        // function on every component in script-name order, under the
        // caller's guard, which watches this entity. The walk stops once a
        // watched object died. Called: at least one component has it.
        Outcome CallComponents(const CallGuard& guard, const std::string& name, Object* extra);
        Outcome CallComponents(const CallGuard& guard, const std::string& name, int a, int b);
        Outcome CallComponents(const CallGuard& guard, const std::string& name, Object* object, const Vec3& a,
                               const Vec3& b, float f);
        // Calls the function on every component in script-name order; true
        // when at least one component has it. Stops once this entity or
        // extra died.
        virtual bool CallFunction(const std::string& name, Object* extra = nullptr);
        virtual bool CallFunction(const std::string& name, int a, int b);
        // Does nothing: false.
        virtual bool CallFunction(int hookid, Object* extra);
        // These do nothing on an entity; scripts may override them.
        virtual void SetFloat(const std::string& name, float value);
        virtual void SetString(const std::string& name, const std::string& value);
        virtual void SetObject(const std::string& name, Object* object);
        virtual void OnCollision(Entity* other, const Vec3& position, const Vec3& normal, float speed);

        // ---- Animation sequences and skeletons (EntityAnimation.cpp) ----

        virtual int CountAnimations();
        // recursive: the sequence's frame count over the subtree; otherwise
        // this entity's own frames. "Index out of range." for a sequence
        // that does not exist.
        virtual int GetAnimationLength(int sequence = 0, bool recursive = true);
        // The stored local transform of one frame (rotation and position, no
        // interpolation); identity for a frame or sequence that is not stored.
        virtual Mat4 GetAnimationFrame(int frame, int sequence = 0);
        // Poses the entity at a fractional frame (wrapping; the last frame
        // blends into the first), blended with the current pose by blend
        // (0 keeps it, 1 replaces it); recursive poses the subtree and
        // updates the matrices once, from this entity.
        virtual void SetAnimationFrame(double time, float blend = 1.0f, int sequence = 0, bool recursive = true);
        // Appends frames start to start + length - 1 of a sequence (those
        // that exist) as a new sequence, here and in every descendant; the
        // new index, or -1 for a sequence that does not exist.
        virtual int ExtractAnimationSequence(int sequence, int start, int length);
        virtual void RemoveAnimationSequence(int index);
        // Appends copies of the source's sequences, and the children's
        // pairwise by position.
        virtual void CopyAnimations(Entity* source);
        // The sequences of a model file appended; the index of the last
        // sequence, or -1 when the file cannot be loaded.
        virtual int LoadAnimation(const std::string& path);
        // The bone registered at an index of this skeleton owner; null
        // outside the table.
        virtual Bone* GetBone(int index);
        // Bones below register in the owner's bone table.
        virtual void SetSkeletonOwner(Entity* owner);
        // This entity when it owns a bone table, else the nearest ancestor
        // that does, climbing only through skeleton members; null otherwise.
        virtual Entity* FindSkeletonOwner();
        // ---- Drawing and occlusion culling (EntityDrawing.cpp) ----------

        // Once per render pass the "Draw" script functions and
        // Hook::DrawHook hooks; on every call the "DrawEach" functions and
        // Hook::DrawEachHook hooks; the camera's debug box; then, when
        // recursive, DrawKids. Kinds that draw something override it and
        // call this too. sorted marks the pass of depth-sorted objects.
        virtual void Draw(Camera* camera, bool recursive = true, bool sorted = false);
        // Draws every child that is shown, holds something renderable and
        // that the camera does not cull.
        virtual void DrawKids(Camera* camera, bool sorted = false);
        // Draws at once rather than through the camera's batches: this
        // entity, then (recursive) its shown, renderable, unculled children.
        virtual void DrawImmediate(Camera* camera, bool recursive = true);
        // Collects instanced surfaces for the camera; the entity itself has
        // none, recursive passes it on to the children DrawKids would draw.
        virtual void AddInstances(Camera* camera, bool recursive = true);
        // True when the entity was not drawn in its world's latest render;
        // false without a world.
        virtual bool GetCulled();
        virtual void SetOcclusionCullingMode(bool mode);
        virtual bool GetOcclusionCullingMode();
        // The entity's query for the camera, made on demand; null when the
        // graphics driver makes no queries.
        virtual OcclusionQuery* GetOcclusionQuery(Camera* camera);
        // True when the entity is to be skipped as hidden behind others:
        // occlusion culling on, a finished query below 5 samples, and the
        // camera not inside the entity's recursive box. Queues the query for
        // the camera's occlusion pass when it is free.
        virtual bool OcclusionTest(Camera* camera);

    protected:
        // Binds the entity to the current world and drivers and enters the
        // world's lists; only subclasses construct entities.
        Entity();
        // The children DrawKids draws, drawn with Draw (or with
        // DrawImmediate when immediate is set). A child's scripts may destroy
        // this entity or the camera: the walk stops there.
        void DrawChildren(Camera* camera, bool sorted, bool immediate);
        Entity(const Entity&) = delete;
        Entity& operator=(const Entity&) = delete;

    private:
        // The body steers its drives before every step with these.
        friend class Body;
        // The force that takes the body to the target within about one
        // step, and the torque that turns it towards the rotation, worked
        // out from the state the body's next step starts from.
        Vec3 PositionDriveForce(const Vec3& target, float strength);
        Vec3 RotationDriveTorque(const Quat& target, float strength);
        // Steps of the matrix update that other subsystems own; each does
        // nothing while its subsystem has given the entity nothing.
        void SyncBody(bool withscale);
        void SyncCharacterController();
        // The character mode of InterpolatePhysics.
        void InterpolateCharacter(float t);
        void ReleaseCharacterController();
        void StopFollowers();
        void DeleteJoints();
        void FreeBody();
        // Gives back the reference SetShape took; the entity has no shape.
        void ReleaseShape();
        // The physics driver, and a body when the world has a simulation.
        void CreateBody();
        // Wakes the bodies of the subtree and those touching them.
        void WakeBodies();
        void ReleaseSources();
        void CopyComponentsTo(Entity* target);
        void ReleaseComponents();
        // The "Delete" function of every component that has not run it yet
        // (each runs it once), under the caller's guard.
        Outcome CallDelete(const CallGuard& guard);
        // Lets every child go: each keeps its world place and loses the
        // reference this entity's list held. Detaching runs the matrix hooks
        // of the child's subtree, which may destroy the child, this entity or
        // anything else. False when this entity died on the way, or when a
        // child stays (one that is dying, or one a hook put back).
        bool LetKidsGo();
        // Going: the "Delete" functions, the components and the children,
        // then the destructor (unless the entity died meanwhile).
        void Dispose();
        // What goes while the entity is whole: the "Delete" functions, the
        // components, the children. False when the entity died on the way.
        bool LetGo();
        // Takes a dying entity out of its world, which is being destroyed
        // before it: its lists, its octree node, its body, its navigation
        // tiles.
        void LeaveDestroyedWorld(World* dying);
        friend class World;
        void PlaceInOctree();
        void LeaveWorld();
        // What any camera gathered of the entity for a render (batch
        // instances, sorted entries, shadow updates) is passed over from now
        // on (Camera::EntityDied).
        void LeaveCameraLists();
    };
}

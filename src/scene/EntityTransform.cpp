// Entity transforms: setters and getters in local and global space, relative
// moves and turns, alignment, the matrix lock and the matrix update cascade.

#include "scene/Entity.h"

#include "foundation/math/Math.h"
#include "foundation/math/dVec3.h"
#include "scene/Transform.h"

#include <cmath>
#include <exception>
#include <memory>

namespace Quorvane
{
    namespace
    {
        // Rows i, j, k at unit length; t kept.
        void NormalizeRows(Mat4& m)
        {
            // Measured before the rows change. A row of length 0 is left as it is, since dividing
            // by 0 would fill it with values that are not finite.
            Vec3 s = m.GetScale();
            if (s.x != 0.0f) m.i = Vec4(m.i.xyz() / s.x, m.i.w);
            if (s.y != 0.0f) m.j = Vec4(m.j.xyz() / s.y, m.j.w);
            if (s.z != 0.0f) m.k = Vec4(m.k.xyz() / s.z, m.k.w);
        }

        // Puts the chosen axis (0 x, 1 y) in the place of z; its own inverse.
        void SwapAxes(Mat4& m, int axis)
        {
            // Copies, because each row is overwritten before it is read for another. Exchanging
            // two rows alone would mirror the matrix, so the third row is negated to keep its
            // handedness: for axis 0 the identity becomes (0, 0, 1), (0, -1, 0), (1, 0, 0), whose
            // determinant is still 1. Any other axis value changes nothing.
            Vec4 i = m.i, j = m.j, k = m.k;
            if (axis == 0)
            {
                m.i = k;
                m.j = j * -1.0f;
                m.k = i;
            }
            else if (axis == 1)
            {
                m.i = i * -1.0f;
                m.j = k;
                m.k = j;
            }
        }

        // Into the parent's space through Euler angles.
        Quat ToParentByEuler(const Quat& q, Entity* parent)
        {
            // Without a parent the quaternion is returned untouched and skips the trip through
            // angles.
            if (!parent) return q;
            return Quat(Transform::Rotation(Vec3(q), nullptr, parent));
        }
    }

    void Entity::MatrixHooks::Queue(Entity* entity)
    {
        // Made on first use, so a change that reaches no entity with hooks allocates nothing.
        // Close takes the list over and frees it.
        if (!pending) pending = new WatchedList<Entity>();
        pending->Add(entity);
    }

    void Entity::MatrixHooks::Close()
    {
        // The hooks may change transforms again: those changes open scopes
        // of their own.
        open = false;
        // Taken off pending before any hook runs: what a hook's own change queues goes into a new
        // list, not the one being walked. The pointer frees the list on every way out, the early
        // return and a throwing hook included.
        std::unique_ptr<WatchedList<Entity>> queued(pending);
        pending = nullptr;
        // A change cut short by an error runs no hooks.
        if (!queued || std::uncaught_exceptions() > 0) return;
        for (size_t n = 0; n < queued->Count(); ++n)
        {
            Entity* entity = (*queued)[n];
            if (!entity) continue;
            CallGuard guard(entity);
            // The list passes over what dies; nothing else of the entity is
            // read.
            (void)entity->CallHooks(guard, Hook::UpdateMatrixHook);
        }
    }

    void Entity::BuildMatrix()
    {
        // The local matrix comes first, then the parent's global one on top. parent->mat must
        // already be current, which is why the cascade updates a parent before its children.
        mat.SetTransform(position, quaternion, scale);
        if (parent) MultiplyAffine(parent->mat, mat, mat);
    }

    void Entity::DecomposeMatrix()
    {
        // The reverse of BuildMatrix: local position, quaternion, angles and scale are worked out
        // from the global mat, which stays as it is. With no parent the scale of 1 makes the
        // division at the end harmless.
        Vec3 scaleofparent = parent ? parent->mat.GetScale() : Vec3(1.0f);
        if (parent && (scaleofparent.x == 0.0f || scaleofparent.y == 0.0f || scaleofparent.z == 0.0f))
        {
            // A parent flattened on an axis has no inverse: the position is
            // projected onto the parent's remaining axes, the flattened axis
            // gives 0, and a rotation that cannot be recovered stays as it was.
            Vec3 offset = mat.GetTranslation() - parent->mat.GetTranslation();
            for (unsigned axis = 0; axis < 3; ++axis)
            {
                // Divided by the length twice over: once to make the parent's axis a unit vector,
                // once to undo its scale. With axis (2, 0, 0) and offset (6, 0, 0) the dot product
                // is 12, and 12 / 4 gives the local position 3.
                float length = scaleofparent[static_cast<int>(axis)];
                position[static_cast<int>(axis)] =
                    length != 0.0f ? offset.Dot(parent->mat[axis].xyz()) / (length * length) : 0.0f;
            }
            Quat q = Transform::Rotation(mat.GetQuaternion(), nullptr, parent);
            if (std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w)) quaternion = q;
        }
        else
        {
            position = Transform::Point(mat.GetTranslation(), nullptr, parent);
            // A matrix scaled to nothing on an axis has no rotation to
            // recover: the one the entity had stays.
            Quat q = Transform::Rotation(mat.GetQuaternion(), nullptr, parent);
            if (std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w)) quaternion = q;
        }
        // Taken from whichever quaternion was kept above, so the angles and the quaternion
        // describe the same turn.
        rotation = Vec3(quaternion);
        scale = mat.GetScale();
        // An axis the parent flattens to 0 has no recoverable scale: 0.
        for (int axis = 0; axis < 3; ++axis)
            scale[axis] = scaleofparent[axis] != 0.0f ? scale[axis] / scaleofparent[axis] : 0.0f;
    }

    void Entity::UpdateKidsMatrix()
    {
        // Children with a mass are simulated and do not follow.
        kids.ForEach([](Entity* child) {
            // The call is virtual: a point or spot light among the children also relinks the
            // entities it reaches.
            if (child->GetMass() == 0.0f) child->UpdateMatrix();
        });
    }

    void Entity::UpdateMatrix()
    {
        MatrixHooks hooks;
        // Everything below depends on the new mat: the children multiply by it, and UpdateSounds
        // reads the global position from it.
        BuildMatrix();
        // The lock is lifted while the children update and then put back, so an entity updated
        // while locked, by Move or by its parent's cascade, stays locked.
        bool locked = matrixlocked;
        matrixlocked = false;
        UpdateKidsMatrix();
        matrixlocked = locked;
        lightsdirty = true;
        SyncBody(true);
        UpdateAABB(GlobalAABB);
        InvalidateRecursiveAABB();
        // A child does not update the octree here; it counts through the recursive box above it,
        // which was invalidated just before.
        if (!parent) UpdateOctree(false);
        if (navigationmode) QueueMoved();
        UpdateSounds();
        shadowdirty = true;
        if (shadowcamera) UpdateShadowCamera();
        // A dying entity's teardown runs no hooks.
        if (MayHaveHooks() && life == LifeWhole && CountHooks(Hook::UpdateMatrixHook) > 0) MatrixHooks::Queue(this);
    }

    void Entity::SetMatrix(const Mat4& m, bool global)
    {
        MatrixHooks hooks;
        // In the global case mat keeps m exactly as given. The next UpdateMatrix rebuilds it from
        // position, quaternion and scale, so anything these cannot express, such as shear, lasts
        // only until then.
        mat = m;
        if (global)
        {
            DecomposeMatrix();
        }
        else
        {
            position = m.GetTranslation();
            quaternion = m.GetQuaternion();
            rotation = Vec3(quaternion);
            scale = m.GetScale();
            BuildMatrix();
        }
        lightsdirty = true;
        UpdateKidsMatrix();
        UpdateAABB(GlobalAABB);
        InvalidateRecursiveAABB();
        if (!parent) UpdateOctree(false);
        SyncBody(false);
        if (navigationmode) QueueMoved();
        SyncCharacterController();
    }

    Mat4 Entity::GetMatrix(bool global)
    {
        // The stored matrix, which does not yet show local values set while the matrix is locked.
        if (global) return mat;
        Mat4 local;
        local.SetTransform(position, quaternion, scale);
        return local;
    }

    void Entity::SetPosition(float x, float y, float z, bool global)
    {
        MatrixHooks hooks;
        position = global ? Transform::Point(Vec3(x, y, z), nullptr, parent) : Vec3(x, y, z);
        // While locked, only the local position changes here; GetPosition(true) still answers from
        // the old mat until an update runs.
        if (!matrixlocked) UpdateMatrix();
        SyncCharacterController();
    }

    void Entity::SetPosition(const Vec3& p, bool global) { SetPosition(p.x, p.y, p.z, global); }

    Vec3 Entity::GetPosition(bool global) { return global ? mat.GetTranslation() : position; }

    void Entity::SetRotation(float pitch, float yaw, float roll, bool global)
    {
        MatrixHooks hooks;
        if (global)
        {
            // Global angles are cut to less than a full turn, so 370 becomes 10. Local ones are
            // stored as passed, and GetRotation(false) gives 370 back.
            Vec3 reduced(static_cast<float>(Math::Mod(pitch, 360.0)), static_cast<float>(Math::Mod(yaw, 360.0)),
                         static_cast<float>(Math::Mod(roll, 360.0)));
            rotation = Transform::Rotation(reduced, nullptr, parent);
        }
        else
        {
            rotation = Vec3(pitch, yaw, roll);
        }
        quaternion = Quat(rotation);
        if (!matrixlocked) UpdateMatrix();
    }

    void Entity::SetRotation(const Vec3& r, bool global) { SetRotation(r.x, r.y, r.z, global); }

    void Entity::SetRotation(const Quat& q, bool global)
    {
        MatrixHooks hooks;
        quaternion = global ? Transform::Rotation(q, nullptr, parent) : q;
        rotation = Vec3(quaternion);
        if (!matrixlocked) UpdateMatrix();
    }

    Vec3 Entity::GetRotation(bool global) { return global ? mat.GetRotation() : rotation; }

    void Entity::SetQuaternion(const Quat& q, bool global)
    {
        MatrixHooks hooks;
        if (global)
        {
            // Only the rotation is replaced in the copy, so global position and scale carry over.
            // SetMatrix does not consult the lock, so this branch takes effect even while locked.
            Mat4 m = mat;
            m.SetRotation(q);
            SetMatrix(m, true);
            return;
        }
        quaternion = q;
        // The Euler angles follow, so that GetRotation answers the new turn.
        rotation = Vec3(q);
        if (!matrixlocked) UpdateMatrix();
    }

    Quat Entity::GetQuaternion(bool global) { return global ? mat.GetQuaternion() : quaternion; }

    void Entity::SetScale(float x, float y, float z)
    {
        MatrixHooks hooks;
        scale = Vec3(x, y, z);
        if (!matrixlocked) UpdateMatrix();
    }

    void Entity::SetScale(const Vec3& s) { SetScale(s.x, s.y, s.z); }

    void Entity::SetScale(float s) { SetScale(s, s, s); }

    Vec3 Entity::GetScale(bool global) { return global ? mat.GetScale() : scale; }

    void Entity::Move(float x, float y, float z, bool global)
    {
        MatrixHooks hooks;
        // Besides saving an update, this keeps the global branch from dividing by a length of 0.
        if (x == 0.0f && y == 0.0f && z == 0.0f) return;
        Vec3 offset(x, y, z);
        if (!global)
        {
            // Through this entity's rotation and scale into the parent's space.
            position += Transform::Vector(offset, this, parent);
        }
        else
        {
            // The offset follows the entity's own axes here too, but its length is set aside while
            // the direction is converted, so the entity's scale does not stretch the step: (0, 0,
            // 3) becomes direction (0, 0, 1) and distance 3.
            float distance = offset.Length();
            Vec3 direction = Transform::Normal(offset / distance, this, nullptr);
            Vec3 t = mat.GetTranslation() + direction * distance;
            mat.t = Vec4(t, 1.0f);
            position = Transform::Point(t, nullptr, parent);
        }
        // Not held back by the lock, unlike in the setters.
        UpdateMatrix();
        SyncCharacterController();
    }

    void Entity::Move(const Vec3& offset, bool global) { Move(offset.x, offset.y, offset.z, global); }

    void Entity::Turn(float x, float y, float z, bool global)
    {
        MatrixHooks hooks;
        if (x == 0.0f && y == 0.0f && z == 0.0f) return;
        if (!global)
        {
            // Composed in global space, then brought into the parent's. Normalizing keeps rounding
            // errors from building up over repeated turns.
            Quat turned = (Quat(Vec3(x, y, z)) * mat.GetQuaternion()).Normalize();
            quaternion = ToParentByEuler(turned, parent);
        }
        else
        {
            // The scale is taken out so that the quaternion is read from pure rotation rows, and
            // put back below because a locked entity gets no rebuild of mat.
            Vec3 s = mat.GetScale();
            NormalizeRows(mat);
            Mat4 turn;
            turn.MakeRotation(Quat(Vec3(x, y, z)));
            // Multiplying by the turn also swings the position around the world origin: an entity
            // at (10, 0, 0) turned 90 degrees about y would land on the z axis. Restoring t makes
            // it turn in place.
            Vec4 t = mat.t;
            MultiplyAffine(turn, mat, mat);
            mat.t = t;
            quaternion = ToParentByEuler(mat.GetQuaternion(), parent);
            mat.i *= s.x;
            mat.j *= s.y;
            mat.k *= s.z;
        }
        rotation = Vec3(quaternion);
        if (!matrixlocked) UpdateMatrix();
    }

    void Entity::Turn(const Vec3& angles, bool global) { Turn(angles.x, angles.y, angles.z, global); }

    void Entity::Translate(float x, float y, float z, bool global)
    {
        MatrixHooks hooks;
        // Read and written in the same space, so the offset runs along the world's or the parent's
        // axes, not the entity's own as in Move.
        Vec3 p = GetPosition(global);
        double px = static_cast<double>(p.x) + x;
        double py = static_cast<double>(p.y) + y;
        double pz = static_cast<double>(p.z) + z;
        SetPosition(static_cast<float>(px), static_cast<float>(py), static_cast<float>(pz), global);
    }

    void Entity::AlignToVector(float x, float y, float z, int axis, float rate, float roll)
    {
        MatrixHooks hooks;
        // Angles in degrees that aim z along the vector; its length does not matter. Straight up,
        // (0, 1, 0), gives pitch -90, and (1, 0, 0) gives yaw 90.
        float pitch = -Math::ATan2(y, std::sqrt(x * x + z * z));
        float yaw = Math::ATan2(x, z);
        NormalizeRows(mat);
        if (rate != 1.0f)
        {
            Mat4 current = mat;
            // The swap lets the chosen axis stand in for z, so the blend runs between two
            // rotations that both aim z. A rate of 0.25 goes a quarter of the way.
            SwapAxes(current, axis);
            Quat q = current.GetQuaternion().Slerp(Quat(Vec3(pitch, yaw, roll)), rate);
            quaternion = q;
            SetRotation(Vec3(q), true);
        }
        else
        {
            SetRotation(pitch, yaw, roll, true);
        }
        // SetRotation aimed z; swapping again hands that direction to the chosen axis. For axis 2
        // the swap changes nothing.
        Mat4 aligned = mat;
        SwapAxes(aligned, axis);
        quaternion = Transform::Rotation(aligned.GetQuaternion(), nullptr, parent);
        rotation = Vec3(quaternion);
        if (!matrixlocked) UpdateMatrix();
    }

    void Entity::AlignToVector(const Vec3& d, int axis, float rate, float roll)
    {
        AlignToVector(d.x, d.y, d.z, axis, rate, roll);
    }

    void Entity::Point(Entity* target, int axis, float rate, float roll)
    {
        MatrixHooks hooks;
        // The target must not be null. An entity pointed at itself gets a zero vector and keeps
        // its rotation.
        Vec3 d = target->GetPosition(true) - GetPosition(true);
        // No direction to turn to.
        if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return;
        AlignToVector(d.Normalize(), axis, rate, roll);
    }

    // While locked, SetPosition, SetRotation, SetScale, the local SetQuaternion, Turn and
    // AlignToVector skip their closing UpdateMatrix, so several changes can share the single
    // cascade UnlockMatrix runs.
    void Entity::LockMatrix() { matrixlocked = true; }

    void Entity::UnlockMatrix()
    {
        MatrixHooks hooks;
        // Cleared before the update, since UpdateMatrix puts back whatever lock value it finds.
        // The update runs even if the matrix was not locked.
        matrixlocked = false;
        UpdateMatrix();
    }
}

// Animation sequences and skeletons of an entity.

#include "scene/Entity.h"

#include "foundation/Debug.h"
#include "foundation/math/Math.h"
#include "geometry/Model.h"
#include "foundation/Asset.h"
#include "scene/Bone.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
    namespace
    {
        // A frame is seven floats: position x, y, z, then the four quaternion values in the order
        // the Quat constructor takes them. Frame k starts at float 7k, so frame 2 fills floats 14
        // to 20.
        constexpr int FloatsPerFrame = 7;

        int FrameCount(const std::vector<float>& sequence)
        {
            // Integer division leaves out an incomplete last frame: 20 floats count as 2 frames,
            // an empty sequence as 0.
            return static_cast<int>(sequence.size() / FloatsPerFrame);
        }
    }

    int Entity::CountAnimations() { return static_cast<int>(sequences.size()); }

    int Entity::GetAnimationLength(int sequence, bool recursive)
    {
        if (sequence < 0 || sequence >= CountAnimations()) Debug::Error("Index out of range.");
        // The recursive length is a stored figure, not a walk over the children.
        // ExtractAnimationSequence sets it to the longest run in the subtree; a sequence without
        // an entry reports 0.
        if (recursive)
            return sequence < static_cast<int>(sequencelengths.size()) ? sequencelengths[sequence] : 0;
        return FrameCount(sequences[sequence]);
    }

    // Reads one stored frame without interpolating or touching the entity's pose. An index out of
    // range gives a default Mat4; the frame number is not wrapped as it is in SetAnimationFrame.
    Mat4 Entity::GetAnimationFrame(int frame, int sequence)
    {
        Mat4 result;
        if (sequence < 0 || sequence >= CountAnimations()) return result;
        const std::vector<float>& frames = sequences[sequence];
        if (frame < 0 || frame >= FrameCount(frames)) return result;
        const float* f = &frames[static_cast<size_t>(frame) * FloatsPerFrame];
        result.MakeRotation(Quat(f[3], f[4], f[5], f[6]));
        result.t = Vec4(f[0], f[1], f[2], 1.0f);
        return result;
    }

    // Samples the sequence at a fractional time, mixes the result into the current local pose by
    // blend, and then rebuilds matrices once for the whole subtree.
    void Entity::SetAnimationFrame(double time, float blend, int sequence, bool recursive)
    {
        shadowdirty = true;
        if (sequence >= 0 && sequence < CountAnimations() && blend > 0.0f)
        {
            const std::vector<float>& frames = sequences[sequence];
            const int n = FrameCount(frames);
            float t = n > 0 ? static_cast<float>(Math::Mod(time, n)) : 0.0f;
            // NaN or infinity must not reach the int conversions below, whose result would be
            // undefined; the pose is left as it was instead.
            if (n > 0 && std::isfinite(t))
            {
                int f0 = static_cast<int>(std::floor(t));
                int f1 = static_cast<int>(std::ceil(t));
                float fraction = t - static_cast<float>(f0);
                // Rounding to float can land exactly on n: that is frame 0.
                if (f0 < 0 || f0 > n - 1)
                {
                    f0 = 0;
                    fraction = 0.0f;
                }
                // The sequence loops, so the last frame runs into the first. With 10 frames and t
                // = 9.25, f0 is 9, f1 goes from 10 to 0, and the pose is three quarters frame 9
                // and one quarter frame 0.
                if (f1 < 0 || f1 > n - 1) f1 = 0;
                const float* a = &frames[static_cast<size_t>(f0) * FloatsPerFrame];
                const float* b = &frames[static_cast<size_t>(f1) * FloatsPerFrame];
                Vec3 p(a[0] * (1.0f - fraction) + b[0] * fraction, a[1] * (1.0f - fraction) + b[1] * fraction,
                       a[2] * (1.0f - fraction) + b[2] * fraction);
                Quat q = Quat(a[3], a[4], a[5], a[6]).Slerp(Quat(b[3], b[4], b[5], b[6]), fraction);
                // A partial blend starts from the pose the entity has now, so repeated calls move
                // it closer step by step: 0.25 keeps three quarters of the current position. From
                // 1 upwards the sampled pose replaces it outright.
                if (blend < 1.0f)
                {
                    p = Vec3(position.x * (1.0f - blend) + p.x * blend, position.y * (1.0f - blend) + p.y * blend,
                             position.z * (1.0f - blend) + p.z * blend);
                    q = quaternion.Slerp(q, blend);
                }
                position = p;
                quaternion = q;
                // The Euler angles are derived again from the new quaternion, so that both
                // describe the same rotation.
                rotation = Vec3(quaternion);
            }
        }
        if (recursive)
        {
            // Children only store their pose; the one matrix update below
            // rebuilds the whole subtree.
            kids.ForEach([=](Entity* child) {
                // The old lock is put back afterwards, so a child that was locked before the call
                // stays locked. While locked, its own call skips UpdateMatrix at the end.
                const bool locked = child->matrixlocked;
                child->matrixlocked = true;
                child->SetAnimationFrame(time, blend, sequence, true);
                child->matrixlocked = locked;
            });
        }
        if (!matrixlocked) UpdateMatrix();
    }

    // Appends a copy of the frames from start up to start + length as a new sequence, here and in
    // each child that has the source sequence. Returns the new index, or -1 if this entity lacks
    // the source. A range without frames still adds an empty sequence.
    int Entity::ExtractAnimationSequence(int sequence, int start, int length)
    {
        if (sequence < 0 || sequence >= CountAnimations()) return -1;
        const std::vector<float>& source = sequences[sequence];
        const int n = FrameCount(source);
        std::vector<float> extracted;
        if (start >= 0 && length > 0)
        {
            // The sum is made in 64 bits because start + length could overflow an int. It is
            // clipped to the source: start 5 and length 10 on 8 frames copies frames 5, 6 and 7.
            const long long last = std::min<long long>(static_cast<long long>(start) + length, n);
            for (long long f = start; f < last; ++f)
                extracted.insert(extracted.end(), source.begin() + f * FloatsPerFrame,
                                 source.begin() + (f + 1) * FloatsPerFrame);
        }
        int copied = FrameCount(extracted);
        // Growing the vector may move its elements, so the reference source must not be used from
        // here on.
        sequences.push_back(std::move(extracted));
        // Padding or trimming to the old sequence count first puts the new length at the same
        // index as its sequence.
        sequencelengths.resize(sequences.size() - 1, 0);
        sequencelengths.push_back(copied);
        const int index = CountAnimations() - 1;
        // The length over the subtree is the longest run extracted below.
        kids.ForEach([&](Entity* child) {
            const int childindex = child->ExtractAnimationSequence(sequence, start, length);
            // A child may hold a different number of sequences, so its own returned index is used.
            // Its stored length already covers its subtree.
            if (childindex >= 0 && childindex < static_cast<int>(child->sequencelengths.size()))
                copied = std::max(copied, child->sequencelengths[childindex]);
        });
        sequencelengths[index] = copied;
        return index;
    }

    void Entity::RemoveAnimationSequence(int index)
    {
        Debug::Assert(index > -1);
        if (index < CountAnimations())
        {
            // Later sequences move down by one, so indices above the removed one change. The
            // lengths must be erased at the same place to stay matched.
            sequences.erase(sequences.begin() + index);
            if (index < static_cast<int>(sequencelengths.size()))
                sequencelengths.erase(sequencelengths.begin() + index);
        }
        kids.ForEach([index](Entity* child) { child->RemoveAnimationSequence(index); });
    }

    void Entity::CopyAnimations(Entity* source)
    {
        if (!source || source == this) return;
        // The copies go behind the existing sequences, whose indices stay valid: with 2 here and 3
        // in the source, the new ones are 2 to 4.
        const size_t base = sequences.size();
        const size_t count = source->sequences.size();
        sequences.resize(base + count);
        sequencelengths.resize(base + count, 0);
        for (size_t i = 0; i < count; ++i)
        {
            sequences[base + i] = source->sequences[i];
            sequencelengths[base + i] = i < source->sequencelengths.size() ? source->sequencelengths[i] : 0;
        }
        // Children are paired by position in the list, not by name; surplus children on either
        // side are left out.
        const int pairs = std::min(CountChildren(), source->CountChildren());
        for (int i = 0; i < pairs; ++i) GetChild(i)->CopyAnimations(source->GetChild(i));
    }

    int Entity::LoadAnimation(const std::string& path)
    {
        Model* model = Model::Load(path, Asset::Unmanaged);
        if (!model) return -1;
        // The frames are copied into this entity's own vectors, so the model can be freed straight
        // after.
        CopyAnimations(model);
        model->Free();
        return CountAnimations() - 1;
    }

    Bone* Entity::GetBone(int index)
    {
        if (index < 0 || index >= static_cast<int>(bones.size())) return nullptr;
        return bones[static_cast<size_t>(index)];
    }

    void Entity::SetSkeletonOwner(Entity* owner)
    {
        if (skeletonroot) return;
        kids.ForEach([owner](Entity* child) { child->SetSkeletonOwner(owner); });
    }

    // Climbs from this entity to the nearest skeleton root, which may be the entity itself. Each
    // entity passed on the way must be a skeleton member; the first that is neither root nor
    // member ends the search with null.
    Entity* Entity::FindSkeletonOwner()
    {
        for (Entity* entity = this; entity; entity = entity->parent)
        {
            if (entity->skeletonroot) return entity;
            if (!entity->skeletonmember) return nullptr;
        }
        return nullptr;
    }
}

/*
 * Collects instances in three parallel lists and records which camera lists the batch. AddInstance
 * fills the next slot, DropDied closes the gaps left by dead entities, and Clear empties the batch
 * by its count alone. Entries from count onwards are leftovers, so readers must stop at count.
 */
#include "geometry/Batch.h"

#include "scene/Camera.h"

namespace Quorvane
{
    Batch::Batch() = default;

    Batch::~Batch()
    {
        if (listedin)
        {
            listedin->ForgetBatch(this);
            Camera::BatchUnlisted();
        }
    }

    void Batch::AddInstance(Camera* camera, const Mat4& matrix, const Vec4& colour, Entity* value)
    {
        if (camera && count == 0)
        {
            camera->batches.push_back(this);
            // Counted only on the step from unlisted to listed, to match the single BatchUnlisted
            // call made later.
            if (!listedin) Camera::BatchListed();
            listedin = camera;
        }
        ++count;
        // Growing to twice the needed count keeps resizing rare: the lists go from 0 to 2, 6, then
        // 14 entries.
        if (count > static_cast<int>(matrices.size()))
        {
            // New entries are identity matrices and null entities.
            matrices.resize(2 * static_cast<size_t>(count));
            values.resize(2 * static_cast<size_t>(count), nullptr);
            stamps.resize(2 * static_cast<size_t>(count), 0);
        }
        Mat4& stored = matrices[static_cast<size_t>(count - 1)];
        stored = matrix;
        stored.i.w = colour.x;
        stored.j.w = colour.y;
        stored.k.w = colour.z;
        stored.t.w = colour.w;
        values[static_cast<size_t>(count - 1)] = value;
        stamps[static_cast<size_t>(count - 1)] = CurrentGatherStamp();
    }

    void Batch::DrawInstance(Camera* camera, const Mat4& matrix, const Vec4& colour, Entity* value)
    {
        const int collected = count;
        AddInstance(nullptr, matrix, colour, value);
        try
        {
            // With 3 collected, the new instance sits in slot 3 and drawing starts there; count
            // returns to 3 even on a throw.
            Draw(camera, collected);
        }
        catch (...)
        {
            count = collected;
            throw;
        }
        count = collected;
    }

    void Batch::Clear()
    {
        count = 0;
        if (listedin)
        {
            listedin = nullptr;
            Camera::BatchUnlisted();
        }
    }

    void Batch::DropDied()
    {
        int kept = 0;
        for (int n = 0; n < count; ++n)
        {
            const auto from = static_cast<size_t>(n);
            if (values[from] && Camera::GatheredDied(values[from], stamps[from])) continue;
            const auto to = static_cast<size_t>(kept++);
            // Survivors slide down in place: if entry 1 of 4 died, 2 moves to 1 and 3 to 2.
            if (to == from) continue;
            matrices[to] = matrices[from];
            values[to] = values[from];
            stamps[to] = stamps[from];
        }
        count = kept;
    }
}

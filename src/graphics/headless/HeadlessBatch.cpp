/*
 * Copies the instances of each draw into a record and keeps the batches that hold records in one
 * shared list. Draw enters a batch in that list with its first record; ForgetCamera walks the
 * list, drops records and takes emptied batches out. Each listed batch stores its own position, so
 * it can leave without a search.
 */
#include "graphics/headless/HeadlessBatch.h"

#include <algorithm>

namespace Quorvane
{
    namespace
    {
        // The headless batches that hold records.
        std::vector<HeadlessBatch*>& Recording()
        {
            // Not deleted, so a batch destroyed during program exit still finds the list.
            static auto* batches = new std::vector<HeadlessBatch*>;
            return *batches;
        }
    }

    HeadlessBatch::HeadlessBatch() = default;

    HeadlessBatch::~HeadlessBatch()
    {
        // The list holds plain pointers, so a listed batch must leave before its memory goes.
        if (recording >= 0) LeaveRecording();
    }

    void HeadlessBatch::LeaveRecording()
    {
        std::vector<HeadlessBatch*>& batches = Recording();
        const size_t place = static_cast<size_t>(recording);
        recording = -1;
        HeadlessBatch* last = batches.back();
        batches.pop_back();
        if (last != this)
        {
            batches[place] = last;
            last->recording = static_cast<int>(place);
        }
    }

    void HeadlessBatch::Draw(Camera* camera, int first)
    {
        if (recording < 0)
        {
            recording = static_cast<int>(Recording().size());
            Recording().push_back(this);
        }
        if (spare.empty())
        {
            draws.emplace_back();
        }
        else
        {
            draws.push_back(std::move(spare.back()));
            spare.pop_back();
        }
        DrawCall& call = draws.back();
        call.camera = camera;
        call.first = first;
        call.matrices.clear();
        call.values.clear();
        // With count 5, first 3 copies instances 3 and 4, and first 7 leaves both lists empty. A
        // negative first copies from 0, though the record keeps the negative value.
        const int start = first < 0 ? 0 : first;
        if (start < count)
        {
            call.matrices.assign(matrices.begin() + start, matrices.begin() + count);
            call.values.assign(values.begin() + start, values.begin() + count);
        }
    }

    void HeadlessBatch::ForgetCamera(Camera* camera)
    {
        std::vector<HeadlessBatch*>& batches = Recording();
        for (size_t n = 0; n < batches.size();)
        {
            HeadlessBatch* batch = batches[n];
            std::vector<DrawCall>& draws = batch->draws;
            size_t kept = 0;
            for (size_t d = 0; d < draws.size(); ++d)
            {
                if (draws[d].camera == camera || !draws[d].camera)
                {
                    // Moving the record keeps its vectors' storage, which Draw clears and refills.
                    batch->spare.push_back(std::move(draws[d]));
                    continue;
                }
                if (kept != d) draws[kept] = std::move(draws[d]);
                ++kept;
            }
            draws.erase(draws.begin() + static_cast<std::ptrdiff_t>(kept), draws.end());
            if (!draws.empty())
            {
                // Advance only past a batch that stays; after a removal, position n holds a batch
                // not yet visited.
                ++n;
                continue;
            }
            // Nothing recorded any more: the batch leaves the list, and the
            // last one takes its place.
            batch->LeaveRecording();
        }
    }
}

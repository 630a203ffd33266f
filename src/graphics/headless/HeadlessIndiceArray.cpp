/*
 * Keeps indices in a bank and mimics uploading with a flag and a counter: Modify marks the data
 * changed, and Enable runs Update only when that mark is set.
 */
#include "graphics/headless/HeadlessIndiceArray.h"

#include "foundation/Bank.h"

namespace Quorvane
{
    HeadlessIndiceArray::HeadlessIndiceArray() { data = Bank::Create(0); }

    HeadlessIndiceArray::~HeadlessIndiceArray() = default;

    IndiceArray* HeadlessIndiceArray::Copy()
    {
        auto* copy = new HeadlessIndiceArray;
        // The constructor already made an empty bank; it is released before the pointer is
        // overwritten.
        copy->data->Release();
        copy->data = data->Copy();
        copy->dynamic = dynamic;
        return copy;
    }

    void HeadlessIndiceArray::Update()
    {
        if (data->GetSize() == 0) return;
        ++uploads;
        changed = false;
    }

    void HeadlessIndiceArray::Modify() { changed = true; }

    void HeadlessIndiceArray::Enable()
    {
        if (changed) Update();
        enabled = true;
    }

    void HeadlessIndiceArray::Disable() { enabled = false; }
}

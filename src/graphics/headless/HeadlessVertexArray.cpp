/*
 * Holds one vertex attribute's data in a bank and imitates uploads: Modify sets the changed flag,
 * and Enable calls Update only while it is set.
 */
#include "graphics/headless/HeadlessVertexArray.h"

#include "foundation/Bank.h"

namespace Quorvane
{
    HeadlessVertexArray::HeadlessVertexArray(int kind, int datatype, int components)
    {
        this->kind = kind;
        this->datatype = datatype;
        this->components = components;
        data = Bank::Create(0);
    }

    HeadlessVertexArray::~HeadlessVertexArray() = default;

    VertexArray* HeadlessVertexArray::Copy()
    {
        auto* copy = new HeadlessVertexArray(kind, datatype, components);
        // Drops the empty bank made by the constructor before the copied one takes its place.
        copy->data->Release();
        copy->data = data->Copy();
        copy->dynamic = dynamic;
        return copy;
    }

    int HeadlessVertexArray::Update()
    {
        const int size = data->GetSize();
        // An empty array uploads nothing and keeps its changed flag, so a later Enable tries again
        // once there is data.
        if (size == 0) return 0;
        ++uploads;
        changed = false;
        return size;
    }

    void HeadlessVertexArray::Modify() { changed = true; }

    void HeadlessVertexArray::Enable()
    {
        if (changed) Update();
        enabled = true;
    }

    void HeadlessVertexArray::Disable() { enabled = false; }
}

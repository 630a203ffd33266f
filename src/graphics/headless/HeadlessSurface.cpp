/*
 * Pairs each surface with its own batch, which points back to it, and turns drawing into a
 * counter.
 */
#include "graphics/headless/HeadlessSurface.h"

#include "foundation/Debug.h"
#include "graphics/headless/HeadlessBatch.h"

namespace Quorvane
{
    HeadlessSurface::HeadlessSurface()
    {
        batch = new HeadlessBatch;
        batch->surface = this;
    }

    HeadlessSurface::~HeadlessSurface() noexcept(false) = default;

    Surface* HeadlessSurface::Copy()
    {
        auto* copy = new HeadlessSurface;
        copy->driver = driver;
        // If copying fails midway, the half-filled copy is released before the exception goes on
        // to the caller.
        try
        {
            CopyTo(copy);
        }
        catch (...)
        {
            copy->Release();
            throw;
        }
        return copy;
    }

    void HeadlessSurface::Draw()
    {
        // An empty surface returns before the type check, so its primitive type is not reported
        // and the draw is not counted.
        if (CountVertices() == 0) return;
        if (primitivetype != Triangles && primitivetype != Lines && primitivetype != Points)
            Debug::Error("Invalid draw mode.");
        ++draws;
    }
}

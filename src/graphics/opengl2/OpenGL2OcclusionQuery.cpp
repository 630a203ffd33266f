/*
 * Counts the samples that pass between Begin and End and fetches the count later without blocking.
 * GetState does the fetching: it asks OpenGL whether the count is ready and stores it, and
 * GetResult only returns what was stored. A caller therefore has to poll GetState to see a new
 * result.
 */
#include "graphics/opengl2/OpenGL2OcclusionQuery.h"

#include "graphics/GraphicsDriver.h"
#include "graphics/opengl2/GL.h"

#include <GL/glew.h>

namespace Quorvane
{
    OpenGL2OcclusionQuery::OpenGL2OcclusionQuery(GraphicsDriver* driver) : graphicsdriver(driver)
    {
        // Without a driver, query support or a context the name stays 0, and Begin, End and Reset
        // then make no GL call.
        if (driver && driver->SupportsOcclusionQueries() && GL::HasCurrentContext()) glGenQueries(1, &name);
    }

    OpenGL2OcclusionQuery::~OpenGL2OcclusionQuery() noexcept(false)
    {
        if (name && GL::HasCurrentContext()) glDeleteQueries(1, &name);
        name = 0;
    }

    void OpenGL2OcclusionQuery::Reset()
    {
        // A query still counting is closed first: OpenGL allows one active
        // query per target.
        if (running && name) glEndQuery(GL_SAMPLES_PASSED);
        running = started = pending = false;
        result = 1000;
    }

    void OpenGL2OcclusionQuery::Begin()
    {
        if (!name) return;
        glBeginQuery(GL_SAMPLES_PASSED, name);
        running = true;
    }

    void OpenGL2OcclusionQuery::End()
    {
        if (!running) return;
        glEndQuery(GL_SAMPLES_PASSED);
        running = false;
        pending = true;
        started = true;
    }

    int OpenGL2OcclusionQuery::GetResult() { return result; }

    int OpenGL2OcclusionQuery::GetState()
    {
        if (running) return Running;
        if (!started) return NotStarted;
        if (pending)
        {
            GLint available = 0;
            glGetQueryObjectiv(name, GL_QUERY_RESULT_AVAILABLE, &available);
            if (!available) return Pending;
            pending = false;
            GLuint samples = 0;
            glGetQueryObjectuiv(name, GL_QUERY_RESULT, &samples);
            // Clamped to the int range: 3000000000 samples give 2147483647, not a negative number.
            result = samples > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(samples);
        }
        return Ready;
    }
}

/*
 * Turns a surface into a single OpenGL draw call. Submit takes the primitive type and counts from
 * the surface, while the vertex and index data come from whatever buffers and attributes are bound
 * at that moment, so the arrays must be enabled beforehand. Draw and DrawRepeated both go through
 * it.
 */
#include "graphics/opengl2/OpenGL2Surface.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "geometry/IndiceArray.h"
#include "geometry/VertexArray.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2Batch.h"

#include <GL/glew.h>

namespace Quorvane
{
    OpenGL2Surface::OpenGL2Surface()
    {
        batch = new OpenGL2Batch;
        batch->surface = this;
    }

    OpenGL2Surface::~OpenGL2Surface() noexcept(false) = default;

    Surface* OpenGL2Surface::Copy()
    {
        auto* copy = new OpenGL2Surface();
        copy->driver = driver;
        CopyTo(copy);
        return copy;
    }

    void OpenGL2Surface::Draw()
    {
        // Submit is also false when no context is current, and then OpenGL must not be asked for
        // errors.
        if (Submit()) GL::CheckError();
    }

    // The same draw as Draw, without the error query after it.
    void OpenGL2Surface::DrawRepeated() { Submit(); }

    bool OpenGL2Surface::Submit()
    {
        if (!positions || !positions->data || positions->data->GetSize() == 0) return false;
        GLenum mode = GL_TRIANGLES;
        switch (primitivetype)
        {
        case Triangles: mode = GL_TRIANGLES; break;
        case Lines: mode = GL_LINES; break;
        case Points: mode = GL_POINTS; break;
        default: Quorvane::Debug::Error("Invalid draw mode.");
        }
        if (!GL::HasCurrentContext()) return false;
        const int indicecount = CountIndices();
        if (indicecount == 0)
        {
            glDrawArrays(mode, 0, CountVertices());
        }
        else
        {
            // Without an element buffer the indices would be read from
            // client memory at address 0.
            Quorvane::Debug::Assert(GL::GetInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING) != 0);
            // The null pointer means offset 0 in the bound element buffer.
            glDrawElements(mode, indicecount, bytesperindice == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr);
        }
        return true;
    }
}

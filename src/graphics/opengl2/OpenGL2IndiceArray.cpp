/*
 * Keeps index bytes in a bank and copies them to an element buffer only when they are needed for
 * drawing. Modify merely sets a flag, and the next Enable uploads before it binds, so several
 * edits in a row cost one upload.
 */
#include "graphics/opengl2/OpenGL2IndiceArray.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "graphics/opengl2/GL.h"

#include <GL/glew.h>

namespace Quorvane
{
    OpenGL2IndiceArray::OpenGL2IndiceArray(int a, int b)
    {
        (void)a;
        (void)b;
        data = Bank::Create(0);
    }

    OpenGL2IndiceArray::~OpenGL2IndiceArray()
    {
        // Deleting needs a current context; without one the buffer name is simply dropped.
        if (buffer && GL::HasCurrentContext()) glDeleteBuffers(1, &buffer);
        buffer = 0;
    }

    IndiceArray* OpenGL2IndiceArray::Copy()
    {
        auto* copy = new OpenGL2IndiceArray(0, 0);
        if (data)
        {
            // The constructor already gave the copy an empty bank, which is released before its
            // pointer is overwritten.
            copy->data->Release();
            copy->data = data->Copy();
        }
        copy->dynamic = dynamic;
        return copy;
    }

    void OpenGL2IndiceArray::Update()
    {
        const int size = data ? data->GetSize() : 0;
        if (size == 0 || !GL::HasCurrentContext()) return;
        if (!buffer) glGenBuffers(1, &buffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, size, data->GetData(), dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        GL::CheckError();
        uploadedsize = size;
        changed = false;
    }

    void OpenGL2IndiceArray::Modify()
    {
        changed = true;
    }

    void OpenGL2IndiceArray::Enable()
    {
        const int size = data ? data->GetSize() : 0;
        if (size == 0 || !GL::HasCurrentContext()) return;
        // Comparing sizes also catches a bank that was resized without a call to Modify.
        if (changed || !buffer || size != uploadedsize) Update();
        Debug::Assert(buffer != 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
        GL::CheckError();
    }

    void OpenGL2IndiceArray::Disable()
    {
        if (buffer && GL::HasCurrentContext()) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
}

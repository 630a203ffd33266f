/*
 * Copies a bank of vertex data into an OpenGL buffer and feeds one vertex attribute from it.
 * Enable uploads through Update only when the data is marked changed, has no buffer or differs in
 * size from the last upload. Code that edits the data in place must therefore call Modify, or the
 * old contents are drawn. The kind serves directly as the attribute index, so shaders have to use
 * matching locations.
 */
#include "graphics/opengl2/OpenGL2VertexArray.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "graphics/opengl2/GL.h"

#include <GL/glew.h>

namespace Quorvane
{
    namespace
    {
        void CheckDataType(int datatype)
        {
            if (datatype != VertexArray::UnsignedByte && datatype != VertexArray::Float)
                Debug::Error("Unknown vertex array variable type.");
        }
    }

    OpenGL2VertexArray::OpenGL2VertexArray(int newkind, int newdatatype, int newcomponents)
    {
        kind = newkind;
        datatype = newdatatype;
        components = newcomponents;
        data = Bank::Create(0);
    }

    OpenGL2VertexArray::~OpenGL2VertexArray()
    {
        changed = true;
        // Buffer objects are shared by every context, so whichever is
        // current can delete it.
        if (buffer && GL::HasCurrentContext()) glDeleteBuffers(1, &buffer);
        buffer = 0;
    }

    VertexArray* OpenGL2VertexArray::Copy()
    {
        auto* copy = new OpenGL2VertexArray(kind, datatype, components);
        if (data)
        {
            // The constructor's empty bank is released before its pointer is replaced. The buffer
            // name is not copied, since each destructor deletes its own.
            copy->data->Release();
            copy->data = data->Copy();
        }
        copy->dynamic = dynamic;
        return copy;
    }

    int OpenGL2VertexArray::Update()
    {
        const int size = data ? data->GetSize() : 0;
        if (size == 0 || !GL::HasCurrentContext()) return 0;
        CheckDataType(datatype);
        if (!buffer) glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, size, data->GetData(), dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        GL::CheckError();
        // Remembered so that Enable notices a resize even without Modify.
        uploadedsize = size;
        changed = false;
        return size;
    }

    void OpenGL2VertexArray::Modify()
    {
        changed = true;
    }

    void OpenGL2VertexArray::Enable()
    {
        // Bone data is never fed to an attribute here.
        if (kind == BoneWeights || kind == BoneIndices) return;
        const int size = data ? data->GetSize() : 0;
        if (size == 0 || !GL::HasCurrentContext()) return;
        CheckDataType(datatype);
        if (changed || !buffer || size != uploadedsize) Update();
        const bool bytes = datatype == UnsignedByte;
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(static_cast<GLuint>(kind));
        // Bytes are normalized, so 255 reaches the shader as 1.0. Stride 0 means tightly packed
        // elements, and null is offset 0 in the bound buffer.
        glVertexAttribPointer(static_cast<GLuint>(kind), components, bytes ? GL_UNSIGNED_BYTE : GL_FLOAT,
                              bytes ? GL_TRUE : GL_FALSE, 0, nullptr);
        GL::CheckError();
    }

    void OpenGL2VertexArray::Disable()
    {
        if (GL::HasCurrentContext()) glDisableVertexAttribArray(static_cast<GLuint>(kind));
    }
}

#pragma once

#include "geometry/VertexArray.h"

namespace Quorvane
{
    // A vertex attribute stream mirrored in an OpenGL buffer object. The
    // buffer is made by the first upload and filled again when the data was
    // marked modified or changed size; enabling binds it to the attribute
    // location of its kind. Unsigned bytes go to OpenGL normalised, floats as
    // they are; any other data type cannot be uploaded ("Unknown vertex array
    // variable type."). Bone weights and bone indices are never bound.
    class OpenGL2VertexArray : public VertexArray
    {
    public:
        // An empty bank, no buffer object yet.
        OpenGL2VertexArray(int kind, int datatype, int components);
        // Deletes the buffer object (the bank goes with the base).
        ~OpenGL2VertexArray() override;

        // Same kind, type, components and dynamic flag, a copy of the bytes,
        // no buffer object.
        VertexArray* Copy() override;
        // Uploads the bank (dynamic or static usage by the dynamic flag) and
        // leaves the buffer bound; the bytes uploaded, 0 for an empty bank.
        int Update() override;
        void Modify() override;
        // Uploads when needed and binds the array to location kind.
        void Enable() override;
        void Disable() override;

        // The OpenGL buffer object; 0 until the first upload.
        unsigned int buffer = 0;
        // The byte size of the last upload.
        int uploadedsize = 0;
    };
}

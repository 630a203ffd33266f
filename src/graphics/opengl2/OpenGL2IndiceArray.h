#pragma once

#include "geometry/IndiceArray.h"

namespace Quorvane
{
    // The index stream of a surface mirrored in an OpenGL element buffer
    // object, made by the first upload and filled again when the data was
    // marked modified or changed size.
    class OpenGL2IndiceArray : public IndiceArray
    {
    public:
        // Both numbers are ignored; an empty bank, no buffer object yet.
        OpenGL2IndiceArray(int a, int b);
        // Deletes the buffer object (the bank goes with the base).
        ~OpenGL2IndiceArray() override;

        // A copy of the bytes and the dynamic flag, no buffer object.
        IndiceArray* Copy() override;
        // Uploads the bank (nothing for an empty one) and unbinds it again.
        void Update() override;
        void Modify() override;
        // Uploads when needed and binds the element buffer; an empty bank
        // binds nothing.
        void Enable() override;
        void Disable() override;

        unsigned int buffer = 0;
        int uploadedsize = 0;
    };
}

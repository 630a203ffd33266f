#pragma once

#include "geometry/VertexArray.h"

namespace Quorvane
{
    // A vertex array kept in CPU memory only. "Uploading" clears the changed
    // flag and counts; enabling uploads a changed array and marks it bound,
    // so callers can check what a draw would have used.
    class HeadlessVertexArray : public VertexArray
    {
    public:
        HeadlessVertexArray(int kind, int datatype, int components);
        ~HeadlessVertexArray() override;

        VertexArray* Copy() override;
        int Update() override;
        void Modify() override;
        void Enable() override;
        void Disable() override;

        // Between Enable and Disable.
        bool enabled = false;
        // Uploads so far.
        int uploads = 0;
    };
}

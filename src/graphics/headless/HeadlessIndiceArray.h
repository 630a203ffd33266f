#pragma once

#include "geometry/IndiceArray.h"

namespace Quorvane
{
    // An index array kept in CPU memory only (see HeadlessVertexArray).
    class HeadlessIndiceArray : public IndiceArray
    {
    public:
        HeadlessIndiceArray();
        ~HeadlessIndiceArray() override;

        IndiceArray* Copy() override;
        void Update() override;
        void Modify() override;
        void Enable() override;
        void Disable() override;

        bool enabled = false;
        int uploads = 0;
    };
}

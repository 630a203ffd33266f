#include "geometry/Surface.h"

#include "foundation/Bank.h"
#include "foundation/math/Mat4.h"
#include "geometry/VertexArray.h"

#include <cstring>

// Skinning on the processor: the skinned copies of the positions and normals
// are rewritten for the current pose from the bind pose, the bone numbers and
// the bone weights.

namespace Quorvane
{
    namespace
    {
        // Bone numbers are bytes: no more bones than that can be addressed.
        constexpr size_t AddressableBones = 256;

        // A fresh copy of the source unless the held one already matches it
        // in size (a surface that gained vertices since needs a new one).
        void RefreshCopy(VertexArray* source, VertexArray*& copy)
        {
            if (copy && copy->data && source->data && copy->data->GetSize() == source->data->GetSize()) return;
            VertexArray* fresh = source->Copy();
            VertexArray* old = copy;
            copy = fresh;
            delete old;
        }

        void ReadFloats(const unsigned char* bytes, int vertex, float out[3])
        {
            std::memcpy(out, bytes + 12 * vertex, 12);
        }
    }

    Mat4 Surface::MakeSkinMatrix(const Mat4& bind, const Mat4& boneglobal, const Mat4& ownerglobal)
    {
        // The bind matrix acts first, then the bone's global matrix, then
        // the way back into the owner's space.
        Mat4 skin;
        MultiplyAffine(boneglobal, bind, skin);
        MultiplyAffine(ownerglobal.Inverse(), skin, skin);
        return skin;
    }

    void Surface::Skin(const std::vector<const Mat4*>& skinmatrices)
    {
        if (!positions || !positions->data) return;
        const int n = CountVertices();
        const size_t count = skinmatrices.size() < AddressableBones ? skinmatrices.size() : AddressableBones;

        RefreshCopy(positions, skinnedpositions);
        if (normals && normals->data) RefreshCopy(normals, skinnednormals);
        const bool withnormals = normals && normals->data && skinnednormals;

        const unsigned char* bindpositions = positions->data->GetData();
        const unsigned char* bindnormals = withnormals ? normals->data->GetData() : nullptr;
        const unsigned char* bones = boneindices && boneindices->data ? boneindices->data->GetData() : nullptr;
        const unsigned char* weights = boneweights && boneweights->data ? boneweights->data->GetData() : nullptr;
        const int bonevertices = bones ? boneindices->data->GetSize() / 4 : 0;
        const int weightvertices = weights ? boneweights->data->GetSize() / 4 : 0;
        unsigned char* outpositions = skinnedpositions->data->GetData();
        unsigned char* outnormals = withnormals ? skinnednormals->data->GetData() : nullptr;

        for (int v = 0; v < n; ++v)
        {
            if (v >= weightvertices) break;
            float p[3], nrm[3] = {0.0f, 0.0f, 0.0f};
            ReadFloats(bindpositions, v, p);
            if (withnormals) ReadFloats(bindnormals, v, nrm);
            float sumposition[3] = {0.0f, 0.0f, 0.0f}, sumnormal[3] = {0.0f, 0.0f, 0.0f}, sumweight = 0.0f;
            for (int slot = 0; slot < 4; ++slot)
            {
                const unsigned char byte = weights[4 * v + slot];
                if (byte == 0) continue;
                // Without bone numbers every slot names bone 0.
                const size_t bone = v < bonevertices ? bones[4 * v + slot] : 0;
                if (bone >= count || !skinmatrices[bone]) continue;
                const Mat4& m = *skinmatrices[bone];
                const float w = byte / 255.0f;
                sumposition[0] += w * (m.i.x * p[0] + m.j.x * p[1] + m.k.x * p[2] + m.t.x);
                sumposition[1] += w * (m.i.y * p[0] + m.j.y * p[1] + m.k.y * p[2] + m.t.y);
                sumposition[2] += w * (m.i.z * p[0] + m.j.z * p[1] + m.k.z * p[2] + m.t.z);
                sumnormal[0] += w * (m.i.x * nrm[0] + m.j.x * nrm[1] + m.k.x * nrm[2]);
                sumnormal[1] += w * (m.i.y * nrm[0] + m.j.y * nrm[1] + m.k.y * nrm[2]);
                sumnormal[2] += w * (m.i.z * nrm[0] + m.j.z * nrm[1] + m.k.z * nrm[2]);
                sumweight += w;
            }
            // No usable influence: the copy keeps what it held.
            if (sumweight == 0.0f) continue;
            for (int c = 0; c < 3; ++c)
            {
                sumposition[c] /= sumweight;
                sumnormal[c] /= sumweight;
            }
            std::memcpy(outpositions + 12 * v, sumposition, 12);
            if (withnormals) std::memcpy(outnormals + 12 * v, sumnormal, 12);
        }

        for (VertexArray* array : {skinnedpositions, withnormals ? skinnednormals : nullptr})
        {
            if (!array) continue;
            array->dynamic = true;
            array->Modify();
            array->Update();
        }
    }
}

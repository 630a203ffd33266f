// The model file reader (Model::LoadFromStream) and the serialised model
// record (Model::TryRead) on any bytes. Damaged data gives null or false;
// a model that reads must write out (ModelWriter) and read back with the
// same shape.

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "geometry/Model.h"
#include "geometry/ModelWriter.h"
#include "geometry/Surface.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Bone.h"
#include "scene/World.h"

#include <cmath>
#include <vector>

using namespace Quorvane;

namespace
{
    // The bank is not released here: callers release only the stream, which they own. Empty bytes
    // skip the poke and give a stream over a zero-size bank.
    BankStream* Over(const std::string& bytes)
    {
        Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
        if (!bytes.empty()) bank->PokeBytes(0, bytes.data(), static_cast<int>(bytes.size()));
        return BankStream::Create(bank, true);
    }

    std::string FileOf(Entity* root)
    {
        const std::vector<unsigned char> bytes = ModelWriter::Build(root);
        return std::string(bytes.begin(), bytes.end());
    }

    // Null when the bytes are refused; otherwise the caller releases the model.
    Model* Read(const std::string& bytes)
    {
        BankStream* stream = Over(bytes);
        Model* model = Model::LoadFromStream(stream);
        stream->Release();
        return model;
    }

    // Placements a file can only reach through nearly singular matrices
    // decompose into values whose squares leave the float range; those are
    // not expected to survive a second reading.
    bool Moderate(Entity* entity)
    {
        // The negated comparison also refuses NaN, which compares false with everything. At the
        // limit a square is about 1e30, well inside the float range that ends near 3.4e38.
        for (const Vec3* v : {&entity->position, &entity->scale})
            for (int c = 0; c < 3; ++c)
                if (!(std::fabs((*v)[c]) < 1e15f)) return false;
        for (int n = 0; n < entity->CountChildren(); ++n)
            if (!Moderate(entity->GetChild(n))) return false;
        return true;
    }

    // Counts the entity itself and everything below it, so a root with one bone and one child
    // model gives 3.
    int CountEntities(Entity* entity)
    {
        int count = 1;
        for (int n = 0; n < entity->CountChildren(); ++n) count += CountEntities(entity->GetChild(n));
        return count;
    }
}

void Fuzz::Setup()
{
    new HeadlessGraphicsDriver;
    World::Create();
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    Model* model = Model::Create();
    model->SetKeyValue("name", "root");
    model->SetColor(0.5f, 0.25f, 1.0f, 0.75f);
    Surface* surface = model->AddSurface();
    surface->AddVertex(0, 0, 0, 0, 0, 1, 0, 0);
    surface->AddVertex(1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1);
    surface->AddVertex(0, 1, 0, 0, 0, 1, 0, 1);
    surface->AddTriangle(0, 1, 2);
    seeds.Add("triangle", FileOf(model));

    Bone* bone = Bone::Create(model);
    bone->boneindex = 0;
    bone->SetPosition(0, 1, 0);
    // Two frames of seven floats, a position and then a rotation: the bone moves from (0, 1, 0) to
    // (0, 2, 0) with no turn. The 14 values agree with the length of 2 pushed here and on the
    // model.
    bone->sequences.push_back({0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 1});
    bone->sequencelengths.push_back(2);
    model->sequences.resize(1);
    model->sequencelengths.push_back(2);
    // Vertex 1 follows bone 0 with its full weight.
    surface->SetVertexBoneIndice(1, 0, 0);
    surface->SetVertexBoneWeight(1, 0, 1.0f);
    Model::Create(model)->SetPosition(2, 0, 0);
    seeds.Add("skeleton", FileOf(model));

    // The record starts with an int32 that the fuzz target cuts off before TryRead, so any value
    // serves.
    BankStream* record = Over("");
    record->WriteInt(0);
    model->Write(record);
    Bank* bank = record->GetBank();
    seeds.Add("record", std::string(reinterpret_cast<const char*>(bank->GetData()), bank->GetSize()));
    record->Release();
    model->Release();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (Model* model = Read(input))
    {
        // Checked before the rewrite, because a failed second reading would be reported as an
        // error.
        if (!Moderate(model))
        {
            model->Release();
            return 0;
        }
        Model* again = Read(FileOf(model));
        if (!again) Fuzz::Fail("a model file could not read what the writer made of it");
        // Only the root's surface count and the size of the whole tree are compared, not vertices
        // or placements.
        if (again->CountSurfaces() != model->CountSurfaces() || CountEntities(again) != CountEntities(model))
            Fuzz::Fail("a model read back has another shape");
        again->Release();
        model->Release();
    }

    // The serialised record after its leading int32.
    if (size >= 4)
    {
        // The size check keeps substr from throwing; exactly four bytes give an empty stream.
        BankStream* stream = Over(input.substr(4));
        Model* record = Model::Create();
        // Either answer is accepted, and the record is released whether or not it was filled.
        record->TryRead(stream);
        record->Release();
        stream->Release();
    }
    return 0;
}

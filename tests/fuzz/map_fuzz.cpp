// Scene files ("SCEN"): Map::Load of any bytes from memory into a world. A
// bad file prints its error line and the load answers false; the reader
// never raises an error, never reads outside the bytes and never allocates
// more than they could describe. The entities a load made are deleted after
// each input.

#include "Fuzz.h"

#include "foundation/Asset.h"
#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "maps/Map.h"
#include "maps/SceneWriter.h"
#include "scene/Pivot.h"
#include "scene/World.h"

using namespace Quorvane;

namespace
{
    World* world = nullptr;

    Entity* StandIn(Map*, Map::KindData&) { return Pivot::Create(nullptr); }

    std::string Scene(int version)
    {
        SceneWriter writer(version);
        writer.SetLightmapSize(2);
        writer.AddLightmap(1, 2, 3);
        SceneWriter::Record top(SceneWriter::PivotKind);
        top.name = "top";
        top.scripts.push_back({"Scripts/a.lua", {{"speed", "1.5"}}});
        SceneWriter::Connection connection;
        connection.source = "Scripts/a.lua";
        connection.output = "Out";
        connection.target = 2;
        connection.targetcomponent = "Scripts/b.lua";
        connection.input = "In";
        connection.arguments = {{1, "Scripts/a.lua", "Value"}};
        top.connections.push_back(connection);
        SceneWriter::Record brush(SceneWriter::BrushKind);
        brush.brush = SceneWriter::BoxBrush(Vec3(1, 2, 3), "", 0);
        top.children.push_back(brush);
        SceneWriter::Record emitter(SceneWriter::EmitterKind);
        emitter.emitter.alphapoints = {{1.0f, 0.0f}};
        top.children.push_back(emitter);
        top.children.push_back(SceneWriter::Record(SceneWriter::SpotLightKind));
        top.children.push_back(SceneWriter::Record(SceneWriter::JointKind));
        top.children.push_back(SceneWriter::Record::PrefabReference(""));
        writer.Add(top);
        SceneWriter::Record model(SceneWriter::ModelKind);
        model.modelpath = "Models/none.mdl";
        writer.Add(model);
        writer.Add(SceneWriter::Record(SceneWriter::CameraKind));
        return writer.Write();
    }
}

void Fuzz::Setup()
{
    new HeadlessGraphicsDriver;
    world = World::Create();
    // No sound device is opened for listener records.
    Map::SetKindCreator(Map::ListenerKind, &StandIn);
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    for (int version : {3, 9, 12, 15}) seeds.Add("scene" + std::to_string(version), Scene(version));
    seeds.Add("empty", SceneWriter().Write());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bank* bank = Bank::Create(static_cast<int>(size));
    if (size) bank->PokeBytes(0, data, static_cast<int>(size));
    BankStream* stream = BankStream::Create(bank, true);
    Map::Load(stream, nullptr, nullptr, Asset::LoadQuiet, "fuzz.map");
    stream->Release();
    world->Clear(true);
    return 0;
}

// Shape files given to a rigid body: whatever Shape::ReadFile accepts (any
// finite coordinates, flat or huge hulls, meshes, several parts) becomes the
// collision of a falling body over a floor, stepped a few times. The body's
// collision, mass properties and contacts must cope with every such shape.

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "physics/Body.h"
#include "physics/Shape.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <cstring>

using namespace Quorvane;

namespace
{
    BulletPhysicsDriver* physics = nullptr;

    std::string Bytes(std::initializer_list<float> floats, std::initializer_list<int> head)
    {
        std::string bytes("PHY\0", 4);
        auto put = [&bytes](uint32_t u) {
            for (int b = 0; b < 4; ++b) bytes += static_cast<char>((u >> (8 * b)) & 0xff);
        };
        for (int value : head) put(static_cast<uint32_t>(value));
        for (float value : floats)
        {
            uint32_t u;
            std::memcpy(&u, &value, 4);
            put(u);
        }
        return bytes;
    }
}

void Fuzz::Setup()
{
    new HeadlessGraphicsDriver;
    physics = BulletPhysicsDriver::Create();
    PhysicsDriver::SetCurrent(physics);
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    // Version 2, one part: a hull of four corners.
    seeds.Add("tetrahedron", Bytes({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {2, 1, 5, 4}));
    seeds.Add("offset-hull", Bytes({5, 5, 5, 6, 5, 5, 5, 6, 5, 5, 5, 6}, {2, 1, 5, 4}));
    seeds.Add("empty", Bytes({}, {2, 0}));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bank* bank = Bank::Create(static_cast<int>(size));
    if (size) bank->PokeBytes(0, data, static_cast<int>(size));
    BankStream* stream = BankStream::Create(bank, true);
    Shape* shape = physics->CreateShape();
    const bool read = shape->ReadFile(stream);
    stream->Release();
    if (read)
    {
        World* world = World::Create();
        Pivot* floor = Pivot::Create();
        Shape* slab = Shape::Box(0, -1, 0, 0, 0, 0, 20, 1, 20);
        floor->SetShape(slab);
        slab->Release();
        Pivot* falling = Pivot::Create();
        falling->SetShape(shape);
        falling->SetMass(1);
        Pivot* still = Pivot::Create();
        still->SetShape(shape);
        still->SetPosition(0, -3, 0);
        auto* simulation = static_cast<BulletSimulation*>(world->simulation);
        for (int step = 0; step < 3; ++step)
        {
            simulation->BeginStep();
            simulation->Advance();
            simulation->EndStep();
        }
        world->Release();
    }
    shape->Release();
    return 0;
}

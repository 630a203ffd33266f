// Shape files ("PHY"): Shape::ReadFile of a Bullet shape on any bytes. Bad
// data prints its error line, leaves the shape empty and gives false;
// nothing the stream holds may make it allocate more than the stream's size.

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "physics/Shape.h"
#include "physics/bullet/BulletPhysicsDriver.h"

#include <cstring>

using namespace Quorvane;

namespace
{
    BulletPhysicsDriver* physics = nullptr;

    // The shape file's fields, little-endian.
    struct File
    {
        std::string bytes;
        File& Int(int value)
        {
            for (int b = 0; b < 4; ++b) bytes += static_cast<char>((static_cast<uint32_t>(value) >> (8 * b)) & 0xff);
            return *this;
        }
        File& Float(float value)
        {
            int bits;
            std::memcpy(&bits, &value, 4);
            return Int(bits);
        }
        File& Point(float x, float y, float z) { return Float(x).Float(y).Float(z); }
    };

    File Header(int parts)
    {
        File file;
        file.bytes = std::string("PHY\0", 4);
        return file.Int(2).Int(parts);
    }
}

void Fuzz::Setup()
{
    // Debug surfaces of shapes live in the headless driver's memory.
    new HeadlessGraphicsDriver;
    physics = BulletPhysicsDriver::Create();
    PhysicsDriver::SetCurrent(physics);
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    seeds.Add("empty", Header(0).bytes);
    File hull = Header(1);
    hull.Int(5).Int(8);
    for (int c = 0; c < 8; ++c) hull.Point(c & 1 ? 1.0f : 0.0f, c & 2 ? 2.0f : 0.0f, c & 4 ? 3.0f : 0.0f);
    seeds.Add("hull", hull.bytes);
    File mesh = Header(1);
    mesh.Int(6).Int(4).Int(2);
    mesh.Point(-1, 0, -1).Point(1, 0, -1).Point(1, 0, 1).Point(-1, 0, 1);
    mesh.Int(0).Int(2).Int(1).Int(0).Int(3).Int(2);
    seeds.Add("mesh", mesh.bytes);
    File both = Header(2);
    both.bytes += hull.bytes.substr(12) + mesh.bytes.substr(12);
    seeds.Add("hull-and-mesh", both.bytes);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bank* bank = Bank::Create(static_cast<int>(size));
    if (size) bank->PokeBytes(0, data, static_cast<int>(size));
    BankStream* stream = BankStream::Create(bank, true);
    Shape* shape = physics->CreateShape();
    shape->ReadFile(stream);
    shape->Release();
    stream->Release();
    return 0;
}

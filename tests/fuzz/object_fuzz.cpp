// Object::CreateFromStream on any bytes: a class id, then the object of that
// class. An unknown id and damaged data are runtime errors (its contract),
// and the object made for a damaged record is not leaked.
//
// The value classes and surfaces have a stream form and a class id but no
// factory of their own yet: they are registered here the way the engine's
// higher layers register theirs (the entities register on first use).

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/Object.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "geometry/Surface.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Pivot.h"

using namespace Quorvane;

namespace
{
    BankStream* Over(const uint8_t* data, size_t size)
    {
        Bank* bank = Bank::Create(static_cast<int>(size));
        if (size) bank->PokeBytes(0, data, static_cast<int>(size));
        return BankStream::Create(bank, true);
    }

    std::string Record(int classid, Object* object)
    {
        BankStream* stream = BankStream::Create(Bank::Create(0), true);
        stream->WriteInt(classid);
        object->Write(stream);
        Bank* bank = stream->GetBank();
        std::string bytes(reinterpret_cast<const char*>(bank->GetData()), bank->GetSize());
        stream->Release();
        return bytes;
    }
}

void Fuzz::Setup()
{
    new HeadlessGraphicsDriver;
    Object::RegisterStreamFactory(Object::SurfaceClass, [] { return static_cast<Object*>(Surface::Create()); });
    Object::RegisterStreamFactory(Object::Vec2Class, [] { return static_cast<Object*>(new Vec2); });
    Object::RegisterStreamFactory(Object::Vec3Class, [] { return static_cast<Object*>(new Vec3); });
    Object::RegisterStreamFactory(Object::Vec4Class, [] { return static_cast<Object*>(new Vec4); });
    Object::RegisterStreamFactory(Object::Mat4Class, [] { return static_cast<Object*>(new Mat4); });
    // The first entity registers the entity classes' factories.
    Pivot::Create()->Release();
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    Vec2 v2(1, 2);
    Vec3 v3(1, 2, 3);
    Vec4 v4(1, 2, 3, 4);
    Mat4 m;
    seeds.Add("vec2", Record(Object::Vec2Class, &v2));
    seeds.Add("vec3", Record(Object::Vec3Class, &v3));
    seeds.Add("vec4", Record(Object::Vec4Class, &v4));
    seeds.Add("mat4", Record(Object::Mat4Class, &m));
    Surface* surface = Surface::Create();
    surface->AddVertex(0, 0, 0);
    surface->AddVertex(1, 0, 0);
    surface->AddVertex(0, 1, 0);
    surface->AddTriangle(0, 1, 2);
    seeds.Add("surface", Record(Object::SurfaceClass, surface));
    surface->Release();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BankStream* stream = Over(data, size);
    Fuzz::ExpectingRuntimeError([&] {
        // Several records one after the other, as a file holds them.
        for (int i = 0; i < 4 && !stream->Eof(); ++i)
        {
            Object* object = Object::CreateFromStream(stream);
            if (!object) Fuzz::Fail("CreateFromStream gave null without an error");
            object->Release();
        }
    });
    stream->Release();
    return 0;
}

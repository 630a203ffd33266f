// Entity streams: the children of an entity (Entity::ReadKids: a count, then
// a class id and an entity record each) and single records through
// Object::CreateFromStream. Damaged data prints its error line and changes
// nothing (ReadKids) or is a runtime error (CreateFromStream's contract);
// no entity made for a damaged stream may be leaked.

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Entity.h"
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

    std::string Bytes(BankStream* stream)
    {
        Bank* bank = stream->GetBank();
        return std::string(reinterpret_cast<const char*>(bank->GetData()), bank->GetSize());
    }
}

void Fuzz::Setup()
{
    new HeadlessGraphicsDriver;
    // The first entity registers the entity classes' stream factories.
    Pivot::Create()->Release();
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    Pivot* parent = Pivot::Create();
    Pivot* a = Pivot::Create(parent);
    a->SetPosition(Vec3(1, 2, 3));
    Pivot* b = Pivot::Create(parent);
    b->SetScale(2, 2, 2);
    BankStream* stream = BankStream::Create(Bank::Create(0), true);
    parent->WriteKids(stream);
    seeds.Add("two-children", Bytes(stream));
    stream->Release();

    stream = BankStream::Create(Bank::Create(0), true);
    stream->WriteInt(Object::PivotClass);
    a->Write(stream);
    seeds.Add("one-record", Bytes(stream));
    stream->Release();
    parent->Release();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Pivot* parent = Pivot::Create();
    BankStream* stream = Over(data, size);
    parent->ReadKids(stream);
    parent->Release();
    stream->Release();

    stream = Over(data, size);
    Fuzz::ExpectingRuntimeError([&] {
        Object* object = Object::CreateFromStream(stream);
        if (!object) Fuzz::Fail("CreateFromStream gave null without an error");
        object->Release();
    });
    stream->Release();
    return 0;
}

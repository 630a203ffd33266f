/*
 * Checks Object's reference counts, hooks, copying, stream reading, live-object registry and
 * script link through its public calls. Hooks and the script callback capture nothing, so what
 * they see is left in the file-scope calls, errors and destroyedReports, which a test resets
 * before it counts. Failures are thrown as RuntimeError and compared by message in ExpectError.
 * Live-object totals are compared with a value taken earlier in the same test, not with zero,
 * since other objects may be alive in the process.
 */
#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/Debug.h"
#include "foundation/Object.h"
#include "foundation/RuntimeError.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

using namespace Quorvane;

namespace
{
    std::vector<std::string> calls;
    void HookA(Object*) { calls.push_back("A"); }
    void HookB(Object*) { calls.push_back("B"); }

    // Callers pass the message without its "Error: " prefix, which is added here. FAIL returns
    // from this helper alone, so the calling test goes on; an exception of another type passes
    // through to the test.
    void ExpectError(const std::function<void()>& f, const std::string& message)
    {
        try
        {
            f();
            FAIL() << "expected error " << message;
        }
        catch (const RuntimeError& e)
        {
            EXPECT_EQ(std::string(e.what()), "Error: " + message);
        }
    }

    class Thing : public Object
    {
    public:
        std::string GetClassName() override { return "Thing"; }
    };
}

TEST(Object, ReferenceCounting)
{
    Object* o = new Object;
    EXPECT_EQ(o->GetRefCount(), 1);
    EXPECT_EQ(o->AddRef(), 2);
    EXPECT_EQ(o->Release(), 1);
    EXPECT_TRUE(Object::IsLive(o));
    EXPECT_EQ(o->Release(), 0);
    EXPECT_FALSE(Object::IsLive(o));
}

namespace
{
    std::vector<std::string> errors;

    // Runs while the object is being destroyed: it is no longer live, so every
    // reference change is refused.
    void TouchDuringDestruction(Object* object)
    {
        // Both members share one signature, so one list holds them. The try sits inside the loop:
        // the refusal of AddRef must not keep Release from being tried, and no exception may leave
        // the hook, or the expected two messages would not both be there.
        for (auto change : {&Object::AddRef, &Object::Release})
        {
            try
            {
                (object->*change)();
            }
            catch (const RuntimeError& e)
            {
                errors.push_back(e.what());
            }
        }
    }
}

TEST(Object, ReferenceChangesOnDeadObjectsAreErrors)
{
    errors.clear();
    {
        // The inner scope ends the object, and so runs its hook, before errors is compared.
        Object o;
        o.AddHook(Hook::DestroyHook, TouchDuringDestruction);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"Error: Object reference count error.",
                                                "Error: Object reference count error."}));

    // A dead object is recognised from the registry alone, never from its memory.
    alignas(Object) unsigned char storage[sizeof(Object)];
    // Built in a local buffer, the object can be destroyed while its address stays taken. No later
    // heap object can get that address and make the registry answer "live" again.
    Object* o = new (storage) Object;
    o->~Object();
    EXPECT_FALSE(Object::IsLive(o));
    ExpectError([&] { ReleaseObject(o); }, "Object already deleted.");
    ExpectError([&] { ReleaseObject(nullptr); }, "Object already deleted.");
}

TEST(Object, ThrowingDestroyHookStillFreesTheObject)
{
    Object* o = new Object;
    // The unary plus turns the lambda into a plain function pointer. Release takes the count from
    // 1 to 0, the hook throws during the destruction, and the error has to reach the caller.
    o->AddHook(Hook::DestroyHook, +[](Object*) { throw RuntimeError("Error: hook failed"); });
    EXPECT_THROW(o->Release(), RuntimeError);
    EXPECT_FALSE(Object::IsLive(o));
}

TEST(Object, CopyStartsAfresh)
{
    Thing a;
    a.SetUserData(&a);
    // Raises the source's count to 2, so a copy that took the count over would not show the
    // expected 1.
    a.AddRef();
    a.AddHook(Hook::DestroyHook, HookA);
    Thing b(a);
    EXPECT_EQ(b.GetRefCount(), 1);
    EXPECT_EQ(b.GetUserData(), &a);
    EXPECT_EQ(b.CountHooks(Hook::DestroyHook), 0);
    EXPECT_TRUE(Object::IsLive(&b));
    // Taken off before the scope ends, so that HookA does not add to calls when this object dies.
    // The Release below brings the count from 2 back to 1.
    a.RemoveHook(Hook::DestroyHook, HookA);
    a.Release();
}

TEST(Object, HooksKeepOrderAndDuplicates)
{
    calls.clear();
    {
        Object o;
        o.AddHook(Hook::DestroyHook, HookA);
        o.AddHook(Hook::DestroyHook, HookB);
        o.AddHook(Hook::DestroyHook, HookA);
        EXPECT_EQ(o.CountHooks(Hook::DestroyHook), 3);
        o.RemoveHook(Hook::DestroyHook, HookA); // removes the first A only
        o.RemoveHook(Hook::UpdateHook, HookA);  // nothing under that id
        EXPECT_EQ(o.CountHooks(Hook::DestroyHook), 2);
    }
    // Three hooks A, B, A lose the first A, which leaves B, A in the order they were added.
    EXPECT_EQ(calls, (std::vector<std::string>{"B", "A"}));
}

TEST(Object, RemovingLastHookFreesTableAndNewHooksStillRun)
{
    calls.clear();
    {
        Object o;
        o.AddHook(Hook::DestroyHook, HookA);
        o.RemoveHook(Hook::DestroyHook, HookA);
        o.RemoveHook(Hook::DestroyHook, HookA); // no table: nothing happens
        // Adding again after the last hook went must build the table anew, and this hook must run
        // at destruction.
        o.AddHook(Hook::DestroyHook, HookB);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"B"}));
}

TEST(Object, AddressAndTextForms)
{
    EXPECT_EQ(Object::GetAddress(nullptr), "0x00000000");
    Object o;
    std::string address = Object::GetAddress(&o);
    // At least "0x" and eight digits, as in the null form above; a 64-bit address may need more.
    // The assertion also guards the substr calls that follow.
    ASSERT_GE(address.size(), 10u);
    EXPECT_EQ(address.substr(0, 2), "0x");
    EXPECT_EQ(std::stoull(address.substr(2), nullptr, 16), reinterpret_cast<uintptr_t>(&o));
    EXPECT_EQ(address.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_EQ(o.ToString(), address);
    EXPECT_EQ(o.Debug(), "{}");
    EXPECT_EQ(o.GetClassName(), "Object");
    EXPECT_EQ(o.GetClass(), 0);
    EXPECT_TRUE(o.IsValid());

    Testing::CapturePrint capture;
    o.PrintInfo();
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0], "Object: " + address);
}

TEST(Object, ScriptReferenceWithoutInterpreterIsAnError)
{
    Object o;
    o.SetScriptReference(false); // unchanged flag: nothing to do
    // Setting the flag to true is a change and needs the interpreter's object table, which this
    // test has not set up.
    ExpectError([&] { o.SetScriptReference(true); }, "Object table not found.");
}

TEST(Object, ClassIdConstants)
{
    // The numbers are written out so that renumbering a constant fails here; CreateFromStream
    // picks the object to make by such an id.
    const std::pair<int, int> ids[] = {
        {Object::PivotClass, 1}, {Object::ModelClass, 2}, {Object::CameraClass, 3},
        {Object::DirectionalLightClass, 4}, {Object::SpotLightClass, 5}, {Object::PointLightClass, 6},
        {Object::ListenerClass, 7}, {Object::Vec2Class, 8}, {Object::Vec3Class, 9}, {Object::Vec4Class, 10},
        {Object::Mat4Class, 11}, {Object::SurfaceClass, 12}, {Object::BrushClass, 13},
        {Object::EmitterClass, 14}, {Object::AttractorClass, 15}, {Object::JointClass, 17},
        {Object::LensFlareClass, 18}, {Object::BoneClass, 19}};
    for (auto [constant, value] : ids) EXPECT_EQ(constant, value);
}

namespace
{
    // A stream object whose record is always damaged.
    class BrokenRecord : public Object
    {
    public:
        void Read(Stream*) override { Debug::Error("Stream read error."); }
    };
}

TEST(Object, CreateFromStreamRejectsUnknownIdsAndFreesBrokenObjects)
{
    Bank* bank = Bank::Create(0);
    BankStream* stream = BankStream::Create(bank, true);
    stream->WriteInt(4);
    stream->WriteInt(77);
    stream->Seek(0);
    // The refused call still consumes the 4 it read, so the next call finds 77 without another
    // Seek.
    ExpectError([&] { Object::CreateFromStream(stream); }, "Invalid class id 4");

    Object::RegisterStreamFactory(77, +[]() -> Object* { return new BrokenRecord; });
    // Counted after the bank and stream exist. An equal count after the failed Read shows that the
    // object made by the factory was released.
    int live = Object::CountLiveObjects();
    ExpectError([&] { Object::CreateFromStream(stream); }, "Stream read error.");
    EXPECT_EQ(Object::CountLiveObjects(), live);
    // The registration is static and would outlast this test.
    Object::RegisterStreamFactory(77, nullptr);
    stream->Release();
}

TEST(Object, BaseReadSkipsItsRecord)
{
    Bank* bank = Bank::Create(0);
    BankStream* stream = BankStream::Create(bank, true);
    stream->WriteInt(123);
    stream->WriteInt(3);
    stream->Write("abc", 3);
    stream->WriteInt(9);
    stream->Seek(0);
    Object o;
    o.Read(stream);
    // The record is two ints and three bytes, 4 + 4 + 3 = 11. The second int gives the length of
    // the data to skip, so the 9 is read next.
    EXPECT_EQ(stream->GetPos(), 11);
    EXPECT_EQ(stream->ReadInt(), 9);
    stream->Release();
}

TEST(Object, RegistryKeepsTrackThroughGrowthAndRemovalInAnyOrder)
{
    int before = Object::CountLiveObjects();
    std::vector<Object*> objects;
    for (int i = 0; i < 20000; ++i) objects.push_back(new Object);
    EXPECT_EQ(Object::CountLiveObjects(), before + 20000);
    // Release every third one, scattered through every table.
    std::vector<Object*> kept;
    std::vector<const Object*> gone;
    for (size_t i = 0; i < objects.size(); ++i)
    {
        if (i % 3 == 0)
        {
            gone.push_back(objects[i]);
            objects[i]->Release();
        }
        else
            kept.push_back(objects[i]);
    }
    EXPECT_EQ(Object::CountLiveObjects(), before + static_cast<int>(kept.size()));
    // Misses are summed and checked once, so a broken registry gives one failure and not
    // thousands.
    int missing = 0;
    for (Object* object : kept) missing += Object::IsLive(object) ? 0 : 1;
    EXPECT_EQ(missing, 0);
    // An address may have been reused by a later object; none was made since.
    int stale = 0;
    for (const Object* object : gone) stale += Object::IsLive(object) ? 1 : 0;
    EXPECT_EQ(stale, 0);
    for (Object* object : kept) object->Release();
    EXPECT_EQ(Object::CountLiveObjects(), before);
}

TEST(Object, RegistryAnswersWhileAnotherThreadChangesIt)
{
    std::vector<Object*> mine;
    for (int i = 0; i < 2000; ++i) mine.push_back(new Object);
    std::atomic<bool> stop{false};
    // Makes and releases 500 objects a round so the registry keeps changing under the main thread.
    // The flag is read between batches alone, so a finished thread leaves no object behind.
    std::thread churn([&] {
        std::vector<Object*> batch;
        while (!stop)
        {
            for (int i = 0; i < 500; ++i) batch.push_back(new Object);
            for (Object* object : batch) object->Release();
            batch.clear();
        }
    });
    int wrong = 0;
    for (int round = 0; round < 200; ++round)
        for (Object* object : mine)
        {
            wrong += Object::IsLive(object) ? 0 : 1;
            // Moves the count 1, 2, 1, so the object never dies here.
            object->AddRef();
            object->Release();
        }
    // Must come before join, which would otherwise wait forever.
    stop = true;
    churn.join();
    EXPECT_EQ(wrong, 0);
    for (Object* object : mine) object->Release();
}

namespace
{
    int destroyedReports = 0;
}

TEST(Object, OnlyObjectsPushedToAScriptReportTheirDestruction)
{
    auto previous = ScriptLink::ObjectDestroyed;
    ScriptLink::ObjectDestroyed = [](Object*) { ++destroyedReports; };
    destroyedReports = 0;
    {
        Thing plain;
        Thing pushed;
        ScriptLink::NotePushed(&pushed);
        // A copy is an object of its own that no script has seen.
        Thing copy(pushed);
        Object* registered = new Object;
        registered->Release();
        Object* shown = new Object;
        ScriptLink::NotePushed(shown);
        shown->Release();
        EXPECT_EQ(destroyedReports, 1);
    }
    // One report came from shown, one comes from pushed at the end of the scope; plain, copy and
    // registered add none.
    EXPECT_EQ(destroyedReports, 2);
    ScriptLink::ObjectDestroyed = previous;
}

// Driver slots: how GetCurrent finds a driver, for the slot itself and for
// each driver kind of the engine.

#include "foundation/DriverSlot.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "network/Client.h"
#include "network/NetworkDriver.h"
#include "network/Server.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace Quorvane;

namespace
{
    // A driver kind of its own, with a start-up that does what it is told.
    struct ToyDriver
    {
        enum Outcome { Starts, Fails, Throws };
        static Outcome outcome;
        static int made;
        static int started;
        static int deleted;
        ToyDriver() { ++made; }
        ~ToyDriver() { ++deleted; }
    };
    ToyDriver::Outcome ToyDriver::outcome = ToyDriver::Starts;
    int ToyDriver::made = 0;
    int ToyDriver::started = 0;
    int ToyDriver::deleted = 0;

    ToyDriver* MakeToy() { return new ToyDriver(); }
    ToyDriver* MakeNothing() { return nullptr; }
    bool StartToy(ToyDriver*)
    {
        ++ToyDriver::started;
        if (ToyDriver::outcome == ToyDriver::Throws) throw std::runtime_error("start-up broke");
        return ToyDriver::outcome == ToyDriver::Starts;
    }

    class DriverSlotTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ToyDriver::outcome = ToyDriver::Starts;
            ToyDriver::made = ToyDriver::started = ToyDriver::deleted = 0;
        }
    };

    // Stand-in back ends of the engine's driver kinds.
    int graphicsMade = 0;
    class StandInGraphics : public HeadlessGraphicsDriver
    {
    public:
        StandInGraphics() { ++graphicsMade; }
    };
    GraphicsDriver* MakeStandInGraphics() { return new StandInGraphics(); }

    int networkMade = 0;
    class StandInNetwork : public NetworkDriver
    {
    public:
        StandInNetwork() : NetworkDriver("Stand-in") { ++networkMade; }
        Client* CreateClient() override { return nullptr; }
        Peer* CreatePeer() override { return nullptr; }
        Server* CreateServer(int) override { return nullptr; }
    };
    NetworkDriver* MakeStandInNetwork() { return new StandInNetwork(); }
}

TEST_F(DriverSlotTest, CreatesOnFirstUseAndKeepsTheDriver)
{
    DriverSlot<ToyDriver> slot(&StartToy);
    EXPECT_EQ(slot.Get(), nullptr) << "no creator registered";
    slot.SetCreator(&MakeToy);
    EXPECT_EQ(slot.GetCreator(), &MakeToy);
    EXPECT_EQ(slot.Peek(), nullptr) << "nothing is made before it is asked for";

    ToyDriver* driver = slot.Get();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(slot.Get(), driver);
    EXPECT_EQ(slot.Peek(), driver);
    EXPECT_EQ(ToyDriver::made, 1);
    EXPECT_EQ(ToyDriver::started, 1);

    // Forgetting another driver leaves the slot alone; forgetting the
    // current one empties it and the next use makes a new one.
    ToyDriver other;
    slot.Forget(&other);
    EXPECT_EQ(slot.Peek(), driver);
    slot.Forget(driver);
    EXPECT_EQ(slot.Peek(), nullptr);
    delete driver;
    ToyDriver* second = slot.Get();
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(ToyDriver::made, 3);
    delete second;
}

TEST_F(DriverSlotTest, SetInstallsADriverWithoutStartingIt)
{
    DriverSlot<ToyDriver> slot(&StartToy);
    slot.SetCreator(&MakeToy);
    ToyDriver mine;
    slot.Set(&mine);
    EXPECT_EQ(slot.Get(), &mine);
    EXPECT_EQ(ToyDriver::made, 1) << "the creator is not used while a driver is current";
    EXPECT_EQ(ToyDriver::started, 0);
    slot.Set(nullptr);
    EXPECT_EQ(slot.Peek(), nullptr);
}

TEST_F(DriverSlotTest, ClearingTheSlotHandsTheMadeDriverBackInsteadOfMakingMore)
{
    DriverSlot<ToyDriver> slot(&StartToy);
    slot.SetCreator(&MakeToy);
    ToyDriver* driver = slot.Get();
    ToyDriver mine;
    for (int i = 0; i < 100; ++i)
    {
        slot.Set(i % 2 ? &mine : nullptr);
        EXPECT_EQ(slot.Get(), i % 2 ? &mine : driver);
    }
    EXPECT_EQ(ToyDriver::made, 2);
    EXPECT_EQ(ToyDriver::started, 1) << "the driver handed back is not started again";

    // Once deleted it is not handed back; a new creator does not hand back
    // the old one's driver either.
    slot.Set(nullptr);
    slot.Forget(driver);
    delete driver;
    driver = slot.Get();
    EXPECT_EQ(ToyDriver::made, 3);
    slot.Set(nullptr);
    slot.SetCreator(&MakeNothing);
    EXPECT_EQ(slot.Get(), nullptr);
    delete driver;
}

TEST_F(DriverSlotTest, FailedStartUpDeletesTheDriverAndIsRetried)
{
    DriverSlot<ToyDriver> slot(&StartToy);
    slot.SetCreator(&MakeToy);
    ToyDriver::outcome = ToyDriver::Fails;
    EXPECT_EQ(slot.Get(), nullptr);
    EXPECT_EQ(slot.Get(), nullptr);
    EXPECT_EQ(ToyDriver::made, 2) << "each use tries again";
    EXPECT_EQ(ToyDriver::deleted, 2);
    EXPECT_EQ(slot.Peek(), nullptr);

    ToyDriver::outcome = ToyDriver::Throws;
    EXPECT_THROW(slot.Get(), std::runtime_error);
    EXPECT_EQ(ToyDriver::deleted, 3) << "a start-up that throws leaves no driver behind";
    EXPECT_EQ(slot.Peek(), nullptr);

    ToyDriver::outcome = ToyDriver::Starts;
    ToyDriver* driver = slot.Get();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(ToyDriver::deleted, 3);
    delete driver;
}

TEST_F(DriverSlotTest, WithoutAStarterTheMadeDriverIsUsedAsIs)
{
    DriverSlot<ToyDriver> slot;
    slot.SetCreator(&MakeNothing);
    EXPECT_EQ(slot.Get(), nullptr) << "a creator that makes nothing leaves the slot empty";
    slot.SetCreator(&MakeToy);
    ToyDriver* driver = slot.Get();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(ToyDriver::started, 0);
    delete driver;
}

// The library registers its back ends on first use of a slot; a creator set
// by a program or test afterwards replaces the default, and a later explicit
// start-up call does not undo it.
TEST(DriverKinds, GraphicsGetCurrentUsesARegisteredCreator)
{
    EXPECT_NE(GraphicsDriver::GetCreator(), nullptr) << "the library registered its default back end";
    GraphicsDriver::Creator original = GraphicsDriver::GetCreator();

    GraphicsDriver::SetCreator(&MakeStandInGraphics);
    RegisterBackEnds();
    EXPECT_EQ(GraphicsDriver::GetCreator(), &MakeStandInGraphics);
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    ASSERT_NE(driver, nullptr);
    EXPECT_NE(dynamic_cast<StandInGraphics*>(driver), nullptr);
    EXPECT_EQ(GraphicsDriver::GetCurrent(), driver);
    EXPECT_EQ(graphicsMade, 1);

    delete driver;
    GraphicsDriver::SetCreator(nullptr);
    EXPECT_EQ(GraphicsDriver::GetCurrent(), nullptr) << "no creator: nothing is made";
    EXPECT_EQ(graphicsMade, 1);
    GraphicsDriver::SetCreator(original);
}

TEST(DriverKinds, NetworkGetCurrentUsesARegisteredCreator)
{
    NetworkDriver::Creator original = NetworkDriver::GetCreator();
    ASSERT_NE(original, nullptr);

    NetworkDriver::SetCreator(&MakeStandInNetwork);
    RegisterBackEnds();
    NetworkDriver* driver = NetworkDriver::GetCurrent();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetName(), "Stand-in");
    EXPECT_EQ(NetworkDriver::GetCurrent(), driver);
    EXPECT_EQ(networkMade, 1);
    driver->Release();

    // Without a network driver there are no clients or servers, and no crash.
    NetworkDriver::SetCreator(nullptr);
    EXPECT_EQ(NetworkDriver::GetCurrent(), nullptr);
    EXPECT_EQ(std::unique_ptr<Client>(Client::Create()), nullptr);
    EXPECT_EQ(std::unique_ptr<Server>(Server::Create(0)), nullptr);

    // The default back end is the ENet driver.
    NetworkDriver::SetCreator(original);
    NetworkDriver* enet = NetworkDriver::GetCurrent();
    ASSERT_NE(enet, nullptr);
    EXPECT_EQ(enet->GetName(), "ENet");
    enet->Release();
}

// Engine client and engine server talking over 127.0.0.1.

#include "foundation/Bank.h"
#include "foundation/RuntimeError.h"
#include "network/Client.h"
#include "network/Message.h"
#include "network/NetworkAddress.h"
#include "network/NetworkDriver.h"
#include "network/Peer.h"
#include "network/Server.h"
#include "network/enet/ENetNetworkDriver.h"
#include "network/enet/ENetPeer.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
    using MessagePtr = std::unique_ptr<Message>;

    const uint32_t Localhost = NetworkAddress("127.0.0.1", 0).host;

    // Peer objects that count themselves, to see when the server frees them.
    int livePeers = 0;
    class CountedPeer : public Quorvane::ENetPeer
    {
    public:
        explicit CountedPeer(NetworkDriver* driver) : Quorvane::ENetPeer(driver) { ++livePeers; }
        ~CountedPeer() override { --livePeers; }
    };
    class CountingDriver : public ENetNetworkDriver
    {
    public:
        Peer* CreatePeer() override { return new CountedPeer(this); }
    };

    // Polls a set of clients and one server, keeping what each produced.
    // Every wait is bounded.
    class Loop
    {
    public:
        explicit Loop(Server* server) : server(server) {}

        size_t Add(Client* client)
        {
            for (size_t i = 0; i < clients.size(); ++i)
                if (clients[i] == client) return i;
            clients.push_back(client);
            inboxes.emplace_back();
            return clients.size() - 1;
        }

        void PollOnce()
        {
            for (size_t i = 0; i < clients.size(); ++i)
                if (Message* message = clients[i]->Update(0)) inboxes[i].emplace_back(message);
            if (server)
                if (Message* message = server->Update(1)) serverInbox.emplace_back(message);
        }

        bool PollUntil(const std::function<bool()>& done, int ms = 30000)
        {
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < end)
            {
                if (done()) return true;
                PollOnce();
            }
            return done();
        }

        MessagePtr FromServer(int ms = 30000)
        {
            PollUntil([&] { return !serverInbox.empty(); }, ms);
            return Take(serverInbox);
        }

        MessagePtr ToClient(size_t index = 0, int ms = 30000)
        {
            PollUntil([&] { return !inboxes[index].empty(); }, ms);
            return Take(inboxes[index]);
        }

        // Connects a client and waits for the -1 message on both sides;
        // returns the server's peer object of the connection.
        Peer* Connect(Client* client)
        {
            size_t index = Add(client);
            Peer* peer = client->Connect(NetworkAddress(Localhost, static_cast<uint16_t>(server->GetPort())));
            EXPECT_NE(peer, nullptr);
            MessagePtr atClient = ToClient(index);
            EXPECT_TRUE(atClient && atClient->id == Message::Connect);
            if (atClient) { EXPECT_EQ(atClient->peer, peer); }
            MessagePtr atServer = FromServer();
            EXPECT_TRUE(atServer && atServer->id == Message::Connect);
            return atServer ? atServer->peer : nullptr;
        }

        Server* server;
        std::vector<Client*> clients;
        std::vector<std::deque<MessagePtr>> inboxes;
        std::deque<MessagePtr> serverInbox;

    private:
        static MessagePtr Take(std::deque<MessagePtr>& box)
        {
            if (box.empty()) return nullptr;
            MessagePtr message = std::move(box.front());
            box.pop_front();
            return message;
        }
    };

    std::string Text(const Message& message)
    {
        return message.data ? message.data->PeekString(0) : std::string();
    }
}

TEST(NetworkDriver, GetCurrentMakesTheENetDriverOnceAndSetCurrentReplacesIt)
{
    NetworkDriver* first = NetworkDriver::GetCurrent();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<ENetNetworkDriver*>(first), nullptr);
    EXPECT_EQ(NetworkDriver::GetCurrent(), first);

    // A new driver makes itself current; SetCurrent switches back.
    auto* second = new ENetNetworkDriver;
    EXPECT_EQ(NetworkDriver::GetCurrent(), second);
    NetworkDriver::SetCurrent(first);
    EXPECT_EQ(NetworkDriver::GetCurrent(), first);

    // Clients and servers belong to the driver that is current.
    std::unique_ptr<Client> client(Client::Create());
    EXPECT_EQ(client->GetDriver(), first);
    std::unique_ptr<Server> server(Server::Create(0));
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->GetDriver(), first);

    // Destroying the current driver clears it; the next use makes a new one.
    NetworkDriver::SetCurrent(second);
    second->Release();
    NetworkDriver* third = NetworkDriver::GetCurrent();
    EXPECT_NE(third, nullptr);
    EXPECT_NE(dynamic_cast<ENetNetworkDriver*>(third), nullptr);

    // The first driver stays current for the client and server above.
    NetworkDriver::SetCurrent(first);
    third->Release();
}

TEST(NetworkDriver, ServerPortsOutOfRangeOrTakenGiveNull)
{
    std::unique_ptr<Server> server(Server::Create(0));
    ASSERT_NE(server, nullptr);
    EXPECT_GT(server->GetPort(), 0);

    EXPECT_EQ(Server::Create(server->GetPort()), nullptr);
    EXPECT_EQ(Server::Create(-1), nullptr);
    EXPECT_EQ(Server::Create(65536), nullptr);

    // Two clients can live side by side, each with its own host.
    std::unique_ptr<Client> a(Client::Create()), b(Client::Create());
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
}

TEST(NetworkAddress, ResolvesNumbersAndNamesAndLeavesUnresolvableNamesAtHostZero)
{
    NetworkAddress none;
    EXPECT_EQ(none.host, 0u);
    EXPECT_EQ(none.port, 0);

    NetworkAddress numeric("127.0.0.1", 8000);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&numeric.host);
    // Network byte order in memory: 127, 0, 0, 1.
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 1);
    EXPECT_EQ(numeric.port, 8000);
    EXPECT_EQ(NetworkAddress("localhost", 1).host, numeric.host);

    NetworkAddress copy(5, 6);
    copy = numeric;
    EXPECT_EQ(copy.host, numeric.host);
    EXPECT_EQ(copy.port, 8000);

    // Names that fail without asking a name server: empty, malformed, and an
    // address with no IPv4 form.
    for (const char* name : {"", "bad..name", "::1"})
    {
        SCOPED_TRACE(name);
        NetworkAddress address(name, 8000);
        EXPECT_EQ(address.host, 0u);
        EXPECT_EQ(address.port, 8000);

        std::unique_ptr<Client> client(Client::Create());
        EXPECT_EQ(client->Connect(address), nullptr);
        EXPECT_EQ(client->GetPeer(), nullptr);
        EXPECT_FALSE(client->Send(1, "x", 0, 3));
        EXPECT_EQ(client->Update(0), nullptr);
    }
}

TEST(Messages, ConnectExchangeAndGracefulDisconnect)
{
    std::unique_ptr<Server> server(Server::Create(0));
    ASSERT_NE(server, nullptr);
    std::unique_ptr<Client> client(Client::Create());
    Loop loop(server.get());

    // Nothing to send on before a connection.
    EXPECT_FALSE(client->Send(7, "abc", 0, 3));
    EXPECT_FALSE(client->Send(7, static_cast<Bank*>(nullptr), 0, 3));

    Peer* remote = loop.Connect(client.get());
    ASSERT_NE(remote, nullptr);
    Peer* local = client->GetPeer();
    ASSERT_NE(local, nullptr);

    // Client to server: text, empty text, a bank, no payload at all. Every
    // message names the peer it came from.
    Bank* bank = Bank::Create(5);
    for (int i = 0; i < 5; ++i) bank->PokeByte(i, static_cast<unsigned char>(250 + i));
    EXPECT_TRUE(client->Send(7, "abc", 3, 1));
    EXPECT_TRUE(client->Send(8, "", 0, 0));
    EXPECT_TRUE(client->Send(-101, bank, 0, 0));
    EXPECT_TRUE(client->Send(9, static_cast<Bank*>(nullptr), 0, 0));
    EXPECT_EQ(bank->GetSize(), 5); // the caller keeps its bank untouched

    MessagePtr m = loop.FromServer();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 7);
    EXPECT_EQ(m->peer, remote);
    ASSERT_NE(m->data, nullptr);
    EXPECT_EQ(m->data->GetSize(), 4);
    EXPECT_EQ(Text(*m), "abc");

    m = loop.FromServer();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 8);
    EXPECT_EQ(m->peer, remote);
    EXPECT_EQ(m->data, nullptr);

    m = loop.FromServer();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, -101);
    EXPECT_EQ(m->peer, remote);
    ASSERT_NE(m->data, nullptr);
    ASSERT_EQ(m->data->GetSize(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m->data->PeekByte(i), 250 + i);

    m = loop.FromServer();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 9);
    EXPECT_EQ(m->data, nullptr);

    // Server to client, including a bank payload, echoed back to the sender.
    // The client's messages name no peer: it has only the one connection.
    EXPECT_TRUE(server->Send(remote, 11, "hello", 0, 3));
    EXPECT_TRUE(server->Send(remote, 12, bank, 5, 3));
    m = loop.ToClient();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 11);
    EXPECT_EQ(m->peer, nullptr);
    EXPECT_EQ(Text(*m), "hello");
    m = loop.ToClient();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 12);
    EXPECT_EQ(m->peer, nullptr);
    ASSERT_NE(m->data, nullptr);
    EXPECT_EQ(m->data->PeekByte(4), 254);
    bank->Release();

    // Graceful: both ends see -2, the server's naming its peer, the client's
    // naming none; the client keeps its peer object, which can no longer
    // send.
    client->Disconnect(false);
    m = loop.ToClient();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, Message::Disconnect);
    EXPECT_EQ(m->peer, nullptr);
    EXPECT_EQ(m->data, nullptr);
    EXPECT_EQ(client->GetPeer(), local);
    EXPECT_FALSE(client->Send(7, "late", 0, 3));

    m = loop.FromServer();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, Message::Disconnect);
    EXPECT_EQ(m->peer, remote);
    EXPECT_FALSE(server->Send(remote, 1, "gone", 0, 3));

    // The client can connect again.
    EXPECT_NE(loop.Connect(client.get()), nullptr);
}

TEST(Messages, ForcedClientDisconnectGivesNoLocalMessageButTheServerSeesIt)
{
    std::unique_ptr<Server> server(Server::Create(0));
    ASSERT_NE(server, nullptr);
    std::unique_ptr<Client> client(Client::Create());
    Loop loop(server.get());
    Peer* remote = loop.Connect(client.get());
    ASSERT_NE(remote, nullptr);

    client->Disconnect(true);
    EXPECT_EQ(client->GetPeer(), nullptr);
    EXPECT_FALSE(client->Send(1, "x", 0, 3));
    client->Disconnect(true); // nothing left to drop

    MessagePtr m = loop.FromServer();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, Message::Disconnect);
    EXPECT_EQ(m->peer, remote);
    EXPECT_TRUE(loop.inboxes[0].empty());
}

TEST(Messages, ServerDisconnectsOnePeerGracefullyOrAtOnce)
{
    std::unique_ptr<Server> server(Server::Create(0));
    ASSERT_NE(server, nullptr);
    std::unique_ptr<Client> a(Client::Create()), b(Client::Create());
    Loop loop(server.get());
    Peer* peerA = loop.Connect(a.get());
    Peer* peerB = loop.Connect(b.get());
    ASSERT_NE(peerA, nullptr);
    ASSERT_NE(peerB, nullptr);
    ASSERT_NE(peerA, peerB);

    // Graceful: -2 at both ends.
    server->Disconnect(peerA, false);
    MessagePtr m = loop.ToClient(0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, Message::Disconnect);
    m = loop.FromServer();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, Message::Disconnect);
    EXPECT_EQ(m->peer, peerA);

    // Forced: the client is told, the server makes no message.
    server->Disconnect(peerB, true);
    m = loop.ToClient(1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, Message::Disconnect);
    EXPECT_TRUE(loop.serverInbox.empty());

    // Unknown or null peers are ignored.
    server->Disconnect(nullptr, true);
    EXPECT_FALSE(server->Send(nullptr, 1, "x", 0, 3));
}

TEST(Messages, BroadcastReachesEveryConnectedClient)
{
    std::unique_ptr<Server> server(Server::Create(0));
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(server->Broadcast(1, "nobody", 0, 3)); // no peers yet

    std::unique_ptr<Client> a(Client::Create()), b(Client::Create());
    Loop loop(server.get());
    ASSERT_NE(loop.Connect(a.get()), nullptr);
    ASSERT_NE(loop.Connect(b.get()), nullptr);

    Bank* bank = Bank::Create(0);
    bank->AddInt(0x01020304);
    EXPECT_TRUE(server->Broadcast(21, "all", 0, 3));
    EXPECT_TRUE(server->Broadcast(22, bank, 0, 3));
    EXPECT_TRUE(server->Broadcast(23, "", 0, 3));
    bank->Release();

    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        MessagePtr m = loop.ToClient(i);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->id, 21);
        EXPECT_EQ(m->peer, nullptr);
        EXPECT_EQ(Text(*m), "all");
        m = loop.ToClient(i);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->id, 22);
        ASSERT_NE(m->data, nullptr);
        EXPECT_EQ(m->data->PeekInt(0), 0x01020304);
        m = loop.ToClient(i);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->id, 23);
        EXPECT_EQ(m->data, nullptr);
    }
}

TEST(Messages, ServerLogsDisconnectsAndTheSizeOfEverySentPacket)
{
    std::unique_ptr<Server> server(Server::Create(0));
    ASSERT_NE(server, nullptr);
    std::unique_ptr<Client> client(Client::Create());
    Loop loop(server.get());
    Peer* remote = loop.Connect(client.get());
    ASSERT_NE(remote, nullptr);

    Testing::CapturePrint capture;
    Bank* bank = Bank::Create(10);
    bank->Clear();
    EXPECT_TRUE(server->Send(remote, 1, "abc", 0, 1));
    EXPECT_TRUE(server->Send(remote, 2, "", 0, 1));
    EXPECT_TRUE(server->Send(remote, 3, bank, 0, 1));
    EXPECT_TRUE(server->Broadcast(4, "abc", 0, 1)); // no log line
    bank->Release();
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"data size: 8", "data size: 4", "data size: 14"}));

    capture.Clear();
    client->Disconnect(true);
    MessagePtr m = loop.FromServer();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, Message::Disconnect);
    EXPECT_TRUE(capture.Contains("Disconnected..."));
}

TEST(Messages, ServerFreesEachPeerOnDisconnectAndAllWhenDestroyed)
{
    NetworkDriver* previous = NetworkDriver::GetCurrent();
    auto* driver = new CountingDriver;
    livePeers = 0;
    std::unique_ptr<Server> server(Server::Create(0));
    ASSERT_NE(server, nullptr);
    std::unique_ptr<Client> a(Client::Create()), b(Client::Create()), c(Client::Create());
    Loop loop(server.get());
    ASSERT_NE(loop.Connect(a.get()), nullptr);
    ASSERT_NE(loop.Connect(b.get()), nullptr);
    Peer* peerC = loop.Connect(c.get());
    ASSERT_NE(peerC, nullptr);
    EXPECT_EQ(livePeers, 6); // three on the server, one in each client

    // The peer of a -2 message stays readable for as long as the message,
    // however many polls follow, and goes with it.
    a->Disconnect(true);
    EXPECT_EQ(livePeers, 5);
    MessagePtr m = loop.FromServer();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, Message::Disconnect);
    for (int i = 0; i < 5; ++i) loop.PollOnce();
    EXPECT_EQ(m->peer->GetDriver(), driver);
    EXPECT_EQ(livePeers, 5);
    m.reset();
    EXPECT_EQ(livePeers, 4);

    // A forced disconnection by the server lets go of the object at once.
    server->Disconnect(peerC, true);
    EXPECT_EQ(livePeers, 3);

    // The rest go with the server, and the client is told.
    server.reset();
    EXPECT_EQ(livePeers, 2);
    loop.server = nullptr;
    m = loop.ToClient(1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, Message::Disconnect);
    EXPECT_EQ(m->peer, nullptr);

    for (auto& box : loop.inboxes) box.clear(); // c's -2 among them
    a.reset();
    b.reset();
    c.reset();
    EXPECT_EQ(livePeers, 0) << "a client's -2 holds no peer";
    NetworkDriver::SetCurrent(previous);
    driver->Release();
}

TEST(Messages, GracefulDisconnectOfAPendingConnectionStillReportsMinusTwo)
{
    std::unique_ptr<Server> server(Server::Create(0));
    ASSERT_NE(server, nullptr);
    std::unique_ptr<Client> client(Client::Create());
    Loop loop(server.get());
    loop.Add(client.get());
    Peer* local = client->Connect(NetworkAddress(Localhost, static_cast<uint16_t>(server->GetPort())));
    ASSERT_NE(local, nullptr);

    // Not polled yet, so the connection is not up: ENet drops it on the spot.
    client->Disconnect(false);
    EXPECT_FALSE(client->Send(1, "x", 0, 3));
    MessagePtr m(client->Update(0));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, Message::Disconnect);
    EXPECT_EQ(m->peer, nullptr);
    EXPECT_EQ(m->data, nullptr);
    EXPECT_EQ(client->GetPeer(), local);

    // Exactly one -2, and the server copes with whatever reached it.
    for (int i = 0; i < 20; ++i) loop.PollOnce();
    EXPECT_EQ(loop.inboxes[0].size(), 0u);

    // And the client connects normally afterwards.
    EXPECT_NE(loop.Connect(client.get()), nullptr);
}

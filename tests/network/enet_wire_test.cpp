// The engine's client and server against peers written directly on ENet:
// the bytes and delivery flags on the wire, and packets no engine would send.

#include "foundation/Bank.h"
#include "network/Client.h"
#include "network/Message.h"
#include "network/NetworkAddress.h"
#include "network/NetworkDriver.h"
#include "network/Server.h"
#include "network/enet/ENetServer.h"

#include <gtest/gtest.h>
#include <enet/enet.h>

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
    using Bytes = std::vector<unsigned char>;

    const uint32_t Localhost = NetworkAddress("127.0.0.1", 0).host;

    struct Received
    {
        Bytes bytes;
        enet_uint8 channel;
        enet_uint32 flags;
    };

    // A bare ENet host on 127.0.0.1, serviced by hand.
    class RawHost
    {
    public:
        // A listening host on a port the system picks, or a client host.
        explicit RawHost(bool listen)
        {
            ENetAddress address;
            address.host = Localhost;
            address.port = 0;
            host = enet_host_create(listen ? &address : nullptr, 4, 2, 0, 0);
        }
        ~RawHost()
        {
            if (host) enet_host_destroy(host);
        }

        void ServiceOnce()
        {
            ENetEvent event;
            while (enet_host_service(host, &event, 0) > 0)
            {
                if (event.type == ENET_EVENT_TYPE_CONNECT) peer = event.peer;
                else if (event.type == ENET_EVENT_TYPE_DISCONNECT) disconnected = true;
                else if (event.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    Received r;
                    r.bytes.assign(event.packet->data, event.packet->data + event.packet->dataLength);
                    r.channel = event.channelID;
                    r.flags = event.packet->flags;
                    inbox.push_back(r);
                    enet_packet_destroy(event.packet);
                }
            }
        }

        void Connect(uint16_t port)
        {
            ENetAddress address;
            address.host = Localhost;
            address.port = port;
            enet_host_connect(host, &address, 2, 0);
        }

        void Send(const Bytes& bytes, enet_uint32 flags = ENET_PACKET_FLAG_RELIABLE)
        {
            ENetPacket* packet = enet_packet_create(bytes.empty() ? nullptr : bytes.data(), bytes.size(), flags);
            ASSERT_EQ(enet_peer_send(peer, 0, packet), 0);
        }

        int Port() const { return host->address.port; }

        ENetHost* host = nullptr;
        ::ENetPeer* peer = nullptr;
        bool disconnected = false;
        std::deque<Received> inbox;
    };

    // Runs the polls until done() holds or half a minute passes (a busy
    // machine may take that long).
    bool PollUntil(const std::function<void()>& poll, const std::function<bool()>& done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end)
        {
            if (done()) return true;
            poll();
        }
        return done();
    }

    Bytes Of(std::initializer_list<int> values)
    {
        Bytes bytes;
        for (int v : values) bytes.push_back(static_cast<unsigned char>(v));
        return bytes;
    }

    // Packets no engine sends, each followed by nothing the engine should
    // report: shorter than the id, empty, and the two local connection ids.
    // Then a text without its zero byte, which must arrive, and an end mark.
    void SendHostilePackets(RawHost& raw)
    {
        raw.Send(Of({7, 0, 0}));
        raw.Send(Bytes());
        raw.Send(Of({0xff, 0xff, 0xff, 0xff}));
        raw.Send(Of({0xfe, 0xff, 0xff, 0xff, 'x', 'y', 0}));
        raw.Send(Of({0xff, 0xff, 0xff, 0xff}), ENET_PACKET_FLAG_UNSEQUENCED);
        raw.Send(Of({7, 0, 0, 0, 'a', 'b', 'c'}));
        raw.Send(Of({9, 0, 0, 0}));
    }

    // What the engine makes of SendHostilePackets: the text message 7 "abc"
    // (3 bytes, no terminator) and the end marker 9, both naming the peer
    // given (a server's peer object; none at a client).
    void ExpectOnlyTheRealMessages(const std::deque<MessagePtr>& inbox, Peer* peer)
    {
        ASSERT_EQ(inbox.size(), 2u);
        EXPECT_EQ(inbox[0]->id, 7);
        EXPECT_EQ(inbox[0]->peer, peer);
        ASSERT_NE(inbox[0]->data, nullptr);
        EXPECT_EQ(inbox[0]->data->GetSize(), 3);
        EXPECT_EQ(inbox[0]->data->PeekString(0), "abc");
        EXPECT_EQ(inbox[1]->id, 9);
        EXPECT_EQ(inbox[1]->peer, peer);
        EXPECT_EQ(inbox[1]->data, nullptr);
    }
}

TEST(ENetWire, ClientPacketsAreIdThenPayloadSentReliablyOnChannelZero)
{
    RawHost raw(true);
    ASSERT_NE(raw.host, nullptr);
    std::unique_ptr<Client> client(Client::Create());
    ASSERT_NE(client->Connect(NetworkAddress(Localhost, static_cast<uint16_t>(raw.Port()))), nullptr);

    std::deque<MessagePtr> inbox;
    auto poll = [&] {
        raw.ServiceOnce();
        if (Message* m = client->Update(1)) inbox.emplace_back(m);
    };
    ASSERT_TRUE(PollUntil(poll, [&] { return raw.peer && !inbox.empty(); }));
    EXPECT_EQ(inbox.front()->id, Message::Connect);
    EXPECT_EQ(inbox.front()->peer, client->GetPeer());

    Bank* bank = Bank::Create(3);
    bank->PokeByte(0, 1);
    bank->PokeByte(1, 2);
    bank->PokeByte(2, 3);
    // Channel and flags are the caller's wish; a client sends everything
    // reliably on channel 0 (the client host has only two channels).
    EXPECT_TRUE(client->Send(7, "abc", 3, 1));
    EXPECT_TRUE(client->Send(7, "", 1, 0));
    EXPECT_TRUE(client->Send(7, static_cast<Bank*>(nullptr), 0, 0));
    EXPECT_TRUE(client->Send(-101, bank, 0, 0));
    bank->Release();

    ASSERT_TRUE(PollUntil(poll, [&] { return raw.inbox.size() >= 4; }));
    ASSERT_EQ(raw.inbox.size(), 4u);
    const std::vector<Bytes> expected = {
        Of({0x07, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00}),
        Of({0x07, 0x00, 0x00, 0x00}),
        Of({0x07, 0x00, 0x00, 0x00}),
        Of({0x9b, 0xff, 0xff, 0xff, 0x01, 0x02, 0x03}),
    };
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(raw.inbox[i].bytes, expected[i]);
        EXPECT_EQ(raw.inbox[i].channel, 0);
        EXPECT_TRUE(raw.inbox[i].flags & ENET_PACKET_FLAG_RELIABLE);
    }
}

TEST(ENetWire, ServerFlagsChooseTheDelivery)
{
    // Bit 2 asks for reliable delivery, bit 1 for sequenced delivery.
    EXPECT_EQ(ENetServer::PacketFlags(3), static_cast<enet_uint32>(ENET_PACKET_FLAG_RELIABLE));
    EXPECT_EQ(ENetServer::PacketFlags(2), static_cast<enet_uint32>(ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED));
    EXPECT_EQ(ENetServer::PacketFlags(1), 0u);
    EXPECT_EQ(ENetServer::PacketFlags(0), static_cast<enet_uint32>(ENET_PACKET_FLAG_UNSEQUENCED));

    std::unique_ptr<Server> server(Server::Create(0));
    ASSERT_NE(server, nullptr);
    RawHost raw(false);
    ASSERT_NE(raw.host, nullptr);
    raw.Connect(static_cast<uint16_t>(server->GetPort()));

    std::deque<MessagePtr> inbox;
    auto poll = [&] {
        raw.ServiceOnce();
        if (Message* m = server->Update(1)) inbox.emplace_back(m);
    };
    ASSERT_TRUE(PollUntil(poll, [&] { return raw.peer && !inbox.empty(); }));
    ASSERT_EQ(inbox.front()->id, Message::Connect);
    Peer* peer = inbox.front()->peer;

    // What the receiving end sees: reliable delivery for 3 and 2 (ENet sends
    // a reliable packet sequenced even when it is marked unsequenced), plain
    // sequenced delivery for 1 and unsequenced delivery for 0. The message
    // id names the flags; the channel argument is ignored.
    for (int flags : {3, 2, 1, 0}) EXPECT_TRUE(server->Send(peer, flags, "x", 9, flags));
    ASSERT_TRUE(PollUntil(poll, [&] { return raw.inbox.size() >= 4; }));
    ASSERT_EQ(raw.inbox.size(), 4u);
    for (const Received& r : raw.inbox)
    {
        ASSERT_EQ(r.bytes.size(), 6u);
        int flags = r.bytes[0];
        SCOPED_TRACE(flags);
        EXPECT_EQ(r.bytes, Of({flags, 0, 0, 0, 'x', 0}));
        EXPECT_EQ(r.channel, 0);
        const enet_uint32 delivery = r.flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED);
        const enet_uint32 wanted = flags >= 2 ? static_cast<enet_uint32>(ENET_PACKET_FLAG_RELIABLE)
                                 : flags == 1 ? 0u
                                              : static_cast<enet_uint32>(ENET_PACKET_FLAG_UNSEQUENCED);
        EXPECT_EQ(delivery, wanted);
    }
}

TEST(ENetWire, ServerSurvivesAHostilePeerAndReportsOnlyRealMessages)
{
    std::unique_ptr<Server> server(Server::Create(0));
    ASSERT_NE(server, nullptr);
    RawHost raw(false);
    ASSERT_NE(raw.host, nullptr);
    raw.Connect(static_cast<uint16_t>(server->GetPort()));

    std::deque<MessagePtr> inbox;
    auto poll = [&] {
        raw.ServiceOnce();
        if (Message* m = server->Update(1)) inbox.emplace_back(m);
    };
    ASSERT_TRUE(PollUntil(poll, [&] { return raw.peer && !inbox.empty(); }));
    ASSERT_EQ(inbox.front()->id, Message::Connect);
    Peer* peer = inbox.front()->peer;
    inbox.pop_front();

    SendHostilePackets(raw);
    ASSERT_TRUE(PollUntil(poll, [&] { return !inbox.empty() && inbox.back()->id == 9; }));
    // Give any stray unsequenced packet time to show up as well.
    for (int i = 0; i < 20; ++i) poll();

    ExpectOnlyTheRealMessages(inbox, peer);

    // The connection is still good both ways.
    EXPECT_TRUE(server->Send(peer, 5, "ok", 0, 3));
    ASSERT_TRUE(PollUntil(poll, [&] { return !raw.inbox.empty(); }));
    EXPECT_EQ(raw.inbox.front().bytes, Of({5, 0, 0, 0, 'o', 'k', 0}));

    // Its disconnection is reported once, with its peer.
    enet_peer_disconnect(raw.peer, 0);
    inbox.clear();
    ASSERT_TRUE(PollUntil(poll, [&] { return !inbox.empty(); }));
    EXPECT_EQ(inbox.front()->id, Message::Disconnect);
    EXPECT_EQ(inbox.front()->peer, peer);
}

TEST(ENetWire, ClientSurvivesAHostileServerAndReportsOnlyRealMessages)
{
    RawHost raw(true);
    ASSERT_NE(raw.host, nullptr);
    std::unique_ptr<Client> client(Client::Create());
    Peer* peer = client->Connect(NetworkAddress(Localhost, static_cast<uint16_t>(raw.Port())));
    ASSERT_NE(peer, nullptr);

    std::deque<MessagePtr> inbox;
    auto poll = [&] {
        raw.ServiceOnce();
        if (Message* m = client->Update(1)) inbox.emplace_back(m);
    };
    ASSERT_TRUE(PollUntil(poll, [&] { return raw.peer && !inbox.empty(); }));
    ASSERT_EQ(inbox.front()->id, Message::Connect);
    inbox.pop_front();

    SendHostilePackets(raw);
    ASSERT_TRUE(PollUntil(poll, [&] { return !inbox.empty() && inbox.back()->id == 9; }));
    for (int i = 0; i < 20; ++i) poll();

    ExpectOnlyTheRealMessages(inbox, nullptr);

    // A real disconnection from the far end still gives the one -2, naming
    // no peer.
    enet_peer_disconnect(raw.peer, 0);
    inbox.clear();
    ASSERT_TRUE(PollUntil(poll, [&] { return !inbox.empty(); }));
    EXPECT_EQ(inbox.front()->id, Message::Disconnect);
    EXPECT_EQ(inbox.front()->peer, nullptr);
    EXPECT_EQ(inbox.front()->data, nullptr);
    EXPECT_EQ(client->GetPeer(), peer);
    EXPECT_FALSE(client->Send(1, "x", 0, 3));
}

// Request/echo round trips over 127.0.0.1: the engine's client and server
// against the same exchange written directly on ENet. Both sides live in this
// process and are polled without waiting; each iteration is one round trip of
// a 4-byte id and a 16-byte payload, sent reliably on channel 0.
//
// Compare the two "Time" columns; their ratio is the engine's overhead.

#include "foundation/Bank.h"
#include "foundation/System.h"
#include "network/Client.h"
#include "network/Message.h"
#include "network/NetworkAddress.h"
#include "network/NetworkDriver.h"
#include "network/Server.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <chrono>
#include <cstring>
#include <memory>

using namespace Quorvane;

namespace
{
    // Given to Iterations() for both benchmarks, so each average covers the same 10000 trips
    // rather than a count the library picks.
    constexpr int RoundTrips = 10000;
    constexpr int PayloadSize = 16;
    // Bounds the connection phase once and then each round trip as a whole.
    const auto Patience = std::chrono::seconds(5);

    // The steady clock keeps the limit right even if the system time is changed during a run.
    bool TimedOut(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::steady_clock::now() - start > Patience;
    }

    void EngineEcho(benchmark::State& state)
    {
        // The server logs the size of every packet it sends.
        System::SetPrintEnabled(false);
        // Port 0 names no fixed port; the client connects to whatever GetPort() reports
        // afterwards.
        std::unique_ptr<Server> server(Server::Create(0));
        std::unique_ptr<Client> client(Client::Create());
        if (!server || !client->Connect(NetworkAddress("127.0.0.1", static_cast<uint16_t>(server->GetPort()))))
        {
            state.SkipWithError("no loopback connection");
            return;
        }

        // Both ends see the connection.
        bool clientUp = false, serverUp = false;
        auto start = std::chrono::steady_clock::now();
        // One thread drives both ends, so they are polled in turn with a zero wait; blocking in
        // one would stop the other from answering.
        while (!(clientUp && serverUp) && !TimedOut(start))
        {
            // The unique_ptr frees each message after its id is read, and |= keeps the flag set
            // when later messages are of another kind.
            if (std::unique_ptr<Message> m{client->Update(0)}) clientUp |= m->id == Message::Connect;
            if (std::unique_ptr<Message> m{server->Update(0)}) serverUp |= m->id == Message::Connect;
        }
        if (!(clientUp && serverUp))
        {
            state.SkipWithError("connection not established");
            return;
        }

        // Made once outside the timed loop, so creating the payload is not measured.
        Bank* request = Bank::Create(PayloadSize);
        request->Clear();
        for (auto _ : state)
        {
            client->Send(1, request, 0, 3);
            std::unique_ptr<Message> got;
            start = std::chrono::steady_clock::now();
            while (!got && !TimedOut(start))
            {
                if (Message* m = client->Update(0)) delete m; // also sends the request
                // A null result leaves got empty and the loop polls again; the first message of
                // any kind ends it.
                got.reset(server->Update(0));
            }
            if (!got)
            {
                state.SkipWithError("request lost");
                // Leaves by break rather than return, so the release and resets after the loop
                // still run.
                break;
            }
            // The reply reuses the received payload, and got lives until the end of the iteration,
            // past the wait for the echo.
            server->Send(got->peer, 2, got->data, 0, 3);
            std::unique_ptr<Message> echo;
            // start is not reset here, so request and echo share one five-second limit.
            while (!echo && !TimedOut(start))
            {
                if (Message* m = server->Update(0)) delete m; // also sends the echo
                echo.reset(client->Update(0));
            }
            // The null tests come first, since the later ones read through echo and its data. Id 2
            // tells the reply from the request's id 1.
            if (!echo || echo->id != 2 || !echo->data || echo->data->GetSize() != PayloadSize)
            {
                state.SkipWithError("echo lost");
                break;
            }
        }
        request->Release();
        // Both ends are destroyed before printing is enabled again, so their teardown stays silent
        // too.
        client.reset();
        server.reset();
        System::SetPrintEnabled(true);
    }

    void RawEcho(benchmark::State& state)
    {
        enet_initialize();
        ENetAddress bind;
        bind.host = ENET_HOST_ANY;
        // Port 0 lets the system choose a free port; ENet stores the chosen one in
        // server->address, which is read below.
        bind.port = 0;
        ENetHost* server = enet_host_create(&bind, 1024, 64, 0, 0);
        ENetHost* client = enet_host_create(nullptr, 1, 2, 0, 0);
        if (!server || !client)
        {
            state.SkipWithError("no hosts");
            return;
        }
        ENetAddress target;
        enet_address_set_host(&target, "127.0.0.1");
        target.port = server->address.port;
        // This only queues the connect; the handshake advances inside the enet_host_service calls
        // below.
        ENetPeer* toServer = enet_host_connect(client, &target, 2, 0);

        ENetEvent event;
        bool clientUp = false, serverUp = false;
        auto start = std::chrono::steady_clock::now();
        while (!(clientUp && serverUp) && !TimedOut(start))
        {
            if (enet_host_service(client, &event, 0) > 0) clientUp |= event.type == ENET_EVENT_TYPE_CONNECT;
            if (enet_host_service(server, &event, 0) > 0) serverUp |= event.type == ENET_EVENT_TYPE_CONNECT;
        }
        if (!(clientUp && serverUp))
        {
            state.SkipWithError("connection not established");
            return;
        }

        // Id 1 with its low byte first, then 16 zero bytes: 20 bytes in all.
        unsigned char request[4 + PayloadSize] = {1, 0, 0, 0};
        for (auto _ : state)
        {
            // A new packet is needed for every trip, because ENet owns a packet once it is queued
            // and frees it after delivery.
            enet_peer_send(toServer, 0, enet_packet_create(request, sizeof request, ENET_PACKET_FLAG_RELIABLE));
            ENetPacket* got = nullptr;
            ENetPeer* from = nullptr;
            start = std::chrono::steady_clock::now();
            while (!got && !TimedOut(start))
            {
                // Servicing the client also sends the queued request. A received packet belongs to
                // the caller, so an unwanted one is destroyed here.
                if (enet_host_service(client, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
                if (enet_host_service(server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    got = event.packet;
                    from = event.peer;
                }
            }
            if (!got)
            {
                state.SkipWithError("request lost");
                break;
            }
            // A null source allocates the packet without filling it, so the copy below must come
            // before the id byte changes from 1 to 2.
            ENetPacket* echo = enet_packet_create(nullptr, got->dataLength, ENET_PACKET_FLAG_RELIABLE);
            std::memcpy(echo->data, got->data, got->dataLength);
            echo->data[0] = 2;
            enet_packet_destroy(got);
            enet_peer_send(from, 0, echo);
            ENetPacket* back = nullptr;
            while (!back && !TimedOut(start))
            {
                if (enet_host_service(server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
                if (enet_host_service(client, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
                    back = event.packet;
            }
            if (!back || back->dataLength != sizeof request || back->data[0] != 2)
            {
                state.SkipWithError("echo lost");
                break;
            }
            enet_packet_destroy(back);
        }
        // Drops the peer at once without waiting for an acknowledgement, so no further servicing
        // is needed before the hosts are destroyed.
        enet_peer_disconnect_now(toServer, 0);
        enet_host_destroy(client);
        enet_host_destroy(server);
    }
}

// Rates are based on wall-clock time instead of CPU time, so time spent off the processor counts
// as well.
BENCHMARK(EngineEcho)->Iterations(RoundTrips)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RawEcho)->Iterations(RoundTrips)->Unit(benchmark::kMicrosecond)->UseRealTime();

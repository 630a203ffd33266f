/*
 * Plays the debugger's side of the engine's wire protocol. Helpers build packets, each a
 * little-endian int id with an optional payload, and tests queue them through Send or script them
 * through Reply. The worker thread alone drives the ENet host once it runs: Run sends the outbox,
 * polls events and hands stack texts to Receive, which records them and transmits the answer. Test
 * and worker share the queues, the counters and the recorded texts under one mutex, and changed
 * wakes WaitFor after an event is handled.
 */
#pragma once

// A debugging front end written directly on ENet, for tests of the remote
// script debugger: a server on 127.0.0.1 (a port the system picks) that runs
// on a thread of its own, records the stack texts the engine sends and
// answers each with the next scripted reply (continue when none is left).
// It stops by itself after 30 seconds at the latest.

#include "scripting/Interpreter.h"

#include <enet/enet.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quorvane::Testing
{
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<unsigned char>;

    inline void PutInt(Bytes& bytes, int value)
    {
        // Shifting an unsigned copy gives negative values a defined byte pattern: 258 becomes 02
        // 01 00 00 and -1 four ff bytes, whatever the machine's byte order.
        uint32_t v = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }

    // A packet of the front end; hangup closes the connection instead, and
    // a pause makes the front end take its time.
    struct Packet
    {
        Bytes bytes;
        bool hangup = false;
        // Milliseconds. Above 0, Transmit only sleeps and ignores the other two fields.
        int pause = 0;
    };

    inline Packet Command(int id)
    {
        Packet packet;
        PutInt(packet.bytes, id);
        return packet;
    }

    inline Packet Raw(int id, const Bytes& payload)
    {
        Packet packet = Command(id);
        packet.bytes.insert(packet.bytes.end(), payload.begin(), payload.end());
        return packet;
    }

    inline Packet Hangup()
    {
        Packet packet;
        packet.hangup = true;
        return packet;
    }

    inline Packet Pause(int ms)
    {
        Packet packet;
        packet.pause = ms;
        return packet;
    }

    struct Entry
    {
        // The tests send 1 to add a breakpoint and 0 to remove one.
        int action;
        std::string file;
        // Counted from 0, one below the number Lua reports: an entry with 9 stops at currentline
        // 10.
        int line;
    };

    // Layout: the entry count, then for each entry the action, the file name with a closing zero
    // byte, and the line. One entry for "a" takes 4 + 4 + 2 + 4 = 14 bytes.
    inline Bytes BreakpointList(const std::vector<Entry>& entries)
    {
        Bytes bytes;
        PutInt(bytes, static_cast<int>(entries.size()));
        for (const Entry& entry : entries)
        {
            PutInt(bytes, entry.action);
            bytes.insert(bytes.end(), entry.file.begin(), entry.file.end());
            bytes.push_back(0);
            PutInt(bytes, entry.line);
        }
        return bytes;
    }

    inline Packet Breakpoints(const std::vector<Entry>& entries)
    {
        return Raw(Interpreter::DebugSetBreakpoints, BreakpointList(entries));
    }

    // The front end: serves one engine at a time.
    class FrontEnd
    {
    public:
        FrontEnd()
        {
            enet_initialize();
            ENetAddress address;
            enet_address_set_host(&address, "127.0.0.1");
            address.port = 0;
            host = enet_host_create(&address, 4, 2, 0, 0);
            // Started last, when the members and the host it uses are ready. Without a host there
            // is no thread, and Port() returns 0.
            if (host) worker = std::thread([this] { Run(); });
        }

        ~FrontEnd()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                quit = true;
            }
            // Join before destroying the host, since Run uses it until it returns. The lock is
            // released by now, because Run needs it to see quit.
            if (worker.joinable()) worker.join();
            if (host) enet_host_destroy(host);
        }

        FrontEnd(const FrontEnd&) = delete;
        FrontEnd& operator=(const FrontEnd&) = delete;

        int Port() const { return host ? host->address.port : 0; }

        // Sent as soon as an engine is connected.
        void Send(const Packet& packet)
        {
            std::lock_guard<std::mutex> lock(mutex);
            outbox.push_back(packet);
        }

        // The answer to each coming stack text, in order; continue when
        // none is left.
        void Reply(const std::vector<std::vector<Packet>>& answers)
        {
            std::lock_guard<std::mutex> lock(mutex);
            replies.insert(replies.end(), answers.begin(), answers.end());
        }

        // Runs done with the mutex held, so done must read the fields directly; calling Stacks()
        // there would lock the same mutex twice. Returns done's last result, false after ms
        // milliseconds without success.
        bool WaitFor(const std::function<bool()>& done, int ms = 30000)
        {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, std::chrono::milliseconds(ms), done);
        }

        std::vector<std::string> Stacks()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return stacks;
        }

        // Guarded by the mutex (read them inside WaitFor or after locking).
        int connects = 0;
        int disconnects = 0;
        // Stack packets whose text did not end with exactly one zero byte.
        int badStacks = 0;
        std::vector<std::string> stacks;
        std::mutex mutex;

    private:
        void Transmit(const Packet& packet)
        {
            if (packet.pause > 0)
            {
                // Sleeps on the worker thread, so no network event is served meanwhile and the
                // packets after the pause go out later.
                std::this_thread::sleep_for(std::chrono::milliseconds(packet.pause));
                return;
            }
            if (!peer) return;
            if (packet.hangup)
            {
                // Only starts the disconnect; peer stays set until the DISCONNECT event reaches
                // Run.
                enet_peer_disconnect(peer, 0);
                return;
            }
            ENetPacket* made = enet_packet_create(packet.bytes.data(), packet.bytes.size(), ENET_PACKET_FLAG_RELIABLE);
            // ENet owns the packet once it is queued; after a failed send it still belongs to the
            // caller.
            if (enet_peer_send(peer, 0, made) != 0) enet_packet_destroy(made);
        }

        void Receive(const ENetPacket* packet)
        {
            if (packet->dataLength < 4) return;
            int id = 0;
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(packet->data[i]) << (8 * i);
            std::memcpy(&id, &v, 4);
            if (id != Interpreter::DebugStack) return;

            const char* text = reinterpret_cast<const char*>(packet->data + 4);
            size_t size = packet->dataLength - 4;
            // Bounded by size, so a text without a zero byte is not read past its end. A good text
            // has length == size - 1; "ab" with two zero bytes has size 4 and length 2 and counts
            // as bad.
            size_t length = strnlen(text, size);
            std::vector<Packet> answer = {Command(Interpreter::DebugContinue)};
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (size == 0 || length != size - 1) ++badStacks;
                // Recorded before the answer goes out, so a test finds the text in Stacks() once
                // the engine has been told to continue.
                stacks.emplace_back(text, length);
                if (!replies.empty())
                {
                    answer = replies.front();
                    replies.pop_front();
                }
            }
            // Sent after the lock is released: a pause in the answer would otherwise block the
            // test's calls for its whole length.
            for (const Packet& packet : answer) Transmit(packet);
        }

        void Run()
        {
            Clock::time_point end = Clock::now() + std::chrono::seconds(30);
            while (Clock::now() < end)
            {
                std::deque<Packet> sending;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (quit) return;
                    // Without a connection the outbox stays as it is, so packets queued early wait
                    // for the engine instead of being dropped by Transmit.
                    if (peer) sending.swap(outbox);
                }
                for (const Packet& packet : sending) Transmit(packet);
                enet_host_flush(host);

                ENetEvent event;
                int timeout = 2;
                while (enet_host_service(host, &event, static_cast<enet_uint32>(timeout)) > 0)
                {
                    // Waits up to 2 ms for the first event, then takes those already there without
                    // waiting, so the outbox is soon looked at again.
                    timeout = 0;
                    if (event.type == ENET_EVENT_TYPE_CONNECT)
                    {
                        peer = event.peer;
                        std::lock_guard<std::mutex> lock(mutex);
                        ++connects;
                    }
                    else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                    {
                        // A late disconnect of an earlier connection must not clear the peer of a
                        // newer one.
                        if (event.peer == peer) peer = nullptr;
                        std::lock_guard<std::mutex> lock(mutex);
                        ++disconnects;
                    }
                    else if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    {
                        Receive(event.packet);
                        enet_packet_destroy(event.packet);
                    }
                    changed.notify_all();
                }
                // Pushes out answers and disconnects queued by the events just handled.
                enet_host_flush(host);
            }
        }

        ENetHost* host = nullptr;
        ::ENetPeer* peer = nullptr;
        std::deque<Packet> outbox;
        std::deque<std::vector<Packet>> replies;
        bool quit = false;
        std::condition_variable changed;
        std::thread worker;
    };
}

// The script debugger's commands as a front end sends them: packets decoded
// by the network back end, handed to the interpreter through a client that
// needs no socket. Between commands a script runs with the debug hook on,
// so steps and breakpoints stop it and dump its stack.
//
// Input: packets, each a 16-bit little-endian length and that many bytes
// (the 32-bit id, then the payload). When they run out the front end
// disconnects, which ends every wait.

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "network/Client.h"
#include "network/Message.h"
#include "network/NetworkDriver.h"
#include "network/Peer.h"
#include "network/enet/ENetNetworkDriver.h"
#include "scripting/Interpreter.h"

#include <enet/enet.h>

#include <deque>
#include <memory>

#include <unistd.h>

using namespace Quorvane;

namespace
{
    std::deque<std::unique_ptr<Message>> incoming;

    class FakeClient : public Client
    {
    public:
        using Client::Client;
        ~FakeClient() override
        {
            if (peer) peer->Release();
        }
        Peer* Connect(const NetworkAddress&) override
        {
            if (!peer) peer = new Peer(driver);
            incoming.push_front(std::make_unique<Message>(Message::Connect, peer, nullptr));
            return peer;
        }
        void Disconnect(bool) override
        {
            if (ended || !peer) return;
            ended = true;
            incoming.push_back(std::make_unique<Message>(Message::Disconnect, peer, nullptr));
        }
        bool Send(int, Bank*, int, int) override { return true; }
        bool Send(int, const std::string&, int, int) override { return true; }
        Message* Update(int) override
        {
            if (!incoming.empty())
            {
                Message* message = incoming.front().release();
                incoming.pop_front();
                return message;
            }
            // Out of commands: the front end goes away, once.
            if (ended || !peer) return nullptr;
            ended = true;
            return new Message(Message::Disconnect, peer, nullptr);
        }

    private:
        bool ended = false;
    };

    class FakeDriver : public NetworkDriver
    {
    public:
        Client* CreateClient() override { return new FakeClient(this); }
        Peer* CreatePeer() override { return new Peer(this); }
        Server* CreateServer(int) override { return nullptr; }
    };

    const char* const script = R"(local t = {1, 2, x = "y", sub = {true}}
local function twice(a)
  local b = a * 2
  return b
end
for i = 1, 3 do
  t[i] = twice(i)
end
shared = t
)";

    std::string Packet(int id, const std::string& payload = "")
    {
        std::string bytes;
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((static_cast<uint32_t>(id) >> (8 * i)) & 0xff);
        bytes += payload;
        std::string framed;
        framed += static_cast<char>(bytes.size() & 0xff);
        framed += static_cast<char>(bytes.size() >> 8);
        return framed + bytes;
    }

    // A breakpoint list written with a bank, as a front end does.
    std::string Breakpoints(const std::vector<std::tuple<int, std::string, int>>& list)
    {
        BankStream* stream = BankStream::Create(Bank::Create(0), true);
        stream->WriteInt(static_cast<int>(list.size()));
        for (const auto& [action, file, line] : list)
        {
            stream->WriteInt(action);
            stream->WriteString(file);
            stream->WriteInt(line);
        }
        Bank* bank = stream->GetBank();
        std::string bytes(reinterpret_cast<const char*>(bank->GetData()), bank->GetSize());
        stream->Release();
        return bytes;
    }
}

void Fuzz::Setup()
{
    // "Scripts/Error.lua" is found from the assets folder.
    if (chdir(QUORVANE_ASSETS_DIR) != 0) Fail("cannot enter the assets folder");
    new FakeDriver;
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    seeds.Add("continue", Packet(Interpreter::DebugContinue));
    seeds.Add("steps", Packet(Interpreter::DebugStepLine) + Packet(Interpreter::DebugStepCall) +
                           Packet(Interpreter::DebugStepReturn) + Packet(Interpreter::DebugStepLine) +
                           Packet(Interpreter::DebugContinue));
    seeds.Add("pause", Packet(Interpreter::DebugPause) + Packet(Interpreter::DebugStepLine) +
                           Packet(Interpreter::DebugContinue) + Packet(Interpreter::DebugStepLine));
    seeds.Add("breakpoints",
              Packet(Interpreter::DebugSetBreakpoints, Breakpoints({{1, "Scripts/Error.lua", 3}, {0, "a.lua", 1}})) +
                  Packet(Interpreter::DebugStepLine) + Packet(Interpreter::DebugSetBreakpoints, Breakpoints({})) +
                  Packet(Interpreter::DebugContinue));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Interpreter::Reset();
    Fuzz::Input input(data, size);
    while (!input.Empty())
    {
        std::string bytes = input.Bytes(input.U16());
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        Peer* peer = new Peer(NetworkDriver::GetCurrent());
        if (Message* message = ENetNetworkDriver::TakePacket(packet, peer)) incoming.emplace_back(message);
        peer->Release();
    }
    if (!Interpreter::Connect("127.0.0.1", 7777, 1000)) Fuzz::Fail("the debugger did not connect");
    // Commands until one lets the game go on, then the script under the
    // debugger, then whatever commands are left.
    Interpreter::DebuggerLoop(true);
    Interpreter::ExecuteString(script);
    Interpreter::DebuggerLoop(true);
    Interpreter::Disconnect(1);
    incoming.clear();
    return 0;
}

// Network messages decoded from the bytes of a received packet, without
// sockets: a 32-bit little-endian id and the payload. Packets that carry a
// connection id or no id at all are dropped; any other gives a message
// with exactly that id and payload.

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "network/Message.h"
#include "network/Peer.h"
#include "network/enet/ENetNetworkDriver.h"

#include <enet/enet.h>

using namespace Quorvane;

namespace
{
    ENetNetworkDriver* driver = nullptr;

    std::string Packet(int id, const std::string& payload)
    {
        ENetPacket* packet = ENetNetworkDriver::CreatePacket(id, payload.data(), payload.size(), 0);
        std::string bytes(reinterpret_cast<const char*>(packet->data), packet->dataLength);
        enet_packet_destroy(packet);
        return bytes;
    }
}

void Fuzz::Setup() { driver = new ENetNetworkDriver; }

void Fuzz::WriteSeeds(Seeds& seeds)
{
    seeds.Add("id-only", Packet(7, ""));
    seeds.Add("text", Packet(-101, std::string("stack text\0", 11)));
    seeds.Add("connect", Packet(-1, "x"));
    seeds.Add("payload", Packet(123456, std::string(300, 'p')));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ENetPacket* packet = enet_packet_create(data, size, ENET_PACKET_FLAG_RELIABLE);
    if (!packet) Fuzz::Fail("enet_packet_create failed");
    Peer* peer = driver->CreatePeer();
    Message* message = ENetNetworkDriver::TakePacket(packet, peer);
    if (message)
    {
        if (size < 4) Fuzz::Fail("a message from a packet without an id");
        int32_t id = static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
        if (message->id != id || id == Message::Connect || id == Message::Disconnect)
            Fuzz::Fail("a message with the wrong id");
        if (message->peer != peer) Fuzz::Fail("a message for the wrong peer");
        std::string payload = message->data ? std::string(reinterpret_cast<const char*>(message->data->GetData()),
                                                          message->data->GetSize())
                                            : "";
        if (payload != std::string(reinterpret_cast<const char*>(data) + 4, size - 4))
            Fuzz::Fail("a message with the wrong payload");
        delete message;
    }
    peer->Release();
    return 0;
}

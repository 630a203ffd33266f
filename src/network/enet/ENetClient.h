#pragma once

#include "network/Client.h"

#include <enet/enet.h>

namespace Quorvane
{
    class ENetNetworkDriver;

    // A client over its own ENet host (one peer, two channels, no bandwidth
    // limits). Every packet is sent reliably on channel 0, whatever channel
    // and flags the caller asks for.
    class ENetClient : public Client
    {
    public:
        explicit ENetClient(ENetNetworkDriver* driver);
        ~ENetClient() override;

        Peer* Connect(const NetworkAddress& address) override;
        void Disconnect(bool force) override;
        bool Send(int id, Bank* data, int channel, int flags) override;
        bool Send(int id, const std::string& text, int channel, int flags) override;
        Message* Update(int timeout) override;

        ENetHost* GetHost() const { return host; }

    private:
        bool SendPayload(int id, const void* payload, size_t size);

        ENetNetworkDriver* enetdriver;
        ENetHost* host = nullptr;
        // A graceful disconnection that ENet carried out on the spot (the
        // connection was not up yet): the next Update reports it.
        bool disconnectPending = false;
    };
}

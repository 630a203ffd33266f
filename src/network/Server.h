#pragma once

#include <string>

namespace Quorvane
{
    class Bank;
    class Message;
    class NetworkDriver;
    class Peer;

    // Listens for connections on one port and exchanges numbered messages
    // with every connected peer, polled by the caller.
    //
    // Peer objects belong to the server. The peer named by a -2 message
    // stays valid until the server's next Update (or its destruction) and is
    // deleted then; deleting the server deletes every peer object first.
    class Server
    {
    public:
        static constexpr int ChannelCount = 64;
        static constexpr int MaxPeers = 1024;

        // A server of the current network driver on the given port (0: a
        // port chosen by the system), or null when it cannot listen there or
        // there is no network driver.
        static Server* Create(int port);

        explicit Server(NetworkDriver* driver);
        virtual ~Server();

        Server(const Server&) = delete;
        Server& operator=(const Server&) = delete;

        virtual Message* Update(int timeout) = 0;
        virtual void Disconnect(Peer* peer, bool force) = 0;
        // Flags: bit 2 asks for reliable delivery, bit 1 for sequenced
        // delivery (3 reliable, 1 unreliable sequenced, 0 unreliable
        // unsequenced).
        virtual bool Send(Peer* peer, int id, const std::string& text, int channel, int flags) = 0;
        virtual bool Send(Peer* peer, int id, Bank* data, int channel, int flags) = 0;
        virtual bool Broadcast(int id, Bank* data, int channel, int flags) = 0;
        virtual bool Broadcast(int id, const std::string& text, int channel, int flags) = 0;

        NetworkDriver* GetDriver() const { return driver; }
        // The port the server listens on (the system's choice when it was
        // created with port 0).
        int GetPort() const { return port; }

    protected:
        NetworkDriver* driver;
        int port = 0;
    };
}

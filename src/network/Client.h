#pragma once

#include <string>

namespace Quorvane
{
    class Bank;
    class Message;
    class NetworkAddress;
    class NetworkDriver;
    class Peer;

    // One outgoing connection, polled by the caller. Every packet is a
    // little-endian 32-bit id followed by the payload; connection changes
    // come back from Update as the messages -1 (Message::Connect) and -2
    // (Message::Disconnect).
    class Client
    {
    public:
        static constexpr int ChannelCount = 2;

        // A client of the current network driver (made on first use); null
        // when there is no network driver.
        static Client* Create();

        explicit Client(NetworkDriver* driver);
        virtual ~Client();

        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

        // Drops any earlier connection, then starts connecting and returns
        // the peer of the new connection at once (null when the request is
        // refused). The -1 message reports when it is established.
        virtual Peer* Connect(const NetworkAddress& address) = 0;
        // Graceful: the remote end is told and a -2 message follows.
        // Forced: immediate, no -2 message, and the peer object is deleted.
        virtual void Disconnect(bool force) = 0;
        // Frames and queues one packet; the payload is copied, the caller
        // keeps the bank. False without a connection or when refused.
        virtual bool Send(int id, Bank* data, int channel, int flags) = 0;
        // A non-empty text goes out with its terminating zero byte; an empty
        // text sends only the id.
        virtual bool Send(int id, const std::string& text, int channel, int flags) = 0;
        // Waits at most timeout milliseconds for one network event and
        // returns the new message it produced (owned by the caller), or null.
        // The -1 message names the client's peer; a -2 message and a received
        // packet name none (the client has only the one connection).
        virtual Message* Update(int timeout) = 0;

        NetworkDriver* GetDriver() const { return driver; }
        // The peer of the current connection, or null.
        Peer* GetPeer() const { return peer; }

    protected:
        NetworkDriver* driver;
        Peer* peer = nullptr;
    };
}

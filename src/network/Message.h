#pragma once

namespace Quorvane
{
    class Bank;
    class Peer;

    // One network event handed to the caller of Client::Update or
    // Server::Update: a 32-bit id, the peer it concerns and the payload.
    // The caller owns the message; deleting it releases the payload bank.
    // The message holds a reference to its peer while it lives.
    class Message
    {
    public:
        // Local ids made by the back end when a connection changes. Packets
        // that carry these ids on the wire are dropped on reception, so a
        // message with one of them always stands for a real connection change.
        static constexpr int Connect = -1;
        static constexpr int Disconnect = -2;

        Message(int id, Peer* peer, Bank* data);
        virtual ~Message();

        Message(const Message&) = delete;
        Message& operator=(const Message&) = delete;

        int id;
        // The remote end the event concerns (referenced by the message; do
        // not reassign).
        Peer* peer;
        // The payload; null when the packet carried only its id.
        Bank* data;
    };
}

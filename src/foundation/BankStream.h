#pragma once

#include "foundation/Stream.h"

namespace Quorvane
{
    class Bank;

    // A stream over a bank: reading past the end is an error, writing past
    // the end grows the bank.
    class BankStream : public Stream
    {
    public:
        // A stream at position 0; with owns set the stream deletes the bank.
        static BankStream* Create(Bank* bank, bool owns = false);
        ~BankStream() noexcept(false) override;

        using Stream::Read;
        using Stream::Write;

        int GetPos() override;
        void Seek(int pos) override;
        int GetSize() override;
        bool Eof() override;
        void Read(void* buffer, int count) override;
        int Write(const void* buffer, int count) override;

        // The typed reads behave exactly as Stream's; these read the bank's
        // bytes directly instead of going through the primitives.
        unsigned char ReadUChar() override;
        short ReadShort() override;
        unsigned short ReadUShort() override;
        int ReadInt() override;
        unsigned int ReadUInt() override;
        float ReadFloat() override;

        Bank* GetBank() { return bank; }

    protected:
        BankStream() = default;

    private:
        int bankposition = 0;
        Bank* bank = nullptr;
        bool owns = false;
    };
}

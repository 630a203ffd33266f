#pragma once

#include "foundation/Bank.h"
#include "foundation/Stream.h"

#include <cstdint>
#include <cstring>

namespace Quorvane
{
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
        // bytes directly instead of going through the primitives, inline
        // (they are final, so a call through a BankStream* is a direct one).
        unsigned char ReadUChar() final
        {
            if (bankposition >= bank->size) Overrun();
            return bank->data[bankposition++];
        }
        short ReadShort() final { return static_cast<short>(BankStream::ReadUShort()); }
        unsigned short ReadUShort() final
        {
            if (bankposition > bank->size - 2) return 0;
            const unsigned char* b = bank->data + bankposition;
            bankposition += 2;
            return static_cast<unsigned short>(b[0] | (b[1] << 8));
        }
        int ReadInt() final { return static_cast<int>(BankStream::ReadUInt()); }
        unsigned int ReadUInt() final
        {
            int at = bankposition;
            if (at > bank->size - 4) return 0;
            const unsigned char* b = bank->data + at;
            unsigned int value = static_cast<unsigned int>(b[0]) | (static_cast<unsigned int>(b[1]) << 8) |
                                 (static_cast<unsigned int>(b[2]) << 16) | (static_cast<unsigned int>(b[3]) << 24);
            bankposition = at + 4;
            return value;
        }
        float ReadFloat() final
        {
            std::uint32_t bits = BankStream::ReadUInt();
            float value;
            std::memcpy(&value, &bits, sizeof(value));
            return value;
        }

        Bank* GetBank() { return bank; }

    protected:
        BankStream() = default;

    private:
        [[noreturn]] static void Overrun();

        int bankposition = 0;
        Bank* bank = nullptr;
        bool owns = false;
    };
}

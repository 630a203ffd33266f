/*
 * Reads and writes a bank's bytes through one moving position, which the header's inline typed
 * reads share. Read refuses to run past the end, while Write grows the bank first. Debug::Error
 * never returns, so the code after each check can rely on it having passed.
 */
#include "foundation/BankStream.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"

#include <cstdint>
#include <cstring>

namespace Quorvane
{
    // No reference is added here: with owns set, the caller's reference passes to the stream,
    // which releases it in its destructor.
    BankStream* BankStream::Create(Bank* bank, bool owns)
    {
        if (!bank) Debug::Error("Invalid bank.");
        BankStream* stream = new BankStream;
        stream->bank = bank;
        stream->owns = owns;
        return stream;
    }

    BankStream::~BankStream() noexcept(false)
    {
        // The stream holds one reference when it owns the bank; anyone who
        // added a reference of their own keeps the bank alive.
        if (owns && bank) bank->Release();
        bank = nullptr;
    }

    int BankStream::GetPos() { return bankposition; }

    void BankStream::Seek(int pos)
    {
        // pos may equal the size: that is the end, where Eof is true and Write appends.
        if (pos < 0 || pos > bank->GetSize()) Debug::Error("Bankstream overrun error.");
        bankposition = pos;
        endflag = false;
    }

    int BankStream::GetSize() { return bank->GetSize(); }

    bool BankStream::Eof() { return bankposition >= bank->GetSize(); }

    void BankStream::Read(void* buffer, int count)
    {
        if (count < 0) Debug::Error("Illegal stream read size.");
        if (count == 0) return;
        int banksize = bank->GetSize();
        // The sum is widened so that it cannot overflow int. With 10 bytes, position 8 and count
        // 4, the buffer gets two bytes and two zeros, and the position stays at 8.
        if (static_cast<long long>(bankposition) + count > banksize)
        {
            // Hand back what there is and zeros for the rest before refusing.
            int available = bankposition < banksize ? banksize - bankposition : 0;
            unsigned char* bytes = static_cast<unsigned char*>(buffer);
            if (available > 0) std::memcpy(bytes, bank->GetData() + bankposition, static_cast<size_t>(available));
            std::memset(bytes + available, 0, static_cast<size_t>(count - available));
            Debug::Error("Bankstream overrun error.");
        }
        std::memcpy(buffer, bank->GetData() + bankposition, static_cast<size_t>(count));
        bankposition += count;
    }

    int BankStream::Write(const void* buffer, int count)
    {
        if (count < 0) Debug::Error("Illegal stream write size.");
        if (count == 0) return 0;
        long long end = static_cast<long long>(bankposition) + count;
        if (end > bank->GetSize())
        {
            if (end > 0x7FFFFFFF) Debug::Error("Illegal bank size.");
            bank->Resize(static_cast<int>(end));
        }
        // The data pointer is fetched after Resize, since growing may move the block.
        std::memmove(bank->GetData() + bankposition, buffer, static_cast<size_t>(count));
        bankposition += count;
        return count;
    }

    void BankStream::Overrun() { Debug::Error("Bankstream overrun error."); }
}

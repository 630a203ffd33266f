/*
 * Holds a resizable block of bytes and reads and writes numbers, texts and raw ranges in it. The
 * Peek and Poke methods check their range against the size, not the larger capacity, and the Add
 * methods grow the bank through Resize and then poke at the old end. Numbers are stored low byte
 * first, whatever the host's own order. Failures go to Debug::Error, and the code after such a
 * call relies on it not returning. Create, Load, Copy, Compress and Uncompress return a new bank
 * that the caller has to release.
 */
#include "foundation/Bank.h"

#include <algorithm>

#include "foundation/Debug.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace Quorvane
{
    namespace
    {
        // Deflate never packs more than about 1032 bytes into one.
        constexpr long long MaxInflateRatio = 1032;

        // Takes the size as long long so that a sum past the int range arrives intact and is
        // refused: 2147483647 + 4 would not fit in an int.
        void CheckedResize(Bank* bank, long long size)
        {
            if (size > INT_MAX) Debug::Error("Illegal bank size.");
            bank->Resize(static_cast<int>(size));
        }
    }

    // The bytes are left uninitialised; a caller that needs zeros calls Clear. Size 0 allocates no
    // block.
    Bank* Bank::Create(int size)
    {
        if (size < 0) Debug::Error("Illegal bank size.");
        Bank* bank = new Bank;
        if (size > 0)
        {
            bank->data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
            if (!bank->data)
            {
                delete bank;
                Debug::Error("Memory allocation error.");
            }
            bank->size = size;
            bank->capacity = size;
        }
        return bank;
    }

    // Returns null when the file cannot be opened. Later errors are rethrown after the bank and
    // the stream have been released.
    Bank* Bank::Load(const std::string& path)
    {
        Stream* stream = FileSystem::ReadFile(path);
        if (!stream) return nullptr;
        Bank* bank = nullptr;
        try
        {
            int n = stream->GetSize();
            bank = Create(n);
            if (n > 0) stream->Read(bank->data, n);
        }
        catch (...)
        {
            if (bank) bank->Release();
            stream->Release();
            throw;
        }
        stream->Release();
        return bank;
    }

    Bank::~Bank() noexcept(false)
    {
        std::free(data);
        data = nullptr;
        size = 0;
    }

    std::string Bank::GetClassName() { return "Bank"; }

    // Writes the length and then the bytes, the layout Read expects.
    void Bank::Write(Stream* stream)
    {
        stream->WriteInt(size);
        if (size != 0) stream->Write(data, size);
    }

    void Bank::Read(Stream* stream)
    {
        int n = stream->ReadInt();
        // A length that runs past the end of the stream is damaged data: refuse
        // it before allocating anything for it.
        if (n > 0 && n > stream->GetSize() - stream->GetPos()) Debug::Error("Stream read error.");
        // A negative length passes the test above and is refused here as an illegal size. Zero
        // empties the bank.
        Resize(n);
        if (n != 0) stream->Read(data, n);
    }

    // Zeroes the contents; the size stays as it is.
    void Bank::Clear()
    {
        if (data) std::memset(data, 0, static_cast<size_t>(size));
    }

    int Bank::GetSize() { return size; }

    // Keeps the bytes up to the smaller of the two sizes; bytes gained by growing are
    // uninitialised. The block may move, so pointers into data do not survive a call.
    bool Bank::Resize(int newsize)
    {
        if (newsize < 0) Debug::Error("Illegal bank size.");
        // Zero is handled apart because realloc with size 0 does not behave the same everywhere.
        if (newsize == 0)
        {
            std::free(data);
            data = nullptr;
            size = 0;
            capacity = 0;
            return true;
        }
        // Growing reserves half as much again, so a bank that grows by small
        // steps (vertices added one by one) reallocates only now and then; a
        // bank that shrinks to under a quarter of its block gives memory back.
        int target = capacity;
        // With capacity 100, a request for 101 reserves 150 and one for 400 reserves 400.
        // Shrinking to 24 reallocates to 24, while 25 keeps the block. The sum is done in long
        // long and capped, since one and a half times a large capacity would overflow an int.
        if (newsize > capacity)
            target = static_cast<int>(std::min<long long>(INT_MAX, std::max<long long>(newsize, capacity + capacity / 2LL)));
        else if (newsize < capacity / 4)
            target = newsize;
        if (target != capacity)
        {
            // The bank keeps its old block and size unless the new block exists.
            void* block = std::realloc(data, static_cast<size_t>(target));
            // The spare room is optional: if it cannot be had, the exact size is tried before
            // giving up. realloc leaves the old block valid when it fails.
            if (!block && target > newsize)
            {
                target = newsize;
                block = std::realloc(data, static_cast<size_t>(target));
            }
            if (!block) Debug::Error("Bank resize error.");
            data = static_cast<unsigned char*>(block);
            capacity = target;
        }
        size = newsize;
        return true;
    }

    namespace
    {
        // Whether [offset, offset + width) lies inside a bank of the given size.
        inline bool InRange(int offset, long long width, int size)
        {
            // The sum is widened so that an offset near INT_MAX cannot wrap round and pass. An
            // empty range starting exactly at the end is accepted.
            return offset >= 0 && width >= 0 && static_cast<long long>(offset) + width <= size;
        }
    }

    void Bank::PokeByte(int offset, unsigned char value)
    {
        if (!InRange(offset, 1, size)) Debug::Error("Illegal bank offset.");
        data[offset] = value;
    }

    void Bank::PokeShort(int offset, short value)
    {
        if (!InRange(offset, 2, size)) Debug::Error("Illegal bank offset.");
        // Shifts work on the unsigned value, so negative numbers keep their bit pattern: -2 is
        // 0xFFFE and is stored as FE FF.
        std::uint16_t v = static_cast<std::uint16_t>(value);
        data[offset] = static_cast<unsigned char>(v);
        data[offset + 1] = static_cast<unsigned char>(v >> 8);
    }

    void Bank::PokeInt(int offset, int value)
    {
        if (!InRange(offset, 4, size)) Debug::Error("Illegal bank offset.");
        std::uint32_t v = static_cast<std::uint32_t>(value);
        // Low byte first: 0x12345678 is stored as 78 56 34 12.
        data[offset] = static_cast<unsigned char>(v);
        data[offset + 1] = static_cast<unsigned char>(v >> 8);
        data[offset + 2] = static_cast<unsigned char>(v >> 16);
        data[offset + 3] = static_cast<unsigned char>(v >> 24);
    }

    void Bank::PokeFloat(int offset, float value)
    {
        // Copies the bit pattern instead of converting the number: 1.0f is 0x3F800000 and is
        // stored as 00 00 80 3F. PokeInt does the range check.
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        PokeInt(offset, static_cast<int>(bits));
    }

    void Bank::PokeString(int offset, const std::string& text)
    {
        // The terminating zero is stored too, so "abc" needs 4 bytes. A zero inside the text is
        // written as well, but PeekString stops at it.
        if (!InRange(offset, static_cast<long long>(text.size()) + 1, size)) Debug::Error("Illegal bank offset.");
        std::memcpy(data + offset, text.c_str(), text.size() + 1);
    }

    void Bank::AddInt(int value)
    {
        // The old size is where the value goes; it has to be saved because the resize changes it.
        int end = size;
        CheckedResize(this, static_cast<long long>(size) + 4);
        PokeInt(end, value);
    }

    void Bank::AddFloat(float value)
    {
        int end = size;
        CheckedResize(this, static_cast<long long>(size) + 4);
        PokeFloat(end, value);
    }

    void Bank::AddString(const std::string& text)
    {
        int end = size;
        CheckedResize(this, static_cast<long long>(size) + static_cast<long long>(text.size()) + 1);
        PokeString(end, text);
    }

    unsigned char Bank::PeekByte(int offset)
    {
        if (!InRange(offset, 1, size)) Debug::Error("Illegal bank offset.");
        return data[offset];
    }

    short Bank::PeekShort(int offset)
    {
        if (!InRange(offset, 2, size)) Debug::Error("Illegal bank offset.");
        // Going through 16 unsigned bits restores the sign: bytes FE FF give 0xFFFE, which is -2.
        return static_cast<short>(static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8)));
    }

    int Bank::PeekInt(int offset)
    {
        if (!InRange(offset, 4, size)) Debug::Error("Illegal bank offset.");
        std::uint32_t v = static_cast<std::uint32_t>(data[offset]) | (static_cast<std::uint32_t>(data[offset + 1]) << 8) |
                          (static_cast<std::uint32_t>(data[offset + 2]) << 16) |
                          (static_cast<std::uint32_t>(data[offset + 3]) << 24);
        return static_cast<int>(v);
    }

    float Bank::PeekFloat(int offset)
    {
        // The reverse of PokeFloat; PeekInt checks the range.
        std::uint32_t bits = static_cast<std::uint32_t>(PeekInt(offset));
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    std::string Bank::PeekString(int offset)
    {
        // Reading at or past the end gives an empty text, not an error, whereas a negative offset
        // is refused.
        if (offset >= size) return "";
        if (offset < 0) Debug::Error("Illegal bank offset.");
        const unsigned char* start = data + offset;
        size_t left = static_cast<size_t>(size - offset);
        const void* zero = std::memchr(start, 0, left);
        // Without a zero byte the text runs to the end of the bank, so the search never leaves it.
        size_t length = zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - start) : left;
        return std::string(reinterpret_cast<const char*>(start), length);
    }

    // The result holds the uncompressed size in 4 bytes, low byte first, followed by the zlib
    // data. Uncompress needs that header to size its output.
    Bank* Bank::Compress()
    {
        uLong bound = compressBound(static_cast<uLong>(size));
        // The worst-case size plus the header has to fit the int that Create takes.
        if (static_cast<unsigned long long>(bound) + 4 > static_cast<unsigned long long>(INT_MAX))
            Debug::Error("Bank compression error.");
        Bank* result = Create(static_cast<int>(bound) + 4);
        std::uint32_t n = static_cast<std::uint32_t>(size);
        result->data[0] = static_cast<unsigned char>(n);
        result->data[1] = static_cast<unsigned char>(n >> 8);
        result->data[2] = static_cast<unsigned char>(n >> 16);
        result->data[3] = static_cast<unsigned char>(n >> 24);
        uLongf length = bound;
        // An empty bank may have no block, so zlib is given a valid address to read zero bytes
        // from.
        static const Bytef empty = 0;
        int status = compress2(result->data + 4, &length, data ? data : &empty, static_cast<uLong>(size),
                               Z_DEFAULT_COMPRESSION);
        if (status != Z_OK)
        {
            result->Release();
            Debug::Error("Bank compression error.");
        }
        try
        {
            // compress2 has put the real length into length; the unused tail of the worst-case
            // size is cut off here.
            result->Resize(static_cast<int>(length) + 4);
        }
        catch (...)
        {
            result->Release();
            throw;
        }
        return result;
    }

    Bank* Bank::Uncompress()
    {
        // Each header byte through PeekByte: a bank under 4 bytes is an
        // "Illegal bank offset." like any other short read.
        std::uint32_t n = static_cast<std::uint32_t>(PeekByte(0)) | (static_cast<std::uint32_t>(PeekByte(1)) << 8) |
                          (static_cast<std::uint32_t>(PeekByte(2)) << 16) |
                          (static_cast<std::uint32_t>(PeekByte(3)) << 24);
        long long packed = static_cast<long long>(size) - 4;
        // Checks the claimed size before allocating for it: a bank of 14 bytes has 10 packed ones,
        // so a header above 10320 is refused.
        if (n > static_cast<std::uint32_t>(MaxUncompressedSize) || static_cast<long long>(n) > packed * MaxInflateRatio)
            Debug::Error("Bank uncompress error.");
        Bank* result = Create(static_cast<int>(n));
        uLongf length = static_cast<uLongf>(n);
        // A claimed size of 0 leaves the result without a block; this byte gives zlib a valid
        // address instead.
        Bytef spare = 0;
        int status = uncompress(result->data ? result->data : &spare, &length, data + 4, static_cast<uLong>(packed));
        // Data that unpacks to fewer bytes than the header claims is refused too, so the result is
        // always filled completely.
        if (status != Z_OK || length != static_cast<uLongf>(n))
        {
            result->Release();
            Debug::Error("Bank uncompress error.");
        }
        return result;
    }

    Bank* Bank::Copy()
    {
        Bank* result = Create(size);
        if (size > 0) std::memcpy(result->data, data, static_cast<size_t>(size));
        return result;
    }

    // Both ranges are checked before a byte moves, so a refused copy changes nothing. The
    // destination is not grown to fit.
    void Bank::CopyTo(int srcoffset, Bank* dest, int destoffset, int count)
    {
        if (!dest) Debug::Error("Invalid bank.");
        if (count < 0 || !InRange(srcoffset, count, size) || !InRange(destoffset, count, dest->size))
            Debug::Error("Illegal bank offset.");
        // The ranges may overlap when both are in this bank.
        if (count > 0) std::memmove(dest->data + destoffset, data + srcoffset, static_cast<size_t>(count));
    }

    void Bank::PokeBytes(int offset, const void* buffer, int count)
    {
        if (count < 0 || !InRange(offset, count, size)) Debug::Error("Illegal bank offset.");
        // memmove allows the buffer to lie inside this bank. With count 0 the buffer is not
        // touched.
        if (count > 0) std::memmove(data + offset, buffer, static_cast<size_t>(count));
    }

    void Bank::PeekBytes(int offset, void* buffer, int count)
    {
        if (count < 0 || !InRange(offset, count, size)) Debug::Error("Illegal bank offset.");
        if (count > 0) std::memmove(buffer, data + offset, static_cast<size_t>(count));
    }
}

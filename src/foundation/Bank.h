#pragma once

#include "foundation/Object.h"

#include <string>

namespace Quorvane
{
    class Stream;

    // A growable block of raw memory with bounds-checked typed access.
    // Numbers are stored little-endian; a poked string is its bytes and a zero.
    class Bank : public Object
    {
    public:
        // A new bank of size bytes (contents undefined until written).
        static Bank* Create(int size = 0);
        // The whole file in a new bank, or null when it cannot be opened.
        static Bank* Load(const std::string& path);

        ~Bank() noexcept(false) override;

        std::string GetClassName() override;
        void Write(Stream* stream) override;
        void Read(Stream* stream) override;

        virtual void Clear();
        virtual int GetSize();
        virtual bool Resize(int size);
        virtual void PokeByte(int offset, unsigned char value);
        virtual void PokeShort(int offset, short value);
        virtual void PokeInt(int offset, int value);
        virtual void PokeFloat(int offset, float value);
        virtual void PokeString(int offset, const std::string& text);
        virtual void AddInt(int value);
        virtual void AddFloat(float value);
        virtual void AddString(const std::string& text);
        virtual unsigned char PeekByte(int offset);
        virtual short PeekShort(int offset);
        virtual int PeekInt(int offset);
        virtual float PeekFloat(int offset);
        virtual std::string PeekString(int offset);
        // 4-byte little-endian uncompressed size, then a zlib stream.
        virtual Bank* Compress();
        // Refuses (with a runtime error) a size header above MaxUncompressedSize
        // or above what the data could inflate to, data that does not inflate,
        // and data that inflates to a different length than its header says.
        virtual Bank* Uncompress();
        virtual Bank* Copy();
        virtual void CopyTo(int srcoffset, Bank* dest, int destoffset, int count);
        virtual void PokeBytes(int offset, const void* buffer, int count);
        virtual void PeekBytes(int offset, void* buffer, int count);

        // Largest size header Uncompress accepts.
        static constexpr int MaxUncompressedSize = 1 << 30;

        // Direct access to the bytes (null when the size is 0).
        unsigned char* GetData() { return data; }
        const unsigned char* GetData() const { return data; }

    protected:
        Bank() = default;

    private:
        // Its typed reads are inline and read the size and bytes directly.
        friend class BankStream;

        int size = 0;
        int capacity = 0; // bytes in the block, at least size
        unsigned char* data = nullptr;
    };
}

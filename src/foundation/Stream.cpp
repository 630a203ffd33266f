#include "foundation/Stream.h"

#include "foundation/Debug.h"
#include "foundation/System.h"

#include <climits>
#include <cstdint>
#include <cstring>

// Streams are used by one thread at a time, so the C library's per-call file
// locking is pure overhead on the small reads the typed operations make.
#if defined(__GLIBC__)
#define QV_FREAD fread_unlocked
#define QV_FWRITE fwrite_unlocked
#else
#define QV_FREAD std::fread
#define QV_FWRITE std::fwrite
#endif

namespace Quorvane
{
    namespace
    {
        constexpr int LastRead = 1;
        constexpr int LastWrite = 2;
        // Bytes a file stream reads ahead at a time.
        constexpr int ReadAheadSize = 64 * 1024;

        unsigned int LittleUInt(const unsigned char* b)
        {
            return static_cast<unsigned int>(b[0]) | (static_cast<unsigned int>(b[1]) << 8) |
                   (static_cast<unsigned int>(b[2]) << 16) | (static_cast<unsigned int>(b[3]) << 24);
        }

        // Position arithmetic never wraps: a position stays within int.
        int AdvancedPosition(int position, int count)
        {
            long long next = static_cast<long long>(position) + count;
            return next > INT_MAX ? INT_MAX : static_cast<int>(next);
        }
    }

    Stream::Stream() = default;

    Stream::Stream(std::FILE* file, int mode, int size)
        : file(file), mode(mode), size(size > 0 ? size : 0)
    {
        fileoffset = file ? std::ftell(file) : 0;
    }

    Stream::~Stream() noexcept(false)
    {
        if (!CloseFile())
        {
            // A runtime error like any other (error callback, runtime-error
            // hooks, the "Error: " line; inside a script call the process
            // ends), except that no exception leaves the destructor.
            try
            {
                Debug::Error("Error closing file.");
            }
            catch (...)
            {
            }
        }
        delete[] readahead;
    }

    bool Stream::CloseFile()
    {
        DropReadAhead();
        if (!file) return true;
        std::FILE* closing = file;
        file = nullptr;
        return std::fclose(closing) == 0;
    }

    bool Stream::Close()
    {
        if (CloseFile()) return true;
        Print("Error closing file.");
        return false;
    }

    int Stream::GetPos() { return position; }

    void Stream::Seek(int pos)
    {
        if (pos < 0) return;
        if (readlength > 0 && pos >= readstart && pos - readstart <= readlength)
        {
            // Inside the block: the file is moved when a read needs it.
            position = pos;
            endflag = false;
            return;
        }
        if (file && std::fseek(file, pos, SEEK_SET) != 0)
        {
            long actual = std::ftell(file);
            fileoffset = actual;
            if (actual >= 0) position = actual > INT_MAX ? INT_MAX : static_cast<int>(actual);
            return;
        }
        if (file)
        {
            fileoffset = pos;
            lastop = 0;
        }
        position = pos;
        endflag = false;
    }

    int Stream::GetSize() { return size; }

    bool Stream::Eof() { return position >= size ? true : endflag; }

    bool Stream::FillReadAhead()
    {
        readlength = 0;
        if (!file || position >= size) return false;
        if (fileoffset != position || lastop == LastWrite)
        {
            if (std::fseek(file, position, SEEK_SET) != 0)
            {
                fileoffset = -1;
                return false;
            }
        }
        if (!readahead) readahead = new unsigned char[ReadAheadSize];
        int wanted = size - position < ReadAheadSize ? size - position : ReadAheadSize;
        size_t got = QV_FREAD(readahead, 1, static_cast<size_t>(wanted), file);
        lastop = LastRead;
        fileoffset = position + static_cast<long>(got);
        readstart = position;
        readlength = static_cast<int>(got);
        return got > 0;
    }

    void Stream::Read(void* buffer, int count)
    {
        if (count < 0) Debug::Error("Illegal stream read size.");
        if (count == 0) return;
        if (TakeBuffered(buffer, count)) return;
        // Small reads that the file can satisfy go through the block; large
        // ones, and those that run past the end (which report an error), go
        // to the file directly.
        if (file && count < ReadAheadSize / 2 && position < size && count <= size - position && FillReadAhead() &&
            TakeBuffered(buffer, count))
            return;
        ReadUnbuffered(static_cast<unsigned char*>(buffer), count);
    }

    void Stream::ReadUnbuffered(unsigned char* bytes, int count)
    {
        if (position >= size || !file)
        {
            std::memset(bytes, 0, static_cast<size_t>(count));
            Debug::Error("Stream read error.");
        }
        int available = size - position;
        int wanted = count < available ? count : available;
        if (fileoffset != position || lastop == LastWrite)
        {
            if (std::fseek(file, position, SEEK_SET) != 0)
            {
                fileoffset = -1;
                std::memset(bytes, 0, static_cast<size_t>(count));
                Debug::Error("Stream read error.");
            }
        }
        size_t got = QV_FREAD(bytes, 1, static_cast<size_t>(wanted), file);
        lastop = LastRead;
        fileoffset = position + static_cast<long>(got);
        // The caller never sees uninitialised bytes, whatever happened.
        if (got < static_cast<size_t>(count)) std::memset(bytes + got, 0, static_cast<size_t>(count) - got);
        if (got != static_cast<size_t>(wanted)) Debug::Error("Stream read error.");
        // The position moves by the requested count: a read that asked for
        // more than was left ends past the size, at the end of the stream.
        position = AdvancedPosition(position, count);
    }

    int Stream::Write(const void* buffer, int count)
    {
        if (count < 0) Debug::Error("Illegal stream write size.");
        if (count == 0) return 0;
        // The file's bytes change: the block no longer holds them.
        DropReadAhead();
        if (!file)
        {
            writeerror = true;
            return 0;
        }
        if (fileoffset != position || lastop == LastRead)
        {
            if (std::fseek(file, position, SEEK_SET) != 0)
            {
                fileoffset = -1;
                writeerror = true;
                return 0;
            }
        }
        size_t written = QV_FWRITE(buffer, 1, static_cast<size_t>(count), file);
        lastop = LastWrite;
        fileoffset = position + static_cast<long>(written);
        if (written != static_cast<size_t>(count)) writeerror = true;
        position = AdvancedPosition(position, static_cast<int>(written));
        if (position > size) size = position;
        return static_cast<int>(written);
    }

    // Typed operations: only the virtual primitives are used below, so a
    // memory stream inherits them unchanged.

    // Typed reads of a file stream take their bytes from the read-ahead block
    // when it holds them (it only does for the file primitives, so a stream
    // with primitives of its own never takes that path).

    unsigned char Stream::ReadUChar()
    {
        unsigned char value = 0;
        if (TakeBuffered(&value, 1)) return value;
        int before = GetPos();
        Read(&value, 1);
        if (GetPos() == before) endflag = true;
        return value;
    }

    short Stream::ReadShort()
    {
        return static_cast<short>(ReadUShort());
    }

    unsigned short Stream::ReadUShort()
    {
        unsigned char b[2];
        if (TakeBuffered(b, 2)) return static_cast<unsigned short>(b[0] | (b[1] << 8));
        int before = GetPos();
        if (before > GetSize() - 2) return 0;
        Read(b, 2);
        if (GetPos() == before) endflag = true;
        return static_cast<unsigned short>(b[0] | (b[1] << 8));
    }

    unsigned int Stream::ReadUInt()
    {
        unsigned char b[4];
        if (TakeBuffered(b, 4)) return LittleUInt(b);
        int before = GetPos();
        if (before > GetSize() - 4) return 0;
        Read(b, 4);
        if (GetPos() == before) endflag = true;
        return LittleUInt(b);
    }

    int Stream::ReadInt()
    {
        unsigned char b[4];
        if (TakeBuffered(b, 4)) return static_cast<int>(LittleUInt(b));
        return static_cast<int>(ReadUInt());
    }

    int Stream::ReadLong()
    {
        Debug::Error("Do not use this function.");
    }

    int Stream::ReadULong()
    {
        Debug::Error("Do not use this function.");
    }

    float Stream::ReadFloat()
    {
        unsigned char b[4];
        std::uint32_t bits = TakeBuffered(b, 4) ? LittleUInt(b) : ReadUInt();
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    std::string Stream::ReadString(int maxlength)
    {
        std::string text;
        if (Eof()) return text;
        int before = GetPos();
        // A string field is never shorter than four bytes in the engine's files.
        if (before > GetSize() - 4) return text;
        while (!Eof())
        {
            unsigned char c = ReadUChar();
            if (c == 0) break;
            text.push_back(static_cast<char>(c));
            if (maxlength > 0 && static_cast<int>(text.size()) >= maxlength) break;
        }
        if (GetPos() == before) endflag = true;
        return text;
    }

    std::string Stream::ReadLine()
    {
        std::string line;
        if (Eof()) return line;
        unsigned char terminator = 0xFF;
        while (!Eof())
        {
            unsigned char c = ReadUChar();
            if (c == 0 || c == 10 || c == 13)
            {
                terminator = c;
                break;
            }
            line.push_back(static_cast<char>(c));
        }
        if (terminator == 13 && !Eof())
        {
            // CR LF is one line break; a lone CR leaves the next byte alone.
            int mark = GetPos();
            if (ReadUChar() != 10) Seek(mark);
        }
        return line;
    }

    void Stream::WriteUChar(unsigned char value)
    {
        Write(&value, 1);
    }

    void Stream::WriteUShort(unsigned short value)
    {
        unsigned char b[2] = {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)};
        Write(b, 2);
    }

    void Stream::WriteInt(int value)
    {
        std::uint32_t v = static_cast<std::uint32_t>(value);
        unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        Write(b, 4);
    }

    void Stream::WriteFloat(float value)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        WriteInt(static_cast<int>(bits));
    }

    void Stream::WriteString(const std::string& text)
    {
        if (text.size() > static_cast<size_t>(INT_MAX - 1)) Debug::Error("Illegal stream write size.");
        std::string bytes = text;
        bytes.push_back('\0');
        Write(bytes.data(), static_cast<int>(bytes.size()));
    }

    void Stream::WriteLine(const std::string& text)
    {
        if (text.size() > static_cast<size_t>(INT_MAX - 2)) Debug::Error("Illegal stream write size.");
        std::string bytes = text;
        bytes.append("\r\n");
        Write(bytes.data(), static_cast<int>(bytes.size()));
    }
}

#pragma once

#include "foundation/Object.h"

#include <cstdio>
#include <string>

namespace Quorvane
{
    // Byte stream with little-endian typed reads and writes, NUL-terminated
    // strings and CR LF text lines, over four primitives (position, seek,
    // size, raw read/write). This class implements the primitives over a C
    // file; BankStream implements them over a memory bank.
    // Streams are made by the file system's openers.
    class Stream : public Object
    {
    public:
        static constexpr int ReadMode = 1;      // binary read
        static constexpr int WriteMode = 2;     // created or truncated, read and write
        static constexpr int ReadWriteMode = 3; // existing file, read and write

        Stream();
        // Takes ownership of an open file.
        Stream(std::FILE* file, int mode, int size);
        ~Stream() noexcept(false) override;

        using Object::Read;
        using Object::Write;

        virtual int GetPos();
        virtual void Seek(int pos);
        virtual int GetSize();
        // End of stream ("EOF" to scripts).
        virtual bool Eof();
        virtual unsigned char ReadUChar();
        virtual int ReadInt();
        virtual short ReadShort();
        virtual unsigned short ReadUShort();
        virtual unsigned int ReadUInt();
        virtual int ReadLong();
        virtual int ReadULong();
        virtual float ReadFloat();
        virtual std::string ReadString(int maxlength = 0);
        virtual std::string ReadLine();
        // Reads count bytes; bytes past the end of the stream are zero-filled.
        virtual void Read(void* buffer, int count);
        // Writes count bytes and returns how many were written; a short
        // write also sets the write-error flag.
        virtual int Write(const void* buffer, int count);
        virtual void WriteUChar(unsigned char value);
        virtual void WriteInt(int value);
        virtual void WriteFloat(float value);
        virtual void WriteString(const std::string& text);
        virtual void WriteLine(const std::string& text);
        virtual void WriteUShort(unsigned short value);

        int GetMode() const { return mode; }

        // True once any write has written fewer bytes than it was given (the
        // typed writes return nothing, so this is how their failure shows).
        bool HasWriteError() const { return writeerror; }

        // Closes the file now (the destructor does it otherwise). False when
        // the close failed, which is also where buffered writes that could
        // not be flushed show up; the failure is logged. Later file reads and
        // writes fail as on a stream without a file.
        bool Close();

    protected:
        bool endflag = false;
        std::FILE* file = nullptr;
        int position = 0;
        int mode = 0;
        int size = 0;
        bool writeerror = false;

    private:
        // Where the C file really is, and whether its last operation was a
        // read (1) or a write (2): the C library needs a seek between the two,
        // and a read past the end moves the position further than the file.
        long fileoffset = 0;
        int lastop = 0;
    };
}

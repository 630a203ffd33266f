#pragma once

#include "foundation/Object.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace Quorvane
{
    // Byte stream with little-endian typed reads and writes, NUL-terminated
    // strings and CR LF text lines, over four primitives (position, seek,
    // size, raw read/write). This class implements the primitives over a C
    // file; BankStream implements them over a memory bank.
    // Streams are made by the file system's openers.
    //
    // A file stream reads ahead: its reads are served from a block read from
    // the file in one call, which its typed reads take bytes from directly.
    // The block is dropped when the stream writes, and kept across a seek
    // that lands inside it.
    //
    // Loaders read vertex, index and pixel arrays (and any other run of
    // numbers) with one bulk Read into the destination, never value by value;
    // the typed reads are for headers and counts.
    class Stream : public Object
    {
    public:
        static constexpr int ReadMode = 1;      // binary read
        static constexpr int WriteMode = 2;     // created or truncated, read and write
        static constexpr int ReadWriteMode = 3; // existing file, read and write

        Stream();
        // Takes ownership of an open file.
        Stream(std::FILE* file, int mode, int size);
        // Closes the file when there is one. A failed close is the runtime
        // error "Error closing file." (Debug::Error), caught here: the error
        // callback and hooks run and the line is printed, but nothing is
        // thrown out of the destructor. Inside a script call it ends the
        // process, as every runtime error does there.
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
        // Bytes [position, position + count) copied from the read-ahead
        // block, or false (nothing done) when the block does not hold them
        // all or the stream has no block.
        bool TakeBuffered(void* out, int count)
        {
            if (!readahead || position < readstart || count > readlength - (position - readstart)) return false;
            std::memcpy(out, readahead + (position - readstart), static_cast<size_t>(count));
            position += count;
            return true;
        }
        // Fills the block from the position on; false when nothing was read.
        bool FillReadAhead();
        void DropReadAhead() { readlength = 0; }
        // Closes the file (if any); false when fclose failed.
        bool CloseFile();
        // A read done with the C library alone (no block), as before the
        // block existed; the block serves what it can in front of it.
        void ReadUnbuffered(unsigned char* bytes, int count);

        // Where the C file really is, and whether its last operation was a
        // read (1) or a write (2): the C library needs a seek between the two,
        // and a read past the end moves the position further than the file.
        long fileoffset = 0;
        int lastop = 0;
        // The read-ahead block (made on the first read of a file stream):
        // readlength bytes of the file from readstart on.
        unsigned char* readahead = nullptr;
        int readstart = 0;
        int readlength = 0;
    };
}

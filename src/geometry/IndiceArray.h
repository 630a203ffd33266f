#pragma once

namespace Quorvane
{
    class Bank;
    class Stream;

    // The index stream of a surface. It carries no width of its own: the
    // owning surface's bytes per index (2 or 4) says how to read the bytes.
    //
    // Back ends derive from it, make the empty bank in their constructor and
    // fill copying, uploading, binding and unbinding.
    class IndiceArray
    {
    public:
        IndiceArray();
        // Deletes the bank.
        virtual ~IndiceArray();

        // A new array of the same back end with a copy of the bytes and the
        // same flags.
        virtual IndiceArray* Copy() = 0;
        // Resizes the data to 0 bytes.
        virtual void Clear();
        // The bank: int32 byte count and the bytes (the surface writes the
        // width before it).
        virtual void Write(Stream* stream);
        // Reads what Write wrote and marks the array modified. The caller
        // checks the byte count first: one that runs past the end of the
        // stream is reported by the bank as an error.
        virtual void Read(Stream* stream);
        // Uploads the data when needed.
        virtual void Update() = 0;
        // Marks the data changed since the last upload.
        virtual void Modify() = 0;
        // Binds the array for drawing.
        virtual void Enable() = 0;
        virtual void Disable() = 0;

        // The raw indices; owned.
        Bank* data = nullptr;
        bool dynamic = false;
        bool changed = true;

    private:
        IndiceArray(const IndiceArray&) = delete;
        IndiceArray& operator=(const IndiceArray&) = delete;
    };
}

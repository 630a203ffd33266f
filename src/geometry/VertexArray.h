#pragma once

namespace Quorvane
{
    class Bank;
    class Stream;

    // One vertex attribute stream of a surface: components values of one data
    // type per vertex, tightly packed, vertex after vertex, little-endian, in
    // a bank. The kind names the attribute and is also the shader attribute
    // location the renderer binds it to (bone arrays are never bound).
    //
    // Back ends derive from it, make the empty bank in their constructor and
    // fill copying, uploading, binding and unbinding.
    class VertexArray
    {
    public:
        // Kinds.
        static constexpr int Position = 0;
        static constexpr int Normal = 1;
        static constexpr int TexCoords0 = 2;
        static constexpr int TexCoords1 = 3;
        static constexpr int Color = 5;
        static constexpr int Binormal = 6;
        static constexpr int Tangent = 7;
        static constexpr int BoneWeights = 8;
        static constexpr int BoneIndices = 9;

        // Component data types.
        static constexpr int UnsignedByte = 2;
        static constexpr int Short = 4;
        static constexpr int Int = 7;
        static constexpr int Float = 8;
        static constexpr int Double = 9;

        // Size in bytes of one component of a data type; 0 for an unknown type.
        static int GetDataTypeSize(int datatype);

        VertexArray();
        // Deletes the bank.
        virtual ~VertexArray();

        // A new array of the same back end with the same kind, data type,
        // component count and dynamic flag and a copy of the bytes.
        virtual VertexArray* Copy() = 0;
        // Kind, component count and data type as int32 values, then the bank
        // (int32 byte count and the bytes).
        virtual void Write(Stream* stream);
        // Reads what Write wrote and marks the array modified. The caller
        // checks the record first: the bank reports a byte count that runs
        // past the end of the stream as an error.
        virtual void Read(Stream* stream);
        // Resizes the data to 0 bytes.
        virtual void Clear();
        // Uploads the data when needed; the bytes uploaded.
        virtual int Update() = 0;
        // Marks the data changed since the last upload.
        virtual void Modify() = 0;
        // Binds the array for drawing.
        virtual void Enable() = 0;
        virtual void Disable() = 0;

        // Bytes of one vertex: components times the size of the data type.
        int GetStride() const;

        // The raw bytes; owned.
        Bank* data = nullptr;
        int kind = 0;
        int datatype = 0;
        int components = 0;
        // The data is rewritten often (skinned copies, particle positions).
        bool dynamic = false;
        // The data differs from what was uploaded last.
        bool changed = true;

    private:
        VertexArray(const VertexArray&) = delete;
        VertexArray& operator=(const VertexArray&) = delete;
    };
}

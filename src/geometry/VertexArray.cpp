/*
 * Handles the parts of a vertex array that need no graphics back end: element sizes, ownership of
 * the bank, and saving and loading. Write and Read must keep the same field order, as the stream
 * carries no field names.
 */
#include "geometry/VertexArray.h"

#include "foundation/Bank.h"
#include "foundation/Stream.h"

namespace Quorvane
{
    int VertexArray::GetDataTypeSize(int datatype)
    {
        switch (datatype)
        {
        case UnsignedByte: return 1;
        case Short: return 2;
        case Int: return 4;
        case Float: return 4;
        case Double: return 8;
        default: return 0;
        }
    }

    VertexArray::VertexArray() = default;

    VertexArray::~VertexArray()
    {
        // The member is cleared before the release, so it does not point to a released bank
        // meanwhile.
        if (data)
        {
            Bank* bank = data;
            data = nullptr;
            bank->Release();
        }
    }

    void VertexArray::Write(Stream* stream)
    {
        stream->WriteInt(kind);
        stream->WriteInt(components);
        stream->WriteInt(datatype);
        // A missing bank is written as byte count 0, which Read takes as an empty bank.
        if (data)
            data->Write(stream);
        else
            stream->WriteInt(0);
    }

    void VertexArray::Read(Stream* stream)
    {
        Modify();
        kind = stream->ReadInt();
        components = stream->ReadInt();
        datatype = stream->ReadInt();
        if (!data) data = Bank::Create(0);
        data->Read(stream);
    }

    void VertexArray::Clear()
    {
        if (data) data->Resize(0);
    }

    // Three Float components give 12 bytes and four UnsignedByte ones 4; an unknown data type
    // gives 0, so check before dividing by it.
    int VertexArray::GetStride() const { return components * GetDataTypeSize(datatype); }
}

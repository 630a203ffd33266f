/*
 * Keeps a surface's index bytes in a bank that may be null until data arrives, so each operation
 * here copes with either state.
 */
#include "geometry/IndiceArray.h"

#include "foundation/Bank.h"
#include "foundation/Stream.h"

namespace Quorvane
{
    IndiceArray::IndiceArray() = default;

    IndiceArray::~IndiceArray()
    {
        if (data)
        {
            Bank* bank = data;
            data = nullptr;
            bank->Release();
        }
    }

    void IndiceArray::Clear()
    {
        if (data) data->Resize(0);
    }

    void IndiceArray::Write(Stream* stream)
    {
        // Without a bank a lone zero count is written, which Read takes as empty data.
        if (data)
            data->Write(stream);
        else
            stream->WriteInt(0);
    }

    void IndiceArray::Read(Stream* stream)
    {
        Modify();
        if (!data) data = Bank::Create(0);
        data->Read(stream);
    }
}

// Wave files: WaveFile::Read on any bytes. A damaged, truncated or forged
// file prints its error line and fails; a file that reads must hold whole
// sample frames of its format, and never more samples than the input had.

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "sound/WaveFile.h"

#include <vector>

using namespace Quorvane;

void Fuzz::Setup() {}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    seeds.Add("mono8", Wave(1, 8, 8000, 40, false));
    seeds.Add("stereo16", Wave(2, 16, 22050, 30, true));
    seeds.Add("mono16-odd", Wave(1, 16, 11025, 7, false));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bank* bank = Bank::Create(static_cast<int>(size));
    if (size) bank->PokeBytes(0, data, static_cast<int>(size));
    BankStream* stream = BankStream::Create(bank, true);
    WaveFile wave;
    if (wave.Read(stream))
    {
        const int frame = wave.channels * wave.bits / 8;
        if (frame <= 0) Fuzz::Fail("a wave file read without a frame size");
        const int bytes = wave.samples ? wave.samples->GetSize() : 0;
        if (bytes % frame != 0) Fuzz::Fail("a wave file read with a partial sample frame");
        if (static_cast<size_t>(bytes) > size) Fuzz::Fail("more samples than the file had");
    }
    stream->Release();
    return 0;
}

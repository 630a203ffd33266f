// Wave files: WaveFile::Read on any bytes. A damaged, truncated or forged
// file prints its error line and fails; a file that reads must hold whole
// sample frames of its format, and never more samples than the input had.

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "sound/WaveFile.h"

#include <vector>

using namespace Quorvane;

namespace
{
    void Put16(std::string& out, int value)
    {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    }

    void Put32(std::string& out, int value)
    {
        Put16(out, value & 0xFFFF);
        Put16(out, (value >> 16) & 0xFFFF);
    }

    // A PCM wave file with a LIST chunk before the data, as editors write it.
    std::string Wave(int channels, int bits, int rate, int frames, bool extra)
    {
        std::string fmt;
        Put16(fmt, 1);
        Put16(fmt, channels);
        Put32(fmt, rate);
        Put32(fmt, rate * channels * bits / 8);
        Put16(fmt, channels * bits / 8);
        Put16(fmt, bits);
        if (extra) Put16(fmt, 0);
        std::string data;
        for (int i = 0; i < frames * channels * bits / 8; ++i) data += static_cast<char>(i * 13);
        std::string body = "WAVE";
        body += "fmt ";
        Put32(body, static_cast<int>(fmt.size()));
        body += fmt;
        body += "LIST";
        Put32(body, 5);
        body += "INFOx";
        body += '\0';
        body += "data";
        Put32(body, static_cast<int>(data.size()));
        body += data;
        std::string file = "RIFF";
        Put32(file, static_cast<int>(body.size()));
        return file + body;
    }
}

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

/*
 * Turns a RIFF stream into a bank of PCM samples with its format and length. Read checks the
 * 12-byte header, then walks the chunks: the format chunk fills the fields, the data chunk uses
 * them to cut and copy the samples, and other chunks are skipped. After the walk the samples are
 * fitted to the last format. The bank belongs to the reader until TakeSamples hands it over.
 */
#include "sound/WaveFile.h"

#include "foundation/Bank.h"
#include "foundation/Stream.h"
#include "foundation/System.h"
#include "sound/Sound.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace Quorvane
{
    namespace
    {
        // Puts the first character in the lowest byte, the order U32 gives for bytes from the
        // file: "RIFF" becomes 0x46464952 on either side of the comparison.
        constexpr std::uint32_t Tag(const char (&text)[5])
        {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24);
        }

        constexpr std::uint16_t PcmTag = 1;
        constexpr std::uint16_t ExtensibleTag = 0xFFFE;
        // The format chunk's fixed part, and its size with the extensible
        // extension (size field, valid bits, channel mask, sub-format GUID).
        constexpr int FormatSize = 16;
        constexpr int ExtensibleSize = 40;
        // The PCM sub-format GUID as stored in the file.
        constexpr unsigned char PcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

        std::uint16_t U16(const unsigned char* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }

        std::uint32_t U32(const unsigned char* b)
        {
            return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                   (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        }

        long long BytesLeft(Stream* stream)
        {
            return static_cast<long long>(stream->GetSize()) - stream->GetPos();
        }
    }

    WaveFile::~WaveFile()
    {
        if (samples) samples->Release();
    }

    // The reference goes with the pointer: the member is cleared, so the destructor releases
    // nothing and the caller must release the bank.
    Bank* WaveFile::TakeSamples()
    {
        Bank* taken = samples;
        samples = nullptr;
        return taken;
    }

    bool WaveFile::Read(Stream* stream)
    {
        // Clears the last result, so one reader can read several streams. A failure further on
        // keeps what earlier chunks had set; only a true result makes the fields usable.
        if (samples) samples->Release();
        samples = nullptr;
        format = channels = rate = bits = 0;
        length = 0.0f;
        if (!stream) return false;

        unsigned char header[12];
        if (BytesLeft(stream) < 12)
        {
            Print("Error: Unrecognized tag.");
            return false;
        }
        stream->Read(header, 12);
        if (U32(header) != Tag("RIFF") || U32(header + 8) != Tag("WAVE"))
        {
            Print("Error: Unrecognized tag.");
            return false;
        }

        // Chunks until fewer bytes are left than a chunk header needs.
        while (BytesLeft(stream) >= 8)
        {
            unsigned char chunk[8];
            stream->Read(chunk, 8);
            std::uint32_t tag = U32(chunk);
            std::uint32_t declared = U32(chunk + 4);
            long long start = stream->GetPos();
            // The declared size is only a claim: 0xFFFFFFFF with 1000 bytes left gives 1000. The
            // subtraction and comparison are done in 64 bits, so a large claim does not turn
            // negative.
            long long size = std::min<long long>(declared, BytesLeft(stream));

            if (tag == Tag("fmt "))
            {
                if (size < FormatSize)
                {
                    Print("Error: Format chunk too short.");
                    return false;
                }
                unsigned char fmt[ExtensibleSize];
                // The extension is read only when all 40 bytes are there. An 18-byte chunk gives
                // 16, and the seek at the end of the loop skips the other 2.
                int wanted = size >= ExtensibleSize ? ExtensibleSize : FormatSize;
                stream->Read(fmt, wanted);
                std::uint16_t formattag = U16(fmt);
                int filechannels = static_cast<std::int16_t>(U16(fmt + 2));
                std::uint32_t filerate = U32(fmt + 4);
                int filebits = static_cast<std::int16_t>(U16(fmt + 14));
                // The bytes from fmt + 24 are filled only when 40 were read, so that test must
                // stay ahead of the memcmp.
                bool pcm = formattag == PcmTag ||
                           (formattag == ExtensibleTag && wanted == ExtensibleSize &&
                            std::memcmp(fmt + 24, PcmSubFormat, sizeof(PcmSubFormat)) == 0);
                if (!pcm)
                {
                    Print("Error: Unsupported format tag " + std::to_string(formattag) + ".");
                    return false;
                }
                if (filebits != 8 && filebits != 16)
                {
                    Print("Error: Unsupported bit rate " + std::to_string(filebits) + ".");
                    return false;
                }
                if (filechannels != 1 && filechannels != 2)
                {
                    Print("Error: Unsupported number of channels " + std::to_string(filechannels) + ".");
                    return false;
                }
                if (filerate == 0 || filerate > static_cast<std::uint32_t>(INT_MAX))
                {
                    Print("Error: Unsupported sample rate " + std::to_string(filerate) + ".");
                    return false;
                }
                // Stored only after every check has passed. A nonzero format thus means that bits,
                // channels and rate are nonzero too, which the divisions below rely on.
                bits = filebits;
                channels = filechannels;
                rate = static_cast<int>(filerate);
                if (bits == 8) format = channels == 1 ? Sound::Mono8 : Sound::Stereo8;
                else format = channels == 1 ? Sound::Mono16 : Sound::Stereo16;
            }
            else if (tag == Tag("data"))
            {
                if (!format)
                {
                    Print("Error: Data chunk before format chunk.");
                    return false;
                }
                // Whole sample frames only: the back end refuses a partial one.
                int frame = bits / 8 * channels;
                // With 16-bit stereo a frame is 4 bytes, so 1003 bytes are cut to 1000.
                int count = static_cast<int>(size - size % frame);
                Bank* bank = Bank::Create(count);
                // An empty data chunk still leaves a bank, of size 0, and so counts as found.
                if (count > 0) stream->Read(bank->GetData(), count);
                if (samples) samples->Release();
                samples = bank;
                length = static_cast<float>(count / (static_cast<double>(bits / 8) * rate * channels));
            }

            // Chunks are padded to an even size.
            long long end = start + size + (declared & 1u);
            // Seeks from the chunk's start, whatever was read of it: data at 20 with a declared
            // size of 5 ends at 26, pad byte included. The limit matters when the last chunk lacks
            // its pad byte.
            stream->Seek(static_cast<int>(std::min<long long>(end, stream->GetSize())));
        }

        if (!samples)
        {
            Print("Error: No data chunk found.");
            return false;
        }
        // A format chunk after the data chunk changes the frame the samples
        // were cut to: they keep whole frames of the last format, and the
        // length is that format's.
        const int frame = bits / 8 * channels;
        // Six bytes read as 16-bit mono, then declared 16-bit stereo, shrink to 4.
        const int whole = samples->GetSize() - samples->GetSize() % frame;
        if (whole != samples->GetSize()) samples->Resize(whole);
        // 176400 bytes of 16-bit stereo at 44100 give 176400 / (2 * 44100 * 2) = 1 second.
        length = static_cast<float>(whole / (static_cast<double>(bits / 8) * rate * channels));
        return true;
    }
}

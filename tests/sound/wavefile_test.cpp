/*
 * Feeds wave files built in memory as strings to WaveFile::Read and checks what comes out.
 * ReadWave wraps the bytes in a bank stream, records the lines printed meanwhile and copies the
 * outcome into a Result that outlives the reader. Tables of cases cover accepted layouts and
 * refused files, the latter with their exact message; another test cuts one file at each length
 * and forges its size fields. The last test reads from the middle of a stream and takes the
 * samples over.
 */
#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "sound/Sound.h"
#include "sound/WaveFile.h"
#include "sound/SoundTesting.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A bank stream is given back with Release, not delete, so unique_ptr needs this deleter to
    // free it on each way out.
    struct StreamDeleter
    {
        void operator()(BankStream* stream) const { stream->Release(); }
    };

    // Reads the bytes; the samples come back as text for easy comparison.
    struct Result
    {
        bool ok = false;
        int format = 0, channels = 0, rate = 0, bits = 0;
        float length = 0.0f;
        // Tells an empty sample bank from none at all: an accepted file with an empty data chunk
        // must still have one.
        bool hassamples = false;
        std::string samples;
        std::vector<std::string> lines;
    };

    Result ReadWave(const std::string& bytes)
    {
        Result result;
        // Has to exist before Read, because a refused file gives its reason only as a printed
        // line.
        CapturePrint capture;
        std::unique_ptr<BankStream, StreamDeleter> stream(Wave::Stream(bytes));
        WaveFile wave;
        result.ok = wave.Read(stream.get());
        result.format = wave.format;
        result.channels = wave.channels;
        result.rate = wave.rate;
        result.bits = wave.bits;
        result.length = wave.length;
        if (wave.samples)
        {
            result.hassamples = true;
            result.samples.assign(reinterpret_cast<const char*>(wave.samples->GetData()), wave.samples->GetSize());
        }
        result.lines = capture.Lines();
        return result;
    }

    // Counts up from first and wraps after 256 values: Bytes(5) is 1 to 5, and in a long run the
    // byte at index 255 is 0. Neighbouring bytes differ, so samples shifted by even one byte fail
    // the comparison.
    std::string Bytes(int count, char first = 1)
    {
        std::string bytes;
        for (int i = 0; i < count; ++i) bytes += static_cast<char>(first + i);
        return bytes;
    }

    // The length 16 is needed: without it the string would end at the first zero byte.
    const std::string PcmGuid = std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
    const std::string FloatGuid = std::string("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);

    // The extensible format extension: size 22, valid bits, channel mask,
    // sub-format.
    std::string Extensible(int bits, const std::string& guid)
    {
        // The leading 22 counts only what follows it: 2 bytes of valid bits, 4 of mask and 16 of
        // sub-format.
        return Wave::U16(22) + Wave::U16(static_cast<unsigned>(bits)) + Wave::U32(3) + guid;
    }
}

TEST(WaveFile, AcceptedLayoutsGiveFormatLengthAndTheExactSamples)
{
    // 8000 frames of 4 bytes at 8000 Hz make the 1.0 second expected below.
    const std::string stereo = Bytes(4 * 8000);
    const std::string eight = Bytes(100);
    // The expected length is whole frames divided by rate. The 100 bytes as 16-bit mono are 50
    // frames, at 25 Hz 2.0 seconds. Where data claims 4000 bytes but 10 are there, two 4-byte
    // frames fit, so 8 bytes and 0.02 seconds remain. Where a second format chunk turns 14 bytes
    // into 4-byte frames, 12 bytes stay, 3 frames or 0.03 seconds.
    struct Case
    {
        const char* name;
        std::string file;
        int format, channels, rate, bits;
        float length;
        std::string samples;
    } cases[] = {
        {"16-bit stereo, 4R bytes", Wave::Pcm(2, 8000, 16, stereo), Sound::Stereo16, 2, 8000, 16, 1.0f, stereo},
        {"8-bit mono", Wave::Pcm(1, 100, 8, eight), Sound::Mono8, 1, 100, 8, 1.0f, eight},
        {"8-bit stereo", Wave::Pcm(2, 50, 8, eight), Sound::Stereo8, 2, 50, 8, 1.0f, eight},
        {"16-bit mono", Wave::Pcm(1, 25, 16, eight), Sound::Mono16, 1, 25, 16, 2.0f, eight},
        {"18-byte fmt chunk", Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 8, 1, Wave::U16(0))) + Wave::Chunk("data", eight)),
         Sound::Mono8, 1, 100, 8, 1.0f, eight},
        {"LIST chunk between fmt and data",
         Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 8)) + Wave::Chunk("LIST", "INFOISFT" + Wave::U32(6) + "tests\0") +
                    Wave::Chunk("data", eight)),
         Sound::Mono8, 1, 100, 8, 1.0f, eight},
        {"odd chunk followed by its pad byte",
         Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 8)) + Wave::Chunk("note", "abc") + Wave::Chunk("data", eight)),
         Sound::Mono8, 1, 100, 8, 1.0f, eight},
        {"odd data chunk, pad byte, then more chunks",
         Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 8)) + Wave::Chunk("data", Bytes(5)) + Wave::Chunk("cue ", "abcd")),
         Sound::Mono8, 1, 100, 8, 0.05f, Bytes(5)},
        {"extensible with the PCM sub-format",
         Wave::File(Wave::Chunk("fmt ", Wave::Format(2, 50, 8, 0xFFFE, Extensible(8, PcmGuid))) + Wave::Chunk("data", eight)),
         Sound::Stereo8, 2, 50, 8, 1.0f, eight},
        {"a later data chunk replaces an earlier one",
         Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 8)) + Wave::Chunk("data", Bytes(10)) + Wave::Chunk("data", eight)),
         Sound::Mono8, 1, 100, 8, 1.0f, eight},
        {"data longer than the file is cut to whole frames",
         Wave::File(Wave::Chunk("fmt ", Wave::Format(2, 100, 16)) + "data" + Wave::U32(4000) + Bytes(10)),
         Sound::Stereo16, 2, 100, 16, 0.02f, Bytes(8)},
        {"a size of 2 GB or more is cut to the bytes there",
         Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 8)) + "data" + Wave::U32(0x80000000u) + Bytes(6)),
         Sound::Mono8, 1, 100, 8, 0.06f, Bytes(6)},
        {"a few trailing bytes after the last chunk",
         Wave::Pcm(1, 100, 8, eight) + "xyz", Sound::Mono8, 1, 100, 8, 1.0f, eight},
        {"empty data chunk", Wave::Pcm(1, 100, 8, ""), Sound::Mono8, 1, 100, 8, 0.0f, ""},
        {"a later format chunk keeps whole frames of its own",
         Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 16)) + Wave::Chunk("data", Bytes(14)) +
                    Wave::Chunk("fmt ", Wave::Format(2, 100, 16))),
         Sound::Stereo16, 2, 100, 16, 0.03f, Bytes(12)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Result r = ReadWave(c.file);
        EXPECT_TRUE(r.ok);
        // front() is evaluated only when the check fails, that is when there is a line to show.
        EXPECT_TRUE(r.lines.empty()) << r.lines.front();
        EXPECT_EQ(r.format, c.format);
        EXPECT_EQ(r.channels, c.channels);
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_FLOAT_EQ(r.length, c.length);
        EXPECT_TRUE(r.hassamples);
        EXPECT_EQ(r.samples, c.samples);
    }
}

TEST(WaveFile, RefusedFilesPrintTheirReason)
{
    const std::string data = Wave::Chunk("data", Bytes(8));
    struct Case
    {
        const char* name;
        std::string file;
        // The one line expected, compared whole. Both extensible cases name the outer tag 65534,
        // which is 0xFFFE, and not the sub-format; the rate 0x80000000 appears unsigned, as
        // 2147483648.
        const char* line;
    } cases[] = {
        {"empty", "", "Error: Unrecognized tag."},
        {"shorter than the header", "RIFF\x04\0\0\0WAV", "Error: Unrecognized tag."},
        {"not RIFF", "RIFX" + Wave::U32(4) + "WAVE", "Error: Unrecognized tag."},
        {"not WAVE", "RIFF" + Wave::U32(4) + "AVI ", "Error: Unrecognized tag."},
        {"24 bits", Wave::Pcm(2, 44100, 24, Bytes(12)), "Error: Unsupported bit rate 24."},
        {"32 bits", Wave::Pcm(1, 44100, 32, Bytes(8)), "Error: Unsupported bit rate 32."},
        {"6 channels", Wave::Pcm(6, 44100, 16, Bytes(12)), "Error: Unsupported number of channels 6."},
        {"0 channels", Wave::Pcm(0, 44100, 8, Bytes(12)), "Error: Unsupported number of channels 0."},
        {"float samples", Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 16, 3)) + data), "Error: Unsupported format tag 3."},
        {"compressed samples", Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 8, 2)) + data), "Error: Unsupported format tag 2."},
        {"extensible, float sub-format",
         Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 16, 0xFFFE, Extensible(16, FloatGuid))) + data),
         "Error: Unsupported format tag 65534."},
        {"extensible without its extension", Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 16, 0xFFFE)) + data),
         "Error: Unsupported format tag 65534."},
        {"rate 0", Wave::Pcm(1, 0, 8, Bytes(8)), "Error: Unsupported sample rate 0."},
        {"rate above 2^31", Wave::Pcm(1, 0x80000000u, 8, Bytes(8)), "Error: Unsupported sample rate 2147483648."},
        {"fmt chunk too short", Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 8).substr(0, 14)) + data),
         "Error: Format chunk too short."},
        {"data before fmt", Wave::File(data + Wave::Chunk("fmt ", Wave::Format(1, 100, 8))),
         "Error: Data chunk before format chunk."},
        {"no data chunk", Wave::File(Wave::Chunk("fmt ", Wave::Format(1, 100, 8))), "Error: No data chunk found."},
        {"no chunks", Wave::File(""), "Error: No data chunk found."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Result r = ReadWave(c.file);
        EXPECT_FALSE(r.ok);
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0], c.line);
    }
}

// A file cut at every length, and every size field forged: the reader never
// reads past the stream (the bank stream would raise an error) and never
// holds more samples than the file has.
TEST(WaveFile, TruncatedAndForgedFilesAreHandledCleanly)
{
    // The header takes 12 bytes and the fmt chunk 8 + 18, so LIST starts at 38. Its 7 bytes get a
    // pad byte, 38 + 8 + 7 + 1, which puts data at 54 and the samples at 62 to 101.
    const std::string full = Wave::File(Wave::Chunk("fmt ", Wave::Format(2, 100, 16, 1, Wave::U16(0))) +
                                        Wave::Chunk("LIST", "INFOabc") + Wave::Chunk("data", Bytes(40)));
    for (size_t cut = 0; cut < full.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        Result r;
        ASSERT_NO_THROW(r = ReadWave(full.substr(0, cut)));
        if (r.ok)
        {
            // Only a cut inside the samples still reads, as whole frames.
            EXPECT_EQ(r.samples.size() % 4, 0u);
            // A cut at 72 leaves 10 sample bytes, of which the two whole 4-byte frames, 8 bytes,
            // are kept.
            EXPECT_EQ(r.samples, Bytes(40).substr(0, r.samples.size()));
        }
        else
        {
            EXPECT_EQ(r.lines.size(), 1u);
        }
    }

    // The size fields: RIFF at 4, "fmt " at 16, "LIST" at 42, "data" at 58.
    const size_t fields[] = {4, 16, 42, 58};
    // Sizes on both sides of the 16 bytes a format chunk needs, at the signed 32-bit limit, and
    // near 2^32, where adding to the size could wrap: 0xFFFFFFF8 + 8 is 0 in 32 bits.
    const std::uint32_t forged[] = {0, 1, 2, 15, 16, 17, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFFu};
    // Each size field lies 4 bytes after its tag. These checks stop the test if a change to full
    // moves the chunks, for then the forged sizes would land in other bytes.
    ASSERT_EQ(full.substr(12, 4), "fmt ");
    ASSERT_EQ(full.substr(38, 4), "LIST");
    ASSERT_EQ(full.substr(54, 4), "data");
    for (size_t field : fields)
    {
        for (std::uint32_t size : forged)
        {
            SCOPED_TRACE(std::to_string(field) + ": " + std::to_string(size));
            std::string file = full;
            file.replace(field, 4, Wave::U32(size));
            Result r;
            ASSERT_NO_THROW(r = ReadWave(file));
            // A forged file may be read or refused; either way the samples must not outgrow the
            // file, whatever size it claims.
            EXPECT_LE(r.samples.size(), file.size());
            if (!r.ok)
            {
                EXPECT_EQ(r.lines.size(), 1u);
            }
        }
    }
}

TEST(WaveFile, ReadsFromTheStreamsCurrentPosition)
{
    std::string bytes = "prefix" + Wave::Pcm(1, 100, 8, Bytes(10));
    std::unique_ptr<BankStream, StreamDeleter> stream(Wave::Stream(bytes));
    // Skips the 6 bytes of the prefix; the reader has to take its offsets from here and not from
    // the start of the stream.
    stream->Seek(6);
    WaveFile wave;
    EXPECT_TRUE(wave.Read(stream.get()));
    // TakeSamples hands the bank over and leaves wave.samples null, so the release is now up to
    // this test.
    Bank* samples = wave.TakeSamples();
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(samples->GetSize(), 10);
    EXPECT_EQ(wave.samples, nullptr);
    samples->Release();
}

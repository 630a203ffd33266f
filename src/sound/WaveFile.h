#pragma once

namespace Quorvane
{
    class Bank;
    class Stream;

    // Reads a RIFF "WAVE" file of PCM samples (1 or 2 channels, 8 or 16
    // bits). The file is outside data: every size is checked against the
    // bytes the stream still has, so a truncated or forged file prints an
    // error line and fails, and nothing is allocated beyond the stream's size.
    //
    // Rules: "RIFF" and "WAVE" come first; chunks follow as a 4-byte tag, a
    // 4-byte size and the data, padded to an even size. "fmt " must come
    // before "data", hold at least 16 bytes, a PCM format tag (1, or 0xFFFE
    // with the PCM sub-format) and a sample rate above 0. Every other chunk
    // is skipped. A later "data" chunk replaces an earlier one. A "data"
    // chunk longer than the rest of the stream is cut to what is there,
    // rounded down to whole sample frames.
    class WaveFile
    {
    public:
        WaveFile() = default;
        ~WaveFile();
        WaveFile(const WaveFile&) = delete;
        WaveFile& operator=(const WaveFile&) = delete;

        // Reads the whole stream from its current position; true when it
        // held a usable format and data chunk. Error lines are printed.
        bool Read(Stream* stream);

        // Hands the samples over to the caller (null when there are none).
        Bank* TakeSamples();

        // Sound::Mono8, Stereo8, Mono16 or Stereo16; 0 before a format chunk.
        int format = 0;
        int channels = 0;
        // Samples per second.
        int rate = 0;
        int bits = 0;
        // Seconds.
        float length = 0.0f;
        Bank* samples = nullptr;
    };
}

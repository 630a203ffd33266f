/*
 * Tests the typed reads and writes, positions, end-of-stream state and error reports of streams
 * over files and over banks. StreamKinds runs its tests twice, building the stream through Over or
 * ForWriting from the kind under test, so one set of expectations holds for both. FileStream
 * covers what needs a real file: seeking past the end, short files, mixed reads and writes,
 * read-ahead and failing closes. Files live in a TempDir owned by the fixture, and streams must be
 * released before it goes. Bytes on disk are compared after a Close or Release, because earlier
 * ones may still sit in a buffer.
 */
#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/Debug.h"
#include "foundation/RuntimeError.h"
#include "foundation/ScriptLink.h"
#include "foundation/Stream.h"
#include "foundation/System.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Quorvane;

namespace
{
    using Bytes = std::vector<unsigned char>;

    // Copies by the string's own length, so zeros inside the text survive.
    Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

    // Catches RuntimeError alone; other exceptions pass through to the test framework. A call that
    // throws nothing yields "(no error)", so a missing error shows up as a text mismatch.
    template <typename F>
    std::string ErrorOf(F&& f)
    {
        try
        {
            f();
        }
        catch (const RuntimeError& e)
        {
            return e.what();
        }
        return "(no error)";
    }

    // A fresh folder under the system temp folder, removed with its files.
    class TempDir
    {
    public:
        TempDir()
        {
            // mkdtemp overwrites the X characters in place, so this has to be a writable array and
            // not a pointer to a literal.
            char pattern[] = "/tmp/qv-stream-XXXXXX";
            path = mkdtemp(pattern);
        }
        ~TempDir()
        {
            // The files go first because rmdir refuses a folder that still has entries.
            for (const auto& f : files) std::remove(f.c_str());
            rmdir(path.c_str());
        }
        // Reserves a name for cleanup without creating the file. The newest path stays at
        // files.back(), which tests use to reread the file they opened last.
        std::string File(const std::string& name)
        {
            files.push_back(path + "/" + name);
            return files.back();
        }
        std::string path;
        std::vector<std::string> files;
    };

    // A failed ASSERT here returns from this helper only; the calling test carries on.
    void WriteFile(const std::string& path, const Bytes& bytes)
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty())
        {
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        std::fclose(f);
    }

    // A file that can't be opened gives the same empty result as an empty file. The int variable
    // keeps the byte 0xFF (255) distinct from EOF, which is negative.
    Bytes ReadWholeFile(const std::string& path)
    {
        Bytes bytes;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return bytes;
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
        std::fclose(f);
        return bytes;
    }

    // The typed operations are shared by file and bank streams: every table
    // below runs over both.
    enum class Kind { File, Bank };

    class StreamKinds : public ::testing::TestWithParam<Kind>
    {
    protected:
        // This body runs before the members are destroyed, so the streams are released while dir
        // and its files still exist. Tests on this fixture must not release their streams
        // themselves.
        ~StreamKinds() override
        {
            for (Stream* s : streams) s->Release();
        }

        // Builds a readable stream holding exactly these bytes and hands it to the fixture for
        // release. The file variant is also told the size, which the stream takes from its caller.
        Stream* Over(const Bytes& bytes)
        {
            Stream* stream;
            if (GetParam() == Kind::File)
            {
                // The list grows by one for each stream made, so a test that opens several gets
                // s0, s1, s2 and no file is reused.
                std::string path = dir.File("s" + std::to_string(streams.size()));
                WriteFile(path, bytes);
                stream = new Stream(std::fopen(path.c_str(), "rb"), Stream::ReadMode, static_cast<int>(bytes.size()));
            }
            else
            {
                Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
                if (!bytes.empty()) bank->PokeBytes(0, bytes.data(), static_cast<int>(bytes.size()));
                stream = BankStream::Create(bank, true);
            }
            streams.push_back(stream);
            return stream;
        }

        // An empty stream to write into, and a way to get its bytes back.
        Stream* ForWriting()
        {
            Stream* stream;
            if (GetParam() == Kind::File)
            {
                // Holds just the newest path, so Written can only give back the file of the last
                // ForWriting call.
                writepath = dir.File("w" + std::to_string(streams.size()));
                stream = new Stream(std::fopen(writepath.c_str(), "w+b"), Stream::WriteMode, 0);
            }
            else
            {
                stream = BankStream::Create(Bank::Create(0), true);
            }
            streams.push_back(stream);
            return stream;
        }

        // For a file, closes the stream first so buffered bytes reach the disk, which makes this
        // the last use of that stream in a test. For a bank the bytes are read straight from its
        // memory; the cast holds because this kind is always made by BankStream::Create.
        Bytes Written(Stream* stream)
        {
            if (GetParam() == Kind::File)
            {
                EXPECT_TRUE(stream->Close());
                return ReadWholeFile(writepath);
            }
            Bank* bank = static_cast<BankStream*>(stream)->GetBank();
            return Bytes(bank->GetData(), bank->GetData() + bank->GetSize());
        }

        TempDir dir;
        std::vector<Stream*> streams;
        std::string writepath;
    };
}

INSTANTIATE_TEST_SUITE_P(Both, StreamKinds, ::testing::Values(Kind::File, Kind::Bank),
                         [](const auto& info) { return info.param == Kind::File ? "File" : "Bank"; });

TEST_P(StreamKinds, TypedReadsAreLittleEndian)
{
    Stream* s = Over({1, 0, 0, 0, 0xFE, 0xFF, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(s->ReadInt(), 1);
    s->Seek(0);
    // The bytes 1, 0, 0, 0 form the bit pattern 0x00000001, which as a float is the smallest
    // positive denormal.
    EXPECT_EQ(s->ReadFloat(), std::numeric_limits<float>::denorm_min());
    // FE FF is 0xFFFE: -2 as a signed short, and 65534 when the same two bytes are read again
    // unsigned.
    EXPECT_EQ(s->ReadShort(), -2);
    s->Seek(4);
    EXPECT_EQ(s->ReadUShort(), 65534);
    EXPECT_EQ(s->ReadUChar(), 2);
    EXPECT_EQ(s->ReadUChar(), 1);
    EXPECT_EQ(s->ReadUInt(), 0xFFFFFFFFu);
    EXPECT_TRUE(s->Eof());
    EXPECT_EQ(s->GetPos(), 12);
}

TEST_P(StreamKinds, WidthCheckedReadsReturnZeroWhenTooFewBytesAreLeft)
{
    Stream* s = Over({9, 7, 1, 2, 3});
    s->Seek(2);
    // Three bytes are left from position 2, too few for four, so each of these reads answers zero
    // and leaves the position alone. The two-byte read that follows can therefore still take 1 and
    // 2 as 0x0201.
    EXPECT_EQ(s->ReadInt(), 0);
    EXPECT_EQ(s->ReadUInt(), 0u);
    EXPECT_EQ(s->ReadFloat(), 0.0f);
    EXPECT_EQ(s->GetPos(), 2);
    EXPECT_FALSE(s->Eof());
    EXPECT_EQ(s->ReadShort(), 0x0201);
    EXPECT_EQ(s->ReadUShort(), 0); // one byte left
    EXPECT_EQ(s->GetPos(), 4);
    EXPECT_EQ(s->ReadUChar(), 3);
    EXPECT_TRUE(s->Eof());
    // A single-byte read at the end throws instead of answering zero, and the message depends on
    // the kind of stream.
    EXPECT_EQ(ErrorOf([&] { s->ReadUChar(); }),
              GetParam() == Kind::File ? "Error: Stream read error." : "Error: Bankstream overrun error.");
}

// A maxlength of 0 means no limit. With a limit, reading stops after that many characters and
// leaves the terminator unread: "ab" with limit 2 ends at position 2, while the unlimited read
// consumes the zero and ends at 3.
TEST_P(StreamKinds, ReadStringTable)
{
    struct Case
    {
        Bytes bytes;
        int seek;
        int maxlength;
        std::string text;
        int position;
    } cases[] = {
        {{'a', 'b', 0, 'c'}, 0, 0, "ab", 3},
        {{'a', 'b', 0, 'c'}, 0, 1, "a", 1},
        {{'a', 'b', 0, 'c', 'd', 0, 'e'}, 0, 2, "ab", 2},
        {{'x', 'a', 'b', 0}, 1, 0, "", 1},          // three bytes left: nothing read
        {{'a', 'b', 'c', 'd', 'e'}, 0, 0, "abcde", 5}, // no terminator: up to the end
        {{0, 0, 0, 0}, 0, 0, "", 1},                  // an empty string consumes its zero
        {{'a', 'b', 'c', 'd'}, 4, 0, "", 4},          // at the end
    };
    for (const Case& c : cases)
    {
        Stream* s = Over(c.bytes);
        s->Seek(c.seek);
        EXPECT_EQ(s->ReadString(c.maxlength), c.text) << "maxlength " << c.maxlength << " seek " << c.seek;
        EXPECT_EQ(s->GetPos(), c.position) << c.text;
    }
}

// CR, LF, CR LF and a zero byte each end a line, and a further read at the end gives an empty
// string, not an error. In the first row the CR LF pair counts as one break, so six bytes give a,
// b, c and then the empty string.
TEST_P(StreamKinds, ReadLineTable)
{
    struct Case
    {
        std::string bytes;
        std::vector<std::string> lines; // successive ReadLine results
        int position;                   // after the last one
    } cases[] = {
        {"a\r\nb\rc", {"a", "b", "c", ""}, 6},
        {"a\n\n", {"a", "", ""}, 3},
        {std::string("a\0b", 3), {"a", "b"}, 3},
        {"\r\n", {"", ""}, 2},
        {"a\r", {"a", ""}, 2},
        {"x\r\ry", {"x", "", "y"}, 4}, // CR CR is two line breaks
        {"\n\r", {"", "", ""}, 2},      // LF CR: the LF ends the first line
    };
    for (const Case& c : cases)
    {
        Stream* s = Over(B(c.bytes));
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(s->ReadLine(), c.lines[i]) << "line " << i;
        EXPECT_EQ(s->GetPos(), c.position);
        EXPECT_TRUE(s->Eof());
    }
}

TEST_P(StreamKinds, TypedWritesProduceTheFileFormat)
{
    Stream* s = ForWriting();
    s->WriteUShort(258);
    EXPECT_EQ(s->GetSize(), 2);
    s->WriteInt(-2);
    s->WriteFloat(1.0f);
    s->WriteUChar(200);
    s->WriteString("abc");
    // 2 + 4 + 4 + 1 bytes of numbers make 11, and "abc" with its zero makes 15. WriteLine then
    // adds three characters plus CR LF for 20, and the empty string still writes its zero for 21.
    EXPECT_EQ(s->GetSize(), 15);
    s->WriteLine("abc");
    EXPECT_EQ(s->GetSize(), 20);
    s->WriteString("");
    EXPECT_EQ(s->GetPos(), 21);
    EXPECT_FALSE(s->HasWriteError());

    // Low byte first throughout: 258 is 0x0102 and becomes 02 01, -2 becomes FE FF FF FF, and 1.0f
    // is 0x3F800000 and becomes 00 00 80 3F.
    Bytes expected = {0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 200,
                      'a',  'b',  'c',  0,    'a',  'b',  'c',  13,   10,   0};
    if (GetParam() == Kind::Bank)
    {
        // Read back through the same stream before looking at the bytes.
        s->Seek(0);
        EXPECT_EQ(s->ReadUShort(), 258);
        EXPECT_EQ(s->ReadInt(), -2);
        EXPECT_EQ(s->ReadFloat(), 1.0f);
        EXPECT_EQ(s->ReadUChar(), 200);
        EXPECT_EQ(s->ReadString(), "abc");
        EXPECT_EQ(s->ReadLine(), "abc");
        EXPECT_EQ(s->ReadString(), "");
    }
    // Must stay last, since it closes the file stream.
    EXPECT_EQ(Written(s), expected);
}

TEST_P(StreamKinds, NegativeCountsAndRemovedReadsAreErrors)
{
    Stream* s = Over({1, 2, 3, 4});
    char buffer[4] = {};
    EXPECT_EQ(ErrorOf([&] { s->Read(buffer, -1); }), "Error: Illegal stream read size.");
    EXPECT_EQ(ErrorOf([&] { s->Write(buffer, -1); }), "Error: Illegal stream write size.");
    EXPECT_EQ(ErrorOf([&] { s->ReadLong(); }), "Error: Do not use this function.");
    EXPECT_EQ(ErrorOf([&] { s->ReadULong(); }), "Error: Do not use this function.");
    // None of the refused calls moved the position, so the next read still starts at the first
    // byte.
    EXPECT_EQ(s->GetPos(), 0);
    EXPECT_EQ(s->ReadInt(), 0x04030201);
}

// File streams ---------------------------------------------------------------

class FileStream : public ::testing::Test
{
protected:
    // Creates the file with the given bytes, then opens it. The fopen mode and the stream mode are
    // passed separately and should agree, except where a test wants a refused write. The caller
    // releases the stream.
    Stream* Open(const std::string& name, const Bytes& bytes, const char* how = "rb", int mode = Stream::ReadMode)
    {
        std::string path = dir.File(name);
        WriteFile(path, bytes);
        return new Stream(std::fopen(path.c_str(), how), mode, static_cast<int>(bytes.size()));
    }
    TempDir dir;
};

TEST_F(FileStream, SeekRules)
{
    Stream* s = Open("seek", {1, 2, 3, 4, 5, 6});
    s->Seek(2);
    // A negative position is ignored, whereas one past the end is kept as given: 9 in a file of
    // six bytes. Seeking back inside clears the end state.
    s->Seek(-1);
    EXPECT_EQ(s->GetPos(), 2);
    s->Seek(9);
    EXPECT_EQ(s->GetPos(), 9);
    EXPECT_TRUE(s->Eof());
    s->Seek(4);
    EXPECT_FALSE(s->Eof());
    EXPECT_EQ(s->ReadShort(), 0x0605);
    EXPECT_EQ(s->GetClassName(), "Object");
    s->Release();
}

TEST_F(FileStream, ReadPastTheEndZeroFillsAndMovesByTheRequestedCount)
{
    Stream* s = Open("past", {1, 2, 3, 4, 5, 6, 7});
    s->Seek(3);
    unsigned char buffer[10];
    // The 0xAA filler proves that the zeros checked below were written by Read and were not there
    // before.
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    s->Read(buffer, 10);
    EXPECT_EQ(Bytes(buffer, buffer + 10), Bytes({4, 5, 6, 7, 0, 0, 0, 0, 0, 0}));
    // Four bytes were left from position 3, yet the position moves by the ten requested, to 13 in
    // a file of seven.
    EXPECT_EQ(s->GetPos(), 13);
    EXPECT_TRUE(s->Eof());

    // Nothing left at all: an error, and still no stale bytes in the buffer.
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    EXPECT_EQ(ErrorOf([&] { s->Read(buffer, 4); }), "Error: Stream read error.");
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0));
    s->Release();
}

TEST_F(FileStream, FileShorterThanItsRecordedSizeIsAReadError)
{
    // The file shrank after it was opened: a short read from the C library.
    std::string path = dir.File("short");
    WriteFile(path, {1, 2});
    // The stream is told 8 bytes while the file holds 2. A request for 6 fits the recorded size,
    // so running dry is an error here, unlike a read that crosses the recorded end.
    Stream* lying = new Stream(std::fopen(path.c_str(), "rb"), Stream::ReadMode, 8);
    unsigned char buffer[6];
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    EXPECT_EQ(ErrorOf([&] { lying->Read(buffer, 6); }), "Error: Stream read error.");
    EXPECT_EQ(Bytes(buffer, buffer + 6), Bytes({1, 2, 0, 0, 0, 0}));
    lying->Release();
}

TEST_F(FileStream, ReadsAndWritesInterleaveOnOneFile)
{
    Stream* s = Open("rw", {1, 2, 3, 4, 5, 6, 7, 8}, "r+b", Stream::ReadWriteMode);
    EXPECT_EQ(s->ReadShort(), 0x0201);
    // The C library requires a reposition between reading and writing one file. The test makes
    // none here, so the stream has to switch direction itself and land exactly on byte 2.
    s->WriteUShort(0x0B0A); // bytes 2 and 3
    EXPECT_EQ(s->ReadUChar(), 5);
    s->WriteUChar(0xCC);    // byte 5
    s->Seek(10);            // past the end: the gap reads back as zeros
    s->WriteUChar(0xEE);
    EXPECT_EQ(s->GetSize(), 11);
    s->Seek(0);
    unsigned char all[11];
    s->Read(all, 11);
    EXPECT_EQ(Bytes(all, all + 11), Bytes({1, 2, 0x0A, 0x0B, 5, 0xCC, 7, 8, 0, 0, 0xEE}));
    EXPECT_TRUE(s->Close());
    EXPECT_EQ(ReadWholeFile(dir.files.back()), Bytes(all, all + 11));
    s->Release();
}

TEST_F(FileStream, FailedWriteIsReported)
{
    // A file opened for reading only refuses every write.
    Stream* s = Open("readonly", {1, 2, 3, 4});
    unsigned char bytes[3] = {7, 8, 9};
    // A refused write doesn't throw: it answers 0, sets the error flag, and leaves position and
    // size as they were.
    EXPECT_EQ(s->Write(bytes, 3), 0);
    EXPECT_TRUE(s->HasWriteError());
    EXPECT_EQ(s->GetPos(), 0);
    EXPECT_EQ(s->GetSize(), 4);
    s->Release();
    EXPECT_EQ(ReadWholeFile(dir.files.back()), Bytes({1, 2, 3, 4}));

    // The typed writes show their failure through the same flag.
    Stream* t = Open("readonly2", {});
    EXPECT_FALSE(t->HasWriteError());
    t->WriteInt(5);
    EXPECT_TRUE(t->HasWriteError());
    EXPECT_EQ(t->GetSize(), 0);
    t->Release();
}

namespace
{
    // Shared by both recorders, which are plain functions and can't carry state. The prefixes show
    // who was called and in which order.
    std::vector<std::string> closeErrors;
    void RecordCallback(const char* message) { closeErrors.push_back(std::string("callback:") + message); }
    void RecordHook(const char* message) { closeErrors.push_back(std::string("hook:") + message); }
    bool AlwaysInvoking() { return true; }

    // A stream on a device that accepts buffered bytes and fails when they
    // are flushed, holding one unflushed int.
    Stream* FullDeviceStream()
    {
        // /dev/full is a Linux device whose writes fail as if the disk were full, so these tests
        // need a system that has it.
        Stream* stream = new Stream(std::fopen("/dev/full", "wb"), Stream::WriteMode, 0);
        stream->WriteInt(1);
        return stream;
    }
}

TEST_F(FileStream, AFailedExplicitCloseIsLoggedAndAnswersFalse)
{
    Testing::CapturePrint log;
    Stream* s = FullDeviceStream();
    EXPECT_FALSE(s->Close());
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Error closing file."}));
    // Emptied so that the next check sees only what Release logs; a stream already closed must not
    // report a second time.
    log.Clear();
    s->Release();
    EXPECT_TRUE(log.Lines().empty()) << "closed already";
}

TEST_F(FileStream, AFailedCloseInTheDestructorIsARuntimeErrorThatDoesNotUnwind)
{
    Testing::CapturePrint log;
    closeErrors.clear();
    System::SetCallback(System::ErrorCallback, RecordCallback);
    System::AddHook(Hook::RuntimeErrorHook, RecordHook);
    Stream* s = FullDeviceStream();
    EXPECT_NO_THROW(s->Release());
    // The callback and the hook are process-wide, so both are taken out again before later tests
    // cause errors of their own.
    System::RemoveHook(Hook::RuntimeErrorHook, RecordHook);
    System::SetCallback(System::ErrorCallback, static_cast<HookFunction>(nullptr));
    // The log line carries an "Error: " prefix, while the callback and then the hook receive the
    // bare message.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Error: Error closing file."}));
    EXPECT_EQ(closeErrors, (std::vector<std::string>{"callback:Error closing file.", "hook:Error closing file."}));

    // A stream destroyed while an exception unwinds reports the same and
    // leaves that exception alone.
    log.Clear();
    EXPECT_EQ(ErrorOf([] {
                  // The deleter calls Release, so the failing close happens while the first
                  // exception unwinds the stack. A second exception escaping at that point would
                  // end the process through std::terminate.
                  std::unique_ptr<Stream, void (*)(Stream*)> held(FullDeviceStream(), [](Stream* t) { t->Release(); });
                  Debug::Error("Thrown first.");
              }),
              "Error: Thrown first.");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Error: Thrown first.", "Error: Error closing file."}));
}

// EXPECT_EXIT runs the block in a child process, so replacing IsInvoking doesn't affect other
// tests. If Release returned, exit(0) would give the wrong code and fail the test.
TEST(FileStreamDeathTest, AFailedCloseInTheDestructorEndsAScriptCall)
{
    // Inside a script call a runtime error ends the process with code 1,
    // and a destructor's is no exception.
    EXPECT_EXIT(
        {
            ScriptLink::IsInvoking = AlwaysInvoking;
            FullDeviceStream()->Release();
            std::exit(0);
        },
        testing::ExitedWithCode(1), "");
}

TEST_F(FileStream, ManyIntsRoundTrip)
{
    std::string path = dir.File("ints");
    Stream* w = new Stream(std::fopen(path.c_str(), "w+b"), Stream::WriteMode, 0);
    // A thousand ints of four bytes give the 4000 checked below. The largest magnitude, 500 *
    // 65537 = 32768500, fits an int.
    for (int i = -500; i < 500; ++i) w->WriteInt(i * 65537);
    EXPECT_EQ(w->GetSize(), 4000);
    // Released before the file is opened again, so that buffered ints are on disk.
    w->Release();

    Stream* r = new Stream(std::fopen(path.c_str(), "rb"), Stream::ReadMode, 4000);
    for (int i = -500; i < 500; ++i) ASSERT_EQ(r->ReadInt(), i * 65537);
    EXPECT_TRUE(r->Eof());
    EXPECT_EQ(r->ReadInt(), 0);
    r->Release();
}

TEST_F(FileStream, ReadAheadAcrossBlocksSeeksAndWrites)
{
    // Larger than the read-ahead block several times over, with values that
    // straddle every block boundary once the first byte is taken alone.
    const int count = 100000;
    Bytes bytes(1 + 4 * count);
    bytes[0] = 0x7F;
    for (int i = 0; i < count; ++i)
    {
        // Unsigned arithmetic wraps, giving widely varied bytes without overflow trouble. For i =
        // 1 the value is 0x9E3779B1, stored as B1 79 37 9E.
        uint32_t v = static_cast<uint32_t>(i) * 2654435761u;
        for (int b = 0; b < 4; ++b) bytes[1 + 4 * i + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    auto value = [](int i) { return static_cast<int>(static_cast<uint32_t>(i) * 2654435761u); };
    Stream* s = Open("big", bytes, "r+b", Stream::ReadWriteMode);
    EXPECT_EQ(s->ReadUChar(), 0x7F);
    int wrong = 0;
    // Mismatches are counted so that a fault gives one failure, not up to 100000.
    for (int i = 0; i < count; ++i) wrong += s->ReadInt() != value(i);
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(s->Eof());

    // Back into data read long ago, and into the block just read.
    s->Seek(1 + 4 * 10);
    EXPECT_EQ(s->ReadInt(), value(10));
    s->Seek(1 + 4 * (count - 2));
    EXPECT_EQ(s->ReadInt(), value(count - 2));

    // A write replaces bytes the block holds: reads see the new ones.
    s->Seek(1 + 4 * 20);
    EXPECT_EQ(s->ReadInt(), value(20));
    s->Seek(1 + 4 * 21);
    s->WriteInt(-5);
    // Int 21 lies at offsets 85 to 88, so after the write the next read must start at 89 with int
    // 22, not at a position left over from the read-ahead.
    EXPECT_EQ(s->ReadInt(), value(22));
    s->Seek(1 + 4 * 21);
    EXPECT_EQ(s->ReadInt(), -5);
    // Reads int 22 again as a float and compares it with the same four bytes copied by memcpy. The
    // pattern starts with 0x98, so it isn't a NaN, which would never compare equal.
    EXPECT_EQ(s->ReadFloat(), [&] {
        float f;
        int v = value(22);
        std::memcpy(&f, &v, 4);
        return f;
    }());

    // One bulk read larger than the block, starting inside it.
    std::vector<unsigned char> all(bytes.size());
    s->Seek(0);
    // Taking one byte first loads the block, so the bulk read must join the rest of that block to
    // data fetched from the file.
    EXPECT_EQ(s->ReadUChar(), 0x7F);
    s->Read(all.data() + 1, static_cast<int>(bytes.size()) - 1);
    all[0] = 0x7F;
    Bytes expected = bytes;
    uint32_t minus5 = static_cast<uint32_t>(-5);
    // -5 is 0xFFFFFFFB, so int 21 becomes FB FF FF FF, the only change from the original bytes.
    for (int b = 0; b < 4; ++b) expected[1 + 4 * 21 + b] = static_cast<unsigned char>(minus5 >> (8 * b));
    EXPECT_TRUE(all == expected);
    EXPECT_EQ(s->GetPos(), static_cast<int>(bytes.size()));
    EXPECT_EQ(ErrorOf([&] { s->ReadUChar(); }), "Error: Stream read error.");
    EXPECT_TRUE(s->Close());
    EXPECT_TRUE(ReadWholeFile(dir.files.back()) == expected);
    s->Release();
}

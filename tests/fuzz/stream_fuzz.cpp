// The typed reads of both kinds of stream (a file and a memory bank) over
// the same bytes, in any order, with seeks. Reads past the end are refused
// with a runtime error (their contract); the bank stream's typed reads
// behave exactly as the file stream's, so both must give the same values,
// refuse the same reads and stay at the same position. Only a file stream
// may seek or read raw bytes past its end (zeros); from there on the two
// are not compared.

#include "Fuzz.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>

using namespace Quorvane;

namespace
{
    std::string path;
}

void Fuzz::Setup() { path = TempFolder() + "/input.bin"; }

void Fuzz::WriteSeeds(Seeds& seeds)
{
    // Values written by the file stream's own writers, then operation bytes
    // that read them back in the same order.
    std::string file = TempFolder() + "/seed.bin";
    Stream* out = FileSystem::WriteFile(file);
    if (!out) Fail("cannot write " + file);
    out->WriteInt(-123456);
    out->WriteUChar(200);
    out->WriteUShort(65000);
    out->WriteFloat(1.5f);
    out->WriteString("text");
    out->WriteLine("a line");
    out->WriteLine("");
    out->Release();
    std::string bytes = ReadFile(file);
    // FuzzedDataProvider takes its numbers from the end of the input.
    std::string ops = {'\x08', '\x09', '\x0a', '\x01', '\x00', '\x03', '\x06', '\x00', '\x02'};
    seeds.Add("values", bytes + ops);
    seeds.Add("lines", std::string("one\r\ntwo\nthree\r\n\r\n") + std::string(8, '\x09'));
    seeds.Add("strings", std::string("abc\0def\0", 8) + std::string("\x08\x08\x08\x08", 4));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    // Operations come from the end, the stream's bytes are what remains.
    std::vector<uint8_t> ops = provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 64));
    std::string bytes = provider.ConsumeRemainingBytesAsString();
    if (!Fuzz::WriteFile(path, bytes.data(), bytes.size())) Fuzz::Fail("cannot write " + path);

    Stream* file = FileSystem::ReadFile(path);
    if (!file) Fuzz::Fail("cannot open " + path);
    Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
    if (!bytes.empty()) bank->PokeBytes(0, bytes.data(), static_cast<int>(bytes.size()));
    BankStream* memory = BankStream::Create(bank, true);
    if (file->GetSize() != memory->GetSize()) Fuzz::Fail("the two streams differ in size");

    for (size_t i = 0; i < ops.size(); ++i)
    {
        uint8_t op = ops[i];
        uint8_t arg = i + 1 < ops.size() ? ops[i + 1] : 0;
        if (file->GetPos() != memory->GetPos()) Fuzz::Fail("the two streams differ in position");
        auto both = [&](auto read) {
            decltype(read(file)) a{}, b{};
            bool fileread = Fuzz::ExpectingRuntimeError([&] { a = read(file); });
            bool memoryread = Fuzz::ExpectingRuntimeError([&] { b = read(memory); });
            if (fileread != memoryread) Fuzz::Fail("only one of the two streams refused a read");
            if (!(a == b) && !(a != a && b != b)) Fuzz::Fail("the two streams read different values");
        };
        switch (op % 14)
        {
        case 0: both([](Stream* s) { return s->ReadUChar(); }); break;
        case 1: both([](Stream* s) { return s->ReadInt(); }); break;
        case 2: both([](Stream* s) { return s->ReadShort(); }); break;
        case 3: both([](Stream* s) { return s->ReadUShort(); }); break;
        case 4: both([](Stream* s) { return s->ReadUInt(); }); break;
        case 5: both([](Stream* s) { return s->ReadLong(); }); break;
        case 6: both([](Stream* s) { return s->ReadFloat(); }); break;
        case 7: both([](Stream* s) { return s->ReadULong(); }); break;
        case 8: both([&](Stream* s) { return s->ReadString(arg % 4 == 0 ? 0 : arg); }); ++i; break;
        case 9: both([](Stream* s) { return s->ReadLine(); }); break;
        case 10:
        {
            // A raw read that runs past the end: the file stream fills the
            // rest with zeros and moves past its end, the bank stream
            // refuses. Where both read, they agree.
            std::string a(arg, '\x55'), b(arg, '\x55');
            bool fileread = Fuzz::ExpectingRuntimeError([&] { file->Read(a.data(), arg); });
            bool memoryread = Fuzz::ExpectingRuntimeError([&] { memory->Read(b.data(), arg); });
            if (memoryread && !fileread) Fuzz::Fail("the file stream refused a read the bank stream made");
            if (a != b) Fuzz::Fail("the two streams read different bytes");
            if (fileread != memoryread) i = ops.size(); // their positions part here
            ++i;
            break;
        }
        case 11:
        {
            // Seek anywhere in the stream, to its end or past it.
            int pos = bytes.empty() ? 0 : static_cast<int>(arg * bytes.size() / 200);
            bool fileseek = Fuzz::ExpectingRuntimeError([&] { file->Seek(pos); });
            bool memoryseek = Fuzz::ExpectingRuntimeError([&] { memory->Seek(pos); });
            // A file stream may stand past its end, a bank stream may not.
            if (memoryseek && !fileseek) Fuzz::Fail("the file stream refused a seek the bank stream made");
            if (fileseek != memoryseek) i = ops.size();
            ++i;
            break;
        }
        case 12:
            if (file->Eof() != memory->Eof()) Fuzz::Fail("the two streams differ at their end");
            break;
        default:
            if (file->GetSize() != static_cast<int>(bytes.size())) Fuzz::Fail("the file stream's size changed");
            break;
        }
    }
    file->Release();
    memory->Release();
    return 0;
}

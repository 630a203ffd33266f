/*
 * Checks a resizable byte buffer and the stream that reads and writes it. The bank tests cover
 * typed access at byte offsets, growth, copying, compression, and saving to and loading from
 * streams and files; the stream tests cover position, end of data and ownership of the bank.
 * Refusals arrive as a RuntimeError, whose text is compared, and many tests then check that the
 * data or position is unchanged. Helpers build banks from byte lists, turn them back into lists,
 * and release them when a test ends.
 */
#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/RuntimeError.h"
#include "foundation/Stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Quorvane;

namespace
{
    using Bytes = std::vector<unsigned char>;

    // Runs the call and answers the text of the RuntimeError it throws. Another kind of exception
    // passes through and fails the test.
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
        // Matches none of the expected texts, so a refusal that did not happen shows up as a
        // readable mismatch.
        return "(no error)";
    }

    Bytes Contents(Bank* bank)
    {
        // An empty bank has null data, so there is no range to copy from.
        if (bank->GetSize() == 0) return {};
        return Bytes(bank->GetData(), bank->GetData() + bank->GetSize());
    }

    // The caller owns the bank returned and must release it or hand it to a Banks.
    Bank* BankOf(const Bytes& bytes)
    {
        Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
        if (!bytes.empty()) bank->PokeBytes(0, bytes.data(), static_cast<int>(bytes.size()));
        return bank;
    }

    // Gives 0, 1, 2 and so on, starting over after 255: byte 299 of 300 holds 43. The count must
    // not be negative.
    Bytes Counting(int n)
    {
        Bytes bytes(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
        return bytes;
    }

    // Releases the banks a test made, whatever the test's outcome.
    struct Banks
    {
        // Also runs when an ASSERT returns early or an exception leaves the test. Each entry is
        // released once, so a test must neither release a kept bank itself nor keep it twice.
        ~Banks()
        {
            for (Bank* b : list) b->Release();
        }
        // Answers its argument, so a call that makes a bank can be wrapped in place. If that call
        // throws, nothing is added to the list.
        Bank* operator()(Bank* b)
        {
            list.push_back(b);
            return b;
        }
        std::vector<Bank*> list;
    };
}

TEST(Bank, CreateGrowAndClear)
{
    Banks keep;
    Bank* b = keep(Bank::Create(0));
    EXPECT_EQ(b->GetSize(), 0);
    EXPECT_EQ(b->GetData(), nullptr);
    // Adding appends at the end: the int takes bytes 0 to 3 and the float below takes 4 to 7.
    b->AddInt(7);
    EXPECT_EQ(b->GetSize(), 4);
    EXPECT_EQ(b->PeekInt(0), 7);
    b->AddFloat(2.5f);
    EXPECT_EQ(b->PeekFloat(4), 2.5f);
    b->Clear();
    // Clearing zeroes the bytes and keeps the size at 8.
    EXPECT_EQ(Contents(b), Bytes(8, 0));
    EXPECT_EQ(b->GetClassName(), "Bank");

    EXPECT_EQ(ErrorOf([] { Bank::Create(-1); }), "Error: Illegal bank size.");
}

TEST(Bank, NumbersAreStoredLittleEndian)
{
    Banks keep;
    Bank* b = keep(Bank::Create(12));
    b->PokeInt(0, 0x04030201);
    // As 16 bits, -2 is 0xFFFE, stored as FE FF.
    b->PokeShort(4, -2);
    // A value above 127 shows that bytes are read back unsigned.
    b->PokeByte(6, 200);
    b->PokeFloat(8, 1.0f);
    // No other call writes byte 7, and the comparison below covers all 12 bytes.
    b->PokeByte(7, 0);
    EXPECT_EQ(Contents(b), Bytes({1, 2, 3, 4, 0xFE, 0xFF, 200, 0, 0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(b->PeekShort(4), -2);
    EXPECT_EQ(b->PeekByte(6), 200);
    // Reads across the fields: bytes FE FF C8 00 make 0x00C8FFFE.
    EXPECT_EQ(b->PeekInt(4), 0x00C8FFFE);
    EXPECT_EQ(b->PeekFloat(8), 1.0f);
}

TEST(Bank, OffsetsOutsideTheBankAreRefused)
{
    Banks keep;
    Bank* b = keep(BankOf(Counting(16)));
    const int size = b->GetSize();
    unsigned char buffer[8];
    // A marker value, so that a refused peek that still wrote to the buffer would show.
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);

    b->PokeInt(size - 4, 5); // the last whole int fits
    EXPECT_EQ(b->PeekInt(size - 4), 5);
    // Three letters and the terminator take 4 bytes, ending exactly at the bank's end. One byte
    // later, in the table below, the same string is refused.
    b->PokeString(size - 4, "abc");
    b->PokeBytes(size - 8, buffer, 8);

    // Each row must fail on its own. In the INT_MAX rows, adding offset and width as ints would
    // overflow, so a check built on that sum could let them through.
    std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"PokeInt(size-3)", [&] { b->PokeInt(size - 3, 1); }},
        {"PeekByte(-1)", [&] { b->PeekByte(-1); }},
        {"PeekByte(size)", [&] { b->PeekByte(size); }},
        {"PokeShort(size-1)", [&] { b->PokeShort(size - 1, 1); }},
        {"PeekFloat(size-2)", [&] { b->PeekFloat(size - 2); }},
        {"PokeString past end", [&] { b->PokeString(size - 3, "abc"); }},
        {"PeekString(-1)", [&] { b->PeekString(-1); }},
        {"PeekInt(INT_MAX)", [&] { b->PeekInt(INT_MAX); }},
        {"PokeBytes negative count", [&] { b->PokeBytes(0, buffer, -1); }},
        {"PeekBytes negative count", [&] { b->PeekBytes(4, buffer, -4); }},
        {"PeekBytes past end", [&] { b->PeekBytes(size - 7, buffer, 8); }},
        {"PokeBytes huge count", [&] { b->PokeBytes(1, buffer, INT_MAX); }},
    };
    // Taken after the legal writes above, so only the refused calls lie between the two snapshots.
    Bytes before = Contents(b);
    for (auto& r : refused) EXPECT_EQ(ErrorOf(r.second), "Error: Illegal bank offset.") << r.first;
    // Nothing was touched on either side.
    EXPECT_EQ(Contents(b), before);
    EXPECT_EQ(Bytes(buffer, buffer + 8), Bytes(8, 0xAA));
}

TEST(Bank, Strings)
{
    Banks keep;
    Bank* b = keep(Bank::Create(2));
    b->AddString("abc");
    // The string goes after the 2 bytes already there and brings its terminator: 2 + 3 + 1 = 6.
    EXPECT_EQ(b->GetSize(), 6);
    EXPECT_EQ(b->PeekString(2), "abc");
    // Reading a string at or beyond the end gives an empty one, unlike a negative offset, which is
    // refused.
    EXPECT_EQ(b->PeekString(6), "");
    EXPECT_EQ(b->PeekString(100), "");
    b->AddString("");
    // An empty string still adds its terminator.
    EXPECT_EQ(b->GetSize(), 7);
    b->PokeByte(6, 'z'); // no terminator left: the string runs to the end
    // Byte 5 was the terminator of "abc" and byte 6 that of the empty string. With both
    // overwritten, bytes 2 to 6 read as one string.
    b->PokeByte(5, 'y');
    EXPECT_EQ(b->PeekString(2), "abcyz");
}

TEST(Bank, Resize)
{
    Banks keep;
    Bank* b = keep(BankOf({1, 2, 3, 4}));
    EXPECT_TRUE(b->Resize(8));
    EXPECT_EQ(b->GetSize(), 8);
    EXPECT_EQ(b->PeekInt(0), 0x04030201);
    EXPECT_TRUE(b->Resize(2));
    // Shrinking keeps the leading bytes.
    EXPECT_EQ(Contents(b), Bytes({1, 2}));

    // A refused size leaves the bank as it was.
    EXPECT_EQ(ErrorOf([&] { b->Resize(-1); }), "Error: Illegal bank size.");
    EXPECT_EQ(Contents(b), Bytes({1, 2}));

    EXPECT_TRUE(b->Resize(0));
    EXPECT_EQ(b->GetSize(), 0);
    // Size 0 gives up the data pointer, and the bank must still be able to grow again from there.
    EXPECT_EQ(b->GetData(), nullptr);
    EXPECT_TRUE(b->Resize(8));
    EXPECT_NE(b->GetData(), nullptr);
    b->PokeInt(4, 9);
    EXPECT_EQ(b->PeekInt(4), 9);
}

TEST(Bank, CopyAndCopyTo)
{
    Banks keep;
    Bank* src = keep(BankOf(Counting(10)));
    Bank* copy = keep(src->Copy());
    EXPECT_NE(copy, src);
    EXPECT_EQ(Contents(copy), Counting(10));
    Bank* empty = keep(Bank::Create(0));
    EXPECT_EQ(Contents(keep(empty->Copy())), Bytes());

    Bank* dest = keep(Bank::Create(8));
    // Arguments are source offset, target bank, target offset and count.
    src->CopyTo(2, dest, 0, 8);
    EXPECT_EQ(Contents(dest), Bytes({2, 3, 4, 5, 6, 7, 8, 9}));

    Bytes before = Contents(dest);
    // Each row is source offset, target offset, count. The first reads to 3 + 8 = 11 of 10 bytes,
    // the second writes to 1 + 8 = 9 of 8, and the others each have one negative value.
    for (auto args : std::vector<std::vector<int>>{{3, 0, 8}, {0, 1, 8}, {-1, 0, 1}, {0, -1, 1}, {0, 0, -1}})
        EXPECT_EQ(ErrorOf([&] { src->CopyTo(args[0], dest, args[1], args[2]); }), "Error: Illegal bank offset.");
    EXPECT_EQ(Contents(dest), before);

    // Overlapping ranges of one bank copy as if through a temporary.
    Bank* same = keep(BankOf(Counting(10)));
    // A plain front-to-back byte copy would read bytes it had already overwritten and repeat 0, 1
    // to the end.
    same->CopyTo(0, same, 2, 8);
    EXPECT_EQ(Contents(same), Bytes({0, 1, 0, 1, 2, 3, 4, 5, 6, 7}));
    // The move back takes bytes 2 to 9 to the front; the last two, 6 and 7, are outside the target
    // range and stay.
    same->CopyTo(2, same, 0, 8);
    EXPECT_EQ(Contents(same), Bytes({0, 1, 2, 3, 4, 5, 6, 7, 6, 7}));
}

TEST(Bank, CompressRoundTrip)
{
    Banks keep;
    Bytes text;
    for (int i = 0; i < 1000; ++i) text.push_back(static_cast<unsigned char>("engine "[i % 7]));
    Bank* plain = keep(BankOf(text));
    Bank* packed = keep(plain->Compress());
    // The packed bank opens with the plain size as a 4-byte int, which Uncompress needs to size
    // its result.
    EXPECT_EQ(packed->PeekByte(0), 0xE8); // 1000 = 0x03E8, little-endian
    EXPECT_EQ(packed->PeekByte(1), 0x03);
    EXPECT_EQ(packed->PeekByte(2), 0);
    EXPECT_EQ(packed->PeekByte(3), 0);
    EXPECT_LT(packed->GetSize(), 100);
    EXPECT_EQ(packed->PeekByte(4), 0x78); // a zlib stream follows
    EXPECT_EQ(Contents(keep(packed->Uncompress())), text);

    Bank* empty = keep(Bank::Create(0));
    Bank* emptyPacked = keep(empty->Compress());
    EXPECT_EQ(emptyPacked->PeekInt(0), 0);
    EXPECT_EQ(keep(emptyPacked->Uncompress())->GetSize(), 0);

    // Zeros pack close to deflate's best ratio and must still be accepted.
    Bank* zeros = keep(Bank::Create(1 << 20));
    // The test needs real zeros, so it sets them and does not rely on what a new bank holds.
    zeros->Clear();
    Bank* zerosPacked = keep(zeros->Compress());
    // Deflate reaches about 1032 to 1 at best, so 1048576 bytes need a little over 1000.
    EXPECT_LT(zerosPacked->GetSize(), 2000);
    EXPECT_EQ(Contents(keep(zerosPacked->Uncompress())), Bytes(1 << 20, 0));
}

TEST(Bank, DamagedCompressedBanksAreRefused)
{
    Banks keep;
    Bytes text = Counting(200);
    Bank* packed = keep(keep(BankOf(text))->Compress());

    // Damages a copy, so each case starts from the same intact packed bank.
    auto Damaged = [&](std::function<void(Bank*)> damage) {
        Bank* b = keep(packed->Copy());
        damage(b);
        return b;
    };

    // Two bytes cannot hold the 4-byte size, so reading the header fails first, with the offset
    // error and not the uncompress error.
    EXPECT_EQ(ErrorOf([&] { keep(BankOf({1, 0}))->Uncompress(); }), "Error: Illegal bank offset.");

    // The true size is 200. One more or one less must fail even though the stream itself is
    // intact, and 1 << 24 is far more than some 200 packed bytes can expand to. Cutting 6 bytes
    // removes the 4-byte checksum that ends a zlib stream and some data before it.
    struct Case
    {
        const char* what;
        std::function<void(Bank*)> damage;
    } cases[] = {
        {"header one too large", [](Bank* b) { b->PokeInt(0, 201); }},
        {"header one too small", [](Bank* b) { b->PokeInt(0, 199); }},
        {"header beyond any inflation", [](Bank* b) { b->PokeInt(0, 1 << 24); }},
        {"header negative as int", [](Bank* b) { b->PokeInt(0, -1); }},
        {"corrupt stream", [](Bank* b) { b->PokeByte(10, b->PeekByte(10) ^ 0x55); }},
        {"bad zlib header", [](Bank* b) { b->PokeByte(4, 0); }},
        {"truncated", [](Bank* b) { b->Resize(b->GetSize() - 6); }},
        {"header only", [](Bank* b) { b->Resize(4); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf([&] { keep(Damaged(c.damage)->Uncompress()); }), "Error: Bank uncompress error.") << c.what;

    // Over a gibibyte is refused even when the data could expand that far.
    Bank* big = keep(Bank::Create(1100000));
    // At about 1032 to 1, 1100000 bytes could expand to some 1.13 billion, more than a gibibyte
    // (1073741824). A check of the ratio alone would accept this header, so the fixed limit has to
    // refuse it.
    big->Clear();
    big->PokeInt(0, Bank::MaxUncompressedSize + 1);
    EXPECT_EQ(ErrorOf([&] { keep(big->Uncompress()); }), "Error: Bank uncompress error.");
}

TEST(Bank, WriteAndReadThroughAStream)
{
    Banks keep;
    Bank* store = keep(Bank::Create(0));
    BankStream* s = BankStream::Create(store);
    Bank* original = keep(BankOf({9, 8, 7}));
    original->Write(s);
    keep(Bank::Create(0))->Write(s);
    // Each bank is written as a 4-byte length followed by its bytes, so the empty one leaves just
    // four zeros.
    EXPECT_EQ(Contents(store), Bytes({3, 0, 0, 0, 9, 8, 7, 0, 0, 0, 0}));

    s->Seek(0);
    Bank* back = keep(Bank::Create(1));
    // Reading replaces the bank's size and content: it goes from 1 byte to 3, then to none with
    // the second record.
    back->Read(s);
    EXPECT_EQ(Contents(back), Bytes({9, 8, 7}));
    back->Read(s);
    EXPECT_EQ(back->GetSize(), 0);

    // A length running past the data, or a negative one, is refused before
    // anything is allocated or read.
    store->Resize(0);
    // The position was left at the end of the old data, beyond the store that is now empty.
    s->Seek(0);
    s->WriteInt(1000000000);
    // Gives the claimed billion bytes just 4 real ones to read.
    s->WriteInt(1);
    s->Seek(0);
    EXPECT_EQ(ErrorOf([&] { back->Read(s); }), "Error: Stream read error.");
    s->Seek(0);
    s->WriteInt(-5);
    s->Seek(0);
    EXPECT_EQ(ErrorOf([&] { back->Read(s); }), "Error: Illegal bank size.");
    // The stream was made without ownership, so the store is still released by the list.
    s->Release();
}

TEST(Bank, LoadReadsTheWholeFile)
{
    char pattern[] = "/tmp/qv-bank-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string path = dir + "/data.bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // More than 256 bytes, so the file holds each byte value, zeros and line ends included, and a
    // text-mode read or a stop at zero would show.
    Bytes bytes = Counting(300);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    Bank* loaded = Bank::Load(path);
    EXPECT_EQ(Bank::Load(dir + "/missing.bin"), nullptr);
    // Cleans up before the assertion, so a failed load leaves no files behind.
    std::remove(path.c_str());
    rmdir(dir.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Contents(loaded), bytes);
    loaded->Release();
}

// Bank streams ---------------------------------------------------------------

TEST(BankStream, GrowsOnWriteAndRefusesReadingPastTheEnd)
{
    Bank* bank = Bank::Create(0);
    // The stream takes over the bank, so the test releases the stream and not the bank.
    BankStream* s = BankStream::Create(bank, true);
    s->WriteInt(5);
    EXPECT_EQ(bank->GetSize(), 4);
    EXPECT_EQ(s->GetSize(), 4);
    EXPECT_TRUE(s->Eof());
    s->Seek(0);
    EXPECT_FALSE(s->Eof());
    EXPECT_EQ(s->ReadInt(), 5);
    unsigned char byte = 0xAA;
    EXPECT_EQ(ErrorOf([&] { s->Read(&byte, 1); }), "Error: Bankstream overrun error.");
    // The target is zeroed even though the read was refused, so the caller is not left with stale
    // bytes.
    EXPECT_EQ(byte, 0);

    // Partly inside: the inside part is copied, the rest zeroed, then refused.
    s->Seek(2);
    unsigned char four[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(ErrorOf([&] { s->Read(four, 4); }), "Error: Bankstream overrun error.");
    // The two inside bytes are the upper half of the int 5, which are zero as well.
    EXPECT_EQ(Bytes(four, four + 4), Bytes({0, 0, 0, 0}));
    // A refused read does not move the position.
    EXPECT_EQ(s->GetPos(), 2);

    // Writing inside overwrites; writing across the end grows only as needed.
    s->Seek(1);
    // Fills bytes 1 and 2, inside the bank. The next write covers bytes 3 and 4, so the bank grows
    // by one.
    s->WriteUShort(0x0201);
    EXPECT_EQ(bank->GetSize(), 4);
    s->WriteUShort(0x0403);
    EXPECT_EQ(bank->GetSize(), 5);
    EXPECT_EQ(Contents(bank), Bytes({5, 1, 2, 3, 4}));
    s->Release();
}

TEST(BankStream, SeekAndWidthChecks)
{
    Banks keep;
    Bank* bank = keep(BankOf({1, 2, 3, 4, 5}));
    BankStream* s = BankStream::Create(bank);
    s->Seek(5); // the end itself is a valid position
    EXPECT_TRUE(s->Eof());
    EXPECT_EQ(ErrorOf([&] { s->Seek(6); }), "Error: Bankstream overrun error.");
    EXPECT_EQ(ErrorOf([&] { s->Seek(-1); }), "Error: Bankstream overrun error.");
    // Refused seeks leave the position where it was.
    EXPECT_EQ(s->GetPos(), 5);

    s->Seek(2);
    EXPECT_EQ(s->ReadInt(), 0); // three bytes left: no read, no error
    EXPECT_EQ(s->GetPos(), 2);
    char buffer[2];
    // A negative count has a message of its own, apart from the overrun error.
    EXPECT_EQ(ErrorOf([&] { s->Read(buffer, -1); }), "Error: Illegal stream read size.");
    EXPECT_EQ(ErrorOf([&] { s->Write(buffer, -1); }), "Error: Illegal stream write size.");
    EXPECT_EQ(bank->GetSize(), 5);
    EXPECT_EQ(s->GetClassName(), "Object");
    s->Release();
    EXPECT_TRUE(Object::IsLive(bank)); // not owned: the bank stays

    EXPECT_EQ(ErrorOf([] { BankStream::Create(nullptr); }), "Error: Invalid bank.");
}

TEST(BankStream, OwnedBankGoesWithTheStream)
{
    Bank* owned = Bank::Create(4);
    // The bank's single reference passes to the stream, whose end drops it.
    BankStream::Create(owned, true)->Release();
    EXPECT_FALSE(Object::IsLive(owned));

    // A reference taken by someone else keeps the bank alive.
    Bank* shared = Bank::Create(4);
    shared->AddRef();
    // The bank has 2 references here, and the stream drops one of them.
    BankStream::Create(shared, true)->Release();
    ASSERT_TRUE(Object::IsLive(shared));
    EXPECT_EQ(shared->GetRefCount(), 1);
    shared->Release();
}

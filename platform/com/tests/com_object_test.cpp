// GUID text, QueryInterface and reference counts, the live-object counter
// and the memory stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/memory_stream.h"
#include "platform/com/task_memory.h"

namespace {

using namespace qp::com;

// Tests GUID text and bytes, then the object layer through Counter, a small class with two
// interfaces, and through memory streams. Objects start with one reference, which ComPtr::adopt
// takes over, and end when the last reference is released. The live-object count is shared by the
// whole process, so a ComObjectTest test must release what it makes; the fixture checks this after
// each one. readAll serves the stream tests by rewinding a stream and collecting its contents.
inline constexpr IID IID_ITestCounter{0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
// Differs from IID_ITestCounter in the last byte alone, so a comparison that stopped short of it
// would confuse the two.
inline constexpr IID IID_ITestNamer{0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBC}};

// Counter reaches IDispatch through this interface alone, so the query for IID_IDispatch below
// tests the walk to a parent.
struct ITestCounter : IDispatch {
    static constexpr const IID &iid = IID_ITestCounter;
    using Parent = IDispatch;
    virtual int next() = 0;

protected:
    // Protected and not virtual: a holder of the interface cannot delete the object and has to
    // call Release.
    ~ITestCounter() = default;
};

struct ITestNamer : IUnknown {
    static constexpr const IID &iid = IID_ITestNamer;
    using Parent = IUnknown;
    virtual const char *name() = 0;

protected:
    ~ITestNamer() = default;
};

// Both interfaces derive from IUnknown separately, so a Counter contains two IUnknown parts at
// different addresses. That is why the identity test has something to prove.
class Counter final : public ComObject<ITestCounter, ITestNamer> {
public:
    int next() override { return ++value_; }
    const char *name() override { return "counter"; }

private:
    // Private, so a Counter can be neither a local variable nor deleted by a test; it must come
    // from new and go through Release.
    ~Counter() override = default;
    int value_ = 0;
};

class ComObjectTest : public ::testing::Test {
protected:
    // Runs after the test body has returned, when its local ComPtrs have already let go. What is
    // still counted here was leaked.
    void TearDown() override { EXPECT_TRUE(expectNoLiveObjects().ok()) << expectNoLiveObjects().message(); }
};

TEST(GuidTest, TextRoundTripsAndRefusesOtherForms) {
    const GUID clsid{0x761C9540, 0xBAFD, 0x11CE, {0xB6, 0xF9, 0x00, 0x60, 0x8C, 0x84, 0xE1, 0xC4}};
    EXPECT_EQ(guidText(clsid), "{761C9540-BAFD-11CE-B6F9-00608C84E1C4}");
    auto lower = parseGuid("{761c9540-bafd-11ce-b6f9-00608c84e1c4}");
    ASSERT_TRUE(lower);
    EXPECT_EQ(*lower, clsid);
    // After the first entry, the texts lack both braces, the closing brace or the last hyphen, end
    // in a digit that is not hexadecimal, have a plus for a hyphen, or go on after the brace.
    for (const char *bad : {"", "761C9540-BAFD-11CE-B6F9-00608C84E1C4", "{761C9540-BAFD-11CE-B6F9-00608C84E1C4",
                            "{761C9540-BAFD-11CE-B6F900608C84E1C4}", "{761C9540-BAFD-11CE-B6F9-00608C84E1CG}",
                            "{761C9540+BAFD-11CE-B6F9-00608C84E1C4}", "{761C9540-BAFD-11CE-B6F9-00608C84E1C4}x"})
        EXPECT_FALSE(parseGuid(bad)) << bad;
}

TEST(GuidTest, StoredBytesAreTheFilesForm) {
    // PS_MAPI as files store it: the first three fields little-endian.
    const GUID psMapi{0x00020328, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // 0x00020328 is stored as 28 03 02 00, while the last eight bytes keep their order.
    std::array<std::uint8_t, 16> bytes = storedBytes(psMapi);
    const std::array<std::uint8_t, 16> expected{0x28, 0x03, 0x02, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(guidFromStoredBytes(bytes), psMapi);
    EXPECT_EQ(std::memcmp(&psMapi, expected.data(), 16), 0); // the structure in memory is the same
    EXPECT_TRUE(GUID_NULL < psMapi);
}

TEST_F(ComObjectTest, QueryInterfaceAnswersEachInterfaceAndItsParents) {
    ComPtr<ITestCounter> counter = ComPtr<ITestCounter>::adopt(new Counter());
    for (const IID *iid : {&IID_IUnknown, &IID_IDispatch, &IID_ITestCounter, &IID_ITestNamer}) {
        // Declared inside the loop, so the reference from one query is released before the next.
        ComPtr<IUnknown> found;
        ASSERT_EQ(counter->QueryInterface(*iid, found.receive()), S_OK) << guidText(*iid);
        ASSERT_TRUE(found);
    }
    // IUnknown is the object's identity whichever interface is asked.
    ComPtr<ITestNamer> namer;
    ASSERT_EQ(counter->QueryInterface(IID_ITestNamer, namer.receive()), S_OK);
    EXPECT_STREQ(namer->name(), "counter");
    ComPtr<IUnknown> viaCounter, viaNamer;
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, viaCounter.receive()), S_OK);
    ASSERT_EQ(namer->QueryInterface(IID_IUnknown, viaNamer.receive()), S_OK);
    EXPECT_EQ(viaCounter.get(), viaNamer.get());
    EXPECT_NE(static_cast<void *>(namer.get()), static_cast<void *>(counter.get())); // two interfaces, two pointers
    // With these three gone, `counter` holds the last reference. The count stays 1 throughout
    // because it counts objects, not references.
    viaCounter.reset();
    viaNamer.reset();
    namer.reset();
    EXPECT_EQ(liveObjectCount(), 1);
    counter.reset();
    EXPECT_EQ(liveObjectCount(), 0);
}

TEST_F(ComObjectTest, UnknownInterfaceGivesNoInterfaceAndAddsNoReference) {
    ComPtr<ITestCounter> counter = ComPtr<ITestCounter>::adopt(new Counter());
    // Starts as a non-null value, so the nullptr check below proves that the failed query wrote to
    // it.
    void *found = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(counter->QueryInterface(IID_IStream, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(counter->QueryInterface(IID_IStream, nullptr), E_POINTER);
    // Still exactly one reference: the next AddRef makes two.
    EXPECT_EQ(counter->AddRef(), 2u);
    // Balances the AddRef above and leaves the one reference that `counter` releases itself.
    EXPECT_EQ(counter->Release(), 1u);
}

TEST_F(ComObjectTest, LiveObjectCounterFollowsAScriptedSession) {
    ASSERT_EQ(liveObjectCount(), 0);
    std::vector<ComPtr<IStream>> streams;
    streams.reserve(5);
    for (int i = 0; i < 5; ++i)
        streams.push_back(ComPtr<IStream>::adopt(newMemoryStream()));
    ComPtr<ITestCounter> counter = ComPtr<ITestCounter>::adopt(new Counter());
    ComPtr<ITestCounter> second = counter; // one more reference, no new object
    EXPECT_EQ(liveObjectCount(), 6);
    // Two streams remain, and the Counter survives the next reset through `second`: three objects.
    streams.erase(streams.begin(), streams.begin() + 3);
    counter.reset();
    EXPECT_EQ(liveObjectCount(), 3);

    // One kept: the check fails and names the count.
    IStream *kept = streams[0].detach();
    // The detached entry is empty by now, so this ends just the other stream; with `second` reset
    // too, `kept` is the one object left.
    streams.clear();
    second.reset();
    qp::Status check = expectNoLiveObjects();
    EXPECT_FALSE(check.ok());
    EXPECT_EQ(check.message(), "1 COM object still alive");
    // detach handed the reference to a plain pointer, so it has to be released by hand or TearDown
    // would fail.
    kept->Release();
    EXPECT_TRUE(expectNoLiveObjects().ok());
}

// Leaves the position at the end of the stream. A Read there still returns S_OK, so a count of 0
// is what ends the loop. The small chunk forces several reads: eight bytes arrive as 3, 3, 2 and
// 0.
std::vector<std::uint8_t> readAll(IStream *stream) {
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[3];
    ULONG got = 0;
    while (stream->Read(chunk, sizeof chunk, &got) == S_OK && got > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

TEST_F(ComObjectTest, MemoryStreamReadsWritesSeeksAndResizes) {
    const std::vector<std::uint8_t> start{'a', 'b', 'c', 'd'};
    ComPtr<IStream> stream = ComPtr<IStream>::adopt(newMemoryStream(start, u"Contents"));
    ASSERT_TRUE(stream);

    std::uint8_t buffer[8] = {};
    ULONG got = 0;
    ASSERT_EQ(stream->Read(buffer, 8, &got), S_OK);
    EXPECT_EQ(got, 4u); // short only at the end
    EXPECT_EQ(stream->Read(buffer, 8, &got), S_OK);
    EXPECT_EQ(got, 0u);

    // A write past the end leaves zeros in the gap.
    std::uint64_t position = 0;
    // Two past the end of four bytes is position 6; the write there makes the stream eight bytes
    // long.
    ASSERT_EQ(stream->Seek(2, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 6u);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("XY", 2, &written), S_OK);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(readAll(stream.get()), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 0, 0, 'X', 'Y'}));

    // Before the start, or an unknown origin: refused, position kept.
    ASSERT_EQ(stream->Seek(3, STREAM_SEEK_SET, nullptr), S_OK);
    // From position 3 this would lead to -1.
    EXPECT_EQ(stream->Seek(-4, STREAM_SEEK_CUR, &position), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Seek(0, 7, &position), STG_E_INVALIDFUNCTION);
    // A move of 0 from the current position reports it without changing it.
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position, 3u);

    ASSERT_EQ(stream->SetSize(2), S_OK);
    EXPECT_EQ(readAll(stream.get()), (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_EQ(stream->SetSize(kMemoryStreamLimit + 1), E_OUTOFMEMORY);
    // Seeking this far is allowed, as it does not grow the stream; the one-byte write after it
    // would need a byte beyond the limit.
    ASSERT_EQ(stream->Seek(static_cast<std::int64_t>(kMemoryStreamLimit), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream->Write("z", 1, &written), E_OUTOFMEMORY);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(stream->Read(nullptr, 1, &got), E_POINTER);
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(stream->Revert(), S_OK);

    STATSTG stat;
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    // Still the two bytes left by SetSize(2): neither the refused calls nor the far seek changed
    // the size.
    EXPECT_EQ(stat.cbSize, 2u);
    EXPECT_EQ(stat.grfMode, STGM_READWRITE);
    ASSERT_NE(stat.pwcsName, nullptr);
    EXPECT_EQ(std::u16string(stat.pwcsName), u"Contents");
    // Must come before the next Stat, which overwrites the pointer and would leak the name.
    CoTaskMemFree(stat.pwcsName);
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stream->Stat(nullptr, STATFLAG_NONAME), E_POINTER);
}

TEST_F(ComObjectTest, MemoryStreamCopiesToAnotherStream) {
    std::vector<std::uint8_t> source(200'000);
    // As 7 is odd, the pattern repeats after 256 bytes and no sooner, so a small shift or a lost
    // piece in the copy shows up.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<std::uint8_t>(i * 7);
    ComPtr<IStream> from = ComPtr<IStream>::adopt(newMemoryStream(source));
    ComPtr<IStream> to = ComPtr<IStream>::adopt(newMemoryStream());
    // The copy has to begin at the source's position, not at its start, which leaves 199,990
    // bytes.
    ASSERT_EQ(from->Seek(10, STREAM_SEEK_SET, nullptr), S_OK);
    std::uint64_t read = 0, written = 0;
    // More asked than there is: what is left is copied.
    ASSERT_EQ(from->CopyTo(to.get(), 1'000'000, &read, &written), S_OK);
    EXPECT_EQ(read, source.size() - 10);
    EXPECT_EQ(written, source.size() - 10);
    EXPECT_EQ(readAll(to.get()), std::vector<std::uint8_t>(source.begin() + 10, source.end()));
    EXPECT_EQ(from->CopyTo(nullptr, 1, &read, &written), E_POINTER);
}

} // namespace

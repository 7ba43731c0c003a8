// The storage objects over a real .msg file: enumeration, Stat, and stream
// reads, seeks and copies, with no object left alive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/memory_stream.h"
#include "platform/com/task_memory.h"
#include "platform/com/text_conversion.h"
#include "platform/compound_file/storage.h"
#include "tests/support/test_support.h"

namespace {

using namespace qp::com;

// The default mode only reads and keeps others from writing. A failed open is recorded here
// without ending the test, so the caller checks the pointer before using it.
ComPtr<IStorage> openFile(const std::string &path, DWORD mode = STGM_READ | STGM_SHARE_DENY_WRITE) {
    ComPtr<IStorage> root;
    std::u16string name = Utf8ToWide(path);
    EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, mode, nullptr, 0, reinterpret_cast<IStorage **>(root.receive())),
              S_OK)
        << compoundFileError();
    return root;
}

TEST(StorageTest, ReadsElementsAndStreamsOfAMessage) {
    QP_REQUIRE_FIXTURES();
    {
        // This block must close before the count of live objects at the end, so that the storage,
        // enumerator and streams are all released by then.
        ComPtr<IStorage> root = openFile(qp::test::fixturesDir() + "/msg/mixed/msgInMsg.msg");
        ASSERT_TRUE(root);
        ComPtr<IEnumSTATSTG> elements;
        ASSERT_EQ(root->EnumElements(0, nullptr, 0, reinterpret_cast<IEnumSTATSTG **>(elements.receive())), S_OK);
        STATSTG element;
        ULONG fetched = 0;
        std::u16string properties;
        std::uint64_t propertiesSize = 0;
        int storages = 0;
        // Asking for one element at a time, Next gives S_OK for each one delivered and another
        // code at the end, which stops the loop.
        while (elements->Next(1, &element, &fetched) == S_OK) {
            std::string utf8 = elementNameUtf8(element);
            // The name must survive the trip from UTF-16 to UTF-8 and back unchanged.
            EXPECT_EQ(Utf8ToWide(utf8), std::u16string(element.pwcsName));
            if (element.type == STGTY_STORAGE)
                ++storages;
            if (utf8 == "__properties_version1.0") {
                // Copies the name, because the element's own string is freed at the end of this
                // pass and the streams are opened by name later.
                properties = element.pwcsName;
                propertiesSize = element.cbSize;
            }
            // Next hands ownership of each name to the caller, so every pass has to free it.
            CoTaskMemFree(element.pwcsName);
        }
        EXPECT_GE(storages, 2);
        ASSERT_FALSE(properties.empty());
        // Also leaves room for reading the last 16 bytes below.
        ASSERT_GT(propertiesSize, 32u);

        ComPtr<IStream> stream;
        ASSERT_EQ(root->OpenStream(properties.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                   reinterpret_cast<IStream **>(stream.receive())),
                  S_OK);
        STATSTG stat;
        // With STATFLAG_NONAME no name is allocated, so there is nothing to free afterwards.
        ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(stat.cbSize, propertiesSize);
        EXPECT_EQ(stat.pwcsName, nullptr);
        EXPECT_EQ(stat.type, STGTY_STREAM);

        // The buffer is 10 bytes longer than the stream, to show that a read running into the end
        // still succeeds and reports only the bytes it got.
        std::vector<char> whole(propertiesSize + 10);
        ULONG read = 0;
        ASSERT_EQ(stream->Read(whole.data(), static_cast<ULONG>(whole.size()), &read), S_OK);
        ASSERT_EQ(read, propertiesSize);
        std::uint64_t position = 0;
        // An offset from the end is negative going back: for a stream of 200 bytes the new
        // position would be 184. The 16 bytes read there must equal the tail of the full read.
        ASSERT_EQ(stream->Seek(-16, STREAM_SEEK_END, &position), S_OK);
        EXPECT_EQ(position, propertiesSize - 16);
        char tail[16];
        ASSERT_EQ(stream->Read(tail, 16, &read), S_OK);
        EXPECT_EQ(std::string(tail, 16), std::string(whole.data() + propertiesSize - 16, 16));
        // A position before the start is refused. The null last argument shows that the caller
        // need not ask for the new position.
        EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
        EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);

        // CopyTo starts at the current position, and the tail read left that at the end, so
        // without this rewind nothing would be copied.
        ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
        ComPtr<IStream> copy = ComPtr<IStream>::adopt(newMemoryStream());
        std::uint64_t copiedIn = 0, copiedOut = 0;
        // The largest 64-bit count asks for everything up to the end. The two counters report what
        // was really copied, not what was asked for.
        ASSERT_EQ(stream->CopyTo(copy.get(), ~std::uint64_t(0), &copiedIn, &copiedOut), S_OK);
        EXPECT_EQ(copiedIn, propertiesSize);
        EXPECT_EQ(copiedOut, propertiesSize);

        EXPECT_EQ(
            root->OpenStream(u"no such stream", nullptr, STGM_READ, 0, reinterpret_cast<IStream **>(stream.receive())),
            STG_E_FILENOTFOUND);
        ComPtr<IStorage> inner;
        // The name exists, but as a stream. Opening it as a storage is answered as if nothing of
        // that name were there.
        EXPECT_EQ(root->OpenStorage(properties.c_str(), nullptr, STGM_READ, nullptr, 0,
                                    reinterpret_cast<IStorage **>(inner.receive())),
                  STG_E_FILENOTFOUND);
        // The root was opened for reading only, so creating anything in it is denied.
        EXPECT_EQ(root->CreateStream(u"new", STGM_READWRITE, 0, 0, reinterpret_cast<IStream **>(stream.receive())),
                  STG_E_ACCESSDENIED);
    }
    EXPECT_TRUE(expectNoLiveObjects().ok()) << expectNoLiveObjects().message();
}

TEST(StorageTest, WritableStreamsSeekWriteAndCutWithinTheirLimit) {
    qp::test::TempDir folder;
    std::u16string name = Utf8ToWide(folder.file("new.cfb"));
    {
        ComPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED, 0,
                                   reinterpret_cast<IStorage **>(root.receive())),
                  S_OK);
        ComPtr<IStream> stream;
        ASSERT_EQ(root->CreateStream(u"s", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                     reinterpret_cast<IStream **>(stream.receive())),
                  S_OK);
        // Without STGM_CREATE an existing name is refused instead of replaced.
        EXPECT_EQ(root->CreateStream(u"s", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                     reinterpret_cast<IStream **>(stream.receive())),
                  STG_E_FILEALREADYEXISTS);
        // Names in a compound file are matched without regard to case, so "S" opens the stream
        // created as "s".
        ASSERT_EQ(root->OpenStream(u"S", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                   reinterpret_cast<IStream **>(stream.receive())),
                  S_OK);
        // Seeking past the end is allowed and does not grow the stream by itself. The write then
        // fills the gap with zeros: 3 skipped bytes plus 2 written make a size of 5.
        ASSERT_EQ(stream->Seek(3, STREAM_SEEK_SET, nullptr), S_OK);
        ASSERT_EQ(stream->Write("ab", 2, nullptr), S_OK);
        STATSTG stat;
        ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(stat.cbSize, 5u);
        ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
        char bytes[5];
        ULONG read = 0;
        ASSERT_EQ(stream->Read(bytes, 5, &read), S_OK);
        // The length 5 is given explicitly because the literal starts with zero bytes, where a
        // plain C string would end.
        EXPECT_EQ(std::string(bytes, read), std::string("\0\0\0ab", 5));
        EXPECT_EQ(stream->SetSize(kMemoryStreamLimit + 1), STG_E_INSUFFICIENTMEMORY);
        // Moving to 2^40 succeeds because a seek allocates nothing. Only the write, which would
        // have to grow the stream that far, hits the limit.
        ASSERT_EQ(stream->Seek(std::int64_t(1) << 40, STREAM_SEEK_SET, nullptr), S_OK);
        EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_INSUFFICIENTMEMORY);
        // Cutting the stream works even though the position still lies far beyond its end.
        ASSERT_EQ(stream->SetSize(1), S_OK);
        // The format forbids "/" in element names. The path separator in cfbtool's arguments is
        // therefore never ambiguous.
        EXPECT_EQ(root->CreateStream(u"a/b", STGM_READWRITE, 0, 0, reinterpret_cast<IStream **>(stream.receive())),
                  STG_E_INVALIDNAME);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("new.cfb"))); // transacted, never committed
    EXPECT_TRUE(expectNoLiveObjects().ok()) << expectNoLiveObjects().message();
}

TEST(StorageTest, RefusesAFileThatIsNoCompoundFile) {
    qp::test::TempDir folder;
    std::string path = folder.file("plain");
    // At 600 bytes the file is longer than a 512-byte header, so it is the signature that fails.
    qp::test::writeFile(path, std::string(600, 'x'));
    // Starts as a non-null dummy, so the null check below proves that a failed open clears the
    // caller's pointer. It is never dereferenced.
    IStorage *storage = reinterpret_cast<IStorage *>(1);
    std::u16string name = Utf8ToWide(path);
    EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READ, nullptr, 0, &storage), STG_E_INVALIDHEADER);
    EXPECT_EQ(storage, nullptr);
    EXPECT_EQ(compoundFileError(), path + ": not a compound file (no compound-file signature)");
}

} // namespace

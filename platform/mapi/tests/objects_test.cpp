// Long values through streams with flat memory, attachments of the three
// kinds read back after a restart, recipients, deletions, and allocation
// chains.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sqlite3.h>

#include <cstring>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of live heap bytes (its header is not
// installed here).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "platform/mapi/tests/mapi_test_helpers.h"
#include "tests/support/test_support.h"

namespace qp::mapi::test {
namespace {

// Runs messages, attachments, recipients and folders of a store through their MAPI interfaces and
// checks what comes back. The fixture gives each test a temporary directory with one store path; a
// test creates the store there, works in its inbox and reads the results from the same store or
// from one opened again on that path. Changes climb from the inside out: a stream or embedded
// message is finished first, then its attachment, then the message that holds it. The smart
// pointers in a test must let go of everything before teardown counts the live objects. The
// allocation test at the end needs no store and stands outside the fixture.
class MapiObjects : public ::testing::Test {
protected:
    // Runs after the locals of the test body are destroyed, also when an ASSERT left the body
    // early, so a count above zero means a reference was not released.
    void TearDown() override { EXPECT_EQ(MapiSimLiveObjects(), 0) << "objects left alive"; }
    qp::test::TempDir dir_;
    // Initialized from dir_, so it must stay declared after it.
    std::string path_ = dir_.file("store.mst");
};

// Bytes allocated on the heap now (the sanitizer's count under ASan, whose
// quarantine keeps freed memory resident; glibc's otherwise).
std::size_t heapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Derives each byte from its position, so the reader can check a piece without a second copy of
// the value. Position 0 gives 0, position 1 gives 187 (2654435761 >> 13 is 324027, cut to 8 bits).
// The multiplier is odd, so a step of 16384 always flips bit 14 of the product, which is bit 1 of
// the result: a piece repeated or skipped shows at its first byte.
std::uint8_t patternByte(std::uint64_t at) { return std::uint8_t((at * 2654435761u) >> 13); }

// The caller gets the reference that OpenProperty gave: detach and adopt pass it on without
// counting it again. The cast holds because IID_IStream was asked for. EXPECT is used since ASSERT
// cannot return from a function with a result, so a failed open is recorded and the caller goes
// on.
ComPtr<IStream> openStream(IMAPIProp *object, ULONG tag, ULONG flags) {
    ComPtr<IUnknown> stream;
    EXPECT_EQ(object->OpenProperty(tag, &com::IID_IStream, 0, flags, out(stream)), com::S_OK);
    return ComPtr<IStream>::adopt(static_cast<IStream *>(stream.detach()));
}

TEST_F(MapiObjects, TwentyMegabyteStreamRoundTripsInPiecesWithFlatMemory) {
    const std::uint64_t size = 20u * 1024 * 1024;
    const ULONG piece = 16 * 1024;
    std::string entryId;
    // The most the heap held above its start while the value was written,
    // saved and read: a value held whole anywhere would be 20 MiB.
    const std::size_t start = heapBytes();
    std::size_t most = 0;
    // Keeps the peak growth. The comparison comes before the subtraction because the sizes are
    // unsigned: a heap smaller than at the start would wrap to a huge number instead of counting
    // as 0.
    auto sample = [&] { most = std::max(most, heapBytes() > start ? heapBytes() - start : 0); };
    {
        // The block ends the life of this store and its objects, so the second block has to read
        // the value from the file.
        auto store = createStore(path_);
        auto inbox = inboxOf(store.get());
        ComPtr<IMessage> message;
        ASSERT_EQ(inbox->CreateMessage(nullptr, 0, out(message)), com::S_OK);
        auto stream = openStream(message.get(), PR_BODY_W, MAPI_CREATE | MAPI_MODIFY);
        std::vector<std::uint8_t> buffer(piece);
        // 20 MiB in pieces of 16 KiB makes 1280 writes, each at the position where the last one
        // ended.
        for (std::uint64_t at = 0; at < size; at += piece) {
            for (ULONG i = 0; i < piece; ++i)
                buffer[i] = patternByte(at + i);
            ULONG written = 0;
            ASSERT_EQ(stream->Write(buffer.data(), piece, &written), com::S_OK);
            ASSERT_EQ(written, piece);
            sample();
        }
        // The stream is committed and released before the message is saved, so the save finds the
        // whole value.
        ASSERT_EQ(stream->Commit(0), com::S_OK);
        stream.reset();
        // Passing 1 resets SQLite's high-water mark to its present use, so the next reading covers
        // the save alone. The heap samples are taken between calls and would miss a peak inside
        // SaveChanges.
        sqlite3_memory_highwater(1);
        ASSERT_EQ(message->SaveChanges(0), com::S_OK);
        EXPECT_LT(sqlite3_memory_highwater(0), 8 << 20) << "SQLite's memory while saving";
        sample();
        entryId = entryIdOf(message.get());
    }
    {
        auto store = openStore(path_);
        auto message = openEntry<IMessage>(store.get(), entryId);
        auto stream = openStream(message.get(), PR_BODY_W, 0);
        // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
        com::STATSTG stat{};
        ASSERT_EQ(stream->Stat(&stat, com::STATFLAG_NONAME), com::S_OK);
        EXPECT_EQ(stat.cbSize, size);
        std::vector<std::uint8_t> buffer(piece);
        std::uint64_t at = 0;
        for (;;) {
            ULONG read = 0;
            // The end of the stream is S_OK with zero bytes read, not an error. A short read is
            // accepted too, as the position moves on by what arrived.
            ASSERT_EQ(stream->Read(buffer.data(), piece, &read), com::S_OK);
            if (!read)
                break;
            for (ULONG i = 0; i < read; ++i)
                ASSERT_EQ(buffer[i], patternByte(at + i)) << "byte " << at + i;
            at += read;
            sample();
        }
        // The loop would also end quietly on a value cut short; the total catches that.
        EXPECT_EQ(at, size);
    }
    EXPECT_LT(most, std::size_t(4) << 20) << "the heap grew by " << most << " bytes for a 20 MiB value";
}

TEST_F(MapiObjects, AttachmentsOfEachKindSurviveARestart) {
    std::string entryId;
    // The length is given because a string made from the bare literal would stop at the zero byte
    // after 4 of the 10 bytes.
    const std::string fileBytes = std::string("file\0bytes", 10), oleBytes = "\xD0\xCF\x11\xE0 ole storage";
    {
        auto store = createStore(path_);
        auto inbox = inboxOf(store.get());
        ComPtr<IMessage> message;
        ASSERT_EQ(inbox->CreateMessage(nullptr, 0, out(message)), com::S_OK);
        ASSERT_EQ(setProps(message.get(), {Value::unicode(PR_SUBJECT_W, "outer")}), com::S_OK);
        struct Made {
            LONG method;
            std::string data;
        };
        for (const Made &made :
             {Made{ATTACH_BY_VALUE, fileBytes}, Made{ATTACH_EMBEDDED_MSG, ""}, Made{ATTACH_OLE, oleBytes}}) {
            ComPtr<IAttach> attachment;
            ULONG number = 99;
            ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, out(attachment)), com::S_OK);
            ASSERT_EQ(setProps(attachment.get(), {Value::number(PR_ATTACH_METHOD, made.method)}), com::S_OK);
            // An embedded message is opened as an IMessage on the attachment and has its own
            // SaveChanges, which must come before the attachment's. The other two kinds take their
            // bytes through a stream.
            if (made.method == ATTACH_EMBEDDED_MSG) {
                ComPtr<IUnknown> embedded;
                ASSERT_EQ(attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                                   out(embedded)),
                          com::S_OK);
                // Borrowed from embedded, which keeps the reference.
                auto *inner = static_cast<IMessage *>(embedded.get());
                ASSERT_EQ(setProps(inner, {Value::unicode(PR_SUBJECT_W, "inner")}), com::S_OK);
                ASSERT_EQ(inner->SaveChanges(0), com::S_OK);
            } else {
                // The method picks the property: OLE data goes under the object tag, plain file
                // data under the binary tag. The stream is released at the end of this branch,
                // without a Commit, before the attachment is saved.
                auto stream =
                    openStream(attachment.get(), made.method == ATTACH_OLE ? PR_ATTACH_DATA_OBJ : PR_ATTACH_DATA_BIN,
                               MAPI_CREATE | MAPI_MODIFY);
                ASSERT_EQ(stream->Write(made.data.data(), ULONG(made.data.size()), nullptr), com::S_OK);
            }
            ASSERT_EQ(attachment->SaveChanges(0), com::S_OK);
        }
        // An attachment made but not saved is not part of the message.
        ComPtr<IAttach> dropped;
        ULONG number = 0;
        ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, out(dropped)), com::S_OK);
        // Released without SaveChanges; the count of 3 rows below shows that it left no trace.
        dropped.reset();
        ASSERT_EQ(message->SaveChanges(0), com::S_OK);
        entryId = entryIdOf(message.get());
    }
    auto store = openStore(path_);
    auto message = openEntry<IMessage>(store.get(), entryId);
    ComPtr<IMAPITable> table;
    ASSERT_EQ(message->GetAttachmentTable(0, out(table)), com::S_OK);
    SRowSet *rows = nullptr;
    Tags columns{PR_ATTACH_NUM, PR_ATTACH_METHOD};
    ASSERT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, &rows), com::S_OK);
    Rows held(rows);
    ASSERT_EQ(rows->cRows, 3u);
    SPropValue *hasAttachments = nullptr;
    ASSERT_EQ(HrGetOneProp(message.get(), PR_HASATTACH, &hasAttachments), com::S_OK);
    EXPECT_TRUE(hasAttachments->Value.b);
    MAPIFreeBuffer(hasAttachments);
    // One Read is enough, as the values here are 10 and 16 bytes against a buffer of 1024. The
    // string is then cut to the bytes read.
    auto readAll = [](IStream *stream) {
        std::string bytes(1024, '\0');
        ULONG read = 0;
        EXPECT_EQ(stream->Read(bytes.data(), ULONG(bytes.size()), &read), com::S_OK);
        bytes.resize(read);
        return bytes;
    };
    // The cells follow the order of the columns asked for: 0 is the attachment number, 1 the
    // method. Attachments are opened by that number and not by the row index, and the method
    // decides how the data is read.
    for (ULONG i = 0; i < rows->cRows; ++i) {
        ComPtr<IAttach> attachment;
        ASSERT_EQ(message->OpenAttach(rows->aRow[i].lpProps[0].Value.ul, nullptr, 0, out(attachment)), com::S_OK);
        LONG method = rows->aRow[i].lpProps[1].Value.l;
        if (method == ATTACH_BY_VALUE) {
            EXPECT_EQ(readAll(openStream(attachment.get(), PR_ATTACH_DATA_BIN, 0).get()), fileBytes);
        } else if (method == ATTACH_OLE) {
            EXPECT_EQ(readAll(openStream(attachment.get(), PR_ATTACH_DATA_OBJ, 0).get()), oleBytes);
        } else {
            ComPtr<IUnknown> embedded;
            ASSERT_EQ(attachment->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, out(embedded)), com::S_OK);
            EXPECT_EQ(textOf(static_cast<IMessage *>(embedded.get()), PR_SUBJECT_W), "inner");
        }
    }
}

TEST_F(MapiObjects, RecipientsAreReplacedAddedAndRemoved) {
    auto store = createStore(path_);
    auto inbox = inboxOf(store.get());
    ComPtr<IMessage> message;
    ASSERT_EQ(inbox->CreateMessage(nullptr, 0, out(message)), com::S_OK);
    // Builds an ADRLIST that only points into local vectors, which live until ModifyRecipients
    // returns. The property arrays are all filled before their addresses are taken, so no later
    // growth can move them.
    auto modify = [&](ULONG flags, std::vector<std::vector<Value>> rows) {
        std::vector<std::vector<SPropValue>> props;
        for (auto &row : rows) {
            props.emplace_back();
            for (Value &value : row)
                props.back().push_back(value.fixed());
        }
        // An ADRLIST ends in an array of variable length, so its space is sized for the number of
        // rows; with no rows it is the header alone.
        std::vector<std::uint8_t> space(CbNewADRLIST(ULONG(rows.size())));
        auto *list = reinterpret_cast<ADRLIST *>(space.data());
        list->cRows = ULONG(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            list->aRow[i] = {0, ULONG(props[i].size()), props[i].data()};
        return message->ModifyRecipients(flags, list);
    };
    // Asks for a new recipient table at each call and captures message by reference, so it follows
    // the variable when that is set to another object.
    auto names = [&] {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(message->GetRecipientTable(0, out(table)), com::S_OK);
        SRowSet *rows = nullptr;
        Tags columns{PR_DISPLAY_NAME_W};
        EXPECT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, &rows), com::S_OK);
        Rows held(rows);
        std::string all;
        for (ULONG i = 0; i < rows->cRows; ++i)
            all += utf8Of(rows->aRow[i].lpProps[0].Value.lpszW) + ";";
        return all;
    };
    // Flags of 0 replace the whole list. Ann gets row id 0 and Bob 1, so removing row id 1 after
    // Cy is added leaves "Ann;Cy;".
    ASSERT_EQ(modify(0, {{Value::unicode(PR_DISPLAY_NAME_W, "Ann")}, {Value::unicode(PR_DISPLAY_NAME_W, "Bob")}}),
              com::S_OK);
    ASSERT_EQ(modify(MODRECIP_ADD, {{Value::unicode(PR_DISPLAY_NAME_W, "Cy")}}), com::S_OK);
    ASSERT_EQ(modify(MODRECIP_REMOVE, {{Value::number(PR_ROWID, 1)}}), com::S_OK);
    EXPECT_EQ(names(), "Ann;Cy;");
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), com::S_OK);
    auto again = openEntry<IMessage>(store.get(), entryIdOf(message.get()));
    // From here names() and modify() work on the message opened from the store, not on the one
    // that was edited.
    message = again;
    EXPECT_EQ(names(), "Ann;Cy;");
    // Replacing with an empty list removes every recipient.
    ASSERT_EQ(modify(0, {}), com::S_OK);
    EXPECT_EQ(names(), "");
}

TEST_F(MapiObjects, DeletedAndEmptiedMessagesAreGone) {
    auto store = createStore(path_);
    auto inbox = inboxOf(store.get());
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        ComPtr<IMessage> message;
        ASSERT_EQ(inbox->CreateMessage(nullptr, 0, out(message)), com::S_OK);
        ASSERT_EQ(message->SaveChanges(0), com::S_OK);
        ids.push_back(entryIdOf(message.get()));
    }
    // Points at the bytes of ids[0] without copying them, so that string must stay unchanged until
    // the calls are done.
    SBinary one{ULONG(ids[0].size()), reinterpret_cast<BYTE *>(ids[0].data())};
    SBinaryArray list{1, &one};
    ASSERT_EQ(inbox->DeleteMessages(&list, 0, nullptr, 0), com::S_OK);
    ComPtr<IUnknown> gone;
    ULONG type = 0;
    // The id of a deleted message is reported as invalid, not as an object that was not found.
    EXPECT_EQ(store->OpenEntry(ULONG(ids[0].size()), reinterpret_cast<const ENTRYID *>(ids[0].data()), nullptr, 0,
                               &type, out(gone)),
              MAPI_E_INVALID_ENTRYID);
    SPropValue *count = nullptr;
    // Three messages less the deleted one gives 2; EmptyFolder then takes the count to 0.
    ASSERT_EQ(HrGetOneProp(inbox.get(), PR_CONTENT_COUNT, &count), com::S_OK);
    EXPECT_EQ(count->Value.l, 2);
    MAPIFreeBuffer(count);
    ASSERT_EQ(inbox->EmptyFolder(0, nullptr, 0), com::S_OK);
    ASSERT_EQ(HrGetOneProp(inbox.get(), PR_CONTENT_COUNT, &count), com::S_OK);
    EXPECT_EQ(count->Value.l, 0);
    MAPIFreeBuffer(count);
}

TEST(MapiAllocation, ChainsAreFreedWithTheirRoot) {
    // LeakSanitizer fails the test for any block left behind.
    void *root = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(64, &root), com::S_OK);
    void *parent = root;
    for (int i = 0; i < 100; ++i) {
        void *more = nullptr;
        ASSERT_EQ(MAPIAllocateMore(ULONG(16 + i), parent, &more), com::S_OK);
        // Fills each block to its full size, 16 to 115 bytes, so a block shorter than asked for is
        // written past its end.
        std::memset(more, 0xAB, std::size_t(16 + i));
        parent = more; // allocating more on a child links it to the same root
    }
    // One call frees 101 blocks, the root and the 100 linked to it. The children must not be freed
    // on their own.
    EXPECT_EQ(MAPIFreeBuffer(root), 0u);
    EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);
    void *buffer = nullptr;
    // More memory needs a block to belong to, so a null parent is refused.
    EXPECT_EQ(MAPIAllocateMore(8, nullptr, &buffer), MAPI_E_INVALID_PARAMETER);
    FreeProws(nullptr);
}

} // namespace
} // namespace qp::mapi::test

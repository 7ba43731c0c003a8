// OpenIMsgOnIStg on storages made here: a small well-formed message reads
// back (texts, a named property by name, a recipient, an attachment), a
// message saved twice keeps only its current elements, and
// each fault of the layout gives MAPI_E_CORRUPT_DATA with a text naming
// it, reading nothing outside the streams (the dev
// build runs under ASan). The four calls are exported by name.
#include <dlfcn.h>

#include <cstring>

#include "platform/compound_file/storage.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/tests/mapi_test_helpers.h"
#include "tests/support/test_support.h"

namespace qp::mapi::test {
namespace {

// The bytes are copied in the host's order, so the result is the little-endian form the file needs
// on a little-endian host: 0x0037001F becomes 1F 00 37 00.
std::string u32(std::uint32_t value) { return std::string(reinterpret_cast<const char *>(&value), 4); }

// A property-stream entry: tag, flags, then 8 value bytes.
std::string entry(ULONG tag, std::uint64_t value) {
    // An entry is 16 bytes. For a type kept in a substream the value is that stream's byte length,
    // as in 14 for "Hello!" (12 bytes of UTF-16 and a 2-byte terminator); for a number such as
    // PT_LONG it is the number itself.
    return u32(tag) + u32(6) + std::string(reinterpret_cast<const char *>(&value), 8);
}

// Holds for ASCII only, since each char gets a zero high byte. No terminator is added, so a caller
// that wants one appends two zero bytes.
std::string utf16(const std::string &ascii) {
    std::string out;
    // The braces below make a two-character string of c and a zero byte; parentheses would mean c
    // copies of a zero byte.
    for (char c : ascii)
        out += std::string{c, '\0'};
    return out;
}

// Builds a compound file of streams and storages given by path
// ("a/b" for stream b in storage a).
class MsgBuilder {
public:
    explicit MsgBuilder(const std::string &path) : path_(path) {}
    // Only queues the bytes; nothing reaches the disk before write(), which creates the streams in
    // the order they were queued.
    void stream(const std::string &path, const std::string &bytes) { streams_.emplace_back(path, bytes); }
    void storage(const std::string &path) { storages_.push_back(path); }

    // Creates the file and everything queued. It returns void because ASSERT_EQ leaves a function
    // with a plain return; a failure here ends write() and is recorded, but the calling test runs
    // on. The root storage is released on return, which openMsg needs, since it opens the same
    // file that is held here with exclusive sharing.
    void write() {
        std::u16string name(path_.begin(), path_.end());
        ComPtr<com::IStorage> root;
        ASSERT_EQ(com::StgCreateDocfile(name.c_str(), com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE, 0,
                                        reinterpret_cast<com::IStorage **>(root.receive())),
                  com::S_OK);
        // open() enters only the parts that a slash follows, so the added slash makes the last
        // part a storage too: "a/b/" gives a and then b.
        for (const std::string &path : storages_)
            open(root.get(), path + "/", true);
        for (const auto &[path, bytes] : streams_) {
            // Without an added slash the last part is left out, so this is the stream's parent;
            // for a name with no slash it is the root itself.
            ComPtr<com::IStorage> parent = open(root.get(), path, false);
            std::string leaf = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
            std::u16string wide(leaf.begin(), leaf.end());
            ComPtr<com::IStream> stream;
            ASSERT_EQ(parent->CreateStream(wide.c_str(), com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE, 0, 0,
                                           reinterpret_cast<com::IStream **>(stream.receive())),
                      com::S_OK);
            ULONG written = 0;
            ASSERT_EQ(stream->Write(bytes.data(), ULONG(bytes.size()), &written), com::S_OK);
        }
        ASSERT_EQ(root->Commit(0), com::S_OK);
    }

private:
    // The storage holding `path`'s last part, made on the way.
    ComPtr<com::IStorage> open(com::IStorage *root, const std::string &path, bool) {
        // The caller keeps its own reference to root; the one added here is the one that `current`
        // gives up when it moves on or goes away.
        root->AddRef();
        auto current = ComPtr<com::IStorage>::adopt(root);
        std::size_t start = 0;
        // For "a/b/c" the rounds take "a" and "b"; the search from index 4 then finds no slash and
        // "c" is left to the caller.
        for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
            std::string part = path.substr(start, slash - start);
            std::u16string wide(part.begin(), part.end());
            ComPtr<com::IStorage> next;
            // Opening comes first so that streams of one storage end up together: the first
            // __nameid_version1.0 stream creates the storage, and the later ones find it.
            if (com::FAILED(current->OpenStorage(wide.c_str(), nullptr, com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE,
                                                 nullptr, 0, reinterpret_cast<com::IStorage **>(next.receive()))))
                current->CreateStorage(wide.c_str(), com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE, 0, 0,
                                       reinterpret_cast<com::IStorage **>(next.receive()));
            current = next;
        }
        return current;
    }

    std::string path_;
    std::vector<std::pair<std::string, std::string>> streams_;
    std::vector<std::string> storages_;
};

// What one attempt to open a file gave. The result starts as E_FAIL so that an early return from
// openMsg cannot pass for success.
struct Opened {
    HRESULT result = com::E_FAIL;
    ComPtr<IMessage> message;
    std::string error;
};

// Opens a file read-only through a session of its own. The checks are EXPECT_ rather than ASSERT_
// because the function returns a value, hence the explicit test for a null storage before it is
// used.
Opened openMsg(const std::string &path) {
    Opened opened;
    std::u16string wide(path.begin(), path.end());
    ComPtr<com::IStorage> storage;
    EXPECT_EQ(com::StgOpenStorage(wide.c_str(), nullptr, com::STGM_READ | com::STGM_SHARE_DENY_WRITE, nullptr, 0,
                                  reinterpret_cast<com::IStorage **>(storage.receive())),
              com::S_OK);
    if (!storage)
        return opened;
    MessageSession *session = nullptr;
    EXPECT_EQ(OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session), com::S_OK);
    // The caller reads the message after the session is closed and this function's storage
    // reference is gone, so the tests also rely on the message outliving both.
    opened.result = OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                   MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0, out(opened.message));
    // Taken directly after the open, before CloseIMsgSession, so the text belongs to that open.
    opened.error = MapiSimLastError();
    CloseIMsgSession(session);
    return opened;
}

// The header of the top-level property stream. Recipient and attachment property streams start
// with 8 bytes instead, so their entries begin at offset 8 and not 32.
const std::string kHeader(32, '\0');
const std::string kProps = "__properties_version1.0";

TEST(MessageFile, CallsAreExportedByName) {
    // dlsym searches the symbols visible to the dynamic linker, so a call that links but is
    // hidden, or exported under a C++ mangled name, comes back null here.
    for (const char *name : {"OpenIMsgSession", "OpenIMsgOnIStg", "CloseIMsgSession", "MAPIGetDefaultMalloc"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

TEST(MessageFile, SmallMessageReadsBack) {
    qp::test::TempDir dir;
    std::string path = dir.file("small.msg");
    MsgBuilder msg(path);
    // The header's counts stay zero although a recipient and an attachment follow, and the test
    // still expects both to be found. 0x8000 is the first named-property id, the one for property
    // index 0 below.
    msg.stream(kProps, kHeader + entry(0x0037001F, 12 + 2) + entry(0x0E070003, 1) + entry(0x8000001F, 4 + 2));
    msg.stream("__substg1.0_0037001F", utf16("Hello!") + std::string(2, '\0'));
    msg.stream("__substg1.0_8000001F", utf16("xy") + std::string(2, '\0'));
    // One named property: PS_PUBLIC_STRINGS (index 2), by name "Kw", property index 0.
    msg.stream("__nameid_version1.0/__substg1.0_00020102", "");
    // The first word is the name's offset in the string stream. The second packs the property
    // index above bit 16, the GUID index above bit 1 and a low bit of 1 for a string name: 0, 2
    // and 1 give 5.
    msg.stream("__nameid_version1.0/__substg1.0_00030102", u32(0) + u32((0u << 16) | (2u << 1) | 1u));
    // A name is stored as its byte length and then its UTF-16 text without a terminator: 4 bytes
    // for "Kw".
    msg.stream("__nameid_version1.0/__substg1.0_00040102", u32(4) + utf16("Kw"));
    // The length 6 covers "Ann" alone, while the subject's 14 counts a terminator that is in its
    // stream; text substreams of both forms appear in this message.
    msg.stream("__recip_version1.0_#00000000/" + kProps, std::string(8, '\0') + entry(0x3001001F, 6));
    msg.stream("__recip_version1.0_#00000000/__substg1.0_3001001F", utf16("Ann"));
    msg.stream("__attach_version1.0_#00000000/" + kProps,
               std::string(8, '\0') + entry(0x37050003, 1) + entry(0x37010102, 3));
    msg.stream("__attach_version1.0_#00000000/__substg1.0_37010102", "abc");
    msg.write();

    Opened opened = openMsg(path);
    ASSERT_EQ(opened.result, com::S_OK) << opened.error;
    SPropValue *subject = nullptr;
    ASSERT_EQ(HrGetOneProp(opened.message.get(), PR_SUBJECT_W, &subject), com::S_OK);
    // HrGetOneProp allocates the value and the caller must free it; the Buffer does so when the
    // test ends, including when a later ASSERT_ returns early.
    Buffer<SPropValue> heldSubject(subject);
    EXPECT_EQ(std::u16string(subject->Value.lpszW), u"Hello!");

    MAPINAMEID name{const_cast<com::GUID *>(&PS_PUBLIC_STRINGS), MNID_STRING, {}};
    name.Kind.lpwstrName = const_cast<char16_t *>(u"Kw");
    MAPINAMEID *names[] = {&name};
    SPropTagArray *tags = nullptr;
    // Flags of 0 leave out MAPI_CREATE, so S_OK means the name was already known from the file's
    // streams and was not made by this call.
    ASSERT_EQ(opened.message->GetIDsFromNames(1, names, 0, &tags), com::S_OK);
    Buffer<SPropTagArray> heldTags(tags);
    SPropValue *keyword = nullptr;
    // GetIDsFromNames gives an id without a property type, so PT_UNICODE is joined to it here. The
    // id is taken from the answer and not assumed to be 0x8000.
    ASSERT_EQ(HrGetOneProp(opened.message.get(), PROP_TAG(PT_UNICODE, PROP_ID(tags->aulPropTag[0])), &keyword),
              com::S_OK);
    Buffer<SPropValue> heldKeyword(keyword);
    EXPECT_EQ(std::u16string(keyword->Value.lpszW), u"xy");

    ComPtr<IMAPITable> recipients;
    ASSERT_EQ(opened.message->GetRecipientTable(0, out(recipients)), com::S_OK);
    ULONG count = 0;
    ASSERT_EQ(recipients->GetRowCount(0, &count), com::S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<IAttach> attachment;
    ASSERT_EQ(opened.message->OpenAttach(0, nullptr, 0, out(attachment)), com::S_OK);
    SPropValue *data = nullptr;
    ASSERT_EQ(HrGetOneProp(attachment.get(), PR_ATTACH_DATA_BIN, &data), com::S_OK);
    Buffer<SPropValue> heldData(data);
    // Binary data has no terminator, so the string is built from the count cb.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(data->Value.bin.lpb), data->Value.bin.cb), "abc");
}

TEST(MessageFile, FaultsOfTheLayoutAreNamed) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> streams;
        HRESULT result;
        const char *named; // a piece of MapiSimLastError()
    };
    // The numbers break one rule each. 20 bytes are less than the 32-byte header. One 16-byte GUID
    // fills only index 3, the first that the GUID stream serves, so 5 is past it. The string
    // stream is 8 bytes long: offset 40 lies outside it, and length 1000 exceeds the 4 bytes after
    // the length field. "abcde" is 5 bytes, no multiple of a 4-byte PT_LONG.
    const std::vector<Case> cases = {
        {"property stream shorter than its header",
         {{kProps, std::string(20, '\0')}},
         MAPI_E_CORRUPT_DATA,
         "shorter than its header"},
        {"missing substream",
         {{kProps, kHeader + entry(0x10130102, 100)}},
         MAPI_E_CORRUPT_DATA,
         "__substg1.0_10130102"},
        {"GUID index past the GUID stream",
         {{kProps, kHeader},
          {"__nameid_version1.0/__substg1.0_00020102", std::string(16, 'g')},
          {"__nameid_version1.0/__substg1.0_00030102", u32(0x8001) + u32(5u << 1)}},
         MAPI_E_CORRUPT_DATA,
         "GUID 5"},
        {"name offset past the string stream",
         {{kProps, kHeader},
          {"__nameid_version1.0/__substg1.0_00030102", u32(40) + u32((2u << 1) | 1u)},
          {"__nameid_version1.0/__substg1.0_00040102", u32(4) + utf16("Kw")}},
         MAPI_E_CORRUPT_DATA,
         "past the string stream"},
        {"name length past the string stream",
         {{kProps, kHeader},
          {"__nameid_version1.0/__substg1.0_00030102", u32(0) + u32((2u << 1) | 1u)},
          {"__nameid_version1.0/__substg1.0_00040102", u32(1000) + utf16("Kw")}},
         MAPI_E_CORRUPT_DATA,
         "longer than the string stream"},
        {"multi-valued list not whole",
         {{kProps, kHeader + entry(0x67001003, 0)}, {"__substg1.0_67001003", "abcde"}},
         MAPI_E_CORRUPT_DATA,
         "not a whole number"},
        {"embedded message without its storage",
         {{kProps, kHeader}, {"__attach_version1.0_#00000000/" + kProps, std::string(8, '\0') + entry(0x37050003, 5)}},
         MAPI_E_CORRUPT_DATA,
         "without its storage"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each round has its own directory, message and result, all released before the next, so a
        // case cannot see another's file.
        qp::test::TempDir dir;
        std::string path = dir.file("bad.msg");
        MsgBuilder msg(path);
        for (const auto &[name, bytes] : c.streams)
            msg.stream(name, bytes);
        msg.write();
        Opened opened = openMsg(path);
        EXPECT_EQ(opened.result, c.result) << opened.error;
        EXPECT_FALSE(opened.message);
        EXPECT_NE(opened.error.find(c.named), std::string::npos) << opened.error;
    }
    // By now each Opened has gone out of scope, so a count above zero means an open that failed
    // part way kept an object it had made.
    EXPECT_EQ(MapiSimLiveObjects(), 0);
}

} // namespace
} // namespace qp::mapi::test

namespace qp::mapi::test {
namespace {

// A message opened on a new storage and saved twice: the second save
// leaves exactly the current recipient and attachment storages and
// property substreams (olefile lists them), each recipient and attachment
// carries its storage's number as PR_ROWID or PR_ATTACH_NUM, and a property
// the file cannot hold (a named id the store has no name for) is named on a
// warning line.
TEST(MessageFile, SavedAgainKeepsOnlyTheCurrentElements) {
    qp::test::TempDir dir;
    std::string path = dir.file("twice.msg");
    std::u16string wide(path.begin(), path.end());
    ComPtr<com::IStorage> storage;
    ASSERT_EQ(com::StgCreateDocfile(wide.c_str(), com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE, 0,
                                    reinterpret_cast<com::IStorage **>(storage.receive())),
              com::S_OK);
    MessageSession *session = nullptr;
    ASSERT_EQ(OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session), com::S_OK);
    ComPtr<IMessage> message;
    // The storage is still empty here, without even a property stream. That opens as a new
    // message, whereas a property stream that is present but too short is an error in the test
    // above.
    ASSERT_EQ(OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, MAPIGetDefaultMalloc(),
                             nullptr, storage.get(), nullptr, 0, 0, out(message)),
              com::S_OK);
    ASSERT_EQ(setProps(message.get(), {Value::unicode(PR_SUBJECT_W, "twice"), Value::unicode(PR_BODY_W, "gone"),
                                       Value::number(PROP_TAG(PT_LONG, 0x8555), 7)}),
              com::S_OK);
    auto addRecipient = [&](const std::string &name) {
        Value values[] = {Value::unicode(PR_DISPLAY_NAME_W, name), Value::number(PR_RECIPIENT_TYPE, MAPI_TO)};
        SPropValue props[] = {values[0].fixed(), values[1].fixed()};
        // ADRLIST declares a variable-length array, so a struct of the same layout with a fixed
        // array stands in for it. An SRow matches an ADRENTRY field by field: a reserved word, the
        // property count, the pointer. The 2 must equal the length of props.
        struct {
            ULONG cRows = 1;
            SRow aRow[1];
        } list{1, {{0, 2, props}}};
        return message->ModifyRecipients(MODRECIP_ADD, reinterpret_cast<ADRLIST *>(&list));
    };
    // Row ids follow the order of adding: Ann 0, Bob 1, Cy 2. The removal below depends on this.
    for (const char *name : {"Ann", "Bob", "Cy"})
        ASSERT_EQ(addRecipient(name), com::S_OK);
    for (const char *name : {"a.txt", "b.txt"}) {
        ComPtr<IAttach> attachment;
        ULONG number = 0;
        ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, out(attachment)), com::S_OK);
        ASSERT_EQ(setProps(attachment.get(),
                           {Value::number(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                            Value::unicode(PR_ATTACH_LONG_FILENAME_W, name), Value::binary(PR_ATTACH_DATA_BIN, name)}),
                  com::S_OK);
        // An attachment's changes become part of the message only through its own SaveChanges, so
        // this has to come before the message is saved.
        ASSERT_EQ(attachment->SaveChanges(0), com::S_OK);
    }
    testing::internal::CaptureStderr();
    // The result is kept in a variable so that the capture of stderr ends before an assertion can
    // leave the test. KEEP_OPEN_READWRITE keeps the message usable for the changes and the second
    // save below.
    HRESULT saved = message->SaveChanges(KEEP_OPEN_READWRITE);
    std::string warnings = testing::internal::GetCapturedStderr();
    ASSERT_EQ(saved, com::S_OK) << MapiSimLastError();
    // The save still returns S_OK: a property that cannot be written costs a warning, not the
    // message.
    EXPECT_NE(warnings.find("property 85550003 left out of the message file: a named-property id the store holds "
                            "no name for"),
              std::string::npos)
        << warnings;

    // Two recipients, one attachment and the body go; the rest is saved again.
    Value rowIds[] = {Value::number(PR_ROWID, 0), Value::number(PR_ROWID, 2)};
    SPropValue first[] = {rowIds[0].fixed()}, third[] = {rowIds[1].fixed()};
    struct {
        ULONG cRows = 2;
        SRow aRow[2];
    } removed{2, {{0, 1, first}, {0, 1, third}}};
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_REMOVE, reinterpret_cast<ADRLIST *>(&removed)), com::S_OK);
    // Number 0 is a.txt; b.txt, until now number 1, is then the one saved as storage 0.
    ASSERT_EQ(message->DeleteAttach(0, 0, nullptr, 0), com::S_OK);
    Tags body{PR_BODY_W, PROP_TAG(PT_LONG, 0x8555)};
    ASSERT_EQ(message->DeleteProps(body.get(), nullptr), com::S_OK);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), com::S_OK) << MapiSimLastError();
    ASSERT_EQ(storage->Commit(0), com::S_OK);
    // The file was opened with exclusive sharing, so the message and the storage must both let go
    // of it before another process reads it.
    message = {};
    storage = {};
    CloseIMsgSession(session);

    // After the sorted listing, the script walks the 16-byte entries that follow the 8-byte header
    // and prints the value found 8 bytes into the matching one. The bound len - 15 still admits
    // the last whole entry: with 40 bytes, offsets 8 and 24 are visited.
    const char *list = R"(import olefile, struct, sys
ole = olefile.OleFileIO(sys.argv[1])
for entry in sorted("/".join(e) for e in ole.listdir(streams=True, storages=True)):
    print(entry)
for name, tag in (("__recip_version1.0_#00000000", 0x30000003), ("__attach_version1.0_#00000000", 0x0E210003)):
    data = ole.openstream(name + "/__properties_version1.0").read()
    for at in range(8, len(data) - 15, 16):
        if struct.unpack_from("<I", data, at)[0] == tag:
            print(name, hex(tag), struct.unpack_from("<I", data, at + 8)[0])
)";
    auto listed = qp::test::runCommand({qp::test::python3(), "-c", list, path});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    // No second recipient or attachment storage and no body stream may remain. PR_ROWID and
    // PR_ATTACH_NUM are numbers held in the entries themselves, so they have no substream and show
    // only in the last two lines, both renumbered to 0. Python's hex() drops the leading zero of
    // 0x0E210003.
    EXPECT_EQ(listed.output, "__attach_version1.0_#00000000\n"
                             "__attach_version1.0_#00000000/__properties_version1.0\n"
                             "__attach_version1.0_#00000000/__substg1.0_37010102\n"
                             "__attach_version1.0_#00000000/__substg1.0_3707001F\n"
                             "__nameid_version1.0\n"
                             "__nameid_version1.0/__substg1.0_00020102\n"
                             "__nameid_version1.0/__substg1.0_00030102\n"
                             "__nameid_version1.0/__substg1.0_00040102\n"
                             "__properties_version1.0\n"
                             "__recip_version1.0_#00000000\n"
                             "__recip_version1.0_#00000000/__properties_version1.0\n"
                             "__recip_version1.0_#00000000/__substg1.0_3001001F\n"
                             "__substg1.0_0037001F\n"
                             "__recip_version1.0_#00000000 0x30000003 0\n"
                             "__attach_version1.0_#00000000 0xe210003 0\n");
}

} // namespace
} // namespace qp::mapi::test

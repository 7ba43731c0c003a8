// The OLE contents extractor on compound files made here ("\001CONTENTS"
// holding a bitmap, "CONTENTS" beside a sub-storage), and the RTF body
// writer on stand-in stores with and without STORE_RTF_OK: RTFSync only
// where the store lacks it, and the RTF reads back as written.
#include <gtest/gtest.h>

#include <string>

#include "connectors/mapi/ole_contents.h"
#include "connectors/mapi/rtf_body_writer.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/store_messages.h"
#include "platform/com/text_conversion.h"

namespace qp::exh::test {
namespace {

using com::ComPtr;

// A compound file with the stream `streamName` holding `bytes`, and a
// sub-storage first when `withSubStorage`.
void makeOleFile(const std::string &path, const std::u16string &streamName, const std::string &bytes,
                 bool withSubStorage) {
    ComPtr<com::IStorage> root;
    const std::u16string name = com::Utf8ToWide(path);
    // The root is opened transacted, so nothing created below is in the file for good until the
    // root is committed.
    ASSERT_EQ(
        com::StgCreateDocfile(name.c_str(),
                              com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE | com::STGM_CREATE | com::STGM_TRANSACTED,
                              0, reinterpret_cast<com::IStorage **>(root.receive())),
        com::S_OK);
    // An element that is a storage and not a stream, which the extractor must get past. Its
    // reference ends with this block, before the commit.
    if (withSubStorage) {
        ComPtr<com::IStorage> sub;
        ASSERT_EQ(root->CreateStorage(u"Inner", com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE, 0, 0,
                                      reinterpret_cast<com::IStorage **>(sub.receive())),
                  com::S_OK);
    }
    // Each file gets this second stream with 16 bytes of other data. In the rows without a
    // matching name it is there to be picked up wrongly, and the missing output file shows that it
    // was not.
    ComPtr<com::IStream> other;
    ASSERT_EQ(root->CreateStream(u"\001Ole", com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE, 0, 0,
                                 reinterpret_cast<com::IStream **>(other.receive())),
              com::S_OK);
    ASSERT_EQ(other->Write("not the contents", 16, nullptr), com::S_OK);
    ComPtr<com::IStream> stream;
    ASSERT_EQ(root->CreateStream(streamName.c_str(), com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE, 0, 0,
                                 reinterpret_cast<com::IStream **>(stream.receive())),
              com::S_OK);
    ASSERT_EQ(stream->Write(bytes.data(), ULONG(bytes.size()), nullptr), com::S_OK);
    // Both streams are released before the commit, so none is still open when the root is
    // committed.
    stream.reset();
    other.reset();
    // Without this call a transacted storage drops its changes on release, and the file would open
    // without the streams.
    ASSERT_EQ(root->Commit(0), com::S_OK);
}

TEST(QpexhOleContents, ContentsStreamsAsATable) {
    qp::test::EngineJob job;
    ExhState state(qp::test::binDir());
    qp::test::TempDir dir;
    // A bitmap bigger than one read of 16 KB.
    std::string bitmap = "BM" + std::string(40000, '\x7f');
    // The bitmap has 2 + 40000 = 40002 bytes, so reads of 16384 bytes need three rounds: 16384,
    // 16384 and 7234. The odd byte at 20000 lies in the second round, so a first block written
    // twice would show.
    bitmap[20000] = 'x';
    // The result is 1 for the bitmap alone. A document that was found and written gives 0, and so
    // does a file without contents, so the output file has to be checked to tell these two apart.
    struct Case {
        const char *name;
        std::u16string streamName;
        std::string bytes;
        bool subStorage;
        int result;
        std::string written; // "-" for no file
    };
    // In "\001CONTENTS" the octal escape ends after three digits, so the C stays a letter; a hex
    // escape would take it in as a digit. The last two rows are near misses: a name with something
    // after "Contents", and one with two characters in front.
    const Case cases[] = {
        {"BitmapInOneCharacterContents", u"\001CONTENTS", bitmap, false, 1, bitmap},
        {"ContentsBesideASubStorage", u"CONTENTS", "PK\003\004 a document", true, 0, "PK\003\004 a document"},
        {"NoContentsStream", u"Contents2", "BM but not named so", false, 0, "-"},
        {"TwoCharactersBeforeContents", u"\001\001CONTENTS", "BM", false, 0, "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oleFile = dir.file(std::string(c.name) + ".ole");
        const std::string output = dir.file(std::string(c.name) + ".dat");
        // A failed ASSERT inside makeOleFile returns from that helper alone, not from this test.
        makeOleFile(oleFile, c.streamName, c.bytes, c.subStorage);
        ComPtr<com::IStorage> storage;
        const std::u16string name = com::Utf8ToWide(oleFile);
        ASSERT_EQ(com::StgOpenStorage(name.c_str(), nullptr, com::STGM_READ, nullptr, 0,
                                      reinterpret_cast<com::IStorage **>(storage.receive())),
                  com::S_OK);
        EXPECT_EQ(extractOleContents(state, storage.get(), output), c.result);
        if (c.written == "-")
            EXPECT_FALSE(std::filesystem::exists(output));
        else
            EXPECT_EQ(qp::test::readFile(output), c.written);
    }
}

// The RTF body of an open message, decompressed through the binding.
std::string rtfBodyOf(ExhState &state, mapi::IMessage *message) {
    ComPtr<mapi::IStream> compressed;
    // A message without the property gives "(none)", so that a missing body can be told from an
    // empty one.
    if (message->OpenProperty(mapi::PR_RTF_COMPRESSED, &com::IID_IStream, 0, 0,
                              reinterpret_cast<mapi::IUnknown **>(compressed.receive())) != com::S_OK)
        return "(none)";
    ComPtr<mapi::IStream> rtf;
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. The test
    // therefore goes on after a failure, and the loop below checks rtf for null.
    EXPECT_EQ(
        state.mapi.WrapCompressedRTFStream(compressed.get(), 0, reinterpret_cast<mapi::IStream **>(rtf.receive())),
        com::S_OK);
    std::string text;
    char piece[4096];
    ULONG got = 0;
    // A read at the end of a stream may still return S_OK with no bytes, so the count is needed to
    // end the loop.
    while (rtf && rtf->Read(piece, sizeof piece, &got) == com::S_OK && got > 0)
        text.append(piece, got);
    return text;
}

TEST(QpexhRtfBodyWriter, SyncsOnlyWhereTheStoreAsksAndReadsBack) {
    MapiWorld world;
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\pard ";
    // The words alone come to 60 + 630 + 7200 + 9000 = 16890 bytes, so the body takes several of
    // the 4096-byte reads in rtfBodyOf and a lost or repeated block would show.
    for (int i = 0; i < 2000; ++i)
        rtf += "word" + std::to_string(i) + " ";
    rtf += "\\par}\r\n";
    const std::string rtfFile = world.data.file("body.rtf");
    qp::test::writeFile(rtfFile, rtf);
    struct Case {
        const char *store;
        bool rtfOk;
        unsigned long syncs;
    };
    for (const Case &c : {Case{"rtf-ok.mst", true, 0}, Case{"no-rtf-ok.mst", false, 1}}) {
        SCOPED_TRACE(c.store);
        const std::string storePath = world.data.file(c.store);
        std::vector<std::string> create{"create", storePath};
        if (!c.rtfOk)
            create.push_back("--no-rtf-ok");
        ASSERT_EQ(world.mapisim(create).exitCode, 0);
        qp::test::writeFile(storePath + ".json",
                            R"({"folders": [{"path": "Inbox", "messages": [{"props": {"0x0037001F": "r"}}]}]})");
        ASSERT_EQ(world.mapisim({"load", storePath, storePath + ".json"}).exitCode, 0);
        ConnectorRun run;
        StoreMessages store(run.state, storePath);
        auto message = store.message(0);
        // The call counter runs on across the logons of this process, so each case compares with
        // the count taken just before its write.
        const unsigned long before = mapiCalls("RTFSync");
        EXPECT_EQ(writeRtfBody(run.state, message.get(), rtfFile), 1) << run.logText();
        EXPECT_EQ(mapiCalls("RTFSync") - before, c.syncs);
        EXPECT_EQ(rtfBodyOf(run.state, message.get()), rtf);
        EXPECT_TRUE(run.logLinesStarting("QP Warning").empty()) << run.logText();
    }
}

TEST(QpexhRtfBodyWriter, FailuresNameTheirStep) {
    MapiWorld world;
    const std::string storePath =
        world.store("w.mst", R"({"folders": [{"path": "Inbox", "messages": [{"props": {"0x0037001F": "r"}}]}]})");
    const std::string rtfFile = world.data.file("body.rtf");
    qp::test::writeFile(rtfFile, "{\\rtf1 x}");
    struct Case {
        const char *name;
        std::string path;
        std::string rules;
        std::string logLine;
    };
    // The HRESULT is logged as an unsigned decimal: 2147500037 is 0x80004005, E_FAIL. The two
    // cases without rules fail on the path itself.
    const Case cases[] = {
        {"NoPath", "", "", "QP Warning: No RTFFile"},
        {"MissingFile", world.data.file("missing.rtf"), "",
         "QP Warning: Unable to open RTF File " + world.data.file("missing.rtf")},
        {"OpenProperty", rtfFile, "fail OpenProperty E_FAIL always\n", "QP Warning: OpenProperty: 2147500037"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorRun run;
        StoreMessages store(run.state, storePath);
        auto message = store.message(0);
        {
            // The rules must end before the body is read back: rtfBodyOf calls OpenProperty too,
            // and under the failing rule it would answer "(none)" whatever the writer had left in
            // the message.
            ControlRules rules(world, c.rules);
            EXPECT_EQ(writeRtfBody(run.state, message.get(), c.path), 0);
        }
        EXPECT_TRUE(run.job.logHas(c.logLine)) << run.logText();
        EXPECT_EQ(rtfBodyOf(run.state, message.get()), "(none)");
    }
}

} // namespace
} // namespace qp::exh::test

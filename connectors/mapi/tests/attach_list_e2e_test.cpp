// The attachment list of a new mail item on a stand-in store's message:
// rendering positions after the body text, inline attachments at -1 with
// their flags and content ids, the hidden-attachments result, the RTF body
// part handed back, /D87, names in UTF-16 or 8-bit (/NOUNICODE, /ORWEN),
// "N/A" for a name that is not UTF-8, the signed-message wrapper of
// "smime.p7s", the stored bytes equal to the part files, and each failing
// MAPI step with its warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "connectors/mapi/attach_list.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/record_parts.h"
#include "connectors/mapi/tests/stored_attachments.h"

namespace qp::exh::test {
namespace {

// The message starts with nothing but a subject, so each attachment the tests read back was put
// there by Parse_AttachList.
const char *const kStore = R"({"folders": [{"path": "Inbox", "messages": [{"props": {"0x0037001F": "target"}}]}]})";

// Byte i is (i * 31 + seed) modulo 256, so seed 1 gives 1, 32, 63 and so on. As 31 is odd, a run
// of 256 bytes holds each byte value once, zeros and line ends included, and a copy that stops at
// a zero or translates text comes out different.
std::string bytesOfSize(std::size_t n, int seed) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i)
        bytes += static_cast<char>((i * 31 + seed) & 0xFF);
    return bytes;
}

// One item carries every kind of part at once, because a part's position depends on which parts
// before it were counted. Parts that are skipped must leave no gap in the numbering.
TEST(QpexhAttachList, PositionsInlinePartsAndTheRtfBody) {
    MapiWorld world;
    const std::string storePath = world.store("w.mst", kStore);
    ConnectorRun run;
    StoreMessages store(run.state, storePath);
    auto message = store.message(0);
    ItemRecord item(run.job.workDir());
    const std::string body(100, 'b');
    addPart(item, "Message Text", PartText, body);
    // 70000 bytes is more than a 16-bit length can hold, so c also covers contents that don't fit
    // in one 64 KB block.
    const std::string a = bytesOfSize(5000, 1), b = "plain text\r\n", c = bytesOfSize(70000, 3);
    const std::string png = "\x89PNG\r\n\x1A\n" + bytesOfSize(300, 4), winmail = bytesOfSize(64, 5);
    addPart(item, "a.bin", PartAttachment, a);
    addPart(item, "b.txt", PartAttachment, b);
    addPart(item, "c.doc", PartAttachment, c);
    addPart(item, "logo.png", PartAttachment, png, "logo@example.com");
    // The empty part, the removed part, the headers part and the RTF body are missing from the
    // expected list below, and none of them uses up a position.
    addPart(item, "empty.dat", PartAttachment, "");
    addPart(item, "set aside", PartRemoved, "gone");
    addPart(item, "Internet Headers.txt", PartHeaders, "Subject: x\r\n");
    // The index is kept because partPath needs it to work out the file that must come back as
    // rtfPath.
    const int rtf = addPart(item, "Message.rtf", PartAttachment, "{\\rtf1 body}");
    addPart(item, "WINMAIL.DAT", PartAttachment, winmail);
    // The last argument leaves the part without a file of its own; its content is the sub-message
    // allocated next.
    const int embedded = addPart(item, "Inner subject", PartEmbedded, "", "", false);
    // This has to succeed before the subjects are set, since the code below dereferences
    // SubMessage.
    ASSERT_EQ(com_AllocSubMsg(item.record.get(), embedded), 1);
    (void)record::setText(item.record->Fields.Subject, "Outer subject");
    (void)record::setText(item.record->Parts[embedded]->SubMessage->Fields.Subject, "Inner subject");

    Result<AttachList> list = Parse_AttachList(run.state, *item.record, message.get(), item.workDir, body, "", 1252);
    ASSERT_TRUE(list.ok()) << list.message();
    EXPECT_EQ(list->hidden, 0);
    EXPECT_EQ(list->rtfPath, partPath(item, rtf));
    EXPECT_EQ(qp::test::readFile(list->rtfPath), "{\\rtf1 body}");

    // Read back from the message itself, so the checks cover what reached the store and not what
    // the call reported.
    const auto stored = storedAttachments(run.state, message.get());
    struct Expected {
        std::string name, bytes;
        long position;
        bool inlinePart;
    };
    // Positions start at the body length and go up by 30 for each counted part: 100, 130, 160. The
    // inline logo is stored at -1 but still uses up 190, so WINMAIL.DAT gets 220 and the embedded
    // message 250.
    const Expected expected[] = {{"a.bin", a, 100, false},
                                 {"b.txt", b, 130, false},
                                 {"c.doc", c, 160, false},
                                 {"logo.png", png, -1, true},
                                 {"WINMAIL.DAT", winmail, 220, false}};
    // The embedded message comes last, named after the outer item.
    ASSERT_EQ(stored.size(), std::size(expected) + 1);
    // Method 5 is MAPI's embedded message; the ordinary files below use 1, attachment by value.
    EXPECT_EQ(stored.back().method, 5);
    EXPECT_EQ(stored.back().position, 250);
    EXPECT_EQ(stored.back().longName, "Outer subject");
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        const StoredAttachment &s = stored[i];
        EXPECT_EQ(s.name, expected[i].name);
        EXPECT_EQ(s.longName, expected[i].name);
        EXPECT_EQ(s.bytes, expected[i].bytes);
        EXPECT_EQ(s.method, 1);
        EXPECT_EQ(s.position, expected[i].position);
        if (expected[i].inlinePart) {
            EXPECT_EQ(s.flags, 4);
            EXPECT_EQ(s.attachmentFlags, 0);
            EXPECT_EQ(s.contentId, "logo@example.com");
            EXPECT_EQ(s.contentLocation, "logo@example.com");
        } else {
            // For a normal attachment the properties must be absent, which nullopt tells apart
            // from a stored zero or an empty string.
            EXPECT_EQ(s.flags, std::nullopt);
            EXPECT_EQ(s.contentId, std::nullopt);
        }
        EXPECT_EQ(s.mimeTag, std::nullopt);
    }
    // The attached parts' files are gone; the RTF body's stays for the writer.
    for (const ItemRecord::Part &part : item.parts()) {
        // One normal and one inline part stand for the rest; a part whose file is gone reads back
        // as empty bytes.
        if (part.name == "a.bin" || part.name == "logo.png") {
            EXPECT_EQ(part.bytes, "");
        }
    }
    EXPECT_TRUE(run.logLinesStarting("QP Warning: CreateAttach").empty());
}

// One row of the table: switches adjusts the run before the store is opened, parts fills the item,
// and the remaining fields are the expected outcome.
struct Case {
    const char *name;
    std::function<void(ExhSwitches &)> switches;
    std::function<void(ItemRecord &)> parts;
    // 1 when the stored attachments are all inline; a single normal one beside them makes it 0.
    int hidden;
    std::vector<std::string> names; // stored names, in order ("-" for none)
    std::string rtfName;            // the part whose file is the RTF path; "" for none
};

TEST(QpexhAttachList, VariantsAsATable) {
    // The literal is split because a hex escape takes in every hex digit after it, and the "e"
    // would otherwise become part of \x9F.
    const std::string umlauts = "Gr\xC3\xBC\xC3\x9F"
                                "e.txt";
    const Case cases[] = {
        {"D87SkipsWinmail",
         [](ExhSwitches &s) { s.d87 = true; },
         [](ItemRecord &item) {
             // Without the switch this kind of part is stored like any other, as WINMAIL.DAT is in
             // the test above.
             addPart(item, "winmail.dat", PartAttachment, "tnef");
             addPart(item, "x.txt", PartAttachment, "x");
         },
         0,
         {"x.txt"},
         ""},
        {"OnlyInlineIsHidden",
         [](ExhSwitches &) {},
         [](ItemRecord &item) {
             addPart(item, "one.png", PartAttachment, "1", "one@x");
             addPart(item, "two.gif", PartAttachment, "2", "two@x");
         },
         1,
         {"one.png", "two.gif"},
         ""},
        {"InlineBesideNormalIsNotHidden",
         [](ExhSwitches &) {},
         [](ItemRecord &item) {
             addPart(item, "one.png", PartAttachment, "1", "one@x");
             addPart(item, "doc.pdf", PartAttachment, "2");
         },
         0,
         {"one.png", "doc.pdf"},
         ""},
        {"BdyRtfInAnyCase",
         [](ExhSwitches &) {},
         [](ItemRecord &item) {
             // Just one file is handed back as the RTF body; the other .rtf part is stored as an
             // ordinary attachment.
             addPart(item, "bdy.Rtf", PartAttachment, "{\\rtf1}");
             addPart(item, "message.rtf", PartAttachment, "{\\rtf1 not the body}");
         },
         0,
         {"message.rtf"},
         "bdy.Rtf"},
        {"NameNotUtf8",
         [](ExhSwitches &) {},
         [](ItemRecord &item) { addPart(item, "bad\xFF\xFEname.txt", PartAttachment, "x"); },
         0,
         {"N/A"},
         ""},
        {"NoUnicodeOrwenConverts",
         [](ExhSwitches &s) { s.noUnicode = s.orwen = true; },
         [umlauts](ItemRecord &item) { addPart(item, umlauts, PartAttachment, "x"); },
         0,
         {umlauts},
         ""},
        {"LongNameCut",
         [](ExhSwitches &) {},
         [](ItemRecord &item) { addPart(item, std::string(300, 'n') + ".txt", PartAttachment, "x"); },
         0,
         {std::string(255, 'n')},
         ""},
    };
    // Each row gets its own world, run and item, so neither switches nor stored attachments carry
    // over to the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapiWorld world;
        const std::string storePath = world.store("w.mst", kStore);
        ConnectorRun run;
        c.switches(run.state.switches);
        StoreMessages store(run.state, storePath);
        auto message = store.message(0);
        ItemRecord item(run.job.workDir());
        c.parts(item);
        Result<AttachList> list = Parse_AttachList(run.state, *item.record, message.get(), item.workDir, "", "", 1252);
        ASSERT_TRUE(list.ok());
        EXPECT_EQ(list->hidden, c.hidden);
        // Stays empty when no part bears rtfName, which is then the expected result for rows
        // without an RTF body.
        std::string rtfPath;
        for (int i = 0; i < item.record->Fields.PartCount; ++i)
            if (record::text(item.record->Parts[i]->Name) == c.rtfName)
                rtfPath = partPath(item, i);
        EXPECT_EQ(list->rtfPath, rtfPath);
        std::vector<std::string> names;
        for (const StoredAttachment &s : storedAttachments(run.state, message.get()))
            names.push_back(s.name.value_or("-"));
        EXPECT_EQ(names, c.names);
    }
}

// The name's UTF-8 bytes go into the 8-bit property unconverted: the accented letter stays C3 A9
// and doesn't become E9, its single byte in code page 1252.
TEST(QpexhAttachList, NoUnicodeWithoutOrwenKeepsTheBytes) {
    MapiWorld world;
    const std::string storePath = world.store("w.mst", kStore);
    ConnectorRun run;
    run.state.switches.noUnicode = true;
    StoreMessages store(run.state, storePath);
    auto message = store.message(0);
    ItemRecord item(run.job.workDir());
    addPart(item, "caf\xC3\xA9.txt", PartAttachment, "x");
    ASSERT_TRUE(Parse_AttachList(run.state, *item.record, message.get(), item.workDir, "", "", 1252).ok());
    const auto stored = storedAttachments(run.state, message.get());
    ASSERT_EQ(stored.size(), 1u);
    // The property is read directly here, because the test is about its raw bytes.
    com::ComPtr<mapi::IAttach> attachment;
    ASSERT_EQ(message->OpenAttach(0, nullptr, 0, reinterpret_cast<mapi::IAttach **>(attachment.receive())), com::S_OK);
    mapi::SPropValue *value = nullptr;
    ASSERT_EQ(run.state.mapi.HrGetOneProp(attachment.get(), mapi::PR_ATTACH_LONG_FILENAME_A, &value), com::S_OK);
    EXPECT_EQ(std::string(value->Value.lpszA), "caf\xC3\xA9.txt");
    // HrGetOneProp allocates the value, so it is freed here, after the comparison has read the
    // string inside it.
    run.state.mapi.MAPIFreeBuffer(value);
}

TEST(QpexhAttachList, ASignaturePartBecomesASignedMessage) {
    MapiWorld world;
    const std::string storePath = world.store("w.mst", kStore);
    ConnectorRun run;
    StoreMessages store(run.state, storePath);
    auto message = store.message(0);
    ItemRecord item(run.job.workDir());
    const std::string signature = bytesOfSize(700, 9);
    addPart(item, "smime.p7s", PartAttachment, signature);
    ASSERT_TRUE(Parse_AttachList(run.state, *item.record, message.get(), item.workDir, "the body", "", 1252).ok());
    const auto stored = storedAttachments(run.state, message.get());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].mimeTag, "multipart/signed");
    EXPECT_EQ(stored[0].name, std::nullopt);
    // rfind with start 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(stored[0].bytes.rfind("MIME-Version: 1.0\nX-MimeOLE:", 0), 0u);
    // The body text passed to the call must follow the blank line that ends the part's headers,
    // with a boundary line right after it.
    EXPECT_NE(stored[0].bytes.find("Content-Transfer-Encoding: 7bit\n\nthe body\n--"), std::string::npos);
    // The file name is appended without a separator, so workDir has to end in one.
    EXPECT_FALSE(std::filesystem::exists(item.workDir + "smimeprt.tmp"));
}

TEST(QpexhAttachList, FailingStepsAsATable) {
    struct Failure {
        const char *name;
        std::string rules;
        bool withFile;
        // 2147500037 in these texts is E_FAIL, 0x80004005, printed as an unsigned decimal.
        std::string warning; // the beginning of the line
        // The total after both passes. A failed CreateAttach or OpenProperty, or a missing file,
        // loses the first attachment and leaves 1; after a failed SetProps it is still stored,
        // which makes 2.
        std::size_t stored;
    };
    const Failure cases[] = {
        {"CreateAttach", "fail CreateAttach E_FAIL always\n", true,
         "QP Warning: CreateAttach in Parse_AttachList failed for attachment 0: 2147500037", 1},
        {"OpenProperty", "fail OpenProperty E_FAIL always\n", true,
         "QP Warning: OpenProperty in Parse_AttachList failed: 2147500037", 1},
        {"SetProps", "fail SetProps E_FAIL always\n", true,
         "QP Warning: SetProps (B) failed, in Parse_AttachList: 2147500037, nprops=4", 2},
        {"MissingPartFile", "", false, "QP Warning: OpenStream failure ", 1},
    };
    for (const Failure &c : cases) {
        SCOPED_TRACE(c.name);
        MapiWorld world;
        const std::string storePath = world.store("w.mst", kStore);
        ConnectorRun run;
        StoreMessages store(run.state, storePath);
        auto message = store.message(0);
        ItemRecord item(run.job.workDir());
        addPart(item, "first.txt", PartAttachment, "first", "", c.withFile);
        // Starts as a failure so that the ok() check below can pass only on the call's own result.
        // It is declared outside the block because it outlives the rules.
        Result<AttachList> list = Result<AttachList>::failure("not run");
        {
            // The rules apply only inside this block; the second pass has to run without them.
            ControlRules rules(world, c.rules);
            list = Parse_AttachList(run.state, *item.record, message.get(), item.workDir, "", "", 1252);
        }
        // A failing step costs at most that attachment: the call still succeeds, and the log gets
        // exactly one matching line.
        EXPECT_TRUE(list.ok());
        EXPECT_EQ(run.logLinesStarting(c.warning).size(), 1u) << run.logText();
        // The item goes on: a second attachment added afterwards is stored.
        addPart(item, "second.txt", PartAttachment, "second");
        // Without this the second pass would take up the first part again and the count would no
        // longer show what the failing pass had left.
        item.record->Parts[0]->Kind = PartRemoved;
        ASSERT_TRUE(Parse_AttachList(run.state, *item.record, message.get(), item.workDir, "", "", 1252).ok());
        EXPECT_EQ(storedAttachments(run.state, message.get()).size(), c.stored);
    }
}

} // namespace
} // namespace qp::exh::test

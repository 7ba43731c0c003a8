// Attachment preparation of an item: the item rewrites, the HTML body
// choice, bodies turned into attachments, size limits with detachment and
// notices, the size estimate and the job's report totals.
#include "engine/attachments/attachment_preparation.h"
#include "engine/job/engine_job.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/record/message_size.h"
#include "engine/tests/attachment_fixture.h"
#include "qp/com_attach.h"

namespace qp::engine {
namespace {

using qp::record::get;
using qp::record::setText;
using qp::test::readFile;
using qp::test::writeFile;
namespace fs = std::filesystem;

// Runs `prepareItem` on records built by the fixture and looks at what it did to the item's
// fields, its parts, the part files, the detach folder and the job log. Switches and globals of
// the current job steer the preparation, so a test sets them, adds parts and then calls `prepare`.
// Where one test goes through several items, `deallocateAll` empties the record in between and
// part indexes start at 0 again. The last tests cover the size estimate, the exported functions,
// which use the engine's own record, and the report totals.
class AttachmentPreparationTest : public test::AttachmentTest {};

// Together the switches mark the item as read, put the prefix and a blank before the subject, turn
// double quotes in names into single ones and make BCC recipients CC. The last of these reaches
// into nested messages as well.
TEST_F(AttachmentPreparationTest, ItemRewritesFollowTheirSwitches) {
    EngineSwitches &s = currentJob().switches;
    s.d316 = true;
    s.subjectPrefix1 = "[old]";
    s.d107 = true;
    s.d58 = true;
    ItemFields &f = record_->Fields;
    f.MsgUnRead = 1;
    setText(f.Subject, "Hello");
    setText(f.SenderName, "Ann \"the boss\"");
    addRecipient(*record_, RecipBcc, "\"Bob\"", "bob@example.org");
    MessageRecord &nested = addNested(*record_);
    addRecipient(nested, RecipBcc, "Cy", "cy@example.org");

    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(get(f.MsgUnRead), 0);
    EXPECT_EQ(qp::record::text(f.Subject), "[old] Hello");
    EXPECT_EQ(qp::record::text(f.SenderName), "Ann 'the boss'");
    EXPECT_EQ(get(record_->Recipients[0]->Type), RecipCc);
    EXPECT_EQ(qp::record::text(record_->Recipients[0]->Name), "'Bob'");
    EXPECT_EQ(get(nested.Recipients[0]->Type), RecipCc);

    // Titles of calendar entries and tasks take the other prefix; mail
    // subjects only the first.
    deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
    // The first prefix is still set here, so the unchanged Subject shows that it is kept for mail.
    s.subjectPrefix2 = "[cal]";
    record_->Fields.ObjectType = 2;
    setText(record_->Fields.Title, "Meeting");
    setText(record_->Fields.Subject, "Meeting");
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(qp::record::text(record_->Fields.Title), "[cal] Meeting");
    EXPECT_EQ(qp::record::text(record_->Fields.Subject), "Meeting");
}

// Only one HTML part can be the body. The 20-byte part wins over the 10-byte one although it comes
// second; the other becomes an attachment, and both names get ".html".
TEST_F(AttachmentPreparationTest, TheLargestHtmlBodyStaysTheBody) {
    addPart(PartHtml, "HTML Part", std::string(10, 'a'));
    addPart(PartHtml, "HTML Part", std::string(20, 'b'));
    setText(part(1).Charset, "utf-8");
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(part(0).Kind, PartAttachment);
    EXPECT_EQ(part(1).Kind, PartHtml);
    EXPECT_EQ(name(0), "HTML Part.html");
    EXPECT_EQ(name(1), "HTML Part.html");
}

// A text body that is really HTML changes its kind, but only if the item has no HTML body yet and
// /NOHTML is off. The tag must stand at the start of a line or piece, blanks aside.
TEST_F(AttachmentPreparationTest, HtmlFoundInATextBodyAndCharsetsFilledIn) {
    struct Case {
        const char *name;
        std::string body;
        bool itemHasHtml, noHtml;
        int kind;
    };
    // With 1,020 x's the tag opens the second piece and is found; with 1,019 the "<" is the last
    // byte of the first piece and "html>" opens the second, so neither shows a tag. The NUL case
    // gives its length of 7, as the string would otherwise end at the NUL. In the last case 4,091
    // bytes come before the tag.
    const Case cases[] = {
        {"doctype after blanks", "\n   <!DOCTYPE html>\n<p>x</p>\n", false, false, PartHtml},
        {"html tag in lower case", "<html lang=\"en\">", false, false, PartHtml},
        {"x-html", "<x-html>", false, false, PartHtml},
        {"plain text", "Dear Ann, <html> is a tag\n", false, false, PartText},
        {"item has an HTML body", "<html>", true, false, PartText},
        {"under /NOHTML", "<html>", false, true, PartText},
        // A long line is looked at in pieces of 1,020 bytes, each from its
        // start; a NUL ends what a piece shows.
        {"tag where a long line's second piece begins", std::string(1020, 'x') + "<html>", false, false, PartHtml},
        {"tag across two pieces", std::string(1019, 'x') + "<html>", false, false, PartText},
        {"tag after a NUL", std::string("\0<html>", 7), false, false, PartText},
        {"line across the reads of the file", std::string(4090, 'x') + "\n<!doctype html>", false, false, PartHtml},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the record, so that this case's text body is part 0 again.
        deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
        currentJob().switches.noHtml = c.noHtml;
        addPart(PartText, "Comments", c.body);
        if (c.itemHasHtml)
            setText(addPart(PartHtml, "HTML Part", "<p>y</p>").Charset, "iso-8859-1");
        EXPECT_EQ(prepare(), 0);
        EXPECT_EQ(part(0).Kind, c.kind);
    }
    // An HTML body without a charset takes the first one an HTML body names.
    deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
    addPart(PartHtml, "HTML Part", "<p>1</p>");
    // The koi8-r of the attachment must be passed over although it comes first; only HTML bodies
    // count as a source.
    setText(addPart(PartAttachment, "a.bin", "x").Charset, "koi8-r");
    setText(addPart(PartHtml, "HTML Part", "<p>2</p>").Charset, "windows-1252");
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(qp::record::text(part(0).Charset), "windows-1252");
}

// Each case sets one switch on otherwise default switches and follows a single part. A part turned
// into an attachment needs a usable file name, so an extension is added unless the name has it
// already, whatever its case.
TEST_F(AttachmentPreparationTest, BodiesBecomeAttachmentsUnderTheirSwitches) {
    struct Case {
        const char *name;
        std::function<void(EngineSwitches &)> set;
        int kind;
        const char *partName;
        int resultKind;
        const char *resultName;
    };
    // /TEXTATTACH renames only "Message Text"; a text part with another name, such as "Comments",
    // becomes an attachment under that name. /D185 changes the kind to HTML and leaves the name.
    const Case cases[] = {
        {"/HTMLATTACH", [](EngineSwitches &s) { s.htmlAttach = true; }, PartHtml, "HTML Part", PartAttachment,
         "HTML Attachment 1.html"},
        {"/D180", [](EngineSwitches &s) { s.d180 = true; }, PartHeaders, "Internet Headers", PartAttachment,
         "Internet Headers.txt"},
        {"/D180, name ends in .TXT", [](EngineSwitches &s) { s.d180 = true; }, PartHeaders, "Headers.TXT",
         PartAttachment, "Headers.TXT"},
        {"/TEXTATTACH", [](EngineSwitches &s) { s.textAttach = true; }, PartText, "Message Text", PartAttachment,
         "Text Attachment.txt"},
        {"/TEXTATTACH, other name", [](EngineSwitches &s) { s.textAttach = true; }, PartText, "Comments",
         PartAttachment, "Comments"},
        {"/D185", [](EngineSwitches &s) { s.d185 = true; }, PartText, "Comments", PartHtml, "Comments"},
        {"no switch", [](EngineSwitches &) {}, PartText, "Comments", PartText, "Comments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
        // Starts from default switches, so the switch of the case before is off again.
        currentJob().switches = EngineSwitches();
        c.set(currentJob().switches);
        addPart(c.kind, c.partName, "a < b\n");
        EXPECT_EQ(prepare(), 0);
        EXPECT_EQ(part(0).Kind, c.resultKind);
        EXPECT_EQ(name(0), c.resultName);
    }
    EXPECT_EQ(partData(0), "a < b\n"); // nothing rewrote the last body

    // Text turned into HTML, and text wrapped at /WT.
    deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
    currentJob().switches = EngineSwitches();
    currentJob().switches.d185 = true;
    addPart(PartText, "Comments", "a < b\n");
    EXPECT_EQ(prepare(), 0);
    // The text is escaped, each line gets a <br>, and the whole is put between html tags.
    EXPECT_EQ(partData(0), "<html>\na &lt; b<br>\n</html>\n");

    deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
    currentJob().switches = EngineSwitches();
    // "aaaa bbbb" is exactly 9 characters and still fits on one line, so the break comes before
    // "cccc". The wrapped text ends with an extra newline.
    currentJob().switches.wrapWidth = 9;
    addPart(PartText, "Comments", "aaaa bbbb cccc\n");
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(partData(0), "aaaa bbbb\ncccc\n\n");
}

// The limit counts in thousands of bytes, not in 1,024s: 1000 allows 1,000,000 bytes, and one byte
// more is removed.
TEST_F(AttachmentPreparationTest, AttachmentSizeLimitIsInclusive) {
    addPart(PartAttachment, "exact.bin", std::string(1000000, 'e'));
    addPart(PartAttachment, "over.bin", std::string(1000001, 'o'));
    EXPECT_EQ(prepare(1000), 0);
    EXPECT_EQ(name(0), "exact.bin");
    EXPECT_EQ(get(part(0).Size), 1000000u);
    EXPECT_EQ(name(1), "over.bin.txt");
    EXPECT_EQ(part(1).Kind, PartAttachment);
    EXPECT_EQ(partData(1), "This attachment, originally named over.bin,\n"
                           "was removed because its size of 1000001 was larger than\n"
                           "the maximum specified.\n");
    // Size must follow the notice that took the data's place, or later sums would still count the
    // removed megabyte.
    EXPECT_EQ(get(part(1).Size), partData(1).size());
}

// Base64 makes 4 bytes of 3, so 600,000 bytes count as 800,000 against the limit of 1,024,000. The
// second part would bring the message to 1,600,000 and is detached. The third adds 200,000 to the
// 800,000 of the first and still fits, since a detached part no longer counts with its old size.
TEST_F(AttachmentPreparationTest, MessageSizeLimitCountsEncodedSizesForImapTargets) {
    currentJob().globals.maxMessageSize = 1000 * 1024;
    currentJob().globals.convertTo = 18;
    addPart(PartAttachment, "first.bin", std::string(600000, '1'));
    addPart(PartAttachment, "second.bin", std::string(600000, '2'));
    addPart(PartAttachment, "third.bin", std::string(150000, '3'));
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(name(0), "first.bin");
    EXPECT_EQ(name(1), "second.bin.txt");
    EXPECT_EQ(name(2), "third.bin");
    EXPECT_TRUE(logged("Detaching second.bin at message size 1600000"));
}

// With a detach folder set, the data is copied there before the notice replaces it, and the notice
// is HTML so that it can carry a link.
TEST_F(AttachmentPreparationTest, DetachedCopyAndItsLinkingNotice) {
    currentJob().globals.detachDir = detach_;
    addPart(PartAttachment, "report.pdf", "%PDF-1.4 report");
    EXPECT_EQ(prepare(0), 0);

    const std::string copy = detach_ + "report.pdf";
    EXPECT_EQ(readFile(copy), "%PDF-1.4 report");
    EXPECT_EQ(name(0), "report.pdf.htm");
    EXPECT_EQ(partData(0), "This attachment, originally named report.pdf,\n"
                           "was removed because its size of 15 was larger than\n"
                           "the maximum specified.  It has been copied to:\n"
                           "<BR><A HREF=\"file:///" +
                               copy.substr(1) + "\">" + copy + "</A><BR>\n\n");

    // /DETACHMSG replaces the link; /DEBUG logs each replacement.
    deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
    currentJob().switches.detachMessage = "Ask the <help desk>";
    currentJob().switches.debug = true;
    addPart(PartAttachment, "report.pdf", "%PDF-1.4 second");
    EXPECT_EQ(prepare(0), 0);
    // report.pdf from the first item is still in the folder, so the second copy gets a number and
    // the first is not overwritten.
    EXPECT_EQ(readFile(detach_ + "report2.pdf"), "%PDF-1.4 second");
    // The text from the switch is escaped before it goes into the HTML notice.
    EXPECT_EQ(partData(0), "This attachment, originally named report.pdf,\n"
                           "was removed because its size of 15 was larger than\n"
                           "the maximum specified.\n<BR>Ask the &lt;help desk&gt;<BR>\n");
    EXPECT_TRUE(logged("debug: attachment \"report.pdf\" removed due to size"));
}

// An attachment's name comes from the message and may hold path steps and markup. The copy must
// land in the detach folder under some harmless name, while the notice still tells the full
// original name, escaped.
TEST_F(AttachmentPreparationTest, NamesFromMessagesStayInTheDetachFolderAndAreEscaped) {
    currentJob().globals.detachDir = detach_;
    addPart(PartAttachment, "../../evil<b>&.pdf", "data");
    EXPECT_EQ(prepare(0), 0);
    std::vector<std::string> copies = filesIn(detach_);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(detach_ + copies[0]), "data");
    // From the detach folder "../" leads to the test's folder and "../../" to the one above it, so
    // both are searched for a stray file. The first parent_path only takes off the trailing slash.
    for (const std::string &folder : {dir_.path(), fs::path(dir_.path()).parent_path().parent_path().string()})
        for (const std::string &file : filesIn(folder))
            EXPECT_EQ(file.find("evil"), std::string::npos) << folder << file;
    const std::string notice = partData(0);
    EXPECT_NE(notice.find("originally named ../../evil&lt;b&gt;&amp;.pdf,"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("<b>"), std::string::npos);
}

// A notice template of the installation takes the place of the built-in text. The name contains
// "$newname" itself, which must come through as it is: values put in are not searched for
// variables again.
TEST_F(AttachmentPreparationTest, DetachTemplates) {
    struct Case {
        const char *name;
        bool html, d204;
        const char *resultName;
        const char *notice;
    };
    // Only the first $length becomes 4, the second stays as written. The HTML template escapes the
    // name and the text one doesn't. /D204 leaves the part's name without the added extension.
    const Case cases[] = {
        {"HTML template", true, false, "a$newname<x>.doc.htm",
         "<p>a$newname&lt;x&gt;.doc (4) is at {copy} / {link}</p> $length\n"},
        {"text template", false, false, "a$newname<x>.doc.txt",
         "<p>a$newname<x>.doc (4) is at {copy} / {link}</p> $length\n"},
        {"text template, /D204", false, true, "a$newname<x>.doc",
         "<p>a$newname<x>.doc (4) is at {copy} / {link}</p> $length\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
        // The folder is emptied so that the one file found below is this case's copy.
        fs::remove_all(detach_);
        fs::create_directories(detach_);
        currentJob().globals.detachDir = detach_;
        currentJob().globals.detachNotice = "<p>$original ($length) is at $newname / $pathname</p> $length";
        currentJob().globals.detachNoticeIsHtml = c.html;
        currentJob().switches.d204 = c.d204;
        addPart(PartAttachment, "a$newname<x>.doc", "data");
        EXPECT_EQ(prepare(0), 0);
        const std::string copy = detach_ + filesIn(detach_).at(0);
        std::string expected = c.notice;
        expected.replace(expected.find("{copy}"), 6, copy);
        // $pathname stands for the path without its leading slash.
        expected.replace(expected.find("{link}"), 6, copy.substr(1));
        EXPECT_EQ(partData(0), expected);
        EXPECT_EQ(name(0), c.resultName);
    }
}

// The folder name "remotedrive" is a special value: nothing is copied or replaced, and the part is
// only marked for upload with its data left in the part file.
TEST_F(AttachmentPreparationTest, CloudDriveUploadsAndUnwritableFolders) {
    currentJob().globals.detachDir = "remotedrive";
    addPart(PartAttachment, "big.bin", "0123456789");
    EXPECT_EQ(prepare(0), 0);
    EXPECT_EQ(part(0).Kind, PartUpload);
    EXPECT_EQ(partData(0), "0123456789");
    EXPECT_TRUE(logged("Attachment will be uploaded to remote drive"));

    // A detach folder that takes no file: the part gets its notice, the rest
    // of the item is left alone, and the reader is told to stop.
    deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
    // A plain file stands where the folder should be, so no copy can be created below it.
    writeFile(dir_.path() + "not-a-folder", "");
    currentJob().globals.detachDir = dir_.path() + "not-a-folder/";
    addPart(PartAttachment, "big.bin", "0123456789");
    addPart(PartAttachment, "next.bin", "0123456789");
    EXPECT_EQ(prepare(0), -1);
    EXPECT_EQ(name(0), "big.bin.txt");
    // next.bin is over the limit as well; it keeps its name because the preparation stops at the
    // first failed copy.
    EXPECT_EQ(name(1), "next.bin");
    EXPECT_TRUE(logged("QP Error: DETACH directory has become unwritable"));
}

// The limit of 0 puts every part with data over the size, so a part that keeps its name here was
// spared for another reason: its kind, its name, the target or a switch.
TEST_F(AttachmentPreparationTest, WhichPartsAreDetached) {
    struct Case {
        const char *name;
        std::function<void(EngineSwitches &, EngineGlobals &)> set;
        int kind;
        const char *partName;
        const char *contentId;
        const char *resultName;
        int resultKind;
    };
    const auto none = [](EngineSwitches &, EngineGlobals &) {};
    const Case cases[] = {
        {"over the limit", none, PartAttachment, "a.bin", "", "a.bin.txt", PartAttachment},
        {"/NOATTCK", [](EngineSwitches &s, EngineGlobals &) { s.noAttachCheck = true; }, PartAttachment, "a.bin", "",
         "a.bin", PartAttachment},
        {"rawrfc.dat", none, PartAttachment, "RawRfc.dat", "", "RawRfc.dat", PartAttachment},
        {"/D204 with a content id", [](EngineSwitches &s, EngineGlobals &) { s.d204 = true; }, PartAttachment,
         "logo.png", "logo@x", "logo.png", PartAttachment},
        {"/D204 without one keeps the name", [](EngineSwitches &s, EngineGlobals &) { s.d204 = true; }, PartAttachment,
         "logo.png", "", "logo.png", PartAttachment},
        {".msg to target 24", [](EngineSwitches &, EngineGlobals &g) { g.convertTo = 24; }, PartAttachment, "fwd.MSG",
         "", "fwd.MSG", PartAttachment},
        {"a body is never detached", none, PartText, "Comments", "", "Comments", PartText},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
        currentJob().switches = EngineSwitches();
        // The target is a global, so resetting the switches doesn't undo it; the case with target
        // 24 would otherwise affect the one after it.
        currentJob().globals.convertTo = 0;
        c.set(currentJob().switches, currentJob().globals);
        setText(addPart(c.kind, c.partName, "data").ContentId, c.contentId);
        EXPECT_EQ(prepare(0), 0);
        EXPECT_EQ(name(0), c.resultName);
        EXPECT_EQ(part(0).Kind, c.resultKind);
    }

    // /DETACHEXT detaches attachments of those types whatever their size.
    deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
    currentJob().switches = EngineSwitches();
    // An entry may come with or without its dot and in any case, and the empty one after the last
    // comma matches nothing. "pack.zip.bin" is detached too, so a listed type also counts inside
    // the name. The headers part ends in .exe but is no attachment and stays.
    currentJob().switches.detachExtensions = "exe,.ZIP,";
    addPart(PartAttachment, "setup.EXE", "MZ");
    addPart(PartAttachment, "pack.zip.bin", "PK");
    addPart(PartAttachment, "notes.txt", "text");
    addPart(PartHeaders, "Internet Headers.exe", "Received: x");
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(name(0), "setup.EXE.txt");
    EXPECT_EQ(name(1), "pack.zip.bin.txt");
    EXPECT_EQ(name(2), "notes.txt");
    EXPECT_EQ(name(3), "Internet Headers.exe");
}

// An empty attachment is marked as removed and keeps its slot, so the indexes of the parts behind
// it don't move. The log line differs for an HTML body, and an empty text body is not logged as
// removed.
TEST_F(AttachmentPreparationTest, ZeroLengthParts) {
    addPart(PartAttachment, "empty.bin", "");
    addPart(PartHtml, "HTML Part", "");
    addPart(PartText, "Comments", "");
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(part(0).Kind, PartRemoved);
    EXPECT_TRUE(logged("QP Info: removing zero length attachment empty.bin"));
    EXPECT_TRUE(logged("Removing zero length attachment HTML Part"));
    EXPECT_FALSE(logged("Removing zero length attachment Comments"));
}

TEST_F(AttachmentPreparationTest, SizeEstimateCountsNestedMessages) {
    setText(record_->Fields.Subject, "Outer"); // 5
    // Both parts of a nested message add up to n, 500 bytes of attachment and the rest as text, so
    // the two messages give 3,000 bytes.
    for (int n : {1000, 2000}) {
        MessageRecord &nested = addNested(*record_);
        addPart(nested, PartAttachment, "a.bin", std::string(500, 'a'));
        addPart(nested, PartText, "Comments", std::string(n - 500, 't'));
    }
    addRecipient(*record_, RecipTo, "Ann", "ann@example.org"); // 3 + 15
    MessageSize size = estimateMessageSize(*record_, work_, currentJob().switches);
    EXPECT_EQ(size.bytes, 3000u + 5 + 18);
    EXPECT_EQ(size.attachments, 2);

    // A contact counts its texts, Company excepted; a part not yet measured
    // is measured from its file.
    deallocateAll(currentJob().records, *record_, work_, currentJob().globals);
    record_->Fields.ObjectType = 1;
    setText(record_->Fields.FirstName, "Ann");
    setText(record_->Fields.Company, "Quorvane");
    setText(record_->Fields.DisplayName, "Ann Lee");
    // A Size of 0 stands for a part not yet measured. The estimate reads 5 bytes from the file and
    // stores them in the part, so it changes the record it is given.
    addPart(PartAttachment, "photo.jpg", "12345").Size = 0;
    // 5 bytes of photo, 3 for "Ann" and 7 for "Ann Lee"; the 8 of the company are left out.
    EXPECT_EQ(estimateMessageSize(*record_, work_, currentJob().switches).bytes, 5u + 3 + 7);
    EXPECT_EQ(get(part(0).Size), 5u);
}

// The exported functions take no record and work on the one in the current job, so the parts are
// added there and not to the fixture's record.
TEST_F(AttachmentPreparationTest, ExportsWorkOnTheEnginesRecord) {
    MessageRecord &record = currentJob().records.record;
    resetRecord(record, currentJob().globals);
    addPart(record, PartAttachment, "a.bin", "12345");
    addPart(record, PartText, "Comments", "hi");
    // Starting at -1 shows that both values were really written. The result is one attachment, as
    // the text body doesn't count, but 5 + 2 bytes, as its size does.
    int count = -1, size = -1;
    EXPECT_EQ(com_MsgStat(&count, &size), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(size, 7);

    // Only the part files of attachments are deleted. The body's file stays, and so does the part
    // count.
    EXPECT_EQ(com_DeleteAttachments(work_.c_str()), 0);
    EXPECT_FALSE(fs::exists(partFile(record, 0)));
    EXPECT_TRUE(fs::exists(partFile(record, 1)));
    EXPECT_EQ(get(record.Fields.PartCount), 2);
    // TearDown releases the fixture's record only, so this one has to be released here.
    deallocateAll(currentJob().records, record, work_, currentJob().globals);

    EXPECT_EQ(com_AttachSize(nullptr, work_.c_str(), 0, 1), 0);
}

// An open report file is what turns the totals on. The same item is prepared twice, first with
// object type 0 and then as type 2, which is why two entries of the object counts go up.
TEST_F(AttachmentPreparationTest, ReportTotalsWhileTheReportIsOpen) {
    const std::string reportPath = dir_.path() + "job1.dat";
    currentJob().log.report = std::fopen(reportPath.c_str(), "wb");
    ASSERT_NE(currentJob().log.report, nullptr);
    currentJob().switches.logMessageSize = true;
    addPart(PartAttachment, "a.bin", std::string(2048, 'a'));
    addPart(PartAttachment, "b.bin", std::string(1024, 'b'));
    EXPECT_EQ(prepare(), 0);
    record_->Fields.ObjectType = 2;
    EXPECT_EQ(prepare(), 0);

    EXPECT_EQ(currentJob().globals.preparedItemCount, 2);
    EXPECT_EQ(currentJob().globals.attachmentCount, 4);
    EXPECT_EQ(currentJob().globals.objectCounts[0], 1);
    EXPECT_EQ(currentJob().globals.objectCounts[2], 1);
    // Each pass adds 2,048 + 1,024 = 3,072 bytes, or 3 KB.
    EXPECT_FLOAT_EQ(currentJob().globals.totalKB, 6.0f);
    EXPECT_TRUE(logged("debug: msgsize calc, final size=3072"));

    // Without the report only the item count grows.
    closeReport(currentJob().log);
    EXPECT_EQ(prepare(), 0);
    EXPECT_EQ(currentJob().globals.preparedItemCount, 3);
    EXPECT_EQ(currentJob().globals.attachmentCount, 4);
}

} // namespace
} // namespace qp::engine

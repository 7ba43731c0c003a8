// The attachment reader and the message converter on stand-in stores: the
// .msg fixtures' attachments and nested messages as olefile reads them
// (msg_attachments.py), the attachment names, message-file attachments
// parsed into the item or kept, hidden and failing attachments, OLE
// objects, and the keep-alive of long copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/mapi/attachments.h"
#include "connectors/mapi/body_extraction.h"
#include "connectors/mapi/embedded_message.h"
#include "connectors/mapi/parser_settings.h"
#include "connectors/mapi/switches.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/store_messages.h"
#include "platform/clock.h"
#include "platform/com/com_object.h"
#include "platform/com/text_conversion.h"
#include "platform/compound_file/storage.h"
#include "toolkit/toolkit_state.h"

namespace qp::exh::test {
namespace {

namespace fs = std::filesystem;
using com::ComPtr;

// Runs the external sha1sum tool, whose output line starts with the hash and a blank, so the text
// before the first blank is the hash. A non-zero exit code is recorded as a failure, but the test
// goes on with whatever was printed.
std::string sha1Of(const std::string &path) {
    auto result = qp::test::runCommand({"sha1sum", path});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output.substr(0, result.output.find(' '));
}

// Text without a line feed comes back whole, because find then gives npos and substr takes
// everything.
std::string firstLine(const std::string &text) {
    std::string line = text.substr(0, text.find('\n'));
    // Drops the carriage return of a CRLF ending, so that bodies with CRLF and LF line ends
    // compare equal.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass as
// less than 0x80. Empty text counts as ASCII, so a missing body shows as nothing and not as "-".
bool isAscii(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A record as lines, depth first: "message" with the subject and the text
// body's first line (when it is ASCII), "file" with the SHA-1 and name of an
// attachment, "embedded" before the lines of a nested message; two blanks
// of indent per level.
void describe(const MessageRecord &record, const std::string &workDir, const std::string &indent,
              std::vector<std::string> &lines) {
    // If a record has several text parts, the last one gives the body, since each pass of the loop
    // overwrites it. With no text part the body stays empty.
    std::string body;
    for (int i = 0; i < record.Fields.PartCount; ++i)
        if (record.Parts[i]->Kind == PartText)
            body = firstLine(qp::test::readFile(record::partFileName(workDir, record.Fields.MessageNumber, i)));
    lines.push_back(indent + "message " + std::string(record::text(record.Fields.Subject)) + " | " +
                    (isAscii(body) ? body : "-"));
    // Walks the parts in record order, because the position of a part is also the index in its
    // file name. Parts of other kinds, such as text, HTML or removed ones, give no line.
    for (int i = 0; i < record.Fields.PartCount; ++i) {
        const PartRecord &part = *record.Parts[i];
        if (part.Kind == PartEmbedded) {
            lines.push_back(indent + "embedded");
            // A failed ASSERT returns from this call of describe only; the lines gathered so far
            // stay in the caller's vector.
            ASSERT_NE(part.SubMessage, nullptr);
            // The nested record is read from the same work directory. Its own message number keeps
            // its part files apart from those of the outer message.
            describe(*part.SubMessage, workDir, indent + "  ", lines);
        } else if (part.Kind == PartAttachment) {
            lines.push_back(indent + "file " + sha1Of(record::partFileName(workDir, record.Fields.MessageNumber, i)) +
                            " " + std::string(record::text(part.Name)));
        }
    }
}

// Finds "name=" only after a tab, so the first column can't match. For
// "message\t0\tsubject=Hi\tbody=x" and "subject" the tab is at 9, the value starts at 9 + 7 + 2 =
// 18 and ends before the tab at 20, giving "Hi". A field that isn't there gives an empty string.
std::string field(const std::string &line, const std::string &name) {
    const std::size_t at = line.find("\t" + name + "=");
    if (at == std::string::npos)
        return "";
    const std::size_t from = at + name.size() + 2;
    // For the last field find gives npos, and npos less the start is still larger than the rest of
    // the line, so substr takes all that is left.
    return line.substr(from, line.find('\t', from) - from);
}

// The same lines from what olefile reads of the file.
std::vector<std::string> describeFile(const std::string &file) {
    // The script prints one tab-separated line per message or attachment: the kind, a path, then
    // name=value fields. If it fails, the failure is recorded and the lines are built from
    // whatever output there was.
    auto listed = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/mapi/tests/msg_attachments.py", file});
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    std::vector<std::string> lines;
    std::istringstream in(listed.output);
    std::string line;
    while (std::getline(in, line)) {
        const std::string kind = line.substr(0, line.find('\t'));
        const std::size_t pathStart = kind.size() + 1;
        const std::string path = line.substr(pathStart, line.find('\t', pathStart) - pathStart);
        // The nesting level is the number of slashes in the path. Two blanks per level match the
        // indent that describe adds at each recursion, so a path with one slash is indented by two
        // blanks.
        std::size_t depth = std::count(path.begin(), path.end(), '/');
        if (kind == "attachment")
            depth = path.rfind('/') == std::string::npos ? 0 : depth;
        const std::string indent(2 * depth, ' ');
        if (kind == "message") {
            const std::string body = field(line, "body");
            lines.push_back(indent + "message " + field(line, "subject") + " | " + (isAscii(body) ? body : "-"));
        } else if (kind == "attachment") {
            // Method 5 is MAPI's value for an embedded message. It gives the bare word without a
            // name or hash, just as describe writes it for an embedded part.
            if (field(line, "method") == "5")
                lines.push_back(indent + "embedded");
            else
                lines.push_back(indent + "file " + field(line, "sha1") + " " + field(line, "name"));
        }
    }
    return lines;
}

// Ends each line with a line feed, the last one too. Two lists can then be compared as one text,
// and a search can span line ends, as with "\nembedded\n".
std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// Takes each fixture along two independent routes: imported into a store and converted by the
// connector, and read directly by olefile. Both are reduced to the same line format, so subjects,
// nesting, attachment names and attachment bytes are compared in one go.
TEST(QpexhAttachments, FixtureMessagesMatchOlefile) {
    QP_REQUIRE_FIXTURES();
    MapiWorld world;
    const std::string mixed = qp::test::fixturesDir() + "/msg/mixed/";
    for (const char *name : {"msgInMsg", "msgInMsgInMsg", "attachment-bracket-name", "hughbe-FlaggedMessage",
                             "smime-encrypted", "jotlmsg-many-recipients", "hughbe-Meeting"}) {
        SCOPED_TRACE(name);
        const std::string file = mixed + name + ".msg";
        // A store of its own for each fixture makes the imported message number 0 in it.
        const std::string storePath = world.store(std::string(name) + ".mst");
        auto imported = world.mapisim({"import-msg", storePath, "Inbox", file});
        ASSERT_EQ(imported.exitCode, 0) << imported.errors;
        ConnectorRun run;
        ReadSwitches(run.state);
        StoreMessages store(run.state, storePath);
        ItemRecord item(run.job.workDir());
        convertMessage(run.state, store.message(0).get(), *item.record, item.workDir);
        std::vector<std::string> lines;
        describe(*item.record, item.workDir, "", lines);
        const std::vector<std::string> expected = describeFile(file);
        // A body olefile reads as other than ASCII reaches the 8-bit body in
        // the store's code page: only its presence is compared.
        for (std::size_t i = 0; i < lines.size() && i < expected.size(); ++i)
            if (expected[i].size() > 4 && expected[i].compare(expected[i].size() - 4, 4, " | -") == 0)
                lines[i] = lines[i].substr(0, lines[i].rfind(" | ")) + " | -";
        EXPECT_EQ(joined(lines), joined(expected)) << run.logText();
        // Equal lines aren't enough: a conversion that ends right but logs a warning on the way
        // fails here as well.
        EXPECT_TRUE(run.logLinesStarting("QP Warning").empty()) << run.logText();
    }
}

TEST(QpexhAttachments, MessageInMessageInMessageNestsTwice) {
    QP_REQUIRE_FIXTURES();
    MapiWorld world;
    const std::string storePath = world.store("nested.mst");
    ASSERT_EQ(
        world.mapisim({"import-msg", storePath, "Inbox", qp::test::fixturesDir() + "/msg/mixed/msgInMsgInMsg.msg"})
            .exitCode,
        0);
    ConnectorRun run;
    ReadSwitches(run.state);
    StoreMessages store(run.state, storePath);
    ItemRecord item(run.job.workDir());
    // The bodies aren't extracted here, so the top record holds nothing but attachment parts, and
    // the first attachment is part 0.
    readAttachments(run.state, *item.record, store.message(0).get(), item.workDir, AttachmentReadMode{});
    ASSERT_EQ(record::get(item.record->Fields.PartCount), 2);
    const PartRecord &outer = *item.record->Parts[0];
    ASSERT_EQ(record::get(outer.Kind), PartEmbedded);
    const MessageRecord &middle = *outer.SubMessage;
    EXPECT_EQ(record::text(middle.Fields.Subject), "I have attachments!");
    // The middle message was converted as a whole and can hold parts of other kinds, so the nested
    // one is looked up by kind instead of by a fixed index.
    const PartRecord *inner = nullptr;
    for (int i = 0; i < middle.Fields.PartCount; ++i)
        if (middle.Parts[i]->Kind == PartEmbedded)
            inner = middle.Parts[i];
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(record::text(inner->SubMessage->Fields.Subject), "Microsoft Outlook テスト メッセージ");
    EXPECT_EQ(record::get(inner->SubMessage->Fields.RecipientCount), 1);
    // Both records write to one work directory, and a part's file name is made from the message
    // number and the part index. With equal numbers, part 0 of one message would have the same
    // file name as part 0 of the other.
    EXPECT_NE(record::get(middle.Fields.MessageNumber), record::get(inner->SubMessage->Fields.MessageNumber));

    // Without the nested flag the embedded message is a .msg file.
    ItemRecord flat(run.job.workDir());
    // Reads the same stored message again into a fresh record, with just the nested flag changed,
    // so any difference in the parts comes from that flag.
    AttachmentReadMode asFiles;
    asFiles.nested = false;
    readAttachments(run.state, *flat.record, store.message(0).get(), flat.workDir, asFiles);
    ASSERT_EQ(record::get(flat.record->Fields.PartCount), 2);
    EXPECT_EQ(record::text(flat.record->Parts[0]->Name), "Outlook Message.msg");
    EXPECT_EQ(record::get(flat.record->Parts[0]->Kind), PartAttachment);
    const std::string msgFile = record::partFileName(flat.workDir, 0, 0);
    // The size in the part record has to agree with the file actually written, not with a size the
    // store reports.
    EXPECT_EQ(record::get(flat.record->Parts[0]->Size), fs::file_size(msgFile));
    // The .msg file holds the middle message with its own nested one.
    const std::string describedMsg = joined(describeFile(msgFile));
    EXPECT_NE(describedMsg.find("message I have attachments!"), std::string::npos) << describedMsg;
    // In the saved file the middle message is the top level, so "embedded" has no indent and the
    // innermost message has two blanks. The search text stops before the subject's non-ASCII
    // characters.
    EXPECT_NE(describedMsg.find("\nembedded\n  message Microsoft Outlook"), std::string::npos) << describedMsg;
}

// ---- Stores described here ----

std::string attachment(const std::string &props, const std::string &data = "") {
    // Builds the JSON object of one attachment. The properties are pasted in as they are, so the
    // caller supplies valid JSON members without the outer braces; the data is base64 text.
    // Without data the "data" member is left out altogether.
    std::string text = "{\"props\": {" + props + "}";
    if (!data.empty())
        text += ", \"data\": \"" + data + "\"";
    return text + "}";
}

// Standard base64 with padding, for putting arbitrary bytes into the JSON. "a" gives "YQ==", and
// the five bytes "inner" give one full group and a padded one, "aW5uZXI=".
std::string base64(const std::string &bytes) {
    static const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // The bound is written as i + 2 < size because size - 2 would wrap around for strings shorter
    // than two bytes. After the loop zero, one or two bytes are left.
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the casts a byte from 0x80 up could be sign-extended, and the top index would
        // then run past the 64 digits.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    // One byte left gives two digits and two padding signs; two bytes left give three digits and
    // one. A length divisible by three takes neither branch.
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}

// One message per entry of `messages` (each its "props" members and
// "attachments" list, without braces).
std::string messagesStore(MapiWorld &world, const std::vector<std::string> &messages) {
    std::string list;
    for (const std::string &message : messages)
        list += (list.empty() ? "" : ", ") + std::string("{") + message + "}";
    // All the messages go into one Inbox in list order, and the tests rely on that order when they
    // fetch a message by its index. The file name is fixed, so each test makes a world of its own
    // for its store.
    return world.store("described.mst", "{\"folders\": [{\"path\": \"Inbox\", \"messages\": [" + list + "]}]}");
}

// The JSON keys are MAPI property tags: the upper four hex digits are the property, the lower four
// its type, such as 001F for a Unicode string, 0003 for a long and 000B for a boolean. 0x3705 is
// the attachment method, and 1 means that the bytes are held in the attachment itself.
const std::string kByValue = "\"0x37050003\": 1";

// Each case becomes one message in a single store, with the case name as its subject. The expected
// names are listed in part order, so a skipped attachment shows as a missing entry.
TEST(QpexhAttachments, NamesAsATable) {
    struct Case {
        const char *name;
        std::string attachments;
        bool skipHidden;
        std::vector<std::string> names;
    };
    // The "%s" is a mark that embeddedNamed replaces by plain text substitution; no printf-style
    // formatting takes place. Property 0x3001 is the display name.
    const std::string embedded = "{\"props\": {\"0x37050003\": 5, \"0x3001001F\": \"%s\"}, \"message\": {\"props\": "
                                 "{\"0x0037001F\": \"inner\"}}}";
    auto embeddedNamed = [&](const std::string &display) {
        std::string text = embedded;
        text.replace(text.find("%s"), 2, display);
        return text;
    };
    // Tags used here: 0x3707 is the long file name, 0x3704 the short one, 0x370E the MIME type,
    // 0x3712 the content id and 0x7FFE the hidden flag. Repeated names are matched without regard
    // to case and numbered before the extension, so the second "A.TXT" becomes "A2.TXT" and the
    // third "a3.txt". In UntitledEmbeddedSkipped the single empty name is the "Forwarded" message:
    // an embedded part carries no file name.
    const Case cases[] = {
        {"SecondAndThirdOfOneName",
         attachment(kByValue + ", \"0x3707001F\": \"a.txt\"", "YQ==") + ", " +
             attachment(kByValue + ", \"0x3707001F\": \"A.TXT\"", "Yg==") + ", " +
             attachment(kByValue + ", \"0x3707001F\": \"a.txt\"", "Yw=="),
         false,
         {"a.txt", "A2.TXT", "a3.txt"}},
        {"NoNameNoTag", attachment(kByValue, "YQ=="), false, {"attach.dat"}},
        {"GifTag", attachment(kByValue + ", \"0x370E001F\": \"image/gif\"", "YQ=="), false, {"image.gif"}},
        {"JpegTag", attachment(kByValue + ", \"0x370E001F\": \"image/jpeg; x=1\"", "YQ=="), false, {"image.jpg"}},
        {"MultipartTagNotAMessage",
         attachment(kByValue + ", \"0x370E001F\": \"multipart/mixed\"", "YQ=="),
         false,
         {"message.eml"}},
        {"PictureMetafile",
         attachment(kByValue + ", \"0x3001001F\": \"Picture (Metafile)\", \"0x3707001F\": \"x.bin\"", "YQ=="),
         false,
         {"Image.wmf"}},
        {"TableNameBeforeDisplayName",
         attachment(kByValue + ", \"0x3001001F\": \"shown\", \"0x3704001F\": \"short.txt\"", "YQ==") + ", " +
             attachment(kByValue + ", \"0x3001001F\": \"shown.txt\"", "YQ=="),
         false,
         {"short.txt", "shown.txt"}},
        {"UntitledAttachmentByItsBytes",
         attachment(kByValue + ", \"0x3707001F\": \"Untitled Attachment\"", base64("BM....")) + ", " +
             attachment(kByValue + ", \"0x3707001F\": \"untitled attachment\"", "YQ=="),
         false,
         {"Untitled Attachment.bmp", "untitled attachment.jpg"}},
        {"UntitledEmbeddedSkipped",
         embeddedNamed("Untitled") + ", " + embeddedNamed("naamloos") + ", " + embeddedNamed("Forwarded"),
         false,
         {""}},
        {"HiddenKeptForMail",
         attachment(kByValue + ", \"0x7FFE000B\": true, \"0x3707001F\": \"h.png\"", "YQ=="),
         false,
         {"h.png"}},
        {"HiddenSkippedForCalendars",
         attachment(kByValue + ", \"0x7FFE000B\": true, \"0x3707001F\": \"h.png\"", "YQ==") + ", " +
             attachment(kByValue + ", \"0x7FFE000B\": true, \"0x3712001F\": \"cid1\", \"0x3707001F\": \"c.png\"",
                        "YQ=="),
         true,
         {"c.png"}},
    };
    MapiWorld world;
    std::vector<std::string> messages;
    for (const Case &c : cases)
        messages.push_back("\"props\": {\"0x0037001F\": \"" + std::string(c.name) + "\"}, \"attachments\": [" +
                           c.attachments + "]");
    const std::string storePath = messagesStore(world, messages);
    ConnectorRun run;
    ReadSwitches(run.state);
    StoreMessages store(run.state, storePath);
    // The loop pairs case i with message i, so a different count would compare names with the
    // wrong case or read past the end of the store.
    ASSERT_EQ(store.count(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // A fresh record per case keeps names from an earlier case from counting as duplicates in
        // this one.
        ItemRecord item(run.job.workDir());
        AttachmentReadMode mode;
        mode.skipHidden = c.skipHidden;
        readAttachments(run.state, *item.record, store.message(i).get(), item.workDir, mode);
        std::vector<std::string> names;
        for (int p = 0; p < item.record->Fields.PartCount; ++p)
            names.push_back(std::string(record::text(item.record->Parts[p]->Name)));
        EXPECT_EQ(names, c.names) << run.logText();
    }
    // The content id goes with its part.
    ItemRecord item(run.job.workDir());
    AttachmentReadMode calendar;
    calendar.skipHidden = true;
    // Fetches the last case by position, so HiddenSkippedForCalendars has to stay at the end of
    // the table. Of its two hidden attachments the one with a content id survives.
    readAttachments(run.state, *item.record, store.message(std::size(cases) - 1).get(), item.workDir, calendar);
    ASSERT_EQ(record::get(item.record->Fields.PartCount), 1);
    EXPECT_EQ(record::text(item.record->Parts[0]->ContentId), "cid1");
}

// ---- Message-file attachments ----

std::string mimeMessage(const std::string &extraHeaders, const std::string &text) {
    // Extra headers are pasted between the Date and MIME-Version headers, so each has to end with
    // its own CRLF. The message has two recipients, one text part and one attachment, whose base64
    // text "aW5uZXI=" decodes to "inner"; the tests below check these values.
    return "From: Inner Sender <inner@example.com>\r\nTo: Ann <ann@example.com>, Bob <bob@example.com>\r\n"
           "Subject: Inner subject\r\nDate: Tue, 11 Jun 2002 10:30:40 +0000\r\n" +
           extraHeaders +
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n--XX\r\n"
           "Content-Type: text/plain\r\n\r\n" +
           text +
           "\r\n--XX\r\nContent-Type: application/octet-stream; name=\"inner.bin\"\r\n"
           "Content-Disposition: attachment; filename=\"inner.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "aW5uZXI=\r\n--XX--\r\n";
}

// Three parallel lists, where index i stands for part i of the record in all of them.
struct ItemParts {
    std::vector<std::string> names;
    std::vector<int> kinds;
    std::vector<std::string> bytes;
};
// Reads the part files back from disk, so the tests compare what was really written and not just
// the records. The files are looked up under the item's own message number, and parts inside
// nested messages are not visited.
ItemParts partsOf(const ItemRecord &item) {
    ItemParts found;
    for (int i = 0; i < item.record->Fields.PartCount; ++i) {
        found.names.push_back(std::string(record::text(item.record->Parts[i]->Name)));
        found.kinds.push_back(record::get(item.record->Parts[i]->Kind));
        found.bytes.push_back(
            qp::test::readFile(record::partFileName(item.workDir, item.record->Fields.MessageNumber, i)));
    }
    return found;
}

TEST(QpexhAttachments, MessageFilesParsedOnlyWhereTheyStandForTheItem) {
    MapiWorld world;
    const std::string sole = mimeMessage("", "inner text");
    // The Mozilla status header is a hexadecimal set of flags: 0009 is 0x0001, read, plus 0x0008,
    // deleted. The second one makes the parser refuse the message.
    const std::string deleted = mimeMessage("X-Mozilla-Status: 0009\r\n", "gone");
    const std::string mimeTag = ", \"0x370E001F\": \"multipart/mixed\"";
    const std::string body = "\"0x1000001F\": \"outer body\"";
    // The messages by index: 0 has a MIME message as its sole attachment, 1 has another file
    // beside it, 2 has the deleted message, 3 has bytes without header lines, and 4 has an S/MIME
    // message class (property 0x001A) with smime.p7m and another file. The blocks below fetch them
    // by these numbers.
    const std::string storePath = messagesStore(
        world, {"\"props\": {" + body + "}, \"attachments\": [" + attachment(kByValue + mimeTag, base64(sole)) + "]",
                "\"props\": {" + body + "}, \"attachments\": [" + attachment(kByValue + mimeTag, base64(sole)) + ", " +
                    attachment(kByValue + ", \"0x3707001F\": \"other.txt\"", base64("other")) + "]",
                "\"props\": {" + body + "}, \"attachments\": [" + attachment(kByValue + mimeTag, base64(deleted)) + "]",
                "\"props\": {" + body + "}, \"attachments\": [" +
                    attachment(kByValue + mimeTag, base64("no header lines at all\r\n")) + "]",
                "\"props\": {" + body + ", \"0x001A001F\": \"IPM.Note.SMIME\"}, \"attachments\": [" +
                    attachment(kByValue + ", \"0x3707001F\": \"smime.p7m\"", base64(sole)) + ", " +
                    attachment(kByValue + ", \"0x3707001F\": \"other.txt\"", base64("other")) + "]"});
    ConnectorRun run;
    ReadSwitches(run.state);
    // The toolkit's state is shared by the whole process, so settings from an earlier test are
    // cleared first. The switches have to be read before this point, since the parser settings are
    // taken from them.
    toolkit::resetToolkitState();
    applyParserSettings(run.state.switches, toolkit::toolkitState().settings);
    StoreMessages store(run.state, storePath);
    // Reads an item in two steps: the body first, so that it becomes part 0, then the attachments
    // after it. The ASSERT leaves just this lambda, which is possible because it returns nothing.
    auto read = [&](std::size_t index, ItemRecord &item) {
        auto message = store.message(index);
        ASSERT_EQ(extractBodies(run.state, *item.record, message.get(), item.workDir), BodyResult::Done);
        readAttachments(run.state, *item.record, message.get(), item.workDir, AttachmentReadMode{});
    };
    {
        SCOPED_TRACE("SoleMimeAttachment");
        ItemRecord item(run.job.workDir());
        read(0, item);
        const ItemParts parts = partsOf(item);
        // The outer body isn't erased from the list but marked as removed, so it still takes index
        // 0. The text and the attachment of the parsed message follow it.
        EXPECT_EQ(parts.kinds, (std::vector<int>{PartRemoved, PartText, PartAttachment})) << run.logText();
        EXPECT_EQ(parts.names.back(), "inner.bin");
        EXPECT_EQ(parts.bytes.back(), "inner");
        // The parsed message stands for the item, so its header fields fill the outer record: its
        // subject, and Ann and Bob as the two recipients.
        EXPECT_EQ(record::text(item.record->Fields.Subject), "Inner subject");
        EXPECT_EQ(record::get(item.record->Fields.RecipientCount), 2);
        EXPECT_FALSE(fs::exists(item.workDir + kMessageScratchName));
    }
    {
        SCOPED_TRACE("MaxDListCutsTheParsedRecipients");
        // Message 0 is read again with a limit of 1, so the second of its two recipients is
        // dropped.
        setParserRecipientLimit(toolkit::toolkitState().settings, 1);
        ItemRecord item(run.job.workDir());
        read(0, item);
        EXPECT_EQ(record::get(item.record->Fields.RecipientCount), 1);
        // The limit sits in the shared toolkit settings, so it is put back before the next blocks
        // read their messages.
        setParserRecipientLimit(toolkit::toolkitState().settings, kDefaultRecipientLimit);
    }
    {
        SCOPED_TRACE("MimeBesideBodyAndAttachment");
        ItemRecord item(run.job.workDir());
        read(1, item);
        const ItemParts parts = partsOf(item);
        // A second attachment means that the MIME message doesn't stand for the whole item. The
        // outer body stays, and the message is kept byte for byte as a file named after its MIME
        // type.
        EXPECT_EQ(parts.names, (std::vector<std::string>{"Message Text", "message.eml", "other.txt"}));
        EXPECT_EQ(parts.bytes[1], sole);
        EXPECT_EQ(parts.bytes[2], "other");
    }
    {
        SCOPED_TRACE("FailedParseKeepsTheBytes");
        ItemRecord item(run.job.workDir());
        read(2, item);
        const ItemParts parts = partsOf(item);
        // Guards the calls of back() below, which are undefined on an empty vector.
        ASSERT_FALSE(parts.names.empty());
        EXPECT_EQ(parts.names.back(), "message.eml");
        EXPECT_EQ(parts.kinds.back(), PartAttachment);
        // A refused parse must not lose data: the attachment is still there with its original
        // bytes, headers included.
        EXPECT_EQ(parts.bytes.back(), deleted);
        EXPECT_TRUE(run.job.logHas("QP Warning: skipping deleted message")) << run.logText();
    }
    {
        SCOPED_TRACE("NotAMessage");
        ItemRecord item(run.job.workDir());
        read(3, item);
        const ItemParts parts = partsOf(item);
        EXPECT_EQ(parts.names, (std::vector<std::string>{"Message Text", "message.eml"}));
        EXPECT_TRUE(run.job.logHas("EML attachment does not appear to be valid MIME encoded"));
    }
    {
        SCOPED_TRACE("SmimeClassWithTwoAttachments");
        ItemRecord item(run.job.workDir());
        read(4, item);
        const ItemParts parts = partsOf(item);
        // Makes sure that index 2 exists before it is read.
        ASSERT_GE(parts.names.size(), 3u);
        // With the S/MIME class the message file is parsed even though another attachment stands
        // beside it, unlike message 1. The outer body is removed, the inner parts come next, and
        // the other attachment is still added at the end.
        EXPECT_EQ(parts.kinds[0], PartRemoved);
        EXPECT_EQ(parts.names[2], "inner.bin");
        EXPECT_EQ(parts.names.back(), "other.txt");
    }
}

TEST(QpexhAttachments, SignedFixtureHoldsTheInnerMessage) {
    QP_REQUIRE_FIXTURES();
    MapiWorld world;
    const std::string storePath = world.store("signed.mst");
    ASSERT_EQ(world.mapisim({"import-msg", storePath, "Inbox", qp::test::fixturesDir() + "/msg/mixed/smime-signed.msg"})
                  .exitCode,
              0);
    ConnectorRun run("/MAILDEBUG");
    ReadSwitches(run.state);
    run.state.session.logDir = run.job.systemDir();
    // The folder for the debug copy is made before the attachments are read, since the copy is
    // expected in it at the end of the test.
    fs::create_directories(run.state.session.logDir + "debug/OutlookUser");
    toolkit::resetToolkitState();
    applyParserSettings(run.state.switches, toolkit::toolkitState().settings);
    StoreMessages store(run.state, storePath);
    ItemRecord item(run.job.workDir());
    auto message = store.message(0);
    ASSERT_EQ(extractBodies(run.state, *item.record, message.get(), item.workDir), BodyResult::Done);
    readAttachments(run.state, *item.record, message.get(), item.workDir, AttachmentReadMode{});
    const ItemParts parts = partsOf(item);
    ASSERT_FALSE(parts.kinds.empty()) << run.logText();
    EXPECT_EQ(parts.kinds[0], PartRemoved);
    // The parsed message's headers must not show up as a part of their own in the item.
    EXPECT_EQ(std::count(parts.kinds.begin(), parts.kinds.end(), PartHeaders), 0);
    // The signed text, its attachments and the signature.
    EXPECT_NE(std::find(parts.kinds.begin(), parts.kinds.end(), PartText), parts.kinds.end());
    for (const char *name : {"module_architecture.png", "03-07-2005 errata SharnErrata.pdf", "smime.p7s"})
        EXPECT_NE(std::find(parts.names.begin(), parts.names.end(), name), parts.names.end()) << name;
    // The signed message was taken apart, so it must not be kept as a file besides.
    EXPECT_EQ(std::find(parts.names.begin(), parts.names.end(), "message.eml"), parts.names.end());
    // The /MAILDEBUG copy.
    EXPECT_TRUE(fs::exists(run.state.session.logDir + "debug/OutlookUser/emlfile0.eml")) << run.logText();
}

TEST(QpexhAttachments, FailingStreamsSkipTheirAttachment) {
    MapiWorld world;
    const std::string storePath = messagesStore(
        world, {"\"props\": {}, \"attachments\": [" + attachment(kByValue + ", \"0x3707001F\": \"one.txt\"", "MQ==") +
                ", " + attachment(kByValue + ", \"0x3707001F\": \"two.txt\"", "Mg==") + ", " +
                attachment("\"0x37050003\": 2, \"0x3707001F\": \"byref.txt\"") + "]"});
    ConnectorRun run;
    ReadSwitches(run.state);
    StoreMessages store(run.state, storePath);
    // Opened before the rules below are set, so that the calls made for opening the message are
    // neither counted in nor hit by them.
    auto message = store.message(0);
    ItemRecord item(run.job.workDir());
    {
        // The rule names a call by its running number. If seven OpenProperty calls were made so
        // far, it fails the eighth, which is the first one of this read and so hits "one.txt".
        ControlRules rules(world,
                           "fail OpenProperty E_FAIL on " + std::to_string(mapiCalls("OpenProperty") + 1) + "\n");
        readAttachments(run.state, *item.record, message.get(), item.workDir, AttachmentReadMode{});
    }
    const ItemParts parts = partsOf(item);
    // The failed first attachment is left out and reading goes on with the second. The third has
    // method 2, by reference, and holds no bytes of its own, so it gives no part either.
    EXPECT_EQ(parts.names, std::vector<std::string>{"two.txt"});
    EXPECT_EQ(parts.bytes, std::vector<std::string>{"2"});
    // The number is E_FAIL, 0x80004005, printed as an unsigned decimal.
    EXPECT_TRUE(run.job.logHas("QP Warning: error 2147500037 on OpenProperty for attachment, method=1"))
        << run.logText();

    // A failed OpenAttach ends the loop.
    ItemRecord none(run.job.workDir());
    {
        ControlRules rules(world, "fail OpenAttach E_FAIL always\n");
        readAttachments(run.state, *none.record, message.get(), none.workDir, AttachmentReadMode{});
    }
    EXPECT_EQ(record::get(none.record->Fields.PartCount), 0);
}

// A compound file holding "\001CONTENTS" with `bytes`, as its bytes.
std::string oleObject(const qp::test::TempDir &dir, const std::string &bytes) {
    // The file serves just to build the bytes; a later call with the same directory reuses its
    // name.
    const std::string path = dir.file("object.ole");
    ComPtr<com::IStorage> root;
    const std::u16string name = com::Utf8ToWide(path);
    // In transacted mode nothing reaches the file until the root is committed, and the exclusive
    // share mode keeps others out while it is open.
    EXPECT_EQ(
        com::StgCreateDocfile(name.c_str(),
                              com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE | com::STGM_CREATE | com::STGM_TRANSACTED,
                              0, reinterpret_cast<com::IStorage **>(root.receive())),
        com::S_OK);
    ComPtr<com::IStream> stream;
    // The stream name starts with the control character 1. It is written in octal because a
    // hexadecimal escape would take the following C as a further digit.
    EXPECT_EQ(root->CreateStream(u"\001CONTENTS", com::STGM_READWRITE | com::STGM_SHARE_EXCLUSIVE, 0, 0,
                                 reinterpret_cast<com::IStream **>(stream.receive())),
              com::S_OK);
    EXPECT_EQ(stream->Write(bytes.data(), ULONG(bytes.size()), nullptr), com::S_OK);
    // The order matters: the stream is released before the commit, and the root is released after
    // it, so that the file is complete and closed when it is read back.
    stream.reset();
    EXPECT_EQ(root->Commit(0), com::S_OK);
    root.reset();
    return qp::test::readFile(path);
}

TEST(QpexhAttachments, OleObjectsGiveTheirContents) {
    MapiWorld world;
    qp::test::TempDir dir;
    // The leading "BM" is the mark of a bitmap, from which the part gets its ".bmp" ending. The
    // content is 20002 bytes long, past the 4096 bytes below which a compound file keeps a stream
    // in its small-block area.
    const std::string bitmap = "BM" + std::string(20000, 'p');
    const std::string storePath = messagesStore(
        world, {"\"props\": {}, \"attachments\": [" +
                attachment("\"0x37050003\": 6, \"0x3707001F\": \"Picture\"", base64(oleObject(dir, bitmap))) + ", " +
                attachment("\"0x37050003\": 6, \"0x3707001F\": \"broken\"", base64("not a compound file")) + "]"});
    ConnectorRun run;
    ReadSwitches(run.state);
    StoreMessages store(run.state, storePath);
    ItemRecord item(run.job.workDir());
    readAttachments(run.state, *item.record, store.message(0).get(), item.workDir, AttachmentReadMode{});
    const ItemParts parts = partsOf(item);
    // Method 6 is an OLE object. The first gives the bytes of its contents stream, not the
    // compound file around them; the second can't be opened as a storage and is kept unchanged
    // under its own name, with a warning.
    ASSERT_EQ(parts.names, (std::vector<std::string>{"Picture.bmp", "broken"})) << run.logText();
    EXPECT_EQ(parts.bytes[0], bitmap);
    EXPECT_EQ(record::get(item.record->Parts[0]->Size), bitmap.size());
    EXPECT_EQ(parts.bytes[1], "not a compound file");
    EXPECT_FALSE(run.job.logLineStarting("QP Warning: StgOpenStorage fail: ").empty());
}

TEST(QpexhAttachments, MessageRtfBecomesTheHtmlBody) {
    MapiWorld world;
    // The doubled backslashes are C++ escapes for single ones. The text goes into the store as
    // base64, so it needs no second escaping for the JSON.
    const std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\pard Hello RTF\\par}";
    const std::string storePath =
        messagesStore(world, {"\"props\": {}, \"attachments\": [" +
                              attachment(kByValue + ", \"0x3707001F\": \"Message.RTF\"", base64(rtf)) + "]"});
    // /D286 turns whole RTF documents into HTML; without it only HTML
    // wrapped in RTF is taken out, and this document stays the attachment.
    for (bool converter : {true, false}) {
        SCOPED_TRACE(converter);
        // Each pass has a run of its own, because the switches are read from the parameters given
        // here.
        ConnectorRun run(converter ? "/D286" : "");
        ReadSwitches(run.state);
        StoreMessages store(run.state, storePath);
        ItemRecord item(run.job.workDir());
        readAttachments(run.state, *item.record, store.message(0).get(), item.workDir, AttachmentReadMode{});
        const ItemParts parts = partsOf(item);
        ASSERT_EQ(parts.names.size(), 1u) << run.logText();
        if (converter) {
            EXPECT_EQ(parts.names[0], "Message Text");
            EXPECT_EQ(parts.kinds[0], PartHtml);
            // The text has to survive and the RTF markup has to be gone, which shows that the
            // document was converted and not just given another kind.
            EXPECT_NE(parts.bytes[0].find("Hello RTF"), std::string::npos) << parts.bytes[0];
            EXPECT_EQ(parts.bytes[0].find("\\rtf1"), std::string::npos);
        } else {
            EXPECT_EQ(parts.names[0], "Message.RTF");
            EXPECT_EQ(parts.kinds[0], PartAttachment);
        }
    }
}

TEST(QpexhAttachments, ConverterAddsTheMessageFileUnderItsFlag) {
    MapiWorld world;
    const std::string storePath =
        messagesStore(world, {"\"props\": {\"0x0037001F\": \"copied\", \"0x1000001F\": \"text\"}, \"attachments\": [" +
                              attachment(kByValue + ", \"0x3707001F\": \"a.txt\"", "YQ==") + "]"});
    struct Case {
        const char *parameters;
        bool msgCopy;
        std::vector<std::string> names;
        bool tooMany;
    };
    // The copy is added only with the flag set, and /D106 turns it off again. With /D181^1 the
    // limit is one part: the body and "a.txt" already make two, so the copy is left out and the
    // warning names the 2.
    const Case cases[] = {
        {"", false, {"Message Text", "a.txt"}, false},
        {"", true, {"Message Text", "a.txt", "Outlook Message.msg"}, false},
        {"/D106", true, {"Message Text", "a.txt"}, false},
        {"/D181^1", true, {"Message Text", "a.txt"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.parameters) + (c.msgCopy ? " copy" : ""));
        ConnectorRun run(c.parameters);
        ReadSwitches(run.state);
        run.state.readers.msgCopy = c.msgCopy;
        StoreMessages store(run.state, storePath);
        ItemRecord item(run.job.workDir());
        convertMessage(run.state, store.message(0).get(), *item.record, item.workDir);
        const ItemParts parts = partsOf(item);
        EXPECT_EQ(parts.names, c.names) << run.logText();
        EXPECT_EQ(record::text(item.record->Fields.Subject), "copied");
        // The described message has no message id property, so the converter fills in this fixed
        // text.
        EXPECT_EQ(record::text(item.record->Fields.MessageId), "No Message ID");
        EXPECT_EQ(run.job.logHas("QP Warning: too many message parts (2) for .msg file"), c.tooMany);
        if (c.names.back() == "Outlook Message.msg") {
            // These eight bytes are the signature of a compound file, the container format of .msg
            // files.
            EXPECT_EQ(parts.bytes.back().compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), 0);
        }
    }
}

// ---- The keep-alive of long copies ----

// A stream of `size` bytes that moves the clock by 61 s at every read and
// holds no more than one read's bytes at any time.
class ClockedStream final : public com::ComObject<com::IStream> {
public:
    // Keeps a reference to the clock, so the clock has to outlive the stream.
    ClockedStream(platform::ManualClock &clock, std::uint64_t size) : clock_(clock), left_(size) {}
    // Gives up to count bytes of 'z', with "BM" at the very start so that the copy takes it for a
    // bitmap. When nothing is left it reports success with zero bytes, which is how the reader
    // learns of the end. That last read counts and moves the clock as well.
    HRESULT Read(void *buffer, ULONG count, ULONG *read) override {
        const ULONG n = ULONG(std::min<std::uint64_t>(count, left_));
        std::memset(buffer, 'z', n);
        if (n >= 2 && first_)
            std::memcpy(buffer, "BM", 2);
        first_ = false;
        left_ -= n;
        ++reads;
        clock_.advanceMilliseconds(61000);
        if (read)
            *read = n;
        return com::S_OK;
    }
    // The copy has to work with Read alone: writing, seeking, resizing, CopyTo and Stat all fail,
    // so a copy that depends on one of them would fail the test.
    HRESULT Write(const void *, ULONG, ULONG *) override { return com::E_FAIL; }
    HRESULT Seek(std::int64_t, com::DWORD, std::uint64_t *) override { return com::E_FAIL; }
    HRESULT SetSize(std::uint64_t) override { return com::E_FAIL; }
    HRESULT CopyTo(com::IStream *, std::uint64_t, std::uint64_t *, std::uint64_t *) override { return com::E_FAIL; }
    HRESULT Commit(com::DWORD) override { return com::S_OK; }
    HRESULT Revert() override { return com::S_OK; }
    HRESULT Stat(com::STATSTG *, com::DWORD) override { return com::E_FAIL; }
    unsigned long reads = 0;

private:
    // A private destructor keeps the stream off the stack and from being deleted directly; it goes
    // away through its reference count.
    ~ClockedStream() override = default;
    platform::ManualClock &clock_;
    std::uint64_t left_;
    bool first_ = true;
};

// A global, because the status callback is a plain function and has no parameter through which the
// test could pass its own counter.
int keepAlives = 0;
// Counts just the calls with the keep-alive text and reason 0, so other status messages don't
// disturb the number.
int countKeepAlive(MessageRecord *, char *text, int reason, int *, int *, int *) {
    if (std::string(text) == "keepalive" && reason == 0)
        ++keepAlives;
    return 0;
}

TEST(QpexhAttachments, LongCopiesCallTheKeepAliveOnceAMinute) {
    qp::test::EngineJob job;
    ExhState state(qp::test::binDir());
    state.session.statusCallback = countKeepAlive;
    // Declared before the stream, so it is destroyed after the stream that refers to it.
    platform::ManualClock clock(133'000'000'000'000'000ULL);
    platform::setClock(&clock);
    const std::uint64_t size = 50ull * 1024 * 1024;
    auto stream = ComPtr<com::IStream>::adopt(new ClockedStream(clock, size));
    qp::test::TempDir dir;
    const std::string path = dir.file("big.dat");
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    auto record = std::make_unique<MessageRecord>();
    // The counter is global and may hold a count from an earlier run of the test.
    keepAlives = 0;
    bool bitmap = false;
    EXPECT_TRUE(copyAttachmentStream(state, *record, stream.get(), file, bitmap));
    // Closing the file writes out what is still buffered; without it the size checked below could
    // be too small.
    std::fclose(file);
    // The clock is a local variable, so it is taken out of the process-wide setting before it goes
    // out of scope.
    platform::setClock(nullptr);
    EXPECT_TRUE(bitmap);
    EXPECT_EQ(fs::file_size(path), size);
    const unsigned long reads = static_cast<ClockedStream *>(stream.get())->reads;
    // One read for each chunk, and one more that gives no bytes and ends the copy. If a chunk were
    // 1 MiB, the 50 MiB would take 51 reads and call the keep-alive 50 times.
    EXPECT_EQ(reads, size / kAttachmentChunkSize + 1);
    // Every read that gave bytes passed a minute.
    EXPECT_EQ(keepAlives, int(size / kAttachmentChunkSize));
}

} // namespace
} // namespace qp::exh::test

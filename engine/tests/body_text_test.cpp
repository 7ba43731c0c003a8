// Body texts of the message record: reading and adding bodies, collecting
// them into one file with the header block, the sent-item conventions, and
// wrapping text part files.
#include "engine/job/engine_job.h"
#include "engine/record/body_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "engine/job/local_time.h"
#include "engine/record/message_record.h"
#include "engine/record/text_part_wrap.h"
#include "platform/filetime.h"
#include "qp/com_body.h"
#include "tests/support/test_support.h"

namespace qp::engine {
namespace {

using qp::record::setText;
using qp::test::readFile;
using qp::test::writeFile;

// The records come from the allocators of the current job and the part files lie in a temporary
// folder, so both the record and the files behind it can be checked after a call.
class BodyText : public ::testing::Test {
protected:
    void SetUp() override {
        record_ = std::make_unique<MessageRecord>();
        resetRecord(*record_, currentJob().globals);
        // Header mode is remembered in this state, so it is cleared before and after each test.
        currentJob().bodyText = BodyTextState{};
    }
    void TearDown() override {
        // Gives back the parts, recipients and nested messages to the job's allocators while the
        // folder still exists.
        deallocateAll(currentJob().records, *record_, dir_.path(), currentJob().globals);
        currentJob().bodyText = BodyTextState{};
    }

    // Adds a part of `kind` named `name` whose part file holds `body`.
    PartRecord &addPart(MessageRecord &record, int kind, const std::string &name, const std::string &body) {
        // Allocation fills the slot at PartCount but does not raise the count; that happens at the
        // end, when kind, size, name and file are in place.
        EXPECT_TRUE(allocPart(currentJob().records, record));
        int index = record.Fields.PartCount;
        PartRecord &part = *record.Parts[index];
        part.Kind = kind;
        part.Size = static_cast<std::uint32_t>(body.size());
        setText(part.Name, name);
        // The file name is built from the record's own message number and the part index, so a
        // nested message has to have a number of its own to keep its files apart from the outer
        // ones.
        writeFile(qp::record::partFileName(dir_.path(), record.Fields.MessageNumber, index), body);
        record.Fields.PartCount = index + 1;
        return part;
    }

    // Returns the nested record so that a test can fill it with addPart. The part must exist
    // before allocSubMessage can hang a message on its index.
    MessageRecord &addNested(MessageRecord &record) {
        EXPECT_TRUE(allocPart(currentJob().records, record));
        int index = record.Fields.PartCount;
        record.Parts[index]->Kind = PartEmbedded;
        record.Fields.PartCount = index + 1;
        EXPECT_TRUE(allocSubMessage(currentJob().records, record, index));
        return *record.Parts[index]->SubMessage;
    }

    void addRecipient(MessageRecord &record, int type, const std::string &name, const std::string &address) {
        EXPECT_TRUE(allocRecip(currentJob().records, record, 0));
        // The new recipient sits at the old count, which is raised only after the slot is filled.
        // The order of calls matters: the sent-item conventions use the first recipient.
        RecipientRecord &recipient = *record.Recipients[record.Fields.RecipientCount];
        recipient.Type = type;
        setText(recipient.Name, name);
        setText(recipient.Address, address);
        record.Fields.RecipientCount = record.Fields.RecipientCount + 1;
    }

    // The one buffer carries the request in and the body out. The result must be 0 in every case,
    // including when there is no body to read.
    std::string readNotesExport(const char *request) {
        // Filled with "x" so that a missing end of string, or a request left in place, shows up in
        // the returned text.
        std::vector<char> buffer(NotesBufferSize, 'x');
        qp::copyToBuffer(buffer.data(), buffer.size(), request);
        EXPECT_EQ(com_ReadNotes(record_.get(), buffer.data(), dir_.path().c_str()), 0);
        return std::string(buffer.data());
    }

    qp::test::TempDir dir_;
    std::unique_ptr<MessageRecord> record_;
};

// The nested message comes first and holds a text body, yet it is passed over. The request must be
// exactly "getHTML": other capitals or further text after it ask for the plain text body instead.
TEST_F(BodyText, ReadNotesTakesTheFirstTopLevelBodyOfTheAskedKind) {
    addNested(*record_);
    addPart(*record_->Parts[0]->SubMessage, PartText, "Comments", "nested text");
    addPart(*record_, PartAttachment, "a.bin", "data");
    addPart(*record_, PartHtml, "HTML Part", "<html>first</html>");
    addPart(*record_, PartText, "Comments", "first text");
    addPart(*record_, PartText, "Comments", "second text");
    EXPECT_EQ(readNotesExport("getHTML"), "<html>first</html>");
    EXPECT_EQ(readNotesExport("gethtml"), "first text");
    EXPECT_EQ(readNotesExport("getHTML and more"), "first text");
}

TEST_F(BodyText, ReadNotesEdgeCases) {
    EXPECT_EQ(readNotesExport(""), ""); // no text body
    // A body that is nothing but a line end, LF here and CR below, reads as empty.
    addPart(*record_, PartText, "Comments", "\n");
    EXPECT_EQ(readNotesExport(""), "");
    setText(record_->Parts[0]->Name, "Comments");
    writeFile(qp::record::partFileName(dir_.path(), 0, 0), "\r");
    EXPECT_EQ(readNotesExport(""), "");
    // The part's Size is still 1 from the first body, so the amount read follows the file, not the
    // record. Of the 20000 bytes only the first 16384 are returned.
    writeFile(qp::record::partFileName(dir_.path(), 0, 0), std::string(20000, 'b'));
    EXPECT_EQ(readNotesExport(""), std::string(16384, 'b'));
    // With the part still in the record but its file gone, the answer is an empty text and not an
    // error code.
    std::remove(qp::record::partFileName(dir_.path(), 0, 0).c_str());
    EXPECT_EQ(readNotesExport(""), "");
}

TEST_F(BodyText, WriteNotesAddsCommentsOrHtmlParts) {
    // An empty body is replaced by a line end in the caller's own buffer, so it needs room for
    // three characters: CR, LF and the closing zero.
    char empty[4] = "";
    EXPECT_EQ(com_WriteNotes(record_.get(), empty, dir_.path().c_str()), 1);
    EXPECT_STREQ(empty, "\r\n");
    char html[] = "<HTML><body>x</body></HTML>";
    EXPECT_EQ(com_WriteNotes(record_.get(), html, dir_.path().c_str()), 1);
    // "<htm" in any case is enough to make an HTML part; what follows need not be an "l".
    char htmx[] = "<htmX";
    EXPECT_EQ(com_WriteNotes(record_.get(), htmx, dir_.path().c_str()), 1);
    char plain[] = "Hello";
    EXPECT_EQ(com_WriteNotes(record_.get(), plain, dir_.path().c_str()), 1);

    // Has to stop the test on failure, as the loop below goes through four part pointers.
    ASSERT_EQ(qp::record::get(record_->Fields.PartCount), 4);
    struct Expected {
        const char *name;
        int kind;
        std::string body;
    };
    const Expected expected[] = {{"Comments", PartText, "\r\n"},
                                 {"HTML Part", PartHtml, html},
                                 {"HTML Part", PartHtml, htmx},
                                 {"Comments", PartText, plain}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(record_->Parts[i]->Name, expected[i].name);
        EXPECT_EQ(record_->Parts[i]->Kind, expected[i].kind);
        EXPECT_EQ(record_->Parts[i]->Size, expected[i].body.size());
        EXPECT_EQ(readFile(qp::record::partFileName(dir_.path(), 0, i)), expected[i].body);
    }
}

TEST_F(BodyText, WriteNotesRefusalsLeaveTheRecord) {
    char text[] = "body";
    std::string noFolder = dir_.path() + "no/such/";
    // Here 1 means added and 0 refused. A refusal must take back the part it began: the count
    // stays 0 and the slot is null again.
    EXPECT_EQ(com_WriteNotes(record_.get(), text, noFolder.c_str()), 0);
    EXPECT_EQ(qp::record::get(record_->Fields.PartCount), 0);
    EXPECT_EQ(record_->Parts[0], nullptr);

    // Only the count is set; no parts stand behind it. It is put back to 0 at the end so that
    // TearDown does not meet a count without parts.
    record_->Fields.PartCount = RecordMaxParts;
    EXPECT_EQ(com_WriteNotes(record_.get(), text, dir_.path().c_str()), 0);
    EXPECT_EQ(qp::record::get(record_->Fields.PartCount), RecordMaxParts);
    record_->Fields.PartCount = 0;
}

// Adds the sender, recipients, subject and date from which the header block is built, with the
// time zone pinned so that the date line is the same on every machine.
class BodyCollection : public BodyText {
protected:
    void SetUp() override {
        BodyText::SetUp();
        // The zone_ member has set TZ by now, since the fixture is constructed before SetUp runs.
        // The zone must be read again before a date is written.
        refreshLocalZone();
        FILETIME date{};
        // The third value is the day of the week and the fourth the day, so this is 5 March 2024,
        // 14:07:09, which the header shows as 3/5/2024.
        SYSTEMTIME st{2024, 3, 0, 5, 14, 7, 9, 0};
        ASSERT_TRUE(platform::systemTimeToFileTime(st, &date));
        record_->Fields.MessageDate = date;
        setText(record_->Fields.SenderName, "Ann Smith");
        setText(record_->Fields.SenderAddress, "ann@example.com");
        setText(record_->Fields.Subject, "Plans");
        addRecipient(*record_, RecipTo, "Bob", "bob@example.com");
        // Without an address the header line has the name alone, with no empty angle brackets.
        addRecipient(*record_, RecipCc, "Carol", "");
    }
    void TearDown() override {
        BodyText::TearDown();
        refreshLocalZone();
    }

    // Works on the job's body state, so what one call switches on is still on in the next. The
    // output file is written anew each time.
    std::string collect(bool header, bool html, const EngineSwitches &settings = {}, const EngineGlobals &job = {}) {
        EXPECT_TRUE(collectBodies(currentJob().bodyText, *record_, dir_.path(), dir_.file("out.txt"), header, html,
                                  settings, job));
        return readFile(dir_.file("out.txt"));
    }

    qp::test::ScopedEnv zone_{"TZ", "UTC"};
    // Must match the fixture's record byte for byte; a change to the sender, recipients, subject
    // or date in SetUp has to be made here too.
    const std::string header_ = "Date: 3/5/2024 14:07:09\n"
                                "From: Ann Smith <ann@example.com>\n"
                                "To: Bob <bob@example.com>\n"
                                "Cc: Carol\n"
                                "Subject: Plans\n"
                                "-------------\n\n";
};

// Each body gets a line feed before and after it, hence the empty line between two of them. The
// nested message is the second part, so "inner" lands between "one" and "three"; bodies of the
// other kind are left out wherever they are.
TEST_F(BodyCollection, WritesBodiesOfOneKindNestedOnesInPlace) {
    addPart(*record_, PartText, "Comments", "one");
    MessageRecord &nested = addNested(*record_);
    addPart(nested, PartText, "Comments", "inner");
    addPart(nested, PartHtml, "HTML Part", "<p>inner</p>");
    addPart(*record_, PartHtml, "HTML Part", "<p>two</p>");
    addPart(*record_, PartText, "Comments", "three");
    EXPECT_EQ(collect(false, false), "\none\n\ninner\n\nthree\n");
    EXPECT_EQ(collect(false, true), "\n<p>inner</p>\n\n<p>two</p>\n");
}

TEST_F(BodyCollection, HeaderModeStaysOnForTheJob) {
    addPart(*record_, PartText, "Comments", "body");
    addPart(*record_, PartHtml, "HTML Part", "<p>x</p>");
    EXPECT_EQ(collect(true, false), header_ + "\nbody\n");
    // The argument is false, but the call before it turned the header on for the whole job.
    EXPECT_EQ(collect(false, false), header_ + "\nbody\n");
    EXPECT_EQ(collect(false, true), "\n<p>x</p>\n"); // no header block before HTML
    // Forgets the remembered header mode, so that the header in the next result can only come from
    // the dlist switch.
    currentJob().bodyText = BodyTextState{};
    EngineSwitches dlist;
    dlist.dlist = true;
    EXPECT_EQ(collect(false, false, dlist), header_ + "\nbody\n");
}

// The references still point at the parts after collecting, so they show the change in place:
// later text bodies turn into attachments instead of going to the output.
TEST_F(BodyCollection, D122KeepsTheFirstBodyAndAttachesTheRest) {
    addPart(*record_, PartText, "Comments", "first");
    PartRecord &second = addPart(*record_, PartText, "Message Text", "second");
    PartRecord &third = addPart(*record_, PartText, "Other", "third");
    EngineSwitches d122;
    d122.d122 = true;
    EXPECT_EQ(collect(false, false, d122), "\nfirst\n");
    EXPECT_EQ(second.Kind, PartAttachment);
    EXPECT_STREQ(second.Name, "Message Text 0.txt");
    // Only the part named "Message Text" gets a new name and the header block put in front of its
    // file, although no header was asked for. "Other" changes its kind and nothing else.
    EXPECT_EQ(readFile(qp::record::partFileName(dir_.path(), 0, 1)), header_ + "second");
    EXPECT_EQ(third.Kind, PartAttachment);
    EXPECT_STREQ(third.Name, "Other");
    EXPECT_EQ(readFile(qp::record::partFileName(dir_.path(), 0, 2)), "third");
}

TEST_F(BodyCollection, EuroSignsForNotesAndFailureToCreate) {
    addPart(*record_, PartText, "Comments", "5 \xA4");
    EngineGlobals notes;
    notes.convertTo = 5;
    notes.messageTextConversion = 1;
    // The single byte A4 becomes the three bytes 14 20 AC. With default globals, in the next call,
    // it passes through unchanged.
    EXPECT_EQ(collect(false, false, {}, notes), "\n5 \x14\x20\xAC\n");
    EXPECT_EQ(collect(false, false), "\n5 \xA4\n");

    std::string noFolder = dir_.path() + "no/such/out.txt";
    // Here 1 is the failure and 0 the success, the reverse of com_WriteNotes.
    EXPECT_EQ(com_TextOne(record_.get(), dir_.path().c_str(), noFolder.c_str(), 0, 0), 1);
    EXPECT_EQ(com_TextOne(record_.get(), dir_.path().c_str(), dir_.file("ok.txt").c_str(), 0, 0), 0);
}

struct SentCase {
    const char *label;
    bool sent;
    // Goes into sentAddress. When empty, no comparison with the sender is made; otherwise it must
    // equal the sender's address, capitals aside.
    std::string owner;
    bool d155;
    std::string folder;
    std::string senderAddress;
    std::string expectedSenderName;
    std::string expectedSenderAddress;
    std::string expectedSubject;
};

// Test names show the row's label.
void PrintTo(const SentCase &row, std::ostream *os) { *os << row.label; }

// With sent on, a matching owner swaps in the first recipient and adds the "[SENT] " prefix, an
// empty owner swaps without the prefix, and a different owner changes nothing. With d155 the
// folder decides: "sent items" swaps, "Inbox" does not.
const SentCase kSentCases[] = {
    {"sent_alone_takes_first_recipient", true, "", false, "", "me@example.com", "Bob", "bob@example.com", "Hello"},
    {"owner_matches_any_case", true, "ME@example.com", false, "", "me@example.com", "Bob", "bob@example.com",
     "[SENT] Hello"},
    {"owner_differs_nothing_changes", true, "me@example.com", false, "", "other@example.com", "Me", "other@example.com",
     "Hello"},
    {"d155_in_sent_items", false, "", true, "sent items", "me@example.com", "Bob", "bob@example.com", "Hello"},
    {"d155_elsewhere", false, "", true, "Inbox", "me@example.com", "Me", "me@example.com", "Hello"},
    {"off", false, "", false, "Sent", "me@example.com", "Me", "me@example.com", "Hello"},
};

// BodyText is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SentItems : public BodyText, public ::testing::WithParamInterface<SentCase> {};

TEST_P(SentItems, FirstRecipientBecomesTheSender) {
    const SentCase &c = GetParam();
    EngineSwitches settings;
    settings.sent = c.sent;
    settings.sentAddress = c.owner;
    settings.d155 = c.d155;
    BodyTextState state;
    // Has to come before the conversion, which learns about the folder only through this state.
    noteTargetFolder(state, c.folder, settings);
    setText(record_->Fields.SenderName, "Me");
    setText(record_->Fields.SenderAddress, c.senderAddress);
    setText(record_->Fields.Subject, "Hello");
    addRecipient(*record_, RecipTo, "Bob", "bob@example.com");
    convertSenderAndSubject(state, *record_, settings, EngineGlobals{});
    EXPECT_EQ(qp::record::text(record_->Fields.SenderName), c.expectedSenderName);
    EXPECT_EQ(qp::record::text(record_->Fields.SenderAddress), c.expectedSenderAddress);
    EXPECT_EQ(qp::record::text(record_->Fields.Subject), c.expectedSubject);
}

// The labels become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SentItems, ::testing::ValuesIn(kSentCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(BodyText, SentModeNeedsARecipientAndNamesAreTidied) {
    EngineSwitches settings;
    settings.sent = true;
    settings.d20 = true;
    settings.d140 = true;
    setText(record_->Fields.SenderName, "Jane Doe (Sales)");
    setText(record_->Fields.SenderAddress, "/o=Org/cn=Jane");
    // With no recipient to take over, Jane stays the sender, but she is still tidied: the
    // bracketed part of the name goes, and the "/o=" address is emptied.
    convertSenderAndSubject(BodyTextState{}, *record_, settings, EngineGlobals{});
    EXPECT_STREQ(record_->Fields.SenderName, "Jane Doe");
    EXPECT_STREQ(record_->Fields.SenderAddress, "");

    addRecipient(*record_, RecipTo, "Doe(J)", "/o=Org/cn=Doe");
    addRecipient(*record_, RecipCc, "Kim", "kim@example.com");
    // Now the first recipient takes the sender's place, tidied in the same way: "Doe(J)" becomes
    // "Doe". The recipients' own addresses are cleaned as well, and an ordinary one such as Kim's
    // is kept.
    convertSenderAndSubject(BodyTextState{}, *record_, settings, EngineGlobals{});
    EXPECT_STREQ(record_->Fields.SenderName, "Doe");
    EXPECT_STREQ(record_->Fields.SenderAddress, "");
    EXPECT_STREQ(record_->Recipients[0]->Address, "");
    EXPECT_STREQ(record_->Recipients[1]->Address, "kim@example.com");

    EngineGlobals euro;
    // For the subject this setting is enough; convertTo stays at its default, and no switch is on.
    euro.messageTextConversion = 1;
    setText(record_->Fields.Subject, "Price \xA4");
    convertSenderAndSubject(BodyTextState{}, *record_, EngineSwitches{}, euro);
    EXPECT_EQ(qp::record::text(record_->Fields.Subject), "Price \x14\x20\xAC");
}

TEST_F(BodyText, SentPrefixKeepsAtMost256Characters) {
    EngineSwitches settings;
    settings.sent = true;
    settings.sentAddress = "me@example.com";
    setText(record_->Fields.SenderAddress, "me@example.com");
    setText(record_->Fields.Subject, std::string(400, 's'));
    addRecipient(*record_, RecipTo, "Bob", "bob@example.com");
    convertSenderAndSubject(BodyTextState{}, *record_, settings, EngineGlobals{});
    // The prefix takes 7 characters, which leaves room for 249 of the subject: 7 + 249 = 256.
    EXPECT_EQ(qp::record::text(record_->Fields.Subject), "[SENT] " + std::string(249, 's'));
}

// ---- Wrapping text part files ----

struct WrapCase {
    const char *label;
    std::string input;
    // A column count, or -1 for HTML output. The last two rows show values outside the range, 251
    // and -2, for which the file stays as it is.
    int width;
    std::string expected;
};

// Test names show the row's label.
void PrintTo(const WrapCase &row, std::ostream *os) { *os << row.label; }

// At width 9 "aaaa bbbb" fits exactly, and the blank after it turns into the line break. A word
// without a blank is cut one character later, after 10. A plain text result ends with one extra
// line feed, so even an empty file becomes a single one.
const WrapCase kWrapCases[] = {
    {"break_at_last_blank", "aaaa bbbb cccc", 9, "aaaa bbbb\ncccc\n\n"},
    {"long_word_cut_after_width_plus_one", "abcdefghijkl", 9, "abcdefghij\nkl\n\n"},
    {"lone_cr_ends_a_line", "ab\rcd\r\nef\n\ngh", 10, "ab\ncd\nef\n\ngh\n\n"},
    {"blank_at_the_start_is_no_break", " aaaaaaaaaaa", 5, " aaaaa\naaaaaa\n\n\n"}, // the empty rest too
    {"empty_file", "", 9, "\n"},
    {"html_escaped", "a < b & \"c\"\r\nnext", -1, "<html>\na &lt; b &amp; &quot;c&quot;<br>\nnext<br>\n</html>\n"},
    {"html_empty", "", -1, "<html>\n</html>\n"},
    {"too_wide_left_alone", "aaaa bbbb", 251, "aaaa bbbb"},
    {"below_html_left_alone", "aaaa bbbb", -2, "aaaa bbbb"},
};

class WrapTextPart : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTextPart, RewritesTheFile) {
    qp::test::TempDir dir;
    std::string path = dir.file("PRT00000.TMP");
    writeFile(path, GetParam().input);
    wrapTextPart(path, dir.path(), GetParam().width);
    EXPECT_EQ(readFile(path), GetParam().expected);
    // The scratch file in the folder must be gone afterwards, also in the cases where nothing is
    // rewritten.
    EXPECT_FALSE(std::ifstream(dir.file("wrapped.tmp")).good());
}

INSTANTIATE_TEST_SUITE_P(Cases, WrapTextPart, ::testing::ValuesIn(kWrapCases),
                         [](const auto &info) { return std::string(info.param.label); });

// The longest word is "word96" with 6 letters, so there is a blank to break at in every stretch of
// 65 columns, and the cut at width plus one never applies.
TEST(WrapTextPartLarge, LongParagraphKeepsItsWordsWithinTheWidth) {
    qp::test::TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "word" + std::to_string(i % 97) + " ";
    std::string path = dir.file("big.txt");
    writeFile(path, text);
    wrapTextPart(path, dir.path(), 65);
    const std::string wrapped = readFile(path);

    std::size_t longest = 0;
    // Counts on a line feed at the end of the last line, as plain text wrapping writes one.
    for (std::size_t at = 0, end; at < wrapped.size(); at = end + 1) {
        end = wrapped.find('\n', at);
        longest = std::max(longest, end - at);
    }
    EXPECT_LE(longest, 65u);
    // Splitting at white space makes blanks and line feeds equal, so only lost, cut or reordered
    // words make the lists differ.
    auto words = [](const std::string &s) {
        std::vector<std::string> list;
        std::istringstream stream(s);
        for (std::string word; stream >> word;)
            list.push_back(word);
        return list;
    };
    EXPECT_TRUE(words(wrapped) == words(text)) << "the words changed";
}

} // namespace
} // namespace qp::engine

// The Graph mail writer's and the group post's JSON without a server: the
// message object member by member (recipient arrays, HTML over text, the
// extended properties, categories, flag, importance, the dates of an
// undated item), the attachment request's head, texts that JSON must
// escape and a 10 MB body, and the conversation of a group post.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/graph_group_post.h"
#include "connectors/ews/graph_message_journal.h"
#include "connectors/ews/graph_message_writer.h"
#include "connectors/ews/graph_page.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/message_record.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// A record with its parts and recipients, the part files in a folder of
// its own.
class RecordBuilder {
public:
    // Sets up a dated, unread message of priority 1. The message number has to stay 1, because
    // part() names its files for message 1, and the work folder is given with its closing slash.
    RecordBuilder() : record_(std::make_unique<MessageRecord>()) {
        state.logon.gWorkDir = dir_.path() + "/";
        record_->Fields.MessageNumber = 1;
        record_->Fields.Priority = 1;
        record_->Fields.MsgUnRead = 1;
        SYSTEMTIME when{};
        when.wYear = 2024, when.wMonth = 3, when.wDay = 5, when.wHour = 10, when.wMinute = 7, when.wSecond = 9;
        EXPECT_TRUE(platform::systemTimeToFileTime(when, &date));
        // The date is kept twice: in the record, and in the public field from which message()
        // builds the JSON. A test that changes one has to carry it over to the other.
        record_->Fields.MessageDate = date;
    }
    // Adds a part to the record and writes its contents to the file that belongs to it. The index
    // is the count before the increment, so the first part gets slot 0 and the file for message 1,
    // part 0.
    void part(int kind, const std::string &name, const std::string &contents) {
        // The record holds plain pointers, so each part is allocated by itself and keeps its
        // address while the container grows.
        parts_.push_back(std::make_unique<PartRecord>());
        PartRecord &p = *parts_.back();
        p.Kind = kind;
        (void)record::setText(p.Name, name);
        p.Size = static_cast<std::uint32_t>(contents.size());
        const int index = record_->Fields.PartCount++;
        record_->Parts[index] = &p;
        test::writeFile(record::partFileName(state.logon.gWorkDir, 1, index), contents);
    }
    // Recipients of all types share one array in the order of the calls; only Type tells them
    // apart. As with parts, the builder owns the object and the record merely points at it.
    void recipient(int type, const std::string &name, const std::string &address) {
        recipients_.push_back(std::make_unique<RecipientRecord>());
        RecipientRecord &r = *recipients_.back();
        r.Type = type;
        (void)record::setText(r.Name, name);
        (void)record::setText(r.Address, address);
        record_->Recipients[record_->Fields.RecipientCount++] = &r;
    }
    // Empties the record's slots before the members are destroyed. The two containers own the
    // parts and recipients, so the record must not be left pointing at them when its own
    // destructor runs.
    ~RecordBuilder() {
        // The loop variable is a reference to the pointer, so the assignment clears the slot in
        // the array and not a copy of it.
        for (PartRecord *&p : record_->Parts)
            p = nullptr;
        for (RecipientRecord *&r : record_->Recipients)
            r = nullptr;
    }
    MessageRecord &record() { return *record_; }
    ItemFields &fields() { return record_->Fields; }

    // The message JSON, parsed.
    cJSON *message() {
        // The tree stays owned by the builder, and a further call frees the one before it, so
        // pointers taken from an earlier result must not be used after that. Text that is not
        // valid JSON gives null, which the tests check for.
        json_.reset(cJSON_Parse(BuildGraphMessage(state, *record_, graphItemDate(date)).c_str()));
        return json_.get();
    }

    EwsState state;
    FILETIME date{};

private:
    test::TempDir dir_;
    std::unique_ptr<MessageRecord> record_;
    std::deque<std::unique_ptr<PartRecord>> parts_;
    std::deque<std::unique_ptr<RecipientRecord>> recipients_;
    CjsonPointer json_;
};

// cJSON keeps members in the order of the text, so comparing this list checks the order of the
// members as well as their presence. A null object gives an empty list.
std::vector<std::string> memberNames(const cJSON *object) {
    std::vector<std::string> names;
    const cJSON *member = nullptr;
    cJSON_ArrayForEach(member, object) names.push_back(member->string);
    return names;
}

std::string text(const cJSON *object, const char *name) {
    const char *value = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(object, name));
    return value ? value : "<none>";
}

// Flattens each extended property to "id=value" in the order written, so one comparison covers
// ids, values and order. Without the array the result is empty.
std::vector<std::string> properties(const cJSON *message) {
    std::vector<std::string> found;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItem(message, "singleValueExtendedProperties"))
        found.push_back(text(entry, "id") + "=" + text(entry, "value"));
    return found;
}

TEST(GraphMessageJson, AMessageWithoutRecipientsKeepsTheMemberOrder) {
    RecordBuilder b;
    (void)record::setText(b.fields().Subject, "Plain");
    (void)record::setText(b.fields().SenderName, "Bob");
    (void)record::setText(b.fields().SenderAddress, "bob@example.org");
    const cJSON *m = b.message();
    ASSERT_NE(m, nullptr);
    // The recipient arrays are there even when empty, whereas body, categories, flag and
    // internetMessageId are left out when the record has nothing for them.
    EXPECT_EQ(memberNames(m),
              (std::vector<std::string>{"subject", "receivedDateTime", "createdDateTime", "sentDateTime", "sender",
                                        "toRecipients", "ccRecipients", "bccRecipients",
                                        "singleValueExtendedProperties", "importance"}));
    for (const char *member : {"toRecipients", "ccRecipients", "bccRecipients"}) {
        EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItem(m, member))) << member;
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(m, member)), 0) << member;
    }
    for (const char *member : {"receivedDateTime", "createdDateTime", "sentDateTime"})
        EXPECT_EQ(text(m, member), "2024-03-05T10:07:09.0000+00:00");
    const cJSON *sender = cJSON_GetObjectItem(cJSON_GetObjectItem(m, "sender"), "emailAddress");
    EXPECT_EQ(text(sender, "name"), "Bob");
    EXPECT_EQ(text(sender, "address"), "bob@example.org");
    EXPECT_EQ(text(m, "importance"), "normal") << "priority 1";
    // The unread mark is turned round on the way: MsgUnRead 1 gives 0 for 0x0E07, and the read
    // message in the next test gives 1.
    EXPECT_EQ(properties(m), (std::vector<std::string>{"Integer 0x0E07=0", "String 0x3004=Quorvane migrated item",
                                                       "SystemTime 0x3007=2024-03-05T10:07:09.0000+00:00",
                                                       "SystemTime 0x0E06=2024-03-05T10:07:09.0000+00:00",
                                                       "SystemTime 0x0039=2024-03-05T10:07:09.0000+00:00"}))
        << "unread";
}

TEST(GraphMessageJson, FieldsOfTheRecordBecomeTheirMembers) {
    RecordBuilder b;
    // The types are interleaved on purpose: Fay comes last but must land in toRecipients behind
    // Carl, so the order within a type is kept.
    b.recipient(RecipTo, "Carl", "carl@contoso.example");
    b.recipient(RecipCc, "", "dora@contoso.example");
    b.recipient(RecipBcc, "Eve", "eve@contoso.example");
    b.recipient(RecipTo, "Fay", "fay@contoso.example");
    b.part(PartText, "Comments", "line one\nline two\n");
    b.part(PartHtml, "HTML Part", "<p>one</p>\n<p>two</p>\n");
    b.fields().MsgUnRead = 0;
    b.fields().Priority = 2;
    b.fields().FlagStatus = 2;
    (void)record::setText(b.fields().Categories, "Red; Blue;Green;");
    (void)record::setText(b.fields().ConversationIndex, "0123456789abcdefXYZ");
    (void)record::setText(b.fields().MessageId, "<m1@example.org>");
    const cJSON *m = b.message();
    ASSERT_NE(m, nullptr);
    auto addresses = [&](const char *member) {
        std::vector<std::string> found;
        const cJSON *entry = nullptr;
        cJSON_ArrayForEach(entry, cJSON_GetObjectItem(m, member)) {
            const cJSON *inner = cJSON_GetObjectItem(entry, "emailAddress");
            found.push_back(text(inner, "name") + "|" + text(inner, "address"));
        }
        return found;
    };
    EXPECT_EQ(addresses("toRecipients"),
              (std::vector<std::string>{"Carl|carl@contoso.example", "Fay|fay@contoso.example"}));
    EXPECT_EQ(addresses("ccRecipients"), (std::vector<std::string>{"|dora@contoso.example"}));
    EXPECT_EQ(addresses("bccRecipients"), (std::vector<std::string>{"Eve|eve@contoso.example"}));
    const cJSON *body = cJSON_GetObjectItem(m, "body");
    EXPECT_EQ(text(body, "contentType"), "html") << "HTML over text";
    // HTML loses its line breaks altogether, while a text body, further down, has each "\n" turned
    // into "\r\n".
    EXPECT_EQ(text(body, "content"), "<p>one</p><p>two</p>") << "no line breaks in HTML";
    const std::vector<std::string> props = properties(m);
    // The six are the read mark, the conversation index, the marker and the three dates. A reply
    // or forward property would make it seven.
    ASSERT_EQ(props.size(), 6u) << "read, no reply or forward, a conversation index";
    EXPECT_EQ(props[0], "Integer 0x0E07=1");
    // "Binary 0x0071=" is 14 characters, so 18 takes in the first four Base64 characters as well;
    // "Ab9U" decodes to the bytes 01 BF 54.
    EXPECT_EQ(props[1].substr(0, 18), "Binary 0x0071=Ab9U") << "01 BF 54 ...";
    // 17 + 29 is 46: the 14 characters of the id and "=" plus 32 of Base64, which hold 22 to 24
    // bytes.
    EXPECT_EQ(props[1].size(), 17u + 29u) << "32 Base64 characters";
    std::vector<std::string> categories;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItem(m, "categories")) categories.push_back(entry->valuestring);
    // The list is split at ";" alone: the blank before Blue stays, and the closing ";" adds no
    // empty fourth category.
    EXPECT_EQ(categories, (std::vector<std::string>{"Red", " Blue", "Green"})) << "as they stand";
    EXPECT_EQ(text(cJSON_GetObjectItem(m, "flag"), "flagStatus"), "flagged");
    EXPECT_EQ(text(m, "importance"), "high");
    EXPECT_EQ(text(m, "internetMessageId"), "<m1@example.org>");
    const std::vector<std::string> names = memberNames(m);
    // Skips the eight members from subject to bccRecipients, whose order the test before this one
    // checks.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 8, names.end()),
              (std::vector<std::string>{"body", "singleValueExtendedProperties", "categories", "flag", "importance",
                                        "internetMessageId"}));

    // A second builder covers what excludes the first: a text body without HTML, low priority, and
    // a message both replied to and forwarded, which gets a single property for the two.
    RecordBuilder t;
    t.part(PartText, "Comments", "line one\nline two\n");
    t.fields().Priority = 0;
    t.fields().Replied = 1;
    t.fields().Forwarded = 1;
    const cJSON *textual = t.message();
    EXPECT_EQ(text(cJSON_GetObjectItem(textual, "body"), "contentType"), "text");
    EXPECT_EQ(text(cJSON_GetObjectItem(textual, "body"), "content"), "line one\r\nline two\r\n");
    EXPECT_EQ(text(textual, "importance"), "low");
    EXPECT_EQ(properties(textual)[1], "Integer 0x1080=261") << "replied wins";
}

TEST(GraphMessageJson, TextsJsonMustEscapeArriveWhole) {
    RecordBuilder b;
    const std::string odd =
        "Quote \" back\\slash tab\t bell\x07 nul-free \x01 \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
    (void)record::setText(b.fields().Subject, odd);
    (void)record::setText(b.fields().SenderName, odd);
    // Every thousandth character is one that JSON must escape, in turn a quote (0), a backslash
    // (1000) and a control character (2000), then a quote again at 3000. There is no "\n" among
    // them, since a text body would turn it into "\r\n" and the comparison of the whole would
    // fail.
    std::string big(10'000'000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 1000)
        big[i] = (i / 1000) % 3 == 0 ? '"' : (i / 1000) % 3 == 1 ? '\\' : '\x02';
    b.part(PartText, "Comments", big);
    const cJSON *m = b.message();
    ASSERT_NE(m, nullptr) << "valid JSON";
    EXPECT_EQ(text(m, "subject"), odd);
    EXPECT_EQ(text(cJSON_GetObjectItem(cJSON_GetObjectItem(m, "sender"), "emailAddress"), "name"), odd);
    EXPECT_EQ(text(cJSON_GetObjectItem(m, "body"), "content"), big) << "sent whole";

    const std::string head = attachmentRequestHead("a \"b\"\\c.txt", "cid\x01@x", "");
    // The head ends inside the open contentBytes string, so the sender appends the Base64 data and
    // then closes both string and object. "QUJD" stands in for the data here.
    CjsonPointer request(cJSON_Parse((head + "QUJD\"}").c_str()));
    ASSERT_NE(request, nullptr) << head;
    // A content id brings isInline and contentId with it, and an empty content type leaves
    // contentType out. The second request below shows the reverse.
    EXPECT_EQ(memberNames(request.get()),
              (std::vector<std::string>{"@odata.type", "name", "isInline", "contentId", "contentBytes"}));
    EXPECT_EQ(text(request.get(), "@odata.type"), "#microsoft.graph.fileAttachment");
    EXPECT_EQ(text(request.get(), "name"), "a \"b\"\\c.txt");
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(request.get(), "isInline")));
    EXPECT_EQ(text(request.get(), "contentId"), "cid\x01@x");
    CjsonPointer plain(cJSON_Parse((attachmentRequestHead("x.eml", "", "message/rfc822") + "\"}").c_str()));
    EXPECT_EQ(memberNames(plain.get()),
              (std::vector<std::string>{"@odata.type", "name", "contentType", "contentBytes"}));
}

TEST(GraphMessageJson, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    RecordBuilder b;
    (void)record::setText(b.fields().Subject, "GBK \xB2\xE2 end \xC3\xA9");
    (void)record::setText(b.fields().Categories, "Caf\xE9;ok");
    const cJSON *m = b.message();
    ASSERT_NE(m, nullptr);
    // Replacement goes byte by byte: the two stray bytes become two characters, while the valid
    // pair C3 A9 is left as it is.
    EXPECT_EQ(text(m, "subject"), "GBK \xEF\xBF\xBD\xEF\xBF\xBD end \xC3\xA9");
    // E9 would open a three-byte sequence, but the ";" behind it must not be swallowed, or the two
    // categories would run together.
    EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetObjectItem(m, "categories"), 0)->valuestring, std::string("Caf\xEF\xBF\xBD"));
}

TEST(GraphMessageJson, AnUndatedItemGetsTheCurrentTimeInAllThreeDates) {
    // The clock stands still, so the time the test reads and the time the writer takes inside its
    // call are the same to the tick.
    platform::ManualClock clock(133'500'000'000'000'000ULL);
    platform::setClock(&clock);
    RecordBuilder b;
    // A zero FILETIME is what marks the item as undated.
    b.fields().MessageDate = FILETIME{};
    EwsState &state = b.state;
    state.target.gGraphTargetFolderId = "folder";
    // Without a transport nothing is sent; the record's date is set first.
    const FILETIME now = platform::fromTicks(clock.nowTicks());
    EXPECT_EQ(WriteGraphMessage(state, &b.record(), state.logon.gWorkDir), 1234);
    FILETIME set = b.fields().MessageDate;
    EXPECT_EQ(platform::toTicks(set), platform::toTicks(now));
    // message() builds from the builder's own date, so the one the writer put into the record has
    // to be copied over first.
    b.date = set;
    const cJSON *m = b.message();
    const std::string expected = graphItemDate(now);
    // The first 19 characters are the date and time down to the second, as in
    // "2024-03-05T10:07:09"; the rest is the fixed fraction and offset.
    EXPECT_EQ(expected.substr(19), ".0000+00:00");
    for (const char *member : {"receivedDateTime", "createdDateTime", "sentDateTime"})
        EXPECT_EQ(text(m, member), expected);
    // The clock is a local object, so it has to be taken out before the test ends or later tests
    // would read a dead one. The checks above go on after a failure; one that returns early would
    // skip this line.
    platform::setClock(nullptr);
}

TEST(GraphMessageJson, MessageIdsBecomeInternetMessageIds) {
    RecordBuilder b;
    // Blanks around the id are trimmed and brackets are added only where they are missing. An id
    // that is empty or all blanks stays empty instead of becoming "<>".
    for (const auto &[given, expected] : std::vector<std::pair<std::string, std::string>>{
             {"<a@b>", "<a@b>"}, {"a@b", "<a@b>"}, {"  <a@b> ", "<a@b>"}, {"", ""}, {"   ", ""}}) {
        (void)record::setText(b.fields().MessageId, given);
        EXPECT_EQ(graphInternetMessageId(b.record()), expected) << given;
    }
}

TEST(GraphMessageNotes, ANoteReadsBackAndACutLineIsNone) {
    test::TempDir dir;
    const std::string path = dir.file("graph-message.txt");
    GraphMessageNote note = makeGraphMessageNote("folder", "<a@b>", "tab\there", "2024-03-05T10:07:09.0000+00:00");
    // The id is filled in apart from the rest, because a note is made before the server has
    // answered; an empty createdId means no answer was noted.
    note.createdId = "AAMk1";
    ASSERT_TRUE(writeGraphMessageNote(path, note));
    GraphMessageNote read;
    ASSERT_TRUE(readGraphMessageNote(path, read));
    // The tab comes back as a blank, yet sameMessage below must still hold, or a message with such
    // a subject would not be recognised by its own note.
    EXPECT_EQ(read.subject, "tab here");
    EXPECT_TRUE(read.sameMessage(note));
    EXPECT_EQ(read.createdId, "AAMk1");
    const std::string whole = test::readFile(path);
    // Losing just the last byte has to make the note unreadable, so that a half-written id is not
    // taken for a whole one.
    test::writeFile(path, whole.substr(0, whole.size() - 1));
    EXPECT_FALSE(readGraphMessageNote(path, read)) << "a line cut by a kill";
    removeGraphMessageNote(path);
    // A note that is absent reads the same as one that was cut: false, with nothing else for the
    // caller to handle.
    EXPECT_FALSE(readGraphMessageNote(path, read));
}

TEST(GroupPostJson, TopicBodyAndNothingElse) {
    // A null contentType marks the case in which the post must have no body.
    struct Case {
        const char *what, *subject, *title;
        bool text, html;
        const char *topic, *contentType, *content;
    };
    const Case cases[] = {
        {"subject", "Hello", "Job title", true, false, "Hello", "text", "one\r\ntwo\r\n"},
        {"title when no subject", "", "Job title", false, true, "Job title", "html", "<b>one</b>two"},
        {"neither", "", "", false, false, "", nullptr, nullptr},
        {"html over text", "S", "", true, true, "S", "html", "<b>one</b>two"},
    };
    for (const Case &c : cases) {
        RecordBuilder b;
        (void)record::setText(b.fields().Subject, c.subject);
        (void)record::setText(b.fields().Title, c.title);
        if (c.text)
            b.part(PartText, "Comments", "one\ntwo\n");
        if (c.html)
            b.part(PartHtml, "HTML Part", "<b>one</b>\ntwo");
        // Building the post must leave the record's date alone, unlike WriteGraphMessage, which
        // fills in a missing one. The value is taken before the call and compared at the end.
        const FILETIME before = b.fields().MessageDate;
        const std::string printed = BuildGroupPost(b.state, b.record());
        CjsonPointer post(cJSON_Parse(printed.c_str()));
        ASSERT_NE(post, nullptr) << c.what;
        // Line breaks inside JSON strings are escaped, so a bare one can only come from indented
        // printing.
        EXPECT_NE(printed.find('\n'), std::string::npos) << "formatted";
        EXPECT_EQ(memberNames(post.get()), (std::vector<std::string>{"topic", "threads"})) << c.what;
        EXPECT_EQ(text(post.get(), "topic"), c.topic) << c.what;
        const cJSON *threads = cJSON_GetObjectItem(post.get(), "threads");
        // Exactly one thread with one post is expected; the test stops here otherwise, as the
        // lines below take element 0.
        ASSERT_EQ(cJSON_GetArraySize(threads), 1) << c.what;
        const cJSON *posts = cJSON_GetObjectItem(cJSON_GetArrayItem(threads, 0), "posts");
        ASSERT_EQ(cJSON_GetArraySize(posts), 1) << c.what;
        const cJSON *body = cJSON_GetObjectItem(cJSON_GetArrayItem(posts, 0), "body");
        if (!c.contentType) {
            // With neither text nor HTML the body member is missing altogether, not present with
            // empty content.
            EXPECT_EQ(body, nullptr) << c.what;
        } else {
            EXPECT_EQ(text(body, "contentType"), c.contentType) << c.what;
            EXPECT_EQ(text(body, "content"), c.content) << c.what;
        }
        const FILETIME after = b.fields().MessageDate;
        EXPECT_EQ(platform::toTicks(after), platform::toTicks(before)) << "the record's date stays";
    }
}

} // namespace
} // namespace qp::ews

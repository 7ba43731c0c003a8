// The mail writer on the MAPI stand-in: items written through WriteMsg into
// a new PST store and read back from the store (properties, recipients,
// attachments, categories, named properties), the failures that leave no
// item behind (CreateMessage retried on a manual clock, the first property
// set, a full store, /FAKEFULL), deletion requests of /D120, and the
// continuation PST files with their passwords.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/one_off_entry_id.h"
#include "connectors/mapi/named_string_property.h"
#include "connectors/mapi/named_values.h"
#include "connectors/mapi/target_folders.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/record_parts.h"
#include "connectors/mapi/tests/stored_attachments.h"
#include "connectors/mapi/write_msg.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/com/text_conversion.h"
#include "platform/mapi/property_sets.h"
#include "qp/codes.h"

namespace qp::exh::test {
namespace {

// Counted in FILETIME ticks of 100 nanoseconds since 1601: 133537608000000000 / 10,000,000 is
// 13,353,760,800 seconds, and taking off the 11,644,473,600 seconds from 1601 to 1970 leaves Unix
// time 1,709,287,200.
constexpr std::uint64_t kMarch2024 = 133537608000000000ULL; // 2024-03-01 10:00 UTC

// A writer logged on to a new PST file with the Inbox as its target.
struct WriterRun {
    // Logon comes first because InitWrite picks the target folder in the store that the logon
    // opened. The checks are EXPECT, since an ASSERT returns from its function and does not
    // compile in a constructor; after a failed logon the constructor therefore still runs on to
    // InitWrite.
    explicit WriterRun(MapiWorld &world, const std::string &parameters, const std::string &pstName = "out.pst",
                       const std::string &password = "")
        : run(parameters), pst(world.data.file(pstName)) {
        EXPECT_EQ(run.logon({"", password, pst, "", 0, 0, 0}), LogonOk) << run.logText();
        MessageRecord record{};
        EXPECT_EQ(qp::exh::InitWrite(run.state, &record, "Inbox", 1, FolderMail), 0) << run.logText();
    }
    // The work directory passed here is the one that holds the part files, so an item has to be
    // written while its ItemRecord and those files still exist.
    int write(ItemRecord &item) { return qp::exh::WriteMsg(run.state, item.record.get(), "", item.workDir.c_str()); }
    // The body of a destructor runs before the members go, so run.state is still alive for
    // CloseWrite. A test that reads the PST file from another run must end the writer's scope
    // first, as the continuation test does.
    ~WriterRun() { (void)qp::exh::CloseWrite(run.state); }
    ConnectorRun run;
    std::string pst;
};

// A mail item with a subject and a small text body.
std::unique_ptr<ItemRecord> mailItem(WriterRun &writer, const std::string &subject, std::size_t bodyBytes = 10) {
    // The record takes the work directory of the writer's own job, so the item should be written
    // by the writer it was made for.
    auto item = std::make_unique<ItemRecord>(writer.run.job.workDir());
    MessageRecord &r = *item->record;
    (void)record::setText(r.Fields.Subject, subject);
    (void)record::setText(r.Fields.SenderName, "Ann Lee");
    (void)record::setText(r.Fields.SenderAddress, "ann@example.org");
    // Tests compare the times in the store with this same constant, so changing the date here
    // breaks them.
    r.Fields.MessageDate = record::fileTime(kMarch2024);
    r.Fields.Importance = 1;
    // bodyBytes sets the length of the text body, which is what the continuation test uses to
    // steer the size counted for an item.
    addPart(*item, "Message Text", PartText, std::string(bodyBytes, 'b'));
    return item;
}

std::string text(ExhState &state, mapi::IMessage *message, ULONG tag) {
    return oneText(state.mapi, message, tag).value_or("<none>");
}

// A property that cannot be read gives -1. Checks that expect -1 are thus met by an absent
// property too, while the unread check, which masks with MSGFLAG_READ and expects 0, fails on it
// because -1 has that bit set.
long number(ExhState &state, mapi::IMessage *message, ULONG tag) {
    mapi::SPropValue *value = nullptr;
    if (com::FAILED(state.mapi.HrGetOneProp(message, tag, &value)) || !value)
        return -1;
    // The number is copied out before MAPIFreeBuffer, because value points into the buffer that is
    // freed there.
    const long result = value->Value.l;
    state.mapi.MAPIFreeBuffer(value);
    return result;
}

// Gives 0 when the property cannot be read, which cannot be mistaken for kMarch2024. As in
// number(), the value is copied before its buffer is freed.
std::uint64_t timeOf(ExhState &state, mapi::IMessage *message, ULONG tag) {
    mapi::SPropValue *value = nullptr;
    if (com::FAILED(state.mapi.HrGetOneProp(message, tag, &value)) || !value)
        return 0;
    const std::uint64_t result = record::ticks(value->Value.ft);
    state.mapi.MAPIFreeBuffer(value);
    return result;
}

// The result owns nothing: it points at the caller's set and into the characters of name, so both
// must outlive it and name must not be changed meanwhile. Taking name by non-const reference keeps
// temporaries out and gives the writable pointer that MAPINAMEID wants; the const_cast serves the
// same need for the GUID.
mapi::MAPINAMEID stringName(const com::GUID &set, std::u16string &name) {
    mapi::MAPINAMEID id{};
    id.lpguid = const_cast<com::GUID *>(&set);
    id.ulKind = mapi::MNID_STRING;
    id.Kind.lpwstrName = name.data();
    return id;
}

// One item carries as many record fields as fit together, is written once, and is then read back
// in four steps: single properties, the recipient table, the attachment table and the named
// properties. The expected values further down belong to the fields set here, so the two must
// change together.
TEST(QpexhMailWriter, AMailItemReadBackFromTheStore) {
    MapiWorld world;
    WriterRun writer(world, "/DEDUP^/SRCTAG");
    // Three reply prefixes stand before the text, so the topic read back has to be "Plans for
    // spring" while the subject keeps them.
    auto item = mailItem(writer, "RE: fwd: Re[2]: Plans for spring");
    MessageRecord &r = *item->record;
    (void)record::setText(r.Fields.GroupFolder, "Archive 2024");
    (void)record::setText(r.Fields.MessageId, "<id-1@example.org>");
    (void)record::setText(r.Fields.Categories, "Red;;Blue ;Gr\xC3\xBCn");
    (void)record::setText(r.Fields.ArchiveInfo, "A1;S1;R1;1;20240101120000;");
    (void)record::setText(r.Fields.FollowUpText, "Call back");
    // Set to 1, this has to leave MSGFLAG_READ clear in the stored message flags.
    r.Fields.MsgUnRead = 1;
    // Replied and Forwarded are both set on purpose of the icon check: the stored index is 261,
    // whereas an item with Forwarded alone gets 262, so Replied takes precedence.
    r.Fields.Replied = 1;
    r.Fields.Forwarded = 1;
    r.Fields.Importance = 2;
    r.Fields.FlagStatus = 2;
    // Multiples of 17 give the bytes 0x00, 0x11, 0x22 up to 15 * 17 = 255 = 0xFF, which read back
    // as the hex text "00112233445566778899aabbccddeeff". Sixteen different bytes would show a
    // swapped or dropped one.
    for (int i = 0; i < 16; ++i)
        r.Fields.ItemDigest[i] = static_cast<unsigned char>(i * 17);
    const std::string html = "<html><head><meta charset=\"iso-8859-1\"></head><body>Hi</body></html>\n";
    // The first HTML part becomes the HTML body, and the charset set on it decides
    // PR_INTERNET_CPID: iso-8859-1 gives 28591.
    const int htmlPart = addPart(*item, "HTML Part", PartHtml, html);
    (void)record::setText(r.Parts[htmlPart]->Charset, "iso-8859-1");
    // A message has room for one HTML body, so this second part has to turn up among the
    // attachments, under the name "HTML Attachment.html".
    addPart(*item, "HTML Part", PartHtml, "<html><body>second</body></html>\n");
    addPart(*item, "plan.bin", PartAttachment, std::string(3000, 'p'));
    std::string headers;
    // Builds at least 40,000 bytes of headers. The number in a line is the offset at which that
    // line starts, so no two lines are alike and a lost, repeated or misplaced block shows up in
    // the comparison.
    while (headers.size() < 40000)
        headers += "Received: from relay" + std::to_string(headers.size()) + ".example.org\r\n";
    const int headerPart = addPart(*item, "Internet Headers.txt", PartHeaders, headers);
    // The record's recipient types differ from those in the store: 3, 11 and 12 have to come back
    // as 1, 2 and 3, which MAPI uses for To, Cc and Bcc.
    for (auto [name, address, type] :
         {std::tuple{"Bob Roe", "bob@example.org", 3}, std::tuple{"", "cy@example.org", 11},
          std::tuple{"Dee", "dee@example.org", 12}}) {
        // The index is taken before the allocation and the count is raised by hand after the slot
        // is filled, so RecipientCount covers filled slots.
        const int at = r.Fields.RecipientCount;
        ASSERT_EQ(com_AllocRecip(&r), 1);
        (void)record::setText(r.Recipients[at]->Name, name);
        (void)record::setText(r.Recipients[at]->Address, address);
        r.Recipients[at]->Type = type;
        r.Fields.RecipientCount = at + 1;
    }
    ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
    // Writing the item also removes the file of its header part, so the headers cannot be read
    // from the work directory afterwards.
    EXPECT_FALSE(std::filesystem::exists(partPath(*item, headerPart)));

    ExhState &state = writer.run.state;
    // Reads through the writer's own session, which is still logged on to the PST file.
    StoreMessages store(state, writer.pst);
    ASSERT_EQ(store.count(), 1u) << writer.run.logText();
    auto message = store.message(0);
    EXPECT_EQ(text(state, message.get(), mapi::PR_SUBJECT_W), "RE: fwd: Re[2]: Plans for spring");
    EXPECT_EQ(text(state, message.get(), mapi::PR_CONVERSATION_TOPIC_W), "Plans for spring");
    EXPECT_EQ(text(state, message.get(), mapi::PR_BODY_HTML_A), html); // it ends with its line end
    EXPECT_EQ(text(state, message.get(), mapi::PR_MESSAGE_CLASS_A), "IPM.Note");
    EXPECT_EQ(text(state, message.get(), mapi::PR_COMMENT_A), "Quorvane migrated item");
    EXPECT_EQ(text(state, message.get(), mapi::PR_SENDER_NAME_W), "Ann Lee");
    EXPECT_EQ(text(state, message.get(), mapi::PR_SENDER_EMAIL_ADDRESS_A), "ann@example.org");
    EXPECT_EQ(text(state, message.get(), mapi::PR_SENDER_ADDRTYPE_A), "SMTP");
    EXPECT_EQ(text(state, message.get(), mapi::PR_INTERNET_MESSAGE_ID_A), "<id-1@example.org>");
    EXPECT_EQ(text(state, message.get(), mapi::PR_RCVD_REPRESENTING_NAME_A), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(text(state, message.get(), mapi::PR_RECEIVED_BY_NAME_A), "Archive");
    EXPECT_EQ(text(state, message.get(), mapi::PR_TRANSPORT_MESSAGE_HEADERS_A), headers);
    // The sender's entry id is compared byte for byte with a one-off entry id built from the same
    // name, address type and address. The represented sender below gets the same one, as the
    // record names a single sender.
    EXPECT_EQ(oneBinary(state.mapi, message.get(), mapi::PR_SENDER_ENTRYID),
              oneOffEntryIdUnicode(u"Ann Lee", u"SMTP", u"ann@example.org"));
    EXPECT_EQ(oneBinary(state.mapi, message.get(), mapi::PR_SENT_REPRESENTING_ENTRYID),
              oneOffEntryIdUnicode(u"Ann Lee", u"SMTP", u"ann@example.org"));
    EXPECT_EQ(number(state, message.get(), mapi::PR_ICON_INDEX), 261);
    EXPECT_EQ(number(state, message.get(), mapi::PR_IMPORTANCE), 2);
    // FlagStatus 2 is stored as the status and also brings the flag icon 6. Other cases in this
    // file have the status without the icon, so the two are checked apart.
    EXPECT_EQ(number(state, message.get(), mapi::PR_FLAG_STATUS), 2);
    EXPECT_EQ(number(state, message.get(), mapi::PR_FLAG_ICON), 6);
    EXPECT_EQ(number(state, message.get(), mapi::PR_INTERNET_CPID), 28591);
    EXPECT_EQ(number(state, message.get(), mapi::PR_MESSAGE_FLAGS) & mapi::MSGFLAG_READ, 0); // unread
    // MessageDate is the one time set in the record, and these four properties take it unchanged
    // to the tick.
    for (ULONG tag : {mapi::PR_MESSAGE_DELIVERY_TIME, mapi::PR_CLIENT_SUBMIT_TIME, mapi::PR_CREATION_TIME,
                      mapi::PR_DEFERRED_DELIVERY_TIME})
        EXPECT_EQ(timeOf(state, message.get(), tag), kMarch2024) << std::hex << tag;

    // Recipients: types 1, 2 and 3 with one-off entry ids; an empty name
    // takes the address.
    com::ComPtr<mapi::IMAPITable> table;
    ASSERT_EQ(message->GetRecipientTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive())), com::S_OK);
    // The order of the tags is the order of lpProps in a row: 0 is the name, 1 the type, 2 the
    // address and 3 the entry id. The indexes below depend on it.
    const TagList columns{mapi::PR_DISPLAY_NAME_W, mapi::PR_RECIPIENT_TYPE, mapi::PR_EMAIL_ADDRESS_A, mapi::PR_ENTRYID};
    HeldRows rows(state.mapi);
    ASSERT_EQ(state.mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive()), com::S_OK);
    // Has to stop the test on a mismatch, because the loop uses the row number as an index into
    // the three expected entries.
    ASSERT_EQ(rows.count(), 3u);
    const std::vector<std::tuple<std::string, long, std::string>> expected = {
        {"Bob Roe", 1, "bob@example.org"}, {"cy@example.org", 2, "cy@example.org"}, {"Dee", 3, "dee@example.org"}};
    // Rows are matched by position, so this also checks that the recipients keep the order they
    // have in the record.
    for (ULONG i = 0; i < rows.count(); ++i) {
        const auto &[name, type, address] = expected[i];
        EXPECT_EQ(textOf(rows.row(i).lpProps[0]), name);
        EXPECT_EQ(rows.row(i).lpProps[1].Value.l, type);
        EXPECT_EQ(textOf(rows.row(i).lpProps[2]), address);
        // The expected id uses the display name as stored, so for the recipient without a name the
        // address stands in both places of the id.
        EXPECT_EQ(bytesOf(rows.row(i).lpProps[3]),
                  oneOffEntryIdUnicode(com::Utf8ToWide(name), u"SMTP", com::Utf8ToWide(address)));
    }

    // Attachments: the file and the second HTML part.
    com::ComPtr<mapi::IMAPITable> attachments;
    ASSERT_EQ(message->GetAttachmentTable(0, reinterpret_cast<mapi::IMAPITable **>(attachments.receive())), com::S_OK);
    const TagList names{mapi::PR_ATTACH_LONG_FILENAME_W};
    HeldRows attached(state.mapi);
    ASSERT_EQ(state.mapi.HrQueryAllRows(attachments.get(), names.get(), nullptr, nullptr, 0, attached.receive()),
              com::S_OK);
    std::vector<std::string> attachedNames;
    for (ULONG i = 0; i < attached.count(); ++i)
        attachedNames.push_back(textOf(attached.row(i).lpProps[0]));
    // Sorting makes the comparison independent of the order of the attachment table. Capitals sort
    // first, which puts "HTML Attachment.html" ahead of "plan.bin".
    std::sort(attachedNames.begin(), attachedNames.end());
    EXPECT_EQ(attachedNames, (std::vector<std::string>{"HTML Attachment.html", "plan.bin"}));

    // Named properties: categories, archive values, the follow-up flag.
    std::u16string keywords = u"Keywords", archiveId = u"Archive ID", saveset = u"Saveset ID",
                   retention = u"Retention Category", hasAttachments = u"EVLotus_HasAttachments",
                   archived = u"Archived Date";
    // Positions matter here: entry 0 holds the categories, 1 to 5 the archive values and 6 the
    // follow-up text. The list of types passed to read() and the indexes given to at() follow the
    // same order. The ids point into the strings declared above, which must stay alive until the
    // read is done.
    std::vector<mapi::MAPINAMEID> wanted = {stringName(mapi::PS_PUBLIC_STRINGS, keywords),
                                            stringName(kArchivePropertySet, archiveId),
                                            stringName(kArchivePropertySet, saveset),
                                            stringName(kArchivePropertySet, retention),
                                            stringName(kArchivePropertySet, hasAttachments),
                                            stringName(kArchivePropertySet, archived),
                                            idName(mapi::PSETID_Common, 0x8530)};
    NamedValues named(state);
    ASSERT_TRUE(com::SUCCEEDED(named.read(message.get(), wanted,
                                          {mapi::PT_MV_UNICODE, mapi::PT_STRING8, mapi::PT_STRING8, mapi::PT_STRING8,
                                           mapi::PT_STRING8, mapi::PT_STRING8, mapi::PT_UNICODE})));
    // Ends the test when the property is absent, since the pointer is dereferenced next.
    ASSERT_TRUE(named.at(0));
    std::vector<std::string> categories;
    for (ULONG i = 0; i < named.at(0)->Value.MVszW.cValues; ++i)
        categories.push_back(platform::utf16ToUtf8(named.at(0)->Value.MVszW.lppszW[i]));
    // From "Red;;Blue ;Gr\xC3\xBCn" the empty entry between the two semicolons is dropped, while
    // the blank after "Blue" is kept, so entries are not trimmed.
    EXPECT_EQ(categories, (std::vector<std::string>{"Red", "Blue ", "Gr\xC3\xBCn"}));
    // The fields of ArchiveInfo, split at the semicolons, land in order in entries 1 to 5 of
    // wanted: "A1" in "Archive ID", "S1" in "Saveset ID", and so on to the date. Index i + 1 steps
    // over the categories at 0.
    const std::vector<std::string> archive = {"A1", "S1", "R1", "1", "20240101120000"};
    for (std::size_t i = 0; i < archive.size(); ++i) {
        ASSERT_TRUE(named.at(i + 1)) << i;
        EXPECT_EQ(textOf(*named.at(i + 1)), archive[i]);
    }
    ASSERT_TRUE(named.at(6));
    EXPECT_EQ(textOf(*named.at(6)), "Call back");
}

// WriteMsgWritten does not by itself mean that a message was stored: both object types here return
// it, and the Inbox stays empty.
TEST(QpexhMailWriter, ItemKindsAndKeepAlive) {
    MapiWorld world;
    WriterRun writer(world, "");
    struct Case {
        int objectType, result;
        const char *logLine;
    } cases[] = {{ObjectNoop, WriteMsgWritten, nullptr}, {4, WriteMsgWritten, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.objectType);
        auto item = mailItem(writer, "kind");
        item->record->Fields.ObjectType = c.objectType;
        EXPECT_EQ(writer.write(*item), c.result);
        if (c.logLine) {
            EXPECT_TRUE(writer.run.job.logHas(c.logLine)) << writer.run.logText();
        }
    }
    // Counted once after the loop, so a message left by either kind would be found.
    StoreMessages store(writer.run.state, writer.pst);
    EXPECT_EQ(store.count(), 0u);
}

// One row of the failure table: the switches, the faults to inject, and what WriteMsg must return,
// log and wait.
struct FailureCase {
    const char *name;
    std::string parameters;
    // A function instead of a plain string, because some rules name a call by its number and
    // mapiCalls() has to be asked after logon and InitWrite have made their own calls.
    std::function<std::string()> rules;
    int result;
    std::vector<std::string> logLines;
    // Total time the write spends waiting on the manual clock. Rows that leave it out demand that
    // the failure is reported without a wait.
    std::uint64_t waitedMilliseconds = 0;
};

// The log lines show an HRESULT as an unsigned decimal: E_FAIL, 0x80004005, is 2147500037,
// MAPI_E_STORE_FULL, 0x8004060C, is 2147747340, and E_ACCESSDENIED, 0x80070005, is 2147942405. A
// full store stops the folder, while the other failures cost just the item.
TEST(QpexhMailWriter, FailuresLeaveNoItemBehind) {
    // A CreateMessage that fails twice and then works waits 6000 ms in total, and one that keeps
    // failing waits the same 6000 ms, so no further wait follows the final try.
    const FailureCase cases[] = {
        {"CreateMessageThreeTimes",
         "",
         [] { return std::string("fail CreateMessage E_FAIL always\n"); },
         WriteMsgItemFailed,
         {"QP Warning: unable to create Exchange message, error=2147500037 - retrying",
          "QP Warning: timeout on CreateMessage"},
         6000},
        {"CreateMessageTwiceThenWorks",
         "",
         [] {
             // The next call has the number mapiCalls() + 1. If CreateMessage had been called 4
             // times so far, these two rules would hit calls 5 and 6 and let call 7, the third
             // try, go through.
             return "fail CreateMessage E_FAIL on " + std::to_string(mapiCalls("CreateMessage") + 1) + "\n" +
                    "fail CreateMessage E_FAIL on " + std::to_string(mapiCalls("CreateMessage") + 2) + "\n";
         },
         WriteMsgWritten,
         {"QP Warning: unable to create Exchange message, error=2147500037 - retrying"},
         6000},
        {"FirstPropertySet",
         "",
         [] { return "fail SetProps E_FAIL on " + std::to_string(mapiCalls("SetProps") + 1) + "\n"; },
         WriteMsgItemFailed,
         {"QP Warning: error 4 in WriteExchMsg, value 2147500037"}},
        {"StoreFull",
         "",
         [] { return "fail SaveChanges MAPI_E_STORE_FULL on " + std::to_string(mapiCalls("SaveChanges") + 1) + "\n"; },
         WriteMsgStopFolder,
         {"QP Warning: unable to SaveChanges, error=2147747340",
          "QP Error: Exchange database full, aborting conversion"}},
        {"AccessDenied",
         "",
         [] { return "fail SaveChanges E_ACCESSDENIED on " + std::to_string(mapiCalls("SaveChanges") + 1) + "\n"; },
         WriteMsgItemFailed,
         {"QP Warning: unable to SaveChanges, error=2147942405",
          "Possible interference from PST policy restrictions, see documentation under Technical Support, "
          "Exchange/Outlook Logon"}},
        {"FakeFull",
         "/FAKEFULL",
         [] { return std::string(); },
         WriteMsgStopFolder,
         {"QP Error: Exchange database full, aborting conversion"}},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh world for each row keeps the store, the log and the effects of one failure away
        // from the next row.
        MapiWorld world;
        // Built before the rules are in force, so the injected faults cannot strike the logon or
        // InitWrite.
        WriterRun writer(world, c.parameters);
        platform::ManualClock clock;
        // Retry waits are measured on this clock instead of the real one, so the test can check
        // the 6000 ms exactly without spending them.
        platform::setClock(&clock);
        auto item = mailItem(writer, "failing");
        int result = 0;
        {
            // The rules live for this block alone. They have to be gone before the store is read
            // back below, or the reading could run into them.
            ControlRules rules(world, c.rules());
            result = writer.write(*item);
        }
        // The clock is a local of this loop, so the global pointer to it must be reset before the
        // iteration ends.
        platform::setClock(nullptr);
        EXPECT_EQ(result, c.result) << writer.run.logText();
        for (const std::string &line : c.logLines)
            EXPECT_TRUE(writer.run.job.logHas(line)) << line << "\n" << writer.run.logText();
        // The object can still be read after it has been taken out of use. It stands at 0 when
        // nothing waited.
        EXPECT_EQ(clock.monotonicMilliseconds(), c.waitedMilliseconds);
        StoreMessages store(writer.run.state, writer.pst);
        // The one row that ends in WriteMsgWritten must leave exactly one message, so the retries
        // may not leave extra ones behind.
        EXPECT_EQ(store.count(), c.result == WriteMsgWritten ? 1u : 0u);
    }
}

// An item whose part cannot be read fails as a whole; it is not stored without that attachment.
TEST(QpexhMailWriter, UnreadablePartFailsTheItem) {
    MapiWorld world;
    WriterRun writer(world, "");
    auto item = mailItem(writer, "missing part");
    // The final false makes addPart record the part without writing its file. The returned index
    // is needed to name that file in the expected log line.
    const int missing = addPart(*item, "gone.pdf", PartAttachment, std::string(100, 'x'), "", false);
    EXPECT_EQ(writer.write(*item), WriteMsgItemFailed);
    EXPECT_TRUE(writer.run.job.logHas("QP Warning: cannot read the part file " + partPath(*item, missing) +
                                      ", item not written"))
        << writer.run.logText();
    StoreMessages store(writer.run.state, writer.pst);
    EXPECT_EQ(store.count(), 0u);
}

// Two items are written and one of them is removed by a later request in the same session. The
// item that stays proves that the request strikes by identifier and does not empty the folder.
TEST(QpexhMailWriter, DeletionRequestRemovesItsMessage) {
    MapiWorld world;
    WriterRun writer(world, "/D120");
    std::vector<std::string> ids;
    for (const char *subject : {"keep", "remove"}) {
        auto item = mailItem(writer, subject);
        ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
        // mailItem sets no UID; under /D120 the write itself puts the identifier into the record,
        // so it can be read just after WriteMsg and must be kept for the later request.
        ids.emplace_back(record::text(item->record->Fields.UID));
        EXPECT_EQ(ids.back().size() % 2, 0u);
        EXPECT_FALSE(ids.back().empty());
    }
    // ConvertTo 123 turns a record into a deletion request. Its fields then change their meaning:
    // Subject carries the name of the folder to look in and UID the identifier of the message to
    // remove.
    auto request = [&](const std::string &folder, const std::string &uid) {
        ItemRecord item(writer.run.job.workDir());
        item.record->Fields.ConvertTo = 123;
        (void)record::setText(item.record->Fields.Subject, folder);
        (void)record::setText(item.record->Fields.UID, uid);
        return writer.write(item);
    };
    // An unknown folder leads to a warning while the result stays WriteMsgWritten. Nothing is
    // deleted, which is why the same identifier can be used again for the next request.
    EXPECT_EQ(request("No Such Folder", ids[1]), WriteMsgWritten);
    EXPECT_TRUE(writer.run.job.logHas("QP Warning: DeleteMsg: unable to find folder No Such Folder"));
    EXPECT_EQ(request("Inbox", ids[1]), WriteMsgWritten) << writer.run.logText();
    StoreMessages store(writer.run.state, writer.pst);
    ASSERT_EQ(store.count(), 1u);
    auto kept = store.message(0);
    EXPECT_EQ(text(writer.run.state, kept.get(), mapi::PR_SUBJECT_W), "keep");
}

// /UNID: the source UID of each item written lands as a line in
// "unid.exh" of the log folder; an embedded message adds none of its own.
TEST(QpexhMailWriter, UnidListsTheUidsOfItemsWritten) {
    MapiWorld world;
    WriterRun writer(world, "/UNID");
    // The name is joined straight to logDir, so logDir has to end with a separator.
    const std::string list = writer.run.state.session.logDir + "unid.exh";
    for (const char *uid : {"src-1", "src-2"}) {
        auto item = mailItem(writer, std::string("item ") + uid);
        (void)record::setText(item->record->Fields.UID, uid);
        // The second item also carries an embedded message with a UID of its own. The expected
        // list holds two lines, so "inner-uid" must not appear in it.
        if (std::string(uid) == "src-2") {
            const int embedded = addPart(*item, "Inner", PartEmbedded, "", "", false);
            // The part has to exist first: its index tells com_AllocSubMsg where to hang the
            // submessage that is filled in below.
            ASSERT_EQ(com_AllocSubMsg(item->record.get(), embedded), 1);
            MessageRecord &inner = *item->record->Parts[embedded]->SubMessage;
            (void)record::setText(inner.Fields.Subject, "Inner");
            (void)record::setText(inner.Fields.UID, "inner-uid");
        }
        ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
    }
    // Closed by hand before the list is read, since the destructor would do it after the check.
    // The destructor then calls CloseWrite a second time.
    EXPECT_EQ(qp::exh::CloseWrite(writer.run.state), 0);
    EXPECT_EQ(qp::test::readFile(list), "src-1\nsrc-2\n");
}

// Items counted into a PST limit of 2 KB: 1,501 bytes count 2 KB, so every
// second item passes the limit and the next file starts.
struct RollOverCase {
    const char *name;
    // settings becomes the content of settings.conf; a row without it runs with no such file.
    std::string parameters, settings;
    std::string firstPassword;        // what opens out.pst
    std::string continuationPassword; // what opens out2.pst and out3.pst ("" for any)
};

// Five items of 2 KB against a limit of 2: item 0 brings the count to 2, which does not pass the
// limit, and item 1 brings it to 4, which does. Items 2 and 3 then fill out2.pst the same way, and
// item 4 goes alone into out3.pst.
TEST(QpexhMailWriter, ContinuationPstsAtTheLimit) {
    const RollOverCase cases[] = {
        {"MarkerPassword", "/MAXPST^2", "", "job-pw", "RollOverX"},
        {"PasswordFromSettings", "/MAXPST^2", "ContinuationPstPassword = other-pw\n", "job-pw", "other-pw"},
        {"NoPasswords", "/MAXPST^2^/NOPRPW", "", "", ""},
    };
    // The writer logs on with the same password in all three rows, so the differences in what
    // opens the files come from the switches and the settings.
    for (const RollOverCase &c : cases) {
        SCOPED_TRACE(c.name);
        MapiWorld world;
        // Put in place before the WriterRun is built, so that the settings are there from the
        // start of the run.
        if (!c.settings.empty())
            qp::test::writeFile(world.data.file("settings.conf"), c.settings);
        {
            // The block ends the writer, and with it calls CloseWrite, before other runs open the
            // three files.
            WriterRun writer(world, c.parameters, "out.pst", "job-pw");
            for (int i = 0; i < 5; ++i) {
                auto item = mailItem(writer, "item " + std::to_string(i), 1501);
                ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
            }
            // The size in the log is the count that passed the limit, two items of 2 KB. It is the
            // same for both new files because the count starts again with a new file.
            EXPECT_TRUE(writer.run.job.logHas("Creating new PST file (" + world.data.file("out2.pst") + ") at size=4"))
                << writer.run.logText();
            EXPECT_TRUE(writer.run.job.logHas("Creating new PST file (" + world.data.file("out3.pst") + ") at size=4"));
        }
        std::vector<std::string> subjects;
        const std::vector<std::pair<std::string, std::size_t>> files = {
            {"out.pst", 2}, {"out2.pst", 2}, {"out3.pst", 1}};
        for (const auto &[file, count] : files) {
            // Each file is read by a run of its own that has no part in the writing.
            ConnectorRun probe;
            StoreMessages store(probe.state, world.data.file(file));
            ASSERT_EQ(store.count(), count) << file;
            // The message returned by message(i) is a temporary that lives until the end of this
            // statement, long enough for text() to read from the raw pointer.
            for (std::size_t i = 0; i < store.count(); ++i)
                subjects.push_back(text(probe.state, store.message(i).get(), mapi::PR_SUBJECT_W));
        }
        // The subjects of the three files are checked as one list: an item lost or written twice
        // at a change of files would show here.
        std::sort(subjects.begin(), subjects.end());
        EXPECT_EQ(subjects, (std::vector<std::string>{"item 0", "item 1", "item 2", "item 3", "item 4"}));
        // Each file opens with its own password, and not with a wrong one.
        auto opens = [&](const std::string &file, const std::string &password) {
            // A new run for each try, so a logon that worked earlier cannot help a later one.
            ConnectorRun reader;
            return reader.logon({"", password, world.data.file(file), "", 0, 0, 1}) == LogonOk;
        };
        EXPECT_TRUE(opens("out.pst", c.firstPassword));
        EXPECT_TRUE(opens("out2.pst", c.continuationPassword));
        EXPECT_TRUE(opens("out3.pst", c.continuationPassword));
        // Where the continuation files have a password, a wrong one has to be refused, and the
        // first file must not open with theirs. The row without passwords is left out, as its
        // files accept whatever is given.
        if (!c.continuationPassword.empty()) {
            EXPECT_FALSE(opens("out2.pst", "wrong"));
            EXPECT_FALSE(opens("out.pst", c.continuationPassword));
        }
    }
}

// A kilobyte is 1000 bytes here, as 2,000,000 bytes count 2000. Sizes round to the nearest with
// the half going down, so 1500 gives 1 and 1501 gives 2, and the least an item counts is 1, even
// when it is empty.
TEST(QpexhMailWriter, ItemSizesAndContinuationNames) {
    EXPECT_EQ(itemKilobytes(0), 1u);
    EXPECT_EQ(itemKilobytes(400), 1u);
    EXPECT_EQ(itemKilobytes(1500), 1u);
    EXPECT_EQ(itemKilobytes(1501), 2u);
    EXPECT_EQ(itemKilobytes(2000000), 2000u);
    // The number goes in front of the extension, which is found in either case and written back in
    // small letters. The path is cut at the first ".pst" in it, folder names included, so
    // "/data/a.pst.d/o.pst" becomes "/data/a2.pst".
    EXPECT_EQ(continuationPath("/data/o.pst", 2), "/data/o2.pst");
    EXPECT_EQ(continuationPath("/data/O.PST", 3), "/data/O3.pst");
    EXPECT_EQ(continuationPath("/data/a.pst.d/o.pst", 2), "/data/a2.pst");
}

} // namespace
} // namespace qp::exh::test

namespace qp::exh::test {
namespace {

// The subject of the first Inbox message of a store.
std::string firstSubject(ExhState &state, const std::string &store) {
    StoreMessages messages(state, store);
    // Returns a marker for an empty store, as there is no message 0 to ask for.
    if (messages.count() == 0)
        return "<no message>";
    return text(state, messages.message(0).get(), mapi::PR_SUBJECT_W);
}

// An attached message file replaces the item that carries it, so the stored subject is that of the
// file. With /D214 the carrier keeps its own subject. The expected subject is not written down
// here but taken from a reference store into which mapisim imported the same file.
TEST(QpexhMailWriter, MessageFileAttachmentImportedAsTheMessage) {
    QP_REQUIRE_FIXTURES();
    const std::string fixture = qp::test::fixturesDir() + "/msg/mixed/TestMessage-unicode.msg";
    MapiWorld world;
    // What the stand-in's own import makes of the file.
    const std::string reference = world.store("reference.mst");
    ASSERT_EQ(world.mapisim({"import-msg", reference, "Inbox", fixture}).exitCode, 0);
    for (const bool d214 : {false, true}) {
        SCOPED_TRACE(d214 ? "/D214" : "import");
        // Both passes share one world, so each writes to its own PST file; otherwise the second
        // would find the message of the first at position 0.
        WriterRun writer(world, d214 ? "/D214" : "", d214 ? "d214.pst" : "import.pst");
        auto item = mailItem(writer, "carrier");
        addPart(*item, "inner.msg", PartAttachment, qp::test::readFile(fixture));
        ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
        ConnectorRun probe;
        const std::string expected = d214 ? std::string("carrier") : firstSubject(probe.state, reference);
        EXPECT_EQ(firstSubject(probe.state, writer.pst), expected);
        // Without this the comparison above would also pass when both stores were empty.
        EXPECT_NE(expected, "<no message>");
    }
}

// The name ends in ".msg" but the content is no compound file. That costs a warning and not the
// item: the write succeeds and the message keeps the subject of its carrier.
TEST(QpexhMailWriter, NotAMessageFileIsAttachedAsItIs) {
    MapiWorld world;
    WriterRun writer(world, "");
    auto item = mailItem(writer, "carrier");
    addPart(*item, "notes.msg", PartAttachment, "plain text, no compound file");
    ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
    EXPECT_TRUE(writer.run.job.logHas("QP Warning: Invalid MSG file"));
    EXPECT_EQ(firstSubject(writer.run.state, writer.pst), "carrier");
}

TEST(QpexhMailWriter, D54WritesMessageFilesThatMsgconvertReads) {
    MapiWorld world;
    const std::string folder = world.data.file("msgfiles/");
    // The folder given to /D54 is created before the writer starts; its name already ends with a
    // slash.
    std::filesystem::create_directories(folder);
    // The "^" parts the switch from its value, just as it parts one switch from the next elsewhere
    // in these tests.
    WriterRun writer(world, "/D54^" + folder);
    auto item = mailItem(writer, "Filed away");
    addPart(*item, "data.bin", PartAttachment, "attached bytes");
    ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().string());
    // Must hold before files[0] is used, and it also shows that one item makes one file.
    ASSERT_EQ(files.size(), 1u) << writer.run.logText();
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".msg");
    const std::string eml = world.data.file("converted.eml");
    // The file is read by msgconvert, a program apart from the writer, so a mistake shared by
    // writing and reading code could not hide. The test needs it on the search path.
    const auto converted = qp::test::runCommand({"msgconvert", "--outfile", eml, files[0]});
    ASSERT_EQ(converted.exitCode, 0) << converted.errors;
    const std::string text = qp::test::readFile(eml);
    EXPECT_NE(text.find("Subject: Filed away"), std::string::npos) << text;
    EXPECT_NE(text.find("data.bin"), std::string::npos) << text;
    EXPECT_NE(text.find("ann@example.org"), std::string::npos) << text;
}

} // namespace
} // namespace qp::exh::test

namespace qp::exh::test {
namespace {

// /SMIME: the item enciphered whole for the certificate, as the one
// "smime.p7m" attachment of an "IPM.Note.SMIME" message that the key
// deciphers again; an embedded message is written inside the enciphered
// form only (not enciphered on its own, nor attached in clear beside it);
// Logoff lets the certificate go.
TEST(QpexhMailWriter, SmimeItemDecipheredWithTheKey) {
    MapiWorld world;
    const std::string key = world.data.file("key.pem"), certificate = world.data.file("cert.pem"),
                      both = world.data.file("both.pem");
    // Makes a throwaway self-signed certificate. With -nodes the key is stored without a
    // passphrase, so neither the writer nor the openssl call further down has to supply one.
    const auto made = qp::test::runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                            "-out", certificate, "-subj", "/CN=Writer Test", "-days", "36500"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // /SMIME is given a single PEM file, so the certificate and its key are joined into one. The
    // separate files are still needed for deciphering below.
    qp::test::writeFile(both, qp::test::readFile(certificate) + qp::test::readFile(key));
    WriterRun writer(world, "/SMIME^" + both);
    auto item = mailItem(writer, "Secret plans");
    addPart(*item, "plan.txt", PartAttachment, "the secret plan");
    // The embedded part has no file of its own; its content is the submessage allocated next, with
    // its own fields and parts.
    const int embedded = addPart(*item, "Inner secret", PartEmbedded, "", "", false);
    ASSERT_EQ(com_AllocSubMsg(item->record.get(), embedded), 1);
    MessageRecord &inner = *item->record->Parts[embedded]->SubMessage;
    (void)record::setText(inner.Fields.Subject, "Inner secret");
    (void)record::setText(inner.Fields.SenderAddress, "cy@example.org");
    // The part of the inner message is set up by hand: allocate the slot, raise PartCount, then
    // fill in kind, size and name.
    ASSERT_EQ(com_AllocPart(&inner), 1);
    inner.Fields.PartCount = 1;
    inner.Parts[0]->Kind = PartText;
    // Must match the file written below: "the inner words" has 15 characters, and the line end
    // adds 2.
    inner.Parts[0]->Size = 17;
    (void)record::setText(inner.Parts[0]->Name, "Message Text");
    // The file name is derived from the inner message's own MessageNumber and part index 0, in the
    // same work directory as the outer item's files.
    qp::test::writeFile(record::partFileName(item->workDir, record::get(inner.Fields.MessageNumber), 0),
                        "the inner words\r\n");
    ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
    // Rules out a fallback that would still report success, since a problem with the certificate
    // or a part would be expected to leave a warning.
    EXPECT_TRUE(writer.run.logLinesStarting("QP Warning").empty()) << writer.run.logText();
    ExhState &state = writer.run.state;
    EXPECT_TRUE(state.smime.certificate);
    {
        // This block releases the store and the message before Logoff is called below.
        StoreMessages store(state, writer.pst);
        ASSERT_EQ(store.count(), 1u);
        auto message = store.message(0);
        EXPECT_EQ(text(state, message.get(), mapi::PR_MESSAGE_CLASS_A), "IPM.Note.SMIME");
        EXPECT_EQ(text(state, message.get(), mapi::PR_BODY_W), "The body of this message is encrypted");
        const auto attachments = storedAttachments(state, message.get());
        // Exactly one attachment: neither "plan.txt" nor the embedded message may lie beside the
        // enciphered one in clear.
        ASSERT_EQ(attachments.size(), 1u);
        EXPECT_EQ(attachments[0].longName, "smime.p7m");
        const std::string p7m = world.data.file("item.p7m");
        qp::test::writeFile(p7m, attachments[0].bytes);
        // The attachment is deciphered by openssl from its DER form with the key made above,
        // independently of the writer's own code.
        const auto deciphered = qp::test::runCommand(
            {"openssl", "cms", "-decrypt", "-inform", "DER", "-in", p7m, "-inkey", key, "-recip", certificate});
        ASSERT_EQ(deciphered.exitCode, 0) << deciphered.errors;
        EXPECT_NE(deciphered.output.find("Subject: Secret plans"), std::string::npos) << deciphered.output;
        EXPECT_NE(deciphered.output.find("plan.txt"), std::string::npos) << deciphered.output;
        // The inner message sits in the deciphered text as message/rfc822, and its subject and
        // words are readable after one deciphering, so it was not enciphered a second time.
        EXPECT_NE(deciphered.output.find("message/rfc822"), std::string::npos) << deciphered.output;
        EXPECT_NE(deciphered.output.find("Subject: Inner secret"), std::string::npos) << deciphered.output;
        EXPECT_NE(deciphered.output.find("the inner words"), std::string::npos) << deciphered.output;
    }
    // Logs off while the writer still exists, so that the state can be looked at afterwards; the
    // writer's destructor calls CloseWrite after this.
    EXPECT_EQ(qp::exh::Logoff(state, 1), 0);
    EXPECT_FALSE(state.smime.certificate);
    EXPECT_FALSE(state.smime.key);
}

} // namespace
} // namespace qp::exh::test

namespace qp::exh::test {
namespace {

// Fills the slot at the old RecipientCount and then raises the count. A failed ASSERT leaves just
// this function, so the test that called it goes on with the recipient missing.
void addRecipient(MessageRecord &r, const std::string &name, const std::string &address, int type) {
    const int at = r.Fields.RecipientCount;
    ASSERT_EQ(com_AllocRecip(&r), 1);
    (void)record::setText(r.Recipients[at]->Name, name);
    (void)record::setText(r.Recipients[at]->Address, address);
    r.Recipients[at]->Type = type;
    r.Fields.RecipientCount = at + 1;
}

// The recipients' display names and whether each has an entry id.
std::vector<std::pair<std::string, bool>> recipientsOf(ExhState &state, mapi::IMessage *message) {
    // Stays empty when the table or its rows cannot be read, which no expected list in the table
    // below matches.
    std::vector<std::pair<std::string, bool>> found;
    com::ComPtr<mapi::IMAPITable> table;
    if (message->GetRecipientTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive())) != com::S_OK)
        return found;
    const TagList columns{mapi::PR_DISPLAY_NAME_W, mapi::PR_ENTRYID};
    HeldRows rows(state.mapi);
    if (state.mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive()) != com::S_OK)
        return found;
    // The entry id is looked up by its tag and not by its column, because MAPI fills the column of
    // a missing property with an error value; the column is there either way.
    for (ULONG i = 0; i < rows.count(); ++i)
        found.emplace_back(textOf(rows.row(i).lpProps[0]), valueIn(rows.row(i), mapi::PR_ENTRYID) != nullptr);
    return found;
}

// One row of the switch table: fill changes the default item before it is written, and check looks
// at the message read back.
struct SwitchCase {
    const char *name;
    std::string parameters;
    std::function<void(MessageRecord &)> fill;
    std::function<void(ExhState &, mapi::IMessage *)> check;
};

TEST(QpexhMailWriter, SwitchesAndRecordFieldsAsATable) {
    using Pairs = std::vector<std::pair<std::string, bool>>;
    // One To and one Bcc recipient, in this order, so that the rows can tell apart what happens to
    // the first recipient and what happens to a hidden one.
    const auto twoRecipients = [](MessageRecord &r) {
        addRecipient(r, "Bob Roe", "bob@example.org", RecipTo);
        addRecipient(r, "Cy Bcc", "cy@example.org", RecipBcc);
    };
    // Rows without a comment of their own rest on single values: code page 50220 under /ORWEN is
    // stored as 932, and a subject with the byte 0xFF, which does not occur in UTF-8, is replaced
    // by "N/A".
    const SwitchCase cases[] = {
        {"D29FirstRecipientReceives", "/D29", twoRecipients,
         [](ExhState &s, mapi::IMessage *m) {
             // Under /D29 the first recipient moves into this property and leaves the recipient
             // table, where the Bcc recipient remains.
             EXPECT_EQ(text(s, m, mapi::PR_RCVD_REPRESENTING_NAME_A), "Bob Roe");
             EXPECT_EQ(recipientsOf(s, m), (Pairs{{"Cy Bcc", true}}));
         }},
        {"D218ItemFileName", "/D29^/D218",
         [&](MessageRecord &r) {
             // Both sources of the name are present, the first recipient and ItemFileName, so the
             // row shows that /D218 makes the file name win.
             twoRecipients(r);
             (void)record::setText(r.Fields.ItemFileName, "box.nsf");
         },
         [](ExhState &s, mapi::IMessage *m) { EXPECT_EQ(text(s, m, mapi::PR_RCVD_REPRESENTING_NAME_A), "box.nsf"); }},
        {"D171SkipsBcc", "/D171", twoRecipients,
         [](ExhState &s, mapi::IMessage *m) {
             EXPECT_EQ(recipientsOf(s, m), (Pairs{{"Bob Roe", true}}));
         }},
        {"D125NoRecipientEntryIds", "/D125", twoRecipients,
         [](ExhState &s, mapi::IMessage *m) {
             // The recipients themselves stay in the table; /D125 takes away just their entry ids.
             EXPECT_EQ(recipientsOf(s, m), (Pairs{{"Bob Roe", false}, {"Cy Bcc", false}}));
         }},
        {"NoUnicode", "/NOUNICODE", [](MessageRecord &) {},
         [](ExhState &s, mapi::IMessage *m) {
             // Read with the 8-bit tag, and the sender's entry id likewise has to be in its 8-bit
             // form in place of the Unicode one.
             EXPECT_EQ(text(s, m, mapi::PR_SUBJECT_A), "subject");
             EXPECT_EQ(oneBinary(s.mapi, m, mapi::PR_SENDER_ENTRYID),
                       oneOffEntryIdEightBit("Ann Lee", "SMTP", "ann@example.org"));
         }},
        {"TaveloKeepsTheReadFlag", "/TAVELO", [](MessageRecord &r) { r.Fields.MsgUnRead = 1; },
         [](ExhState &s, mapi::IMessage *m) {
             // The record says unread, yet the message has to be marked read. MSGFLAG_READ has the
             // value 1, so the masked result can be compared with 1.
             EXPECT_EQ(number(s, m, mapi::PR_MESSAGE_FLAGS) & mapi::MSGFLAG_READ, 1);
         }},
        {"ReadItem", "", [](MessageRecord &) {},
         [](ExhState &s, mapi::IMessage *m) {
             // The defaults of a plain item: read, no reply or flag icon, normal importance, and
             // code page 1252 since no part names a charset.
             EXPECT_EQ(number(s, m, mapi::PR_MESSAGE_FLAGS) & mapi::MSGFLAG_READ, 1);
             EXPECT_EQ(number(s, m, mapi::PR_ICON_INDEX), -1);
             EXPECT_EQ(number(s, m, mapi::PR_FLAG_ICON), -1);
             EXPECT_EQ(number(s, m, mapi::PR_IMPORTANCE), 1);
             EXPECT_EQ(number(s, m, mapi::PR_INTERNET_CPID), 1252);
         }},
        {"D1NameWithAddress", "/D1", [](MessageRecord &) {},
         [](ExhState &s, mapi::IMessage *m) {
             EXPECT_EQ(text(s, m, mapi::PR_SENDER_NAME_W), "Ann Lee <ann@example.org>");
         }},
        {"D88LastCommaFirst", "/D88",
         [](MessageRecord &r) { (void)record::setText(r.Fields.SenderName, "Lee, Ann <ann@example.org>"); },
         [](ExhState &s, mapi::IMessage *m) {
             // The name field already contains the address in brackets. The words around the comma
             // change places, "Lee, Ann" to "Ann Lee", and the address stays behind them and is
             // not added twice.
             EXPECT_EQ(text(s, m, mapi::PR_SENDER_NAME_W), "Ann Lee <ann@example.org>");
         }},
        {"D33ExchangeAddress", "/D33", [](MessageRecord &r) { (void)record::setText(r.Fields.SenderAddress, "ann"); },
         [](ExhState &s, mapi::IMessage *m) {
             // The address "ann" has no domain; under /D33 it is stored with type "EX" instead of
             // "SMTP", and an entry id is still made for it.
             EXPECT_EQ(text(s, m, mapi::PR_SENDER_ADDRTYPE_A), "EX");
             EXPECT_TRUE(oneBinary(s.mapi, m, mapi::PR_SENDER_ENTRYID));
         }},
        {"D130NoSenderIds", "/D130",
         [](MessageRecord &r) {
             (void)record::setText(r.Fields.SenderAddress, "ann");
             r.Fields.FlagStatus = 2;
         },
         [](ExhState &s, mapi::IMessage *m) {
             // Besides leaving out the sender's entry id, /D130 changes the flag: status 2 is
             // stored, but without the icon 6 that it brings in the first test.
             EXPECT_FALSE(oneBinary(s.mapi, m, mapi::PR_SENDER_ENTRYID));
             EXPECT_EQ(number(s, m, mapi::PR_FLAG_ICON), -1);
             EXPECT_EQ(number(s, m, mapi::PR_FLAG_STATUS), 2);
         }},
        {"ForwardedIcon", "", [](MessageRecord &r) { r.Fields.Forwarded = 1; },
         [](ExhState &s, mapi::IMessage *m) { EXPECT_EQ(number(s, m, mapi::PR_ICON_INDEX), 262); }},
        {"FollowUpStatusBetweenLikeSystems", "", [](MessageRecord &r) { r.Fields.FollowUpStatus = 0x00020001; },
         [](ExhState &s, mapi::IMessage *m) {
             // The 2 read back equals the upper half of 0x00020001, not the 1 in its lower half.
             // Set through this field, the status comes without a flag icon.
             EXPECT_EQ(number(s, m, mapi::PR_FLAG_STATUS), 2);
             EXPECT_EQ(number(s, m, mapi::PR_FLAG_ICON), -1);
         }},
        {"OrwenPlainTextCodePage", "/ORWEN", [](MessageRecord &r) { r.Fields.CodePage = 50220; },
         [](ExhState &s, mapi::IMessage *m) { EXPECT_EQ(number(s, m, mapi::PR_INTERNET_CPID), 932); }},
        {"LowImportance", "", [](MessageRecord &r) { r.Fields.Importance = 0; },
         [](ExhState &s, mapi::IMessage *m) { EXPECT_EQ(number(s, m, mapi::PR_IMPORTANCE), 0); }},
        {"SubjectNotUtf8", "", [](MessageRecord &r) { (void)record::setText(r.Fields.Subject, "bad \xFF text"); },
         [](ExhState &s, mapi::IMessage *m) { EXPECT_EQ(text(s, m, mapi::PR_SUBJECT_W), "N/A"); }},
    };
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE(c.name);
        MapiWorld world;
        WriterRun writer(world, c.parameters);
        auto item = mailItem(writer, "subject");
        // Runs after mailItem has put in its defaults, so what a row sets here takes their place.
        c.fill(*item->record);
        ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
        StoreMessages store(writer.run.state, writer.pst);
        // Ends the test before message(0) is asked for when the store does not hold exactly the
        // one item.
        ASSERT_EQ(store.count(), 1u);
        auto message = store.message(0);
        c.check(writer.run.state, message.get());
    }
}

} // namespace
} // namespace qp::exh::test

namespace qp::exh::test {
namespace {

// Mail written into the notes folder becomes sticky notes: yellow, 250 by
// 250.
TEST(QpexhMailWriter, NotesFolderGetsStickyNotes) {
    MapiWorld world;
    WriterRun writer(world, "");
    MessageRecord folderRecord{};
    // The WriterRun has already chosen the Inbox; this second InitWrite moves the same session to
    // the notes folder. The folder type stays FolderMail, so the sticky note comes from the target
    // folder and not from the record.
    ASSERT_EQ(qp::exh::InitWrite(writer.run.state, &folderRecord, "Notes", 1, FolderMail), 0);
    auto item = mailItem(writer, "Buy milk");
    ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
    // Uses the text dump of the whole store, since StoreMessages looks into the Inbox.
    const std::string dump = world.mapisim({"dump", writer.pst}).output;
    const std::size_t folder = dump.find("folder Notes\n");
    ASSERT_NE(folder, std::string::npos) << dump;
    const std::size_t next = dump.find("\nfolder ", folder + 1);
    // Cuts the dump down to the notes folder, from its heading to the next one or to the end when
    // it is the last. A match in another folder would otherwise count.
    const std::string notes = dump.substr(folder, next == std::string::npos ? std::string::npos : next - folder);
    // The message class has changed from that of mail. The named values checked below include the
    // line end, so 250 cannot match a longer number such as 2500.
    EXPECT_NE(notes.find("\"IPM.StickyNote\""), std::string::npos) << notes;
    EXPECT_NE(notes.find("\"Buy milk\""), std::string::npos) << notes;
    // Yellow (3), 250 by 250.
    for (const char *named : {"id 0x8B00 0x0003 3\n", "id 0x8B02 0x0003 250\n", "id 0x8B03 0x0003 250\n"})
        EXPECT_NE(notes.find(std::string("named {0006200E-0000-0000-C000-000000000046} ") + named), std::string::npos)
            << named << notes;
    // The note must have been redirected, not copied: the Inbox chosen first stays empty.
    StoreMessages inbox(writer.run.state, writer.pst);
    EXPECT_EQ(inbox.count(), 0u);
}

} // namespace
} // namespace qp::exh::test

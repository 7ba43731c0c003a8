// The contact writer on the MAPI stand-in: contacts and lists written
// through WriteMsg into the contacts folder of a new PST store and read
// back from the store (file-as forms, addresses, dates, list names, the
// three forms of list members, /D210 slices, /D190 completion at
// CloseWrite), and the failures that leave no item behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/one_off_entry_id.h"
#include "connectors/mapi/contact_writer.h"
#include "connectors/mapi/list_member_writer.h"
#include "connectors/mapi/named_values.h"
#include "connectors/mapi/target_folders.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/record_parts.h"
#include "connectors/mapi/tests/writer_fixtures.h"
#include "connectors/mapi/write_msg.h"
#include "platform/com/text_conversion.h"
#include "platform/mapi/property_sets.h"
#include "qp/codes.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"

namespace qp::exh::test {
namespace {

// A writer logged on to a new PST file with its contacts folder open.
struct ContactsRun : PstWriterRun {
    // The store name is fixed, so two runs on one MapiWorld write into the same PST file.
    // DuplicateListNamesAreNumbered depends on this when its later run finds the earlier lists.
    ContactsRun(MapiWorld &world, const std::string &parameters)
        : PstWriterRun(world, parameters, "contacts.pst", "Contacts", FolderContacts) {}
};

std::unique_ptr<ItemRecord> contactItem(ContactsRun &writer) {
    auto item = std::make_unique<ItemRecord>(writer.run.job.workDir());
    item->record->Fields.ObjectType = ObjectContact;
    return item;
}

std::unique_ptr<ItemRecord> listItem(ContactsRun &writer, const std::string &name, int members) {
    auto item = contactItem(writer);
    MessageRecord &r = *item->record;
    r.Fields.EntryType = 1;
    (void)record::setText(r.Fields.Title, name);
    for (int i = 0; i < members; ++i) {
        // The slot has to be allocated before Recipients[i] is touched. The check is an EXPECT
        // because a gtest ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(com_AllocRecip(&r), 1);
        (void)record::setText(r.Recipients[i]->Name, "Member " + std::to_string(i));
        (void)record::setText(r.Recipients[i]->Address, "m" + std::to_string(i) + "@example.org");
        r.Recipients[i]->Type = 3;
        // The count goes up only once the slot is filled, so it covers finished members only.
        r.Fields.RecipientCount = i + 1;
    }
    return item;
}

std::string text(ExhState &state, mapi::IMessage *message, ULONG tag) {
    return oneText(state.mapi, message, tag).value_or("<none>");
}

// Takes the bare property id and adds the time type itself. An absent property gives 0, which is
// how the contact test recognises a date that was left out.
std::uint64_t timeOf(ExhState &state, mapi::IMessage *message, ULONG id) {
    mapi::SPropValue *value = nullptr;
    if (com::FAILED(state.mapi.HrGetOneProp(message, mapi::PROP_TAG(mapi::PT_SYSTIME, id), &value)) || !value)
        return 0;
    // The ticks are copied out first, because value points into the buffer that the next line
    // frees.
    const std::uint64_t result = record::ticks(value->Value.ft);
    state.mapi.MAPIFreeBuffer(value);
    return result;
}

// The values of a multi-valued byte-string named property of the address
// set; nullopt when the message lacks it.
std::optional<std::vector<std::string>> memberValues(ExhState &state, mapi::IMessage *message, LONG id) {
    // The property is looked up by property set and id through NamedValues, since the tag of a
    // named property is assigned by the store and cannot be written here as a constant.
    NamedValues values(state);
    std::vector<mapi::MAPINAMEID> names{idName(mapi::PSETID_Address, id)};
    if (com::FAILED(values.read(message, names, {mapi::PT_MV_BINARY})) || !values.at(0))
        return std::nullopt;
    std::vector<std::string> out;
    const mapi::SBinaryArray &array = values.at(0)->Value.MVbin;
    for (ULONG i = 0; i < array.cValues; ++i)
        out.emplace_back(reinterpret_cast<const char *>(array.lpbin[i].lpb), array.lpbin[i].cb);
    return out;
}

std::string namedText(ExhState &state, mapi::IMessage *message, LONG id, ULONG type = mapi::PT_UNICODE) {
    NamedValues values(state);
    std::vector<mapi::MAPINAMEID> names{idName(mapi::PSETID_Address, id)};
    if (com::FAILED(values.read(message, names, {type})) || !values.at(0))
        return "<none>";
    if (type == mapi::PT_BINARY)
        return std::string(reinterpret_cast<const char *>(values.at(0)->Value.bin.lpb), values.at(0)->Value.bin.cb);
    return textOf(*values.at(0));
}

TEST(QpexhContactWriter, FileAsFormsAsATable) {
    struct Case {
        const char *parameters, *first, *middle, *last, *company, *email, *fileAs;
    };
    // The default form is "Last, First Middle" and /FAS gives "First Middle Last"; an empty middle
    // name leaves no extra blank. Company counts only when there is no name, and the e-mail
    // address only when there is no company either: Lee at Acme is filed as "Lee", Acme with an
    // address as "Acme".
    const Case cases[] = {
        {"", "Ann", "M", "Lee", "", "", "Lee, Ann M"},
        {"/FAS", "Ann", "M", "Lee", "", "", "Ann M Lee"},
        {"/FAS", "Ann", "", "Lee", "", "", "Ann Lee"},
        {"", "Ann", "", "Lee", "", "", "Lee, Ann"},
        {"", "", "", "Lee", "Acme", "", "Lee"},
        {"", "Ann", "", "", "", "", "Ann"},
        {"", "", "", "", "Acme", "ann@example.org", "Acme"},
        {"", "", "", "", "", "ann@example.org", "ann@example.org"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.parameters) + " " + c.fileAs);
        // A new world for each case starts with an empty store, so exactly one message can be
        // expected below.
        MapiWorld world;
        ContactsRun writer(world, c.parameters);
        auto item = contactItem(writer);
        MessageRecord &r = *item->record;
        (void)record::setText(r.Fields.FirstName, c.first);
        (void)record::setText(r.Fields.MiddleName, c.middle);
        (void)record::setText(r.Fields.LastName, c.last);
        (void)record::setText(r.Fields.Company, c.company);
        (void)record::setText(r.Fields.EmailAddress, c.email);
        ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
        auto messages = writer.messages();
        ASSERT_EQ(messages.size(), 1u);
        ExhState &state = writer.run.state;
        // Subject, display name and the named property 0x8005 must carry the same file-as text, so
        // a change to the form has to reach the three of them.
        EXPECT_EQ(text(state, messages[0].get(), mapi::PR_SUBJECT_W), c.fileAs);
        EXPECT_EQ(text(state, messages[0].get(), mapi::PR_DISPLAY_NAME_W), c.fileAs);
        EXPECT_EQ(namedText(state, messages[0].get(), 0x8005), c.fileAs);
    }
}

TEST(QpexhContactWriter, AContactReadBackFromTheStore) {
    MapiWorld world;
    ContactsRun writer(world, "");
    auto item = contactItem(writer);
    MessageRecord &r = *item->record;
    (void)record::setText(r.Fields.FirstName, "Ann");
    (void)record::setText(r.Fields.LastName, "Lee");
    (void)record::setText(r.Fields.HomeStreet, "1 Home St");
    (void)record::setText(r.Fields.HomeStreet2, "Flat 2");
    (void)record::setText(r.Fields.HomeCity, "Hometown");
    (void)record::setText(r.Fields.HomeState, "HS");
    (void)record::setText(r.Fields.HomePostalCode, "12345");
    (void)record::setText(r.Fields.HomeCountry, "Homeland");
    (void)record::setText(r.Fields.Birthday, "07/04/1970");
    (void)record::setText(r.Fields.Anniversary, "1970-07-04");
    (void)record::setText(r.Fields.EmailAddress, "NOTES:CN=Ann/O=Acme");
    (void)record::setText(r.Fields.EmailAddress2, "ann2@example.org");
    (void)record::setText(r.Fields.Children, "Cy; Dee;Eve");
    (void)record::setText(r.Fields.Categories, "Red;;Blue ; Green");
    (void)record::setText(r.Fields.Spouse, std::string(300, 'x') + "\xC3\xA9");
    addPart(*item, "Message Text", PartText, "Met at the fair.");
    addPart(*item, "card.txt", PartAttachment, "card bytes");
    // The index is kept because the expected warning quotes this part's path.
    const int lost = addPart(*item, "lost.bin", PartAttachment, "gone", "", false);
    // The unusable anniversary and the attachment that cannot be opened cost only a warning each;
    // the contact still counts as written.
    ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();

    auto messages = writer.messages();
    ASSERT_EQ(messages.size(), 1u);
    ExhState &state = writer.run.state;
    mapi::IMessage *m = messages[0].get();
    EXPECT_EQ(text(state, m, mapi::PR_MESSAGE_CLASS_A), "IPM.Contact");
    EXPECT_EQ(text(state, m, mapi::PROP_TAG(mapi::PT_UNICODE, 0x3A29)), "1 Home St\r\nFlat 2");
    // The composed address puts the street lines first, then city, state and postal code on one
    // line, then the country, separated by CR LF.
    EXPECT_EQ(text(state, m, mapi::PROP_TAG(mapi::PT_UNICODE, 0x3A15)),
              "1 Home St\r\nFlat 2\r\nHometown HS 12345\r\nHomeland");
    EXPECT_EQ(text(state, m, mapi::PROP_TAG(mapi::PT_UNICODE, 0x1000)), "Met at the fair.");
    EXPECT_EQ(text(state, m, mapi::PROP_TAG(mapi::PT_STRING8, 0x3004)), MigratedMarkerComment);
    // The spouse was given as 300 times x plus an accented letter and is cut to 255. The cut falls
    // within the run of x, so bytes and characters are the same number here.
    EXPECT_EQ(text(state, m, mapi::PROP_TAG(mapi::PT_UNICODE, 0x3A48)).size(), 255u);
    // 4 July 1970, 12:00 UTC.
    EXPECT_EQ(timeOf(state, m, 0x3A42), 116444736000000000ULL + (184ULL * 86400 + 12 * 3600) * 10000000ULL);
    // The anniversary names the same day as the birthday but in year-month-day form, so the
    // property must be absent, which timeOf reports as 0.
    EXPECT_EQ(timeOf(state, m, 0x3A41), 0u);
    EXPECT_TRUE(writer.run.job.logHas(
        "QP Warning: the anniversary \"1970-07-04\" of contact Lee, Ann is not month/day/year, left out"))
        << writer.run.logText();
    // The text before the colon in "NOTES:CN=Ann/O=Acme" becomes the address type and the rest the
    // address. The second address has no such prefix and gets SMTP.
    EXPECT_EQ(namedText(state, m, 0x8082, mapi::PT_STRING8), "NOTES");
    EXPECT_EQ(namedText(state, m, 0x8083, mapi::PT_STRING8), "CN=Ann/O=Acme");
    EXPECT_EQ(namedText(state, m, 0x8092, mapi::PT_STRING8), "SMTP");
    // The first address's entry id is the 8-bit one-off form with the address standing in for the
    // display name too. Bytes 22 and 23 must be 01 10; the rest has to match the helper's output
    // exactly.
    EXPECT_EQ(namedText(state, m, 0x8085, mapi::PT_BINARY),
              oneOffEntryIdEightBit("CN=Ann/O=Acme", "NOTES", "CN=Ann/O=Acme").replace(22, 2, "\x01\x10", 2));
    mapi::SPropValue *children = nullptr;
    ASSERT_EQ(state.mapi.HrGetOneProp(m, mapi::PROP_TAG(mapi::PT_MV_STRING8, 0x3A58), &children), com::S_OK);
    // "Cy; Dee;Eve" is split at the semicolons and trimmed, so the second value is "Dee" without
    // its leading blank.
    ASSERT_EQ(children->Value.MVszA.cValues, 3u);
    EXPECT_STREQ(children->Value.MVszA.lppszA[1], "Dee");
    state.mapi.MAPIFreeBuffer(children);
    com::ComPtr<mapi::IMAPITable> attachments;
    ASSERT_EQ(m->GetAttachmentTable(0, reinterpret_cast<mapi::IMAPITable **>(attachments.receive())), com::S_OK);
    ULONG count = 0;
    EXPECT_EQ(attachments->GetRowCount(0, &count), com::S_OK);
    // Only card.txt counts: the text part became the body, and lost.bin must not leave an empty
    // attachment behind.
    EXPECT_EQ(count, 1u);
    // The log prints the error as an unsigned decimal, hence the cast; MAPI_E_NOT_FOUND,
    // 0x8004010F, appears as 2147746063.
    EXPECT_TRUE(writer.run.job.logHas("QP Warning: failed to open attachment lost.bin (" + partPath(*item, lost) +
                                      "), err=" + std::to_string(static_cast<ULONG>(mapi::MAPI_E_NOT_FOUND))))
        << writer.run.logText();
}

TEST(QpexhContactWriter, ListsAsATable) {
    struct Case {
        const char *name;
        std::string parameters;
        int members;
        // An empty vector means that no list is written. In a stream case only the number of
        // entries matters, since the loop moves on before it compares sizes.
        std::vector<std::size_t> slices; // members of each list written, in order
        bool stream;
    };
    // A hundred members still fit the two multi-valued properties; one more moves the list to the
    // stream. /D210^40 cuts 100 members into 40, 40 and 20, and 80 into two full lists with no
    // empty third. Under /D17 nothing is stored, yet WriteMsg still reports the item as written.
    const Case cases[] = {
        {"HundredMembers", "", 100, {100}, false},
        {"HundredAndOne", "", 101, {0}, true},
        {"SlicesOfForty", "/D210^40", 100, {40, 40, 20}, false},
        {"ExactSlices", "/D210^40", 80, {40, 40}, false},
        {"NoListsUnderD17", "/D17", 3, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapiWorld world;
        ContactsRun writer(world, c.parameters);
        auto item = listItem(writer, "Team", c.members);
        ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
        ExhState &state = writer.run.state;
        auto messages = writer.messages();
        ASSERT_EQ(messages.size(), c.slices.size()) << writer.run.logText();
        std::vector<std::string> names;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            mapi::IMessage *m = messages[i].get();
            names.push_back(text(state, m, mapi::PR_SUBJECT_W));
            EXPECT_EQ(text(state, m, mapi::PR_MESSAGE_CLASS_A), "IPM.DistList");
            // Only the subject takes the number of a slice; 0x8053 keeps the plain name, so "Team
            // (2)" still holds "Team" here.
            EXPECT_EQ(namedText(state, m, 0x8053), "Team");
            const auto oneOff = memberValues(state, m, kOneOffMembersId);
            const auto members = memberValues(state, m, kListMembersId);
            if (c.stream) {
                EXPECT_FALSE(oneOff);
                EXPECT_FALSE(members);
                EXPECT_EQ(namedText(state, m, kListStreamId, mapi::PT_BINARY), listStreamBytes(*item->record));
                continue;
            }
            ASSERT_TRUE(oneOff && members);
            EXPECT_EQ(oneOff->size(), c.slices[i]);
            // These members are plain addresses, so their entry in the member property is the
            // one-off id itself. A member that is itself a list differs, as
            // DeferredListsCompletedAtCloseWrite shows.
            EXPECT_EQ(*members, *oneOff);
            // This holds because the cases with more than one list use slices of 40: the third
            // list starts at "Member 80". A case with another slice size needs its own factor
            // here.
            const std::size_t first = i * 40;
            EXPECT_EQ(oneOff->front(),
                      oneOffEntryIdUnicode(u"Member " + com::Utf8ToWide(std::to_string(first)), u"SMTP",
                                           u"m" + com::Utf8ToWide(std::to_string(first)) + u"@example.org"));
        }
        if (c.slices.size() == 3) {
            EXPECT_EQ(names, (std::vector<std::string>{"Team", "Team (2)", "Team (3)"}));
        }
    }
}

// The list stream of two members, byte by byte.
TEST(QpexhContactWriter, ListStreamLayout) {
    MapiWorld world;
    ContactsRun writer(world, "");
    auto item = listItem(writer, "Pair", 2);
    const std::string bytes = listStreamBytes(*item->record);
    // BuildOneOffEntryId takes address, name, type, whereas oneOffEntryIdUnicode takes name, type,
    // address.
    const std::string first = BuildOneOffEntryId("m0@example.org", "Member 0", "SMTP");
    const std::string second = BuildOneOffEntryId("m1@example.org", "Member 1", "SMTP");
    // A one-off id has 24 bytes of header and three two-byte terminators, which gives the 30. The
    // name, type and address add 8, 4 and 14 UTF-16 units, for 82 bytes in total.
    EXPECT_EQ(first.size(), 30u + 2 * (8 + 4 + 14));
    EXPECT_EQ(static_cast<unsigned char>(first[22]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(first[23]), 0x90);
    // Builds four little-endian bytes. The braced list of characters keeps the zero bytes in the
    // string.
    auto le = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    // Half the size of the member entries together. An entry is the id twice, two lengths and a
    // closing zero, 2 * 82 + 12 = 176 bytes, so two entries take 352 and half is 176. Both size
    // fields in the header carry this value.
    const std::uint32_t half = static_cast<std::uint32_t>(first.size() + 6 + second.size() + 6);
    const std::string golden = le(1) + le(0x00023A69) + le(0) + le(2) + le(half) + le(half) + le(0) +
                               le(std::uint32_t(first.size())) + first + le(std::uint32_t(first.size())) + first +
                               le(0) + le(std::uint32_t(second.size())) + second + le(std::uint32_t(second.size())) +
                               second + le(0) + std::string(8, '\0');
    EXPECT_EQ(bytes, golden);
}

// Only lists count: a contact filed as "Team" leaves the first list its
// name. A later job into the same folder finds the lists already there.
TEST(QpexhContactWriter, DuplicateListNamesAreNumbered) {
    MapiWorld world;
    {
        // The inner block ends the first run before the later one opens the same store.
        ContactsRun writer(world, "");
        // With only a company set, the contact's file-as text and subject are "Team", the same as
        // the lists' name.
        auto company = contactItem(writer);
        (void)record::setText(company->record->Fields.Company, "Team");
        ASSERT_EQ(writer.write(*company), WriteMsgWritten) << writer.run.logText();
        for (int i = 0; i < 2; ++i) {
            auto item = listItem(writer, "Team", 2);
            ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
        }
        EXPECT_TRUE(writer.run.job.logHas("QP Warning: Duplicate Dlist found, changing to \"Team (2)\""));
        // The second list takes the first free number and stops there.
        EXPECT_FALSE(writer.run.job.logHas("changing to \"Team (3)\""));
        auto messages = writer.messages();
        ASSERT_EQ(messages.size(), 3u);
        std::vector<std::string> names;
        for (auto &m : messages) {
            // The contact's subject is "Team" as well, so the message class has to tell the lists
            // apart.
            if (text(writer.run.state, m.get(), mapi::PR_MESSAGE_CLASS_A) != "IPM.DistList")
                continue;
            names.push_back(text(writer.run.state, m.get(), mapi::PR_SUBJECT_W));
            EXPECT_EQ(namedText(writer.run.state, m.get(), 0x8053), "Team");
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Team", "Team (2)"}));
    }
    ContactsRun later(world, "");
    auto item = listItem(later, "Team", 2);
    ASSERT_EQ(later.write(*item), WriteMsgWritten) << later.run.logText();
    // This run has written no list before, so the number 3 can only come from the lists already in
    // the folder.
    EXPECT_TRUE(later.run.job.logHas("QP Warning: Duplicate Dlist found, changing to \"Team (3)\""))
        << later.run.logText();
    EXPECT_EQ(later.messages().size(), 4u);
}

TEST(QpexhContactWriter, DeferredListsCompletedAtCloseWrite) {
    MapiWorld world;
    auto writer = std::make_unique<ContactsRun>(world, "/D190");
    const std::string work = writer->run.job.workDir();
    auto staff = listItem(*writer, "Staff", 2);
    ASSERT_EQ(writer->write(*staff), WriteMsgWritten);
    auto all = listItem(*writer, "All", 1);
    // listItem made one member, so this allocation provides index 1. The new member gets a name
    // and no address, and that name is what ties it to the "Staff" list.
    ASSERT_EQ(com_AllocRecip(all->record.get()), 1);
    (void)record::setText(all->record->Recipients[1]->Name, "Staff");
    all->record->Fields.RecipientCount = 2;
    ASSERT_EQ(writer->write(*all), WriteMsgWritten);
    // Under /D190 the members wait in a file in the job's work folder. Until CloseWrite the lists
    // are in the store without their member property; CloseWrite fills it in and removes the file.
    EXPECT_TRUE(std::filesystem::exists(work + kMembersFileName));
    for (auto &m : writer->messages())
        EXPECT_FALSE(memberValues(writer->run.state, m.get(), kOneOffMembersId));
    ASSERT_EQ(CloseWrite(writer->run.state), 0);
    EXPECT_FALSE(std::filesystem::exists(work + kMembersFileName));

    MessageRecord record{};
    // CloseWrite ended the writing, so the contacts folder is opened again before the messages are
    // read.
    ASSERT_EQ(InitWrite(writer->run.state, &record, "Contacts", 1, FolderContacts), 0);
    ExhState &state = writer->run.state;
    std::string staffId;
    std::map<std::string, std::vector<std::string>> members;
    for (auto &m : writer->messages()) {
        const std::string name = text(state, m.get(), mapi::PR_SUBJECT_W);
        if (name == "Staff")
            staffId = oneBinary(state.mapi, m.get(), mapi::PR_ENTRYID).value_or("");
        members[name] = memberValues(state, m.get(), kListMembersId).value_or(std::vector<std::string>{});
    }
    // The sizes are asserted first because a list missing from the map would appear as an empty
    // vector, and the index below would run past its end.
    ASSERT_EQ(members["Staff"].size(), 2u) << writer->run.logText();
    ASSERT_EQ(members["All"].size(), 2u);
    const unsigned char provider[] = {0xC0, 0x91, 0xAD, 0xD3, 0x51, 0x9D, 0xCF, 0x11, 0xA4,
                                      0xA9, 0x00, 0xAA, 0x00, 0x47, 0xFA, 0xA4, 0xB4};
    // The member must point at the stored list rather than hold a one-off id: four zero bytes, the
    // 17 bytes above, then the entry id of "Staff" as read from the store.
    const std::string wrapped =
        std::string(4, '\0') + std::string(reinterpret_cast<const char *>(provider), sizeof provider) + staffId;
    EXPECT_EQ(members["All"][1], wrapped);
}

TEST(QpexhContactWriter, FailuresLeaveNoItemBehind) {
    struct Case {
        const char *name;
        std::function<std::string()> rules;
        const char *logLine;
    };
    // The failure code in the first log line is E_FAIL, 0x80004005, in unsigned decimal.
    const Case cases[] = {
        {"CreateMessage", [] { return std::string("fail CreateMessage E_FAIL always\n"); },
         "QP Warning: Unable to create AB entry, error=2147500037"},
        // Every SetProps fails: the named properties are logged and left
        // out, the standard properties fail the item.
        {"SetProps", [] { return std::string("fail SetProps E_FAIL always\n"); },
         "QP Warning: fatal error in writeAddr: 6"},
        {"SaveChanges",
         [] { return "fail SaveChanges E_FAIL on " + std::to_string(mapiCalls("SaveChanges") + 1) + "\n"; },
         "QP Warning: fatal error in writeAddr: 7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapiWorld world;
        ContactsRun writer(world, "");
        auto item = contactItem(writer);
        (void)record::setText(item->record->Fields.FirstName, "Ann");
        int result = 0;
        {
            // The rules are in force only for the write. They must be gone before messages() reads
            // the folder, or the check for leftovers could fail on its own calls.
            ControlRules rules(world, c.rules());
            result = writer.write(*item);
        }
        EXPECT_EQ(result, WriteMsgItemFailed) << writer.run.logText();
        EXPECT_TRUE(writer.run.job.logHas(c.logLine)) << writer.run.logText();
        EXPECT_EQ(writer.messages().size(), 0u);
    }
}

// /D51: a person without an e-mail address gets the one the global address
// list gives its file-as text; one it does not list stays without.
TEST(QpexhContactWriter, AddressFromTheGlobalAddressListUnderD51) {
    MapiWorld world;
    const std::string gal = world.data.file("gal.txt");
    // The file has to exist before the run is created, since the address list is already loaded
    // when the constructor returns.
    qp::test::writeFile(gal, "GAL EXPORT LINE 1 Lee, Ann;ann@example.com;/o=Ex/cn=ann\n");
    ContactsRun writer(world, "/D51^/GAL^" + gal);
    ASSERT_EQ(writer.run.state.session.galList.size(), 1u) << writer.run.logText();
    for (const char *last : {"Lee", "Roe"}) {
        auto item = contactItem(writer);
        (void)record::setText(item->record->Fields.FirstName, "Ann");
        (void)record::setText(item->record->Fields.LastName, last);
        ASSERT_EQ(writer.write(*item), WriteMsgWritten) << writer.run.logText();
    }
    std::map<std::string, std::string> addresses;
    for (auto &m : writer.messages())
        addresses[text(writer.run.state, m.get(), mapi::PR_SUBJECT_W)] =
            namedText(writer.run.state, m.get(), 0x8083, mapi::PT_STRING8) + "|" +
            namedText(writer.run.state, m.get(), 0x8082, mapi::PT_STRING8);
    EXPECT_EQ(addresses["Lee, Ann"], "ann@example.com|SMTP");
    EXPECT_EQ(addresses["Roe, Ann"], "|");
}

} // namespace
} // namespace qp::exh::test

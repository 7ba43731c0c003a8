// com_AddressTranslate on the message record: location, sender, organizer,
// recipients and contact addresses through the translation table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/tests/translation_fixture.h"
#include "qp/message_record.h"

namespace qp::engine {
namespace {

using qp::record::setText;
using qp::record::text;

// Runs com_AddressTranslate over records filled by hand and compares the fields it leaves behind.
// Before each test the fixture loads one translation table, and the expected values in the cases
// follow from its rows. A test takes a fresh record from `record()`, fills the fields, sets the
// switches of the current job and makes the call. The record holds only pointers to its
// recipients, whose slots belong to the fixture, so one record is usable at a time.
class AddressTranslation : public test::TranslationTest {
protected:
    void SetUp() override {
        test::TranslationTest::SetUp();
        loadRows({
            "alice@old.example\talice@new.example",
            "Bob Builder\tbob@new.example",
            "Conference Room 1\troom1@new.example",
            "Carol Organizer\tcarol@new.example",
            "carol@old.example\tcarol.o@new.example",
            "*legacy.example\t*new.example",
            "Dave\tDavid Jones",
            "John Q Public\tjohn.public@new.example",
            "Smith, Jane\tjane.smith@new.example",
            "Contacts Display\tdisplay@new.example",
        });
    }
    // A zeroed record with the recipients (name, address) in test-owned slots.
    MessageRecord &record(const std::vector<std::pair<std::string, std::string>> &recipients = {}) {
        // Replacing the record destroys the one before it, so a reference from an earlier call
        // must not be used again.
        record_ = std::make_unique<MessageRecord>();
        // The vector gets its full size before any address is taken; growing it inside the loop
        // could move the slots and leave the record's pointers dangling.
        recipients_.assign(recipients.size(), RecipientRecord{});
        for (std::size_t i = 0; i < recipients.size(); ++i) {
            setText(recipients_[i].Name, recipients[i].first);
            setText(recipients_[i].Address, recipients[i].second);
            record_->Recipients[i] = &recipients_[i];
        }
        // The count must agree with the pointers set above, as it tells how many of them are
        // filled.
        record_->Fields.RecipientCount = static_cast<int32_t>(recipients.size());
        return *record_;
    }
    // Reads the fixture's slot, which is the same object the record points to, so it shows what
    // the translation wrote.
    std::string name(std::size_t i) const { return std::string(text(recipients_[i].Name)); }
    std::string address(std::size_t i) const { return std::string(text(recipients_[i].Address)); }

    std::unique_ptr<MessageRecord> record_;
    std::vector<RecipientRecord> recipients_;
};

// An address is looked up by itself first and through the name next to it when it has no row of
// its own. The location is looked up as a name, and /D313 turns that off.
TEST_F(AddressTranslation, SenderLocationAndOrganizer) {
    struct Case {
        const char *name;
        const char *senderName, *senderAddress, *principal, *location, *organizerName, *organizerAddress;
        bool keepLocation;
        const char *wantSenderAddress, *wantPrincipal, *wantLocation, *wantOrganizerName, *wantOrganizerAddress;
    };
    const Case cases[] = {
        {"address translated", "Alice", "alice@old.example", "x@legacy.example", "Conference Room 1", "", "", false,
         "alice@new.example", "x@new.example", "room1@new.example", "", ""},
        {"name gives the address", "Bob Builder", "", "", "Room 9", "", "", false, "bob@new.example", "", "Room 9", "",
         ""},
        {"untranslated address falls back to the name", "Bob Builder", "bob@else.example", "", "", "", "", false,
         "bob@new.example", "", "", "", ""},
        {"/D313 keeps the location", "", "", "", "Conference Room 1", "", "", true, "", "", "Conference Room 1", "",
         ""},
        {"organizer name fills both", "", "", "", "", "Carol Organizer", "", false, "", "", "", "carol@new.example",
         "carol@new.example"},
        {"organizer address keeps its own translation", "", "", "", "", "Carol Organizer", "carol@old.example", false,
         "", "", "", "carol@new.example", "carol.o@new.example"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecord &r = record();
        ItemFields &f = r.Fields;
        setText(f.SenderName, c.senderName);
        setText(f.SenderAddress, c.senderAddress);
        setText(f.SenderPrincipal, c.principal);
        setText(f.Location, c.location);
        setText(f.OrganizerName, c.organizerName);
        setText(f.OrganizerAddress, c.organizerAddress);
        // Set in every case, also to false, so that the /D313 case doesn't reach into the ones
        // after it.
        currentJob().switches.d313 = c.keepLocation;
        EXPECT_EQ(com_AddressTranslate(&r), 1);
        // "Bob Builder" has a row and still stays as the sender's name; an organizer's name, by
        // contrast, is replaced.
        EXPECT_EQ(text(f.SenderName), c.senderName) << "the sender's name is kept";
        EXPECT_EQ(text(f.SenderAddress), c.wantSenderAddress);
        EXPECT_EQ(text(f.SenderPrincipal), c.wantPrincipal);
        EXPECT_EQ(text(f.Location), c.wantLocation);
        EXPECT_EQ(text(f.OrganizerName), c.wantOrganizerName);
        EXPECT_EQ(text(f.OrganizerAddress), c.wantOrganizerAddress);
    }
}

// For a recipient the kind of replacement decides the field: an address found through the name
// goes into the address and leaves the name, while a name such as "David Jones" replaces the name.
TEST_F(AddressTranslation, Recipients) {
    struct Case {
        const char *name;
        bool unwrap;
        const char *inName, *inAddress, *wantName, *wantAddress;
    };
    const Case cases[] = {
        {"address", false, "", "alice@old.example", "", "alice@new.example"},
        {"domain row", false, "Zoe", "zoe@legacy.example", "Zoe", "zoe@new.example"},
        {"name with an address translation", false, "Bob Builder", "bb@other.example", "Bob Builder",
         "bob@new.example"},
        {"name with a name translation", false, "Dave", "", "David Jones", ""},
        {"unknown X.500 address is emptied", false, "Nobody", "CN=Nobody/O=Org", "Nobody", ""},
        {"lower-case cn too", false, "Nobody", "cn=nobody", "Nobody", ""},
        {"unknown plain address stays", false, "Nobody", "nobody@else.example", "Nobody", "nobody@else.example"},
        {"angle brackets stay without /D34", false, "", "<alice@old.example>", "", "<alice@old.example>"},
        {"/D34 unwraps the address", true, "", "<alice@old.example>", "", "alice@new.example"},
        {"/D34 unwraps the name", true, "Eve <alice@old.example>", "eve@x.example", "alice@old.example",
         "alice@new.example"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        currentJob().switches.d34 = c.unwrap;
        MessageRecord &r = record({{c.inName, c.inAddress}});
        EXPECT_EQ(com_AddressTranslate(&r), 1);
        EXPECT_EQ(name(0), c.wantName);
        EXPECT_EQ(address(0), c.wantAddress);
    }
}

// The second recipient has a row and must log nothing, which is why the whole list of debug lines
// is compared and not just searched. The logged line names the address first, then the name.
TEST_F(AddressTranslation, MissesAreLoggedUnderTTDebug2) {
    currentJob().switches.translationDebug2 = true;
    MessageRecord &r = record({{"Nobody", "CN=Nobody/O=Org"}, {"", "alice@old.example"}});
    com_AddressTranslate(&r);
    std::vector<std::string> expected = {"debug: no match found for (CN=Nobody/O=Org) or (Nobody)"};
    EXPECT_EQ(logLinesStarting("debug:"), expected);
    EXPECT_EQ(address(1), "alice@new.example");
}

// A contact's address is found through the names put together from its parts, through the display
// name or through the address itself. A pattern, when set, builds the address from the first and
// last name.
TEST_F(AddressTranslation, ContactAddress) {
    struct Case {
        const char *name;
        const char *first, *middle, *last, *display, *email, *pattern;
        const char *want;
    };
    const Case cases[] = {
        {"first middle last", "John", "Q", "Public", "", "jqp@old.example", "", "john.public@new.example"},
        {"last name first", "Jane", "", "Smith", "", "", "", "jane.smith@new.example"},
        {"display name", "Ann", "", "", "Contacts Display", "", "", "display@new.example"},
        {"own address by domain", "", "", "", "", "zed@legacy.example", "", "zed@new.example"},
        {"nothing matches", "Kim", "", "Lee", "Kim Lee", "kim@else.example", "", "kim@else.example"},
        {"pattern builds from the names", "Ann", "", "Lee", "", "", "$fname.$lname@gen.example", "Ann.Lee@gen.example"},
        {"no names keep the own address", "", "", "", "", "keep@else.example", "$fname.$lname@gen.example",
         "keep@else.example"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        currentJob().switches.emailPattern = c.pattern;
        MessageRecord &r = record();
        ItemFields &f = r.Fields;
        // Type 1 makes the record a contact. Without it EmailAddress would not be looked at, as
        // the last test shows.
        f.ObjectType = 1;
        setText(f.FirstName, c.first);
        setText(f.MiddleName, c.middle);
        setText(f.LastName, c.last);
        setText(f.DisplayName, c.display);
        setText(f.EmailAddress, c.email);
        EXPECT_EQ(com_AddressTranslate(&r), 1);
        EXPECT_EQ(text(f.EmailAddress), c.want);
    }
}

// The zeroed record has object type 0. The address would match the "*legacy.example" row, so it
// can stay unchanged only because the record is not a contact.
TEST_F(AddressTranslation, ContactFieldsAreLeftAloneForMail) {
    MessageRecord &r = record();
    setText(r.Fields.EmailAddress, "zed@legacy.example");
    com_AddressTranslate(&r);
    EXPECT_EQ(text(r.Fields.EmailAddress), "zed@legacy.example");
}

} // namespace
} // namespace qp::engine

// The recipient and attendee readers on stand-in stores: the fixtures'
// recipients as olefile reads them, Exchange addresses with and without an
// SMTP address, the comma-separated single row with and without /D93,
// encoded names, and the attendees: the organizer test of /D222, their
// kind and response.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "connectors/mapi/recipients.h"
#include "connectors/mapi/switches.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/store_messages.h"

namespace qp::exh::test {
namespace {

// Gives readRecipients and readAttendees messages with chosen recipient rows and compares what
// they put into an item record with expected names, addresses and types. A case builds its run
// from a switch string, has ReadSwitches put the switches into the run's state, opens the store
// with that state and lets the reader fill a new ItemRecord, which recipientsOf turns into a list
// of Found. The run and the record are made anew for each case, so no switch or recipient carries
// over to the next. The expectations come from tables in the tests or, for the fixture files, from
// a Python script that reads the same file on its own.
struct Found {
    std::string name, address;
    int type;
    bool operator==(const Found &other) const = default;
};
// GoogleTest finds this operator by the argument's namespace and uses it to print both lists when
// a comparison fails; without it the values would appear as raw bytes.
std::ostream &operator<<(std::ostream &os, const Found &f) {
    return os << "{" << f.name << " | " << f.address << " | " << f.type << "}";
}

// RecipientCount is the limit, and the order of the record is kept, so the comparisons check the
// order of the recipients as well.
std::vector<Found> recipientsOf(const MessageRecord &record) {
    std::vector<Found> found;
    for (int i = 0; i < record.Fields.RecipientCount; ++i) {
        const RecipientRecord &r = *record.Recipients[i];
        found.push_back({std::string(record::text(r.Name)), std::string(record::text(r.Address)), r.Type});
    }
    return found;
}

// The leading tab is part of the search, so asking for "type" does not find "addrtype=". A field
// that is absent and one that is empty both give an empty string.
std::string field(const std::string &line, const std::string &name) {
    const std::size_t at = line.find("\t" + name + "=");
    if (at == std::string::npos)
        return "";
    // Skips the tab, the name and the equals sign. In "recipient\ttype=1\tname=Ann" the tab before
    // "type" is at 9, so the value starts at 9 + 4 + 2 = 15 and ends before the tab at 16.
    const std::size_t from = at + name.size() + 2;
    // For the last field find gives npos; the count is then still larger than what is left, and
    // substr stops at the end of the line.
    return line.substr(from, line.find('\t', from) - from);
}

TEST(QpexhRecipients, FixtureRecipientsMatchOlefile) {
    QP_REQUIRE_FIXTURES();
    MapiWorld world;
    for (const char *name : {"jotlmsg-many-recipients", "hughbe-Meeting", "smime-encrypted"}) {
        SCOPED_TRACE(name);
        const std::string file = qp::test::fixturesDir() + "/msg/mixed/" + name + ".msg";
        // Each file gets a store of its own, so the imported message is number 0 there.
        const std::string storePath = world.store(std::string(name) + ".mst");
        ASSERT_EQ(world.mapisim({"import-msg", storePath, "Inbox", file}).exitCode, 0);
        auto listed = qp::test::runCommand(
            {qp::test::python3(), qp::test::sourceDir() + "/connectors/mapi/tests/msg_attachments.py", file});
        ASSERT_EQ(listed.exitCode, 0) << listed.errors;
        std::vector<Found> expected;
        std::istringstream in(listed.output);
        for (std::string line; std::getline(in, line);) {
            // The script's output has other lines as well; just those that begin with "recipient"
            // count, less those with a field that begins with 0/.
            if (line.rfind("recipient\t", 0) != 0 || line.find("\t0/") != std::string::npos)
                continue;
            const int type = std::stoi(field(line, "type"));
            // The SMTP address comes first. The plain address stands in for it unless its type is
            // EX, since that would be an Exchange directory name.
            std::string address = field(line, "smtp");
            if (address.empty() && field(line, "addrtype") != "EX")
                address = field(line, "email");
            expected.push_back({field(line, "name"), address, type == 1 ? RecipTo : type == 2 ? RecipCc : RecipBcc});
        }
        // Two empty lists would be equal, so a listing without recipients must not pass as a
        // match.
        ASSERT_FALSE(expected.empty());
        ConnectorRun run;
        ReadSwitches(run.state);
        StoreMessages store(run.state, storePath);
        ItemRecord item(run.job.workDir());
        readRecipients(run.state, *item.record, store.message(0).get(), "");
        EXPECT_EQ(recipientsOf(*item.record), expected);
    }
}

// Wraps properties, written as quoted tags with their values, into one recipient row of the store
// description. Several rows are joined with commas by the caller.
std::string recipient(const std::string &props) { return "{\"props\": {" + props + "}}"; }

TEST(QpexhRecipients, RowsAsATable) {
    struct Case {
        const char *name;
        std::string recipients;
        std::string parameters;
        std::vector<Found> expected;
    };
    // An Exchange address and its type, shared by two cases: alone it is the address expected,
    // next to 0x39FE001F it gives way to the SMTP address.
    const std::string exchange = "\"0x3003001F\": \"/o=Org/ou=Site/cn=Recipients/cn=ann\", \"0x3002001F\": \"EX\"";
    // A name with "@" is taken as the address before the split is tried,
    // so the lists split are of names (and "<...>" forms) alone.
    const std::string commaName = "\"0x3001001F\": \"Ann, Bob Jones, \\\"Quoted\\\", Cy <cy-list>\", \"0x0C150003\": 1";
    // The name as the reader sees it, after C++ and then JSON have each taken away their level of
    // backslashes from commaName.
    const std::string commaText = "Ann, Bob Jones, \"Quoted\", Cy <cy-list>";
    // Values 1, 2 and 3 of 0x0C150003 stand for To, Cc and Bcc, and a row with 0 is passed over.
    // The list of four names is split when it is the sole row and /D93 is not given; it then
    // yields three recipients, as the quoted piece gives none, and "Cy <cy-list>" serves as its
    // own address. With a second row beside it the list stays one name with no address.
    const Case cases[] = {
        {"ExchangeWithoutSmtp",
         recipient("\"0x3001001F\": \"Ann\", \"0x0C150003\": 1, " + exchange),
         "",
         {{"Ann", "/o=Org/ou=Site/cn=Recipients/cn=ann", RecipTo}}},
        {"ExchangeWithSmtp",
         recipient("\"0x3001001F\": \"Ann\", \"0x0C150003\": 2, \"0x39FE001F\": \"ann@example.com\", " + exchange),
         "",
         {{"Ann", "ann@example.com", RecipCc}}},
        {"OrganisationAddress",
         recipient("\"0x3001001F\": \"Org\", \"0x0C150003\": 3, \"0x403E001F\": \"org@example.com\""),
         "",
         {{"Org", "org@example.com", RecipBcc}}},
        {"NameIsTheAddress",
         recipient("\"0x3001001F\": \"carl@example.com\", \"0x0C150003\": 1"),
         "",
         {{"carl@example.com", "carl@example.com", RecipTo}}},
        {"EncodedNameAndQuotes",
         recipient("\"0x3001001F\": \"=?utf-8?Q?J=C3=B6rg?=\", \"0x0C150003\": 1, \"0x3003001F\": \"j@example.com\"") +
             ", " + recipient("\"0x3001001F\": \"\\\"Dee\\\"\", \"0x0C150003\": 1, \"0x3003001F\": \"d@example.com\""),
         "",
         {{"Jörg", "j@example.com", RecipTo}, {"Dee", "d@example.com", RecipTo}}},
        {"OtherTypesPassedOver",
         recipient("\"0x3001001F\": \"Eve\", \"0x0C150003\": 0, \"0x3003001F\": \"e@example.com\"") + ", " +
             recipient("\"0x3001001F\": \"Fay\", \"0x0C150003\": 1, \"0x3003001F\": \"f@example.com\""),
         "",
         {{"Fay", "f@example.com", RecipTo}}},
        {"CommaListSplit",
         recipient(commaName),
         "",
         {{"Ann", "", RecipTo}, {"Bob Jones", "", RecipTo}, {"Cy <cy-list>", "Cy <cy-list>", RecipTo}}},
        {"CommaListKeptUnderD93", recipient(commaName), "/D93", {{commaText, "", RecipTo}}},
        {"AddressListIsOneAddress",
         recipient("\"0x3001001F\": \"Ann <a@x.com>, Bob <b@y.com>\", \"0x0C150003\": 1"),
         "",
         {{"Ann <a@x.com>, Bob <b@y.com>", "Ann <a@x.com>, Bob <b@y.com>", RecipTo}}},
        {"CommaListOfTwoRowsKept",
         recipient(commaName) + ", " +
             recipient("\"0x3001001F\": \"Gus\", \"0x0C150003\": 1, \"0x3003001F\": \"g@example.com\""),
         "",
         {{commaText, "", RecipTo}, {"Gus", "g@example.com", RecipTo}}},
    };
    MapiWorld world;
    std::string messages;
    // One message per case in the order of the table, because the loop below fetches message i for
    // case i. The case's name is the subject.
    for (const Case &c : cases)
        messages += std::string(messages.empty() ? "" : ", ") + "{\"props\": {\"0x0037001F\": \"" + c.name +
                    "\"}, \"recipients\": [" + c.recipients + "]}";
    const std::string storePath =
        world.store("recipients.mst", "{\"folders\": [{\"path\": \"Inbox\", \"messages\": [" + messages + "]}]}");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        ConnectorRun run(c.parameters);
        ReadSwitches(run.state);
        StoreMessages store(run.state, storePath);
        ItemRecord item(run.job.workDir(), 65001);
        readRecipients(run.state, *item.record, store.message(i).get(), "");
        EXPECT_EQ(recipientsOf(*item.record), c.expected);
    }
}

TEST(QpexhRecipients, AttendeesAndTheOrganizerTest) {
    MapiWorld world;
    // The flags in 0x5FFD0003 tell the organizer: this row has 3 and Bo's has 2, both with bit 2
    // set, while the attendees have 1. The flag outweighs the To type that the row also carries.
    const std::string organizer =
        recipient("\"0x3001001F\": \"Dee\", \"0x5FFD0003\": 3, \"0x0C150003\": 1, \"0x5FFF0003\": 1, \"0x3003001F\": "
                  "\"/o=Org/ou=Exchange Administrative Group/cn=Recipients/cn=dee.smith\", \"0x3002001F\": \"EX\"");
    const std::string attendee =
        recipient("\"0x3001001F\": \"Ann\", \"0x5FFD0003\": 1, \"0x0C150003\": 1, \"0x5FFF0003\": 3, "
                  "\"0x39FE001F\": \"ann@example.com\"");
    // Optional (Cc, here with the flag Exchange sets on resent copies),
    // tentative; declined without a type (a required attendee).
    const std::string optional =
        recipient("\"0x3001001F\": \"Cy\", \"0x5FFD0003\": 1, \"0x0C150003\": 268435458, \"0x5FFF0003\": 2, "
                  "\"0x39FE001F\": \"cy@example.com\"");
    // There is no 0x0C150003 here, and the reader is expected to make the row a To recipient.
    const std::string declined =
        recipient("\"0x3001001F\": \"Di\", \"0x5FFD0003\": 1, \"0x5FFF0003\": 4, \"0x39FE001F\": \"di@example.com\"");
    const std::string smtpOrganizer =
        recipient("\"0x3001001F\": \"Bo\", \"0x5FFD0003\": 2, \"0x39FE001F\": \"bo@example.com\"");
    // A resource (Bcc) that has not responded.
    const std::string nameOnly =
        recipient("\"0x3001001F\": \"Room 1\", \"0x5FFD0003\": 1, \"0x0C150003\": 3, \"0x5FFF0003\": 5");
    // Message 0 holds the organizer and four attendees, message 1 an SMTP organizer alone, so that
    // a name can be tried against the wrong meeting.
    const std::string storePath = world.store(
        "attendees.mst", "{\"folders\": [{\"path\": \"Inbox\", \"messages\": [{\"props\": {}, \"recipients\": [" +
                             organizer + ", " + attendee + ", " + optional + ", " + declined + ", " + nameOnly +
                             "]}, {\"props\": {}, \"recipients\": [" + smtpOrganizer + "]}]}]}");
    struct Case {
        const char *parameters;
        std::size_t message;
        int result;
    };
    // The text after the caret is matched without regard to case against the last part of an
    // Exchange address or against an SMTP address. "Recipients" gives 0 although it occurs earlier
    // in Dee's address, so finding the text somewhere in the address is not enough.
    const Case cases[] = {{"", 0, 0},
                          {"/D222^dee.smith", 0, 1},
                          {"/D222^DEE.SMITH", 0, 1},
                          {"/D222^Recipients", 0, 0},
                          {"/D222^bo@example.com", 1, 1},
                          {"/D222^dee.smith", 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.parameters) + " message " + std::to_string(c.message));
        ConnectorRun run(c.parameters);
        ReadSwitches(run.state);
        StoreMessages store(run.state, storePath);
        ItemRecord item(run.job.workDir());
        EXPECT_EQ(readAttendees(run.state, store.message(c.message).get(), *item.record), c.result);
        // The same list is expected whether the organizer test gives 0 or 1: the switch changes
        // the result of the call, not the attendees read.
        if (c.message == 0) {
            // The parentheses around the vector keep the preprocessor from taking the commas
            // within its braces as separators of macro arguments.
            EXPECT_EQ(recipientsOf(*item.record),
                      (std::vector<Found>{
                          {"Dee", "/o=Org/ou=Exchange Administrative Group/cn=Recipients/cn=dee.smith", RecipOrganizer},
                          {"Ann", "ann@example.com", RecipTo},
                          {"Cy", "cy@example.com", RecipCc},
                          {"Di", "di@example.com", RecipTo},
                          {"Room 1", "Room 1", RecipResource}}));
            // The rows hold 1, 3, 2, 4 and 5 in 0x5FFF0003, which become 0, 1, 3, 2 and 0 in the
            // record, so the store's numbers are translated and not copied.
            std::vector<int> statuses;
            for (int i = 0; i < item.record->Fields.RecipientCount; ++i)
                statuses.push_back(item.record->Recipients[i]->Status);
            // Organized and not responded: none; accepted 1, tentative 3,
            // declined 2.
            EXPECT_EQ(statuses, (std::vector<int>{0, 1, 3, 2, 0}));
        }
    }
}

} // namespace
} // namespace qp::exh::test

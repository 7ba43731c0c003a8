// The WorkMail contact, list and task writers against the EWS fake in its
// WorkMail mode: names holding & < > ' " pass the schema check; a 500 to
// a contact with a home page is answered by the same contact without it
// (the first request copied with /CONDEBUG);
// refusals (every try a 500, an error response inside a 200, a 400 to a
// task) give 1234 with a "QP Warning:"; a list on a server of version 14
// carries its members' one-off entry identifiers, byte for byte those
// Python builds from the published layout; a task's attachment follows
// it. Every request passes the fake's schema check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/amz/mail_writer.h"
#include "connectors/amz/target_folders.h"
#include "connectors/amz/tests/workmail_writer_fixture.h"

namespace qp::amz::test {
namespace {

// Sends contacts, lists and tasks through WriteMsg to a running fake server, then judges each
// write by the return value, the request bodies the server received and the lines in the log. A
// test calls start first, because it launches the server and runs InitWrite on state_, the same
// state that WriteMsg is handed afterwards. The record builders turn a plain mail record into
// another kind by setting its type fields. The two server version fields in state_.session, set
// after start, select the form in which a list is sent.
class WorkMailPimWriter : public WorkMailWriterTest {
protected:
    // Returns false only when the server does not come up. A failing InitWrite is recorded as a
    // test failure but still gives true, so ASSERT_TRUE around this call does not stop the test
    // for it. The config is JSON that tells the server which answers to give; "{}" asks for
    // nothing special.
    bool start(const std::string &config = "{}") {
        if (!startServer(config))
            return false;
        EXPECT_EQ(InitWrite(state_, mail("any"), "Inbox", 0), 0) << logText();
        return true;
    }
    MessageRecord *contact(const std::string &last, const std::string &first) {
        MessageRecord *record = mail("");
        record->Fields.ObjectType = 1;
        record::setText(record->Fields.LastName, last);
        record::setText(record->Fields.FirstName, first);
        return record;
    }
    MessageRecord *list(const std::string &name, const std::vector<std::pair<std::string, std::string>> &members) {
        MessageRecord *record = mail("");
        record->Fields.ObjectType = 1;
        // A list has the same ObjectType as a contact; this field is what tells them apart.
        record->Fields.EntryType = 1;
        record::setText(record->Fields.Title, name);
        for (const auto &[memberName, address] : members) {
            // The new slot is reached at index RecipientCount, so the count may go up only after
            // the slot is filled. Raised earlier, it would make the next line index one entry too
            // far.
            EXPECT_EQ(com_AllocRecip(record), 1);
            RecipientRecord &recipient = *record->Recipients[record->Fields.RecipientCount];
            record::setText(recipient.Name, memberName);
            record::setText(recipient.Address, address);
            record->Fields.RecipientCount = record->Fields.RecipientCount + 1;
        }
        return record;
    }
    MessageRecord *task(const std::string &title, int status) {
        // The one attachment is there so that a test can see it sent after the task itself.
        MessageRecord *record = mail("", "Do it.\r\n", {{"plan.txt", "the plan\n"}});
        record->Fields.ObjectType = 3;
        record::setText(record->Fields.Title, title);
        record->Fields.TaskStatus = status;
        // Not zero, so that a percent taken from the record can be told from the 0 written for an
        // empty one.
        record->Fields.PercentComplete = 40;
        return record;
    }
};

TEST_F(WorkMailPimWriter, AContactRefusedWith500GoesAgainWithoutItsHomePage) {
    QP_REQUIRE_FIXTURES();
    // Just the first CreateItem gets the 500, so the second request is answered normally.
    ASSERT_TRUE(start("{\"answers\": [{\"operation\": \"CreateItem\", \"times\": 1, \"status\": 500, "
                      "\"fault\": \"home page\"}]}"));
    state_.settings.conDebug = true;
    // This name becomes the folder under debug/ in which the copied request is looked for below.
    state_.settings.gDebugName = "ann";
    MessageRecord *record = contact("O'Hara & <Sons>", "\"Jo\"");
    record::setText(record->Fields.WebPage, "example.org");
    record::setText(record->Fields.Company, "A&B <Ltd>");
    // A written contact gives 0 here, while the lists and tasks in the later tests give 1, so the
    // expected success value depends on the kind of item.
    EXPECT_EQ(WriteMsg(state_, *record, work_.path()), 0) << logText();
    const auto creates = requestsOf("CreateItem");
    // An ASSERT, because the lines below index both requests.
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_NE(creates[0].body.find("<t:BusinessHomePage>https://example.org</t:BusinessHomePage>"), std::string::npos);
    EXPECT_EQ(creates[1].body.find("BusinessHomePage"), std::string::npos);
    EXPECT_NE(creates[1].body.find("<t:Surname>O&apos;Hara &amp; &lt;Sons&gt;</t:Surname>"), std::string::npos);
    // No display name is set, so the text is built from last and first name, and the company plays
    // no part in it. Each special character is escaped once; escaping twice would give &amp;amp;.
    EXPECT_NE(creates[1].body.find("<t:FileAs>O&apos;Hara &amp; &lt;Sons&gt;, &quot;Jo&quot;</t:FileAs>"),
              std::string::npos);
    // The log line carries the name in its escaped form, as it stands in the XML.
    EXPECT_EQ(linesStarting("QP Info: retrying contact (O&apos;Hara &amp; &lt;Sons&gt;)").size(), 1u) << logText();
    // /CONDEBUG: the first request as it was sent.
    const std::string copy = logs_.path() + "debug/ann/cont-in0.xml";
    EXPECT_NE(qp::test::readFile(copy).find("https://example.org"), std::string::npos);
    EXPECT_EQ(linesStarting("debug: copied contact xml to " + copy).size(), 1u) << logText();
    expectNoSchemaRefusal();
}

TEST_F(WorkMailPimWriter, RefusedContactsListsAndTasksGive1234) {
    QP_REQUIRE_FIXTURES();
    struct Case {
        const char *name, *config, *kind, *warning;
        // The number of CreateItem requests expected. A 500 or 503 is tried four times in all,
        // while a 400 or an error inside a 200 is final after one. The "times" of 9 in the configs
        // is above four so that no try gets through.
        std::size_t requests;
    };
    const Case cases[] = {
        {"contact, 500 on every try",
         "{\"answers\": [{\"operation\": \"CreateItem\", \"times\": 9, \"status\": 500, \"fault\": \"no\"}]}",
         "contact", "QP Warning: unable to create contact, http result=500", 4},
        {"contact, error response in a 200", "{\"refuse_contacts\": [\"Refused\"]}", "contact",
         "QP Warning: unable to create contact (Refused, Ann), response code ErrorItemSave", 1},
        {"list, 503 on every try",
         "{\"answers\": [{\"operation\": \"CreateItem\", \"times\": 9, \"status\": 503, \"fault\": \"no\"}]}", "list",
         "QP Warning: unable to create dlist (2)", 4},
        {"list, error response in a 200", "{\"refuse_contacts\": [\"Refused\"]}", "list",
         "QP Warning: unable to create dlist (2) (Refused), response code ErrorItemSave", 1},
        {"task, 400",
         "{\"answers\": [{\"operation\": \"CreateItem\", \"times\": 9, \"status\": 400, \"fault\": \"no\"}]}", "task",
         "QP Warning: unable to create task", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // state_ lives on through all the cases while start runs again for each, so the folders
        // learned in the case before must be dropped first.
        clearFolderTable(state_.folders);
        ASSERT_TRUE(start(c.config));
        // Set on every pass, but it matters for the list rows: the test of the one-off identifiers
        // turns it off and sets version 14 to get the other list form.
        state_.session.gSendServerVersion = true;
        const std::string kind = c.kind;
        MessageRecord *record = kind == "contact" ? contact("Refused", "Ann")
                                : kind == "list"  ? list("Refused", {{"Bob", "bob@example.org"}})
                                                  : task("Refused", 1);
        EXPECT_EQ(WriteMsg(state_, *record, work_.path()), kWriteMsgFailed);
        // The counts are for one case alone, such as 4 and then 1, so they rely on the request
        // record beginning afresh with each start.
        EXPECT_EQ(requestsOf("CreateItem").size(), c.requests);
        EXPECT_EQ(linesStarting(c.warning).size(), 1u) << logText();
        // Refused items must be valid too; this shows that the refusal came from the configured
        // answer and not from a malformed request.
        expectNoSchemaRefusal();
    }
}

// The one-off entry identifiers of a list's members as Python builds them
// from the published layout, one Base64 text per line.
std::vector<std::string> pythonOneOffIds(const std::vector<std::pair<std::string, std::string>> &members) {
    // Names and addresses are pasted unescaped into single-quoted Python literals, so members
    // given to this helper must hold no quote or backslash.
    std::string script = "import base64, sys\n"
                         "def z(t): return t.encode('utf-16-le') + b'\\0\\0'\n"
                         "for name, address in [";
    for (const auto &[name, address] : members)
        script += "('" + name + "', '" + address + "'),";
    script += "]:\n"
              "    kind = 'SMTP' if '@' in address else 'UNKNOWN'\n"
              "    data = (b'\\0' * 4 + bytes.fromhex('812B1FA4BEA310199D6E00DD010F5402') + b'\\0\\0' + b'\\x01\\x80'\n"
              "            + z(name or address) + z(kind) + z(address))\n"
              "    print(base64.b64encode(data).decode())\n";
    const qp::test::CommandResult made = qp::test::runCommand({qp::test::python3(), "-c", script});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    std::vector<std::string> lines;
    // Takes only lines that end in a newline, which print gives to each one, so the result has one
    // entry per member, in their order.
    for (std::size_t at = 0, end; (end = made.output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(made.output.substr(at, end - at));
    return lines;
}

TEST_F(WorkMailPimWriter, AListOnVersion14CarriesItsMembersOneOffEntryIds) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start());
    state_.session.gServerVersion = 14;
    state_.session.gSendServerVersion = false;
    // One member for each branch of the layout: name with address, address without a name, and an
    // address that is not SMTP.
    const std::vector<std::pair<std::string, std::string>> members = {
        {"Ann Lee", "ann@example.org"}, {"", "bob@example.org"}, {"Local", "local-box"}};
    EXPECT_EQ(WriteMsg(state_, *list("Team", members), work_.path()), 1) << logText();
    const auto creates = requestsOf("CreateItem");
    ASSERT_EQ(creates.size(), 1u);
    const std::string &body = creates[0].body;
    EXPECT_NE(body.find("<t:DistributionList>"), std::string::npos);
    const std::vector<std::string> golden = pythonOneOffIds(members);
    // Without this check a failed Python run would leave values empty, and an empty text compares
    // equal at any place in the body.
    ASSERT_EQ(golden.size(), 3u);
    std::string values;
    for (const std::string &id : golden)
        values += "<t:Value>" + id + "</t:Value>\n";
    // Two properties have to carry the same identifiers in the same order.
    for (const char *id : {"32852", "32853"}) {
        const std::size_t at = body.find(std::string("PropertyId=\"") + id + "\" PropertyType=\"BinaryArray\"/>");
        ASSERT_NE(at, std::string::npos) << id << body;
        // The 11 skips the ten characters of the Values tag and the newline after it. The search
        // starts at this property's own position, so the second round does not find the values of
        // the first.
        EXPECT_EQ(body.compare(body.find("<t:Values>", at) + 11, values.size(), values), 0) << id << body;
    }
    expectNoSchemaRefusal();
}

TEST_F(WorkMailPimWriter, ATaskIsCreatedWithItsStatusAndThenItsAttachment) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start());
    EXPECT_EQ(WriteMsg(state_, *task("Plan <Q3> & 'more'", 4), work_.path()), 1) << logText();
    const auto creates = requestsOf("CreateItem");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_NE(creates[0].body.find("<t:Subject>Plan &lt;Q3&gt; &amp; &apos;more&apos;</t:Subject>"), std::string::npos);
    EXPECT_NE(creates[0].body.find("<t:PercentComplete>40</t:PercentComplete>"), std::string::npos);
    // Status 4 in the record, written as the last element of the task.
    EXPECT_NE(creates[0].body.find("<t:Status>WaitingOnOthers</t:Status></t:Task>"), std::string::npos);
    // The attachment goes in a request of its own, after the single CreateItem.
    EXPECT_EQ(requestsOf("CreateAttachment").size(), 1u) << logText();
    expectNoSchemaRefusal();
}

// Texts filled to their field's length with characters that escaping makes
// five or six times longer, and a list of 5,000 members in both forms:
// each is written, and every request passes the schema check.
TEST_F(WorkMailPimWriter, FieldsAtTheirLimitsAndALongList) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start());
    MessageRecord *full = contact("", "");
    ItemFields &f = full->Fields;
    // The braces hold pointers of one type, so a field of a different type would not compile in
    // this list. One less than the size leaves room for the terminator, and each quote grows to
    // the six characters of &quot; in the XML.
    for (auto *field :
         {&f.FirstName,       &f.LastName,        &f.MiddleName,    &f.Title,          &f.Department,
          &f.ManagerName,     &f.AssistantName,   &f.BusinessPhone, &f.HomePhone,      &f.OtherPhone,
          &f.BusinessPhone2,  &f.AssistantPhone,  &f.BusinessFax,   &f.MobilePhone,    &f.Company,
          &f.BusinessStreet,  &f.BusinessStreet2, &f.BusinessCity,  &f.BusinessState,  &f.BusinessPostalCode,
          &f.BusinessCountry, &f.EmailAddress2,   &f.EmailAddress3, &f.Pager,          &f.HomeStreet,
          &f.HomeStreet2,     &f.HomeCity,        &f.HomeState,     &f.HomePostalCode, &f.HomeCountry,
          &f.DisplayName})
        record::setText(*field, std::string(sizeof *field - 1, '"'));
    record::setText(f.EmailAddress, std::string(sizeof f.EmailAddress - 1, '&'));
    record::setText(f.WebPage, std::string(sizeof f.WebPage - 1, '<'));
    record::setText(f.Categories, std::string(sizeof f.Categories - 1, '\''));
    EXPECT_EQ(WriteMsg(state_, *full, work_.path()), 0) << logText();

    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 5000; ++i)
        members.emplace_back("Member " + std::to_string(i), "m" + std::to_string(i) + "@example.org");
    // The first list goes out with the flag on, the second with it off and version 14, so both
    // forms are met by the same 5,000 members.
    state_.session.gSendServerVersion = true;
    EXPECT_EQ(WriteMsg(state_, *list("Everyone", members), work_.path()), 1) << logText();
    state_.session.gSendServerVersion = false;
    state_.session.gServerVersion = 14;
    EXPECT_EQ(WriteMsg(state_, *list("Everyone too", members), work_.path()), 1) << logText();
    // One request for the contact and one for each list: the members are not split over several
    // requests, and nothing was retried.
    EXPECT_EQ(requestsOf("CreateItem").size(), 3u);
    EXPECT_TRUE(linesStarting("QP Warning").empty()) << logText();
    expectNoSchemaRefusal();
}

} // namespace
} // namespace qp::amz::test

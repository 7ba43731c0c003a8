// What the calendar writer's tests against the fake EWS server share: the
// fake started with a seeded calendar and scripted answers, the state
// logged on to it with the calendar as the target folder, an entry record
// with its recipients and parts, the requests the fake received (each
// checked by Exchange's schema), and small text helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/calendar_writer.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/tests/transport_fixture.h"
#include "platform/filetime.h"
#include "qp/com_record.h"
#include "tests/servers/fake_ews_server.h"

namespace qp::ews::test {

// The fake server is started with this pair and the state logs on with the same pair, so the two
// sides can't drift apart. Tests also set the address as an entry's organizer to make the meeting
// the user's own.
inline const char *const kCalendarUser = "ann@contoso.example";
inline const char *const kCalendarPassword = "pw";

// Takes UTC parts, with a full year and months and days counted from 1. A date that can't be
// converted fails the test but still returns, since the check is not fatal.
inline FILETIME utc(int year, int month, int day, int hour, int minute = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year), st.wMonth = static_cast<std::uint16_t>(month),
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(hour), st.wMinute = static_cast<std::uint16_t>(minute);
    FILETIME out{};
    EXPECT_TRUE(platform::systemTimeToFileTime(st, &out));
    return out;
}

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// occurs twice in "aaa".
inline int count(const std::string &text, const std::string &part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Gives the text between the first `before` and the next `after` behind it, or "" when either is
// missing. An empty result can therefore also mean that the two markers touch.
inline std::string between(const std::string &text, const std::string &before, const std::string &after) {
    const std::size_t start = text.find(before);
    if (start == std::string::npos)
        return "";
    const std::size_t end = text.find(after, start + before.size());
    return end == std::string::npos ? "" : text.substr(start + before.size(), end - start - before.size());
}

// Each test calls start() first, which seeds and runs the server and fills in the logon and target
// folder. newEntry() then makes the one current record, recipient() and part() append to it,
// write() hands it to WriteCals, and sent() reads back what the server received. The record lives
// until the next newEntry() or the end of the test.
class CalendarTargetTest : public TransportTest {
public:
    using TransportTest::state_;
    ~CalendarTargetTest() override { release(); }

    // Starts the fake with one entry seeded on `seededDay` ("20240301") and
    // the scripted `answers`, and makes its calendar the target folder;
    // false when it cannot run or has no calendar.
    bool start(const std::string &answers = "[]", const std::string &seededDay = "20240301") {
        std::filesystem::create_directories(seed_.file("Calendar"));
        qp::test::writeFile(seed_.file("Calendar/seeded.ics"),
                            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:seeded-1\r\n"
                            "SUMMARY:Seeded\r\nDTSTART:" +
                                seededDay + "T090000Z\r\nDTEND:" + seededDay +
                                "T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        // The seed file has to be on disk before this, because the server is given the seed
        // directory when it is constructed. With the default answers the options read {"auth":
        // ["Basic"], "answers": []}, and Basic matches gHttpAuth set below.
        server_ = std::make_unique<qp::test::FakeEwsServer>(seed_.path(), kCalendarUser, kCalendarPassword,
                                                            std::string(R"({"auth": ["Basic"], "answers": )") +
                                                                answers + "}");
        if (!server_->running())
            return false;
        state_.logon.gEwsUrl = server_->url();
        state_.logon.gEWSUser = kCalendarUser;
        state_.logon.gPassword = kCalendarPassword;
        state_.logon.gWorkDir = job_.workDir();
        state_.logon.gExchangeVersion = 15;
        state_.logon.gStandardZoneId = "Pacific Standard Time";
        state_.settings.gHttpAuth = CURLAUTH_BASIC;
        state_.settings.MaxHTTPRetries = 1;
        // The folder id is assigned by the server, so it is fetched by the distinguished name and
        // cut out of the saved response. This request is recorded by the server as well.
        EXPECT_EQ(SoapRequest(state_, "GetFolder", "",
                              "<FolderShape><t:BaseShape>IdOnly</t:BaseShape></FolderShape>"
                              "<FolderIds><t:DistinguishedFolderId Id=\"calendar\"/></FolderIds>",
                              file("folder.xml"), "", ""),
                  1);
        state_.target.gTargetFolderId = between(qp::test::readFile(file("folder.xml")), "FolderId Id=\"", "\"");
        EXPECT_NE(state_.target.gTargetFolderId, "");
        return !state_.target.gTargetFolderId.empty();
    }
    // The record's contents go through com_Deallocate_All before the record itself is deleted.
    // Calling it again does nothing, so both newEntry() and the destructor can use it.
    void release() {
        if (record_)
            com_Deallocate_All(record_.get(), job_.workDir().c_str());
        record_.reset();
    }
    // A fresh calendar entry record titled `title`.
    MessageRecord &newEntry(const std::string &title) {
        // This ends the previous record, so a reference returned by an earlier newEntry() dangles
        // from here on.
        release();
        record_ = std::make_unique<MessageRecord>();
        ItemFields &f = record_->Fields;
        f.ObjectType = 2;
        (void)record::setText(f.Title, title);
        return *record_;
    }
    // The new slot is the one at the current RecipientCount, and the count is raised only once the
    // slot is filled. A failed ASSERT leaves this helper only, not the calling test.
    void recipient(const std::string &name, const std::string &address, int type, int status = 0) {
        ASSERT_EQ(com_AllocRecip(record_.get()), 1);
        RecipientRecord *r = record_->Recipients[record_->Fields.RecipientCount];
        (void)record::setText(r->Name, name);
        (void)record::setText(r->Address, address);
        r->Type = type;
        r->Status = status;
        record_->Fields.RecipientCount = record_->Fields.RecipientCount + 1;
    }
    void part(int kind, const std::string &name, const std::string &content) {
        ASSERT_EQ(com_AllocPart(record_.get()), 1);
        PartRecord *p = record_->Parts[record_->Fields.PartCount];
        p->Kind = kind;
        (void)record::setText(p->Name, name);
        // The content lives in a work directory file whose name is built from the message number
        // and this zero-based index, so the index is taken before PartCount is raised.
        const int index = record_->Fields.PartCount;
        qp::test::writeFile(record::partFileName(job_.workDir(), record_->Fields.MessageNumber, index), content);
        record_->Fields.PartCount = index + 1;
    }
    // The tests expect 1 for an entry that was written or deliberately skipped, and 1234 for one
    // the server refused.
    int write() { return WriteCals(state_, record_.get(), job_.workDir()); }
    // The requests of `operation` since the start, each checked by the
    // schema.
    std::vector<std::string> sent(const std::string &operation) const {
        std::vector<std::string> bodies;
        for (const auto &request : server_->requests()) {
            // Requests of other operations are checked too, so a malformed lookup also fails a
            // test that only asks for CreateItem.
            EXPECT_EQ(request.schemaError, "") << request.operation;
            if (request.operation == operation)
                bodies.push_back(request.body);
        }
        return bodies;
    }

    // Members are destroyed in reverse order, so the server goes before the seed directory it was
    // given.
    qp::test::TempDir seed_;
    std::unique_ptr<qp::test::FakeEwsServer> server_;
    std::unique_ptr<MessageRecord> record_;
};

} // namespace qp::ews::test

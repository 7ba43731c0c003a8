// Whole jobs through qpcmd into WorkMail (EWSAMZ) on the EWS fake in its
// WorkMail mode, read back by the WorkMail readers into a Transport File
// (checked by check_trf.py): the contacts and the group of a Kerio store
// (make_kerio_store.py) as contacts and a list (its members as one-off
// Members, or on a server of version 14 as the one-off entry identifiers
// of its address properties); a contact of an item file (the file reader)
// with every field and markup in its names; tasks of item files; a job
// killed while an answer is held and run again under /DEDUP. Every
// request qpcmd sent passes the fake's schema check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/amz/tests/workmail_job_fixture.h"
#include "connectors/ews/tests/trf_archive.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

const char *const kPassword = "WorkMail-Pim-Writer-3";
// The mailbox's empty contacts and tasks folders.
const char *const kFolders =
    "{\"folders\": [{\"path\": \"Contacts\", \"class\": \"IPF.Contact\", \"distinguished\": \"contacts\"}, "
    "{\"path\": \"Tasks\", \"class\": \"IPF.Task\", \"distinguished\": \"tasks\"}]}";

class PimIntoWorkMail : public WorkMailJobTest {
protected:
    PimIntoWorkMail() : WorkMailJobTest(kPassword, kFolders, 8) {}

    void run(const std::string &migrating, const char *fromSection, const std::string &from, const char *toSection,
             const std::string &to, const std::string &switches) {
        writeJob(migrating, fromSection, from, toSection, to, switches);
        runJob();
    }
    // check_trf.py's lines of the file as (kind, fields).
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> trfLines(const std::string &trf) {
        const CommandResult checked = runCommand(
            {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", dir_.file(trf)}, kJobTrfPassword);
        EXPECT_EQ(checked.exitCode, 0) << checked.errors << output_ << log_;
        std::vector<std::pair<std::string, std::map<std::string, std::string>>> lines;
        for (std::size_t at = 0; at < checked.output.size();) {
            std::size_t end = checked.output.find('\n', at);
            if (end == std::string::npos)
                end = checked.output.size();
            const std::string line = checked.output.substr(at, end - at);
            lines.emplace_back(line.substr(0, line.find('\t')), trf_archive::lineFields(line));
            at = end + 1;
        }
        return lines;
    }
};

// The Kerio store's three cards and its group of two, written and read
// back: each card's names, e-mail, company and phone, and the group with
// both members; as one-off Members (version 15) and as address properties
// (version 14).
TEST_F(PimIntoWorkMail, KerioCardsAndAGroupComeBackEqual) {
    for (const bool version14 : {false, true}) {
        SCOPED_TRACE(version14 ? "version 14" : "version 15");
        const std::string store = dir_.file(version14 ? "store14/" : "store15/");
        const CommandResult made =
            runCommand({python3(), sourceDir() + "/connectors/qppop/tests/make_kerio_store.py", store});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        if (!startServer(version14 ? std::vector<std::string>{"--version", "14"} : std::vector<std::string>{}))
            GTEST_SKIP() << server_->why();
        run("0 1 0 0", "ABFrom", "EMLK\n" + store + "\nann\n\n\n0", "ABTo", workMail(), "");
        EXPECT_EQ(log_.find("QP Warning"), std::string::npos) << log_;
        EXPECT_EQ(requestsHolding("CreateItem", "<t:Contact>"), 3) << log_;
        EXPECT_EQ(requestsHolding("CreateItem", version14 ? "BinaryArray" : "<t:Members>"), 1) << log_;

        run("0 1 0 0", "ABFrom", workMail(), "ABTo", trfTarget("back.trf"), "");
        EXPECT_NE(log_.find("Contact Folders: 1; Entries: 4"), std::string::npos) << log_;
        std::vector<std::string> contacts, members;
        std::string current;
        for (const auto &[kind, fields] : trfLines("back.trf")) {
            if (kind == "contact") {
                current = fields.at("entryType") == "1" ? "list " + fields.at("title")
                                                        : fields.at("lastName") + ", " + fields.at("firstName") + " <" +
                                                              fields.at("emailAddress") + "> " + fields.at("company") +
                                                              " " + fields.at("businessPhone");
                contacts.push_back(current);
            } else if (kind == "recipient") {
                members.push_back(current + ": " + fields.at("name") + " <" + fields.at("address") + ">");
            }
        }
        std::sort(contacts.begin(), contacts.end());
        EXPECT_EQ(contacts,
                  (std::vector<std::string>{"Doe, Cy <cy@example.org>  ", "Lee, Ann <ann@example.org> Example Ltd ",
                                            "Roe, Bob <>  +1 555 0100", "list Team"}))
            << log_;
        EXPECT_EQ(members, (std::vector<std::string>{"list Team: Ann Lee <ann@example.org>",
                                                     "list Team: bob@example.org <bob@example.org>"}));
        std::filesystem::remove(dir_.file("back.trf"));
        server_.reset();
    }
}

// Tasks of item files (the file reader) into WorkMail and back: each
// keeps its subject, dates and percent (the WorkMail reader does not read
// a task's status; each status is in its request).
TEST_F(PimIntoWorkMail, TasksKeepTheirSubjectDatesPercentAndStatus) {
    const std::string store = dir_.file("tasks/");
    std::filesystem::create_directories(store + "Tasks");
    writeFile(store + "Tasks/folder.txt", "Class: tasks\n");
    writeFile(store + "Tasks/1.item", "ObjectType: task\nTitle: Plan <Q3> & 'review'\nStartDate: 2024-03-01 00:00:00\n"
                                      "EndDate: 2024-03-15 00:00:00\nPercentComplete: 40\nTaskStatus: 2\n"
                                      "Part: kind=Text; name=Comments\nThe plan.\n.\n");
    writeFile(store + "Tasks/2.item", "ObjectType: task\nTitle: Done\nCompletedDate: 2024-02-20 00:00:00\n"
                                      "PercentComplete: 100\nTaskStatus: 3\n");
    writeFile(store + "Tasks/3.item", "ObjectType: task\nTitle: Waiting\nTaskStatus: 4\n");
    if (!startServer())
        GTEST_SKIP() << server_->why();
    run("0 0 0 1", "TaskFrom", "ZIMBRA\n" + store + "\nann\n\n\n0", "TaskTo", workMail(), "");
    EXPECT_EQ(log_.find("QP Warning"), std::string::npos) << log_;
    EXPECT_EQ(requestsHolding("CreateItem", "<t:Task>"), 3) << log_;

    run("0 0 0 1", "TaskFrom", workMail(), "TaskTo", trfTarget("tasks.trf"), "");
    std::vector<std::string> tasks;
    std::string subject;
    for (const auto &[kind, fields] : trfLines("tasks.trf")) {
        if (kind == "item")
            subject = fields.count("subject") ? fields.at("subject") : "";
        else if (kind == "task")
            tasks.push_back(subject + "|" + fields.at("title") + "|" + fields.at("startDate") + "|" +
                            fields.at("endDate") + "|" + fields.at("completedDate") + "|" +
                            fields.at("percentComplete") + "|" + fields.at("taskStatus"));
    }
    std::sort(tasks.begin(), tasks.end());
    // Dates as FILETIME ticks: 2024-02-20, 2024-03-01 and 2024-03-15 (UTC).
    // The reader leaves the status alone: it is looked for in the requests.
    EXPECT_EQ(tasks, (std::vector<std::string>{"|Done|0|0|133528608000000000|100|0",
                                               "|Plan <Q3> & 'review'|133537248000000000|133549344000000000|0|40|0",
                                               "|Waiting|0|0|0|0|0"}))
        << log_;
    for (const char *status : {"InProgress", "Completed", "WaitingOnOthers"})
        EXPECT_EQ(requestsHolding("CreateItem", std::string("<t:Status>") + status + "</t:Status>"), 1) << status;
}

// A job killed (kill -9) while the fake holds the answer to its third
// CreateItem, then run again under /DEDUP: every card and the group are
// in the mailbox once.
TEST_F(PimIntoWorkMail, AJobKilledWhileAnAnswerIsHeldLeavesEveryContactOnceAfterItsRerun) {
    const std::string store = dir_.file("kerio/");
    const CommandResult made =
        runCommand({python3(), sourceDir() + "/connectors/qppop/tests/make_kerio_store.py", store});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    if (!startServer({"--store", dir_.file("kept")}, "[{\"operation\": \"CreateItem\", \"times\": 2}, "
                                                     "{\"operation\": \"CreateItem\", \"times\": 1, "
                                                     "\"delay_after\": 3}]"))
        GTEST_SKIP() << server_->why();
    writeJob("0 1 0 0", "ABFrom", "EMLK\n" + store + "\nann\n\n\n0", "ABTo", workMail(), "/DEDUP");
    ASSERT_NO_FATAL_FAILURE(killWhileHeld("", [&] { return requestsHolding("CreateItem", "<Items>") >= 3; }));
    run("0 1 0 0", "ABFrom", "EMLK\n" + store + "\nann\n\n\n0", "ABTo", workMail(), "/DEDUP");
    EXPECT_EQ(requestsHolding("CreateItem", "<Items>"), 5) << "two written, one lost, two in the rerun" << log_;

    run("0 1 0 0", "ABFrom", workMail(), "ABTo", trfTarget("back.trf"), "");
    std::vector<std::string> names;
    for (const auto &[kind, fields] : trfLines("back.trf"))
        if (kind == "contact")
            names.push_back(fields.at("entryType") == "1" ? fields.at("title") : fields.at("lastName"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Doe", "Lee", "Roe", "Team"})) << log_;
}

// A contact of an item file with names holding & < > ' " and every field
// the writer sends, into WorkMail and back: each field equal, the web
// page with "https://" in front.
TEST_F(PimIntoWorkMail, AContactWithEveryFieldAndMarkupInItsNamesComesBackEqual) {
    const std::string store = dir_.file("cards/");
    std::filesystem::create_directories(store + "Contacts");
    writeFile(store + "Contacts/folder.txt", "Class: contacts\n");
    const std::vector<std::pair<std::string, std::string>> fields = {{"firstName", "Ann & \"Jo\""},
                                                                     {"lastName", "O'Hara <Sons>"},
                                                                     {"middleName", "B"},
                                                                     {"company", "A&B <Ltd>"},
                                                                     {"title", "Engineer"},
                                                                     {"department", "R&D"},
                                                                     {"managerName", "Cy"},
                                                                     {"assistantName", "Di"},
                                                                     {"emailAddress", "ann@example.org"},
                                                                     {"emailAddress2", "ann@example.net"},
                                                                     {"businessPhone", "+1 555 0100"},
                                                                     {"mobilePhone", "+1 555 0101"},
                                                                     {"homePhone", "+1 555 0102"},
                                                                     {"businessFax", "+1 555 0103"},
                                                                     {"businessStreet", "1 Main St"},
                                                                     {"businessCity", "Springfield"},
                                                                     {"businessState", "IL"},
                                                                     {"businessPostalCode", "62701"},
                                                                     {"businessCountry", "USA"},
                                                                     {"homeCity", "Paris"}};
    std::string item = "ObjectType: contact\nWebPage: example.org\nPager: +1 555 0104\n";
    for (const auto &[name, value] : fields)
        item += std::string(1, static_cast<char>(name[0] - 'a' + 'A')) + name.substr(1) + ": " + value + "\n";
    writeFile(store + "Contacts/1.item", item + "Part: kind=Text; name=Comments\nMet at the fair.\n.\n");
    if (!startServer())
        GTEST_SKIP() << server_->why();
    run("0 1 0 0", "ABFrom", "ZIMBRA\n" + store + "\nann\n\n\n0", "ABTo", workMail(), "");
    EXPECT_EQ(log_.find("QP Warning"), std::string::npos) << log_;
    // The reader takes no pager number: it is looked for in the request.
    EXPECT_EQ(requestsHolding("CreateItem", "<t:Entry Key=\"Pager\">+1 555 0104</t:Entry>"), 1);

    run("0 1 0 0", "ABFrom", workMail(), "ABTo", trfTarget("card.trf"), "");
    int contacts = 0;
    for (const auto &[kind, values] : trfLines("card.trf")) {
        if (kind != "contact")
            continue;
        ++contacts;
        for (const auto &[name, value] : fields)
            EXPECT_EQ(values.at(name), value) << name;
        EXPECT_EQ(values.at("webPage"), "https://example.org");
    }
    EXPECT_EQ(contacts, 1) << log_;
}

} // namespace
} // namespace qp::test

// Kerio contacts folders read by qppop into the recording writer: the
// store of make_kerio_store.py (with the shared fixtures' cards, compared
// with python3-vobject), the UTF-8 rule that a marked file turns on for the
// rest of the job, a rerun under /DEDUP, the way through a Transport File
// and back, and files that hold no usable card.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/qppop/tests/qppop_job.h"
#include "toolkit/tests/vcard_oracle.h"

namespace qp::qppop::test {
namespace {

namespace fs = std::filesystem;

conformance::LogonText kerioLogon(const std::string &store) { return {"ann", "", store, "", "EMLK", 0}; }

// Makes the store of make_kerio_store.py; with the fixtures, returns the
// card file of each message of "Fixture Contacts", in message order.
std::vector<std::string> makeStore(const std::string &store, bool withFixtures) {
    std::vector<std::string> argv = {qp::test::python3(),
                                     qp::test::sourceDir() + "/connectors/qppop/tests/make_kerio_store.py", store};
    if (withFixtures && !qp::test::fixturesDir().empty())
        argv.push_back(qp::test::fixturesDir());
    const auto made = qp::test::runCommand(argv);
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    std::vector<std::string> cardFiles;
    std::istringstream lines(made.output);
    for (std::string message, path; lines >> message >> path;)
        cardFiles.push_back(path);
    return cardFiles;
}

TEST(QppopContacts, CardsArriveInFileOrderWithTheirNotesAndGroups) {
    QppopJob job;
    const std::string store = job.scratch.path() + "store/";
    makeStore(store, false);
    job.run(kerioLogon(store));
    const auto *folder = job.folder("Contacts");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->text, "Contacts {QP:2:FCLASS:1}");
    EXPECT_EQ(conformance::reasonsOf(*folder), std::vector<int>(4, StatusWritten));
    EXPECT_EQ(folder->itemsOut, 4);
    EXPECT_TRUE(job.engine.logHas("Beginning count"));
    EXPECT_TRUE(job.engine.logHas("Entry count: 4"));
    EXPECT_TRUE(job.engine.logHas("Beginning read of VCF files"));

    const auto items = itemsOf(job, "Contacts");
    ASSERT_EQ(items.size(), 4u);
    struct Expected {
        const char *last, *first, *email, *company, *businessPhone;
    };
    const Expected expected[] = {{"Lee", "Ann", "ann@example.org", "Example Ltd", ""},
                                 {"Roe", "Bob", "", "", "+1 555 0100"},
                                 {"Doe", "Cy", "cy@example.org", "", ""}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].first);
        const auto &item = *items[i];
        EXPECT_EQ(item.number, static_cast<int>(i)); // the contacts written before it
        EXPECT_EQ(item.field("ObjectType"), "1");
        EXPECT_EQ(item.field("EntryType"), "");
        EXPECT_EQ(item.field("LastName"), expected[i].last);
        EXPECT_EQ(item.field("FirstName"), expected[i].first);
        EXPECT_EQ(item.field("EmailAddress"), expected[i].email);
        EXPECT_EQ(item.field("Company"), expected[i].company);
        EXPECT_EQ(item.field("BusinessPhone"), expected[i].businessPhone);
        // The note is the body part; a card without one has a line end there.
        ASSERT_EQ(item.parts.size(), 1u);
        EXPECT_EQ(testconnector::attribute(item.parts[0], "kind"), "Text");
        EXPECT_EQ(testconnector::attribute(item.parts[0], "name"), "Comments");
        EXPECT_EQ(testconnector::attribute(item.parts[0], "sha1"),
                  sha1Of(job.scratch, i == 1 ? "Met at the fair.\r\nCall in May." : "\r\n"));
    }
    // The group: a distribution list whose members are its recipients.
    const auto &team = *items[3];
    EXPECT_EQ(team.field("ObjectType"), "1");
    EXPECT_EQ(team.field("EntryType"), "1");
    EXPECT_EQ(team.field("Title"), "Team");
    ASSERT_EQ(team.recipients.size(), 2u);
    EXPECT_EQ(testconnector::attribute(team.recipients[0], "name"), "Ann Lee");
    EXPECT_EQ(testconnector::attribute(team.recipients[0], "address"), "ann@example.org");
    EXPECT_EQ(testconnector::attribute(team.recipients[1], "address"), "bob@example.org");
    for (const auto &recipient : team.recipients)
        EXPECT_EQ(testconnector::attribute(recipient, "type"), "To");
}

// A recorded contact as the vCard comparison takes a parsed card, with the
// "dropped" lines that its parsing logged.
toolkit::test::ParsedCard cardOf(const testconnector::RecordedItem &item, std::vector<std::string> dropped) {
    toolkit::test::ParsedCard card;
    card.result = 0;
    card.group = item.field("EntryType") == "1" ? 1 : 0;
    card.fields = item.fields;
    for (const auto &recipient : item.recipients)
        card.members.emplace_back(testconnector::attribute(recipient, "name").value_or(""),
                                  testconnector::attribute(recipient, "address").value_or(""));
    card.dropped = std::move(dropped);
    return card;
}

TEST(QppopContacts, FixtureCardsReachTheWriterAsVobjectReadsThem) {
    QP_REQUIRE_FIXTURES();
    QppopJob job("/LSUB^/DEBUG");
    const std::string store = job.scratch.path() + "store/";
    const std::vector<std::string> cardFiles = makeStore(store, true);
    ASSERT_GE(cardFiles.size(), 20u);
    job.run(kerioLogon(store));
    const auto *folder = job.folder("Fixture Contacts");
    ASSERT_NE(folder, nullptr);
    const auto items = itemsOf(job, "Fixture Contacts");
    EXPECT_EQ(conformance::reasonsOf(*folder), std::vector<int>(items.size(), StatusWritten));

    // The "dropped" lines of each card of the folder, in reading order: the
    // parser logs them before the card's "VCARD:" line (/LSUB), and /DEBUG
    // marks where each contacts folder begins.
    std::vector<std::vector<std::string>> dropped;
    std::vector<std::string> pending;
    bool inFolder = false;
    for (const std::string &line : job.engine.logLines()) {
        if (line.rfind("At ConvertVCF, BookName=", 0) == 0) {
            inFolder = line.find("/Fixture Contacts/#msgs/") != std::string::npos;
            pending.clear();
        } else if (inFolder && line.rfind("QP Info: vCard: ", 0) == 0) {
            pending.push_back(line);
        } else if (inFolder && line.rfind("VCARD: ", 0) == 0) {
            dropped.push_back(pending);
            pending.clear();
        }
    }
    ASSERT_EQ(dropped.size(), items.size());

    auto oracle = toolkit::test::runVobject(cardFiles);
    std::size_t next = 0;
    for (const std::string &file : cardFiles) {
        SCOPED_TRACE(file);
        const auto &theirs = oracle[file];
        for (std::size_t i = 0; i < theirs.size(); ++i, ++next) {
            SCOPED_TRACE("card " + std::to_string(i + 1));
            ASSERT_LT(next, items.size());
            toolkit::test::compareCard(cardOf(*items[next], dropped[next]), theirs[i]);
        }
    }
    EXPECT_EQ(next, items.size());
}

// Latin-1 cards of a folder read before any marked file are converted; a
// byte-order mark in a counted file makes every later card UTF-8, in that
// folder and in the folders after it.
TEST(QppopContacts, AMarkedFileMakesCardsUtf8ForTheRestOfTheJob) {
    QppopJob job;
    const std::string store = job.scratch.path() + "store/";
    auto cardOfNames = [](const std::string &last, const std::string &first) {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + last + ";" + first + ";;;\r\nEND:VCARD\r\n";
    };
    writeKerioContacts(store, "Cards 1",
                       {{"1.eml", vcardMessage(cardOfNames("M\xFCller", "J\xF6rg"), "")},
                        {"2.eml", vcardMessage(cardOfNames("Ca\xF1"
                                                           "as",
                                                           "Ren\xE9"),
                                               "")}});
    writeKerioContacts(store, "Cards 2",
                       {{"1.eml", vcardMessage(cardOfNames("Stra\xC3\x9F"
                                                           "e",
                                                           "Zo\xC3\xAB"),
                                               "")},
                        {"2.eml", vcardMessage("\xEF\xBB\xBF" + cardOfNames("Ol\xC3\xA1h", "\xC3\x81"
                                                                                           "da"),
                                               "")}});
    writeKerioContacts(store, "Cards 3", {{"1.eml", vcardMessage(cardOfNames("\xC3\x98stby", "S\xC3\xB8ren"), "")}});
    job.run(kerioLogon(store));

    struct Expected {
        const char *folder, *last, *first;
    };
    const Expected expected[] = {
        {"Cards 1", "M\xC3\xBCller", "J\xC3\xB6rg"},
        {"Cards 1",
         "Ca\xC3\xB1"
         "as",
         "Ren\xC3\xA9"},
        {"Cards 2",
         "Stra\xC3\x9F"
         "e",
         "Zo\xC3\xAB"}, // the mark comes later in the folder, but is counted first
        {"Cards 2", "Ol\xC3\xA1h",
         "\xC3\x81"
         "da"},
        {"Cards 3", "\xC3\x98stby", "S\xC3\xB8ren"},
    };
    std::vector<const testconnector::RecordedItem *> items;
    for (const char *folder : {"Cards 1", "Cards 2", "Cards 3"})
        for (const auto *item : itemsOf(job, folder))
            items.push_back(item);
    ASSERT_EQ(items.size(), std::size(expected));
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->folder, expected[i].folder);
        EXPECT_EQ(items[i]->field("LastName"), expected[i].last) << i;
        EXPECT_EQ(items[i]->field("FirstName"), expected[i].first) << i;
    }
}

TEST(QppopContacts, ARerunUnderDedupFindsEveryContact) {
    qp::test::TempDir folder;
    const std::string store = folder.path() + "store/", dupFile = folder.path() + "ann.dup";
    makeStore(store, true);
    std::map<std::string, std::size_t> cards;
    {
        QppopJob first("/DEDUP^" + dupFile);
        first.run(kerioLogon(store));
        for (const auto &converted : first.outcome.folders)
            if (converted.folderType == FolderContacts)
                cards[converted.path] = converted.reports.size();
        ASSERT_GE(itemsOf(first, "Contacts").size(), 4u);
    }
    QppopJob again("/DEDUP^" + dupFile);
    again.run(kerioLogon(store));
    ASSERT_FALSE(cards.empty());
    for (const auto &[path, count] : cards) {
        SCOPED_TRACE(path);
        const auto *converted = again.folder(path);
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(conformance::reasonsOf(*converted), std::vector<int>(count, StatusDuplicate));
        EXPECT_EQ(converted->itemsOut, 0);
        EXPECT_TRUE(itemsOf(again, path).empty());
    }
}

// The contacts of the store once straight to the recording writer, and once
// into a Transport File and from it: field by field and part by part the
// same, but for what the Transport File reader changes on purpose (the
// archiving job's ConvertTo, ConvertFrom and MessageNumber, the folder's
// class as ObjectType, recipient names cut to 120 characters and addresses
// to 250).
TEST(QppopContacts, ThroughATransportFileAndBackTheyAreTheSame) {
    qp::test::TempDir scratch;
    const std::string store = scratch.path() + "store/", transport = scratch.path() + "contacts.trf";
    makeStore(store, true);
    QppopJob direct;
    direct.run(kerioLogon(store));
    ASSERT_EQ(
        runJob("", kQppopRow, kerioLogon(store), kTransportFileRow, {"", "pw", transport, "", "TF", 0}).targetLogon,
        LogonOk);
    QppopJob restored;
    restored.runFrom(kTransportFileRow, {"", "pw", transport, "", "TF", 0});
    ASSERT_EQ(restored.outcome.sourceLogon, LogonOk);

    std::size_t compared = 0;
    for (const auto &converted : direct.outcome.folders) {
        if (converted.folderType != FolderContacts)
            continue;
        SCOPED_TRACE(converted.path);
        const auto want = itemsOf(direct, converted.path);
        const auto got = itemsOf(restored, converted.path);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i, ++compared) {
            SCOPED_TRACE(i);
            auto wantFields = want[i]->fields, gotFields = got[i]->fields;
            for (const char *changed : {"ConvertTo", "ConvertFrom", "MessageNumber", "ObjectType"}) {
                wantFields.erase(changed);
                gotFields.erase(changed);
            }
            EXPECT_EQ(gotFields, wantFields);
            EXPECT_EQ(got[i]->field("ObjectType"), "1");
            ASSERT_EQ(got[i]->recipients.size(), want[i]->recipients.size());
            for (std::size_t r = 0; r < want[i]->recipients.size(); ++r) {
                auto recipient = want[i]->recipients[r];
                for (auto &[key, value] : recipient)
                    if (key == "name" && value.size() > 120)
                        value.resize(120);
                    else if (key == "address" && value.size() > 250)
                        value.resize(250);
                EXPECT_EQ(got[i]->recipients[r], recipient) << "recipient " << r;
            }
            EXPECT_EQ(got[i]->parts, want[i]->parts);
        }
    }
    EXPECT_GE(compared, 4u);
}

// Files without a usable card: each is passed over and the folder goes on;
// a folder where nothing counts says so and hands nothing over.
TEST(QppopContacts, FilesWithoutUsableCardsLeaveTheFolderGoingOn) {
    QppopJob job;
    const std::string store = job.scratch.path() + "store/";
    auto card = [](const std::string &last) {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + last + ";Ann;;;\r\nEND:VCARD\r\n";
    };
    std::string binary = "\x89PNG\r\n\x1A\n";
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 7919) & 0xFF);
    writeKerioContacts(store, "Bad",
                       {{"1.eml", vcardMessage(card("First"))},
                        {"2.eml", vcardMessage("VERSION:3.0\r\nN:NoBegin;Ann;;;\r\nEND:VCARD\r\n")},
                        {"3.eml", vcardMessage("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Unended;Ann;;;\r\n")},
                        {"4.eml", ""},
                        {"5.eml", binary},
                        {"7.eml", vcardMessage(card("Last"))}});
    // A FIFO is neither counted nor opened (it would hold the job).
    ASSERT_EQ(::mkfifo((store + "Bad/#msgs/6.eml").c_str(), 0600), 0);
    // A file that cannot be opened is logged and passed over; the folder goes on.
    const bool canLockOut = ::geteuid() != 0; // root opens any file
    if (canLockOut) {
        qp::test::writeFile(store + "Bad/#msgs/65.eml", vcardMessage(card("Locked")));
        ::chmod((store + "Bad/#msgs/65.eml").c_str(), 0);
    }
    writeKerioContacts(store, "Nothing",
                       {{"1.eml", vcardMessage("no card here\r\n")}, {"2.eml", ""}, {"3.eml", binary}});
    job.run(kerioLogon(store));

    const auto *bad = job.folder("Bad");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(conformance::reasonsOf(*bad), (std::vector<int>{StatusWritten, StatusWritten}));
    EXPECT_EQ(bad->itemsOut, 2);
    const auto items = itemsOf(job, "Bad");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->field("LastName"), "First");
    EXPECT_EQ(items[1]->field("LastName"), "Last");
    EXPECT_TRUE(job.engine.logHas("QP Warning: " + store +
                                  "Bad/#msgs/3.eml: the last vCard entry has no END line; it was not read"));
    EXPECT_TRUE(job.engine.logHas("QP Warning: " + store +
                                  "Bad/#msgs/6.eml skipped: not a regular file (a FIFO, socket or device)"));
    if (canLockOut) {
        EXPECT_TRUE(job.engine.logHas("QP Error: unable to open " + store + "Bad/#msgs/65.eml"));
    }

    const auto *nothing = job.folder("Nothing");
    ASSERT_NE(nothing, nullptr);
    EXPECT_TRUE(nothing->reports.empty());
    EXPECT_EQ(nothing->itemsOut, 0);
    EXPECT_TRUE(job.engine.logHas("QP Warning: no entries found"));
}

} // namespace
} // namespace qp::qppop::test

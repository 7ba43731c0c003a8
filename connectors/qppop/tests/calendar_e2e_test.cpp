// Kerio calendar folders read by qppop into the recording writer: the
// series calendar of make_kerio_store.py (made with python3-icalendar) and,
// where the shared fixtures are, every calendar file of their ical/ folder
// as a Kerio message; a rerun under /DEDUP; and the way through a Transport
// File and back. The job runs on US Eastern time (a POSIX rule).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/qppop/tests/qppop_job.h"

namespace qp::qppop::test {
namespace {

conformance::LogonText kerioLogon(const std::string &store) { return {"ann", "", store, "", "EMLK", 0}; }

const char *const kEastern = "EST5EDT,M3.2.0,M11.1.0";

// Makes the store with its calendar folders; true when "Fixture Calendar"
// was made too.
bool makeCalendarStore(const std::string &store) {
    std::vector<std::string> argv = {qp::test::python3(),
                                     qp::test::sourceDir() + "/connectors/qppop/tests/make_kerio_store.py", store};
    if (!qp::test::fixturesDir().empty())
        argv.push_back(qp::test::fixturesDir());
    argv.push_back("--calendars");
    const auto made = qp::test::runCommand(argv);
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return made.output.find("ical/") != std::string::npos;
}

std::string attribute(const testconnector::Attributes &attributes, const std::string &key) {
    for (const auto &[name, value] : attributes)
        if (name == key)
            return value;
    return "";
}

std::vector<std::string> breakoutsOf(const testconnector::RecordedItem &item) {
    std::vector<std::string> out;
    for (const auto &b : item.breakouts) {
        std::string text = attribute(b, "deleted") + " " + attribute(b, "original");
        if (attribute(b, "deleted") == "0")
            text += " " + attribute(b, "start") + " " + attribute(b, "end");
        out.push_back(text);
    }
    return out;
}

TEST(QppopCalendar, TheSeriesArrivesOnceWithEveryChangedAndExcludedInstance) {
    qp::test::ScopedEnv zone("TZ", kEastern);
    QppopJob job;
    const std::string store = job.scratch.path() + "store/";
    makeCalendarStore(store);
    job.run(kerioLogon(store));
    const auto *folder = job.folder("Series Calendar");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->itemsOut, 1);
    const auto items = itemsOf(job, "Series Calendar");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->field("Title"), "Weekly");
    EXPECT_EQ(items[0]->field("RecurType"), "5");
    // The changed instance met before the series is kept; the EXDATE equal
    // to it adds nothing; the summer EXDATE is read in daylight time.
    EXPECT_EQ(breakoutsOf(*items[0]), (std::vector<std::string>{
                                          "0 2024-01-11 14:00:00 2024-01-11 16:00:00 2024-01-11 17:00:00",
                                          "0 2024-02-08 14:00:00 2024-02-08 19:00:00 2024-02-08 20:00:00",
                                          "1 2024-02-15 14:00:00",
                                          "1 2024-01-25 14:00:00",
                                          "1 2024-07-04 13:00:00",
                                      }));
}

TEST(QppopCalendar, FixtureCalendarsAreReadWithoutLoss) {
    QP_REQUIRE_FIXTURES();
    qp::test::ScopedEnv zone("TZ", kEastern);
    QppopJob job;
    const std::string store = job.scratch.path() + "store/";
    ASSERT_TRUE(makeCalendarStore(store));
    job.run(kerioLogon(store));
    const auto *folder = job.folder("Fixture Calendar");
    ASSERT_NE(folder, nullptr);
    EXPECT_GT(folder->itemsOut, 0);
    EXPECT_EQ(static_cast<std::size_t>(folder->itemsOut), itemsOf(job, "Fixture Calendar").size());
}

TEST(QppopCalendar, ARerunUnderDedupFindsEveryEntry) {
    qp::test::ScopedEnv zone("TZ", kEastern);
    qp::test::TempDir scratch;
    const std::string store = scratch.path() + "store/", dupFile = scratch.path() + "ann.dup";
    makeCalendarStore(store);
    std::map<std::string, int> written;
    {
        QppopJob first("/DEDUP^" + dupFile);
        first.run(kerioLogon(store));
        for (const auto &converted : first.outcome.folders)
            if (converted.folderType == FolderCalendar) {
                // Entries the store holds twice are duplicates already.
                const auto reasons = conformance::reasonsOf(converted);
                written[converted.path] =
                    converted.itemsOut + static_cast<int>(std::count(reasons.begin(), reasons.end(), StatusDuplicate));
            }
    }
    QppopJob again("/DEDUP^" + dupFile);
    again.run(kerioLogon(store));
    ASSERT_GT(written["Series Calendar"], 0);
    for (const auto &[path, count] : written) {
        SCOPED_TRACE(path);
        const auto *converted = again.folder(path);
        ASSERT_NE(converted, nullptr);
        const auto reasons = conformance::reasonsOf(*converted);
        EXPECT_EQ(std::count(reasons.begin(), reasons.end(), StatusDuplicate), count);
        EXPECT_EQ(converted->itemsOut, 0);
        EXPECT_TRUE(itemsOf(again, path).empty());
    }
}

// The calendar folders once straight to the recording writer, and once into
// a Transport File and from it: field by field the same, breakouts
// included, but for what the Transport File reader changes on purpose.
TEST(QppopCalendar, ThroughATransportFileAndBackTheyAreTheSame) {
    qp::test::ScopedEnv zone("TZ", kEastern);
    qp::test::TempDir scratch;
    const std::string store = scratch.path() + "store/", transport = scratch.path() + "calendar.trf";
    makeCalendarStore(store);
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
        if (converted.folderType != FolderCalendar)
            continue;
        SCOPED_TRACE(converted.path);
        const auto want = itemsOf(direct, converted.path);
        const auto got = itemsOf(restored, converted.path);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i, ++compared) {
            SCOPED_TRACE(i);
            auto wantFields = want[i]->fields, gotFields = got[i]->fields;
            // The UID carries the time it was read at.
            for (const char *changed : {"ConvertTo", "ConvertFrom", "MessageNumber", "UID"}) {
                wantFields.erase(changed);
                gotFields.erase(changed);
            }
            EXPECT_EQ(gotFields, wantFields);
            EXPECT_EQ(got[i]->recipients, want[i]->recipients);
            EXPECT_EQ(got[i]->breakouts, want[i]->breakouts);
            ASSERT_EQ(got[i]->parts.size(), want[i]->parts.size());
            for (std::size_t p = 0; p < want[i]->parts.size(); ++p) {
                // An ATTACH by address (a link part without a file) comes
                // back from the Transport File as a small file attachment
                // that holds the address.
                if (attribute(want[i]->parts[p], "kind") == "CloudLink") {
                    EXPECT_EQ(attribute(got[i]->parts[p], "kind"), "Attachment");
                    EXPECT_EQ(attribute(got[i]->parts[p], "cid"), attribute(want[i]->parts[p], "cid"));
                    continue;
                }
                EXPECT_EQ(got[i]->parts[p], want[i]->parts[p]) << "part " << p;
            }
        }
    }
    EXPECT_GE(compared, 2u);
}

} // namespace
} // namespace qp::qppop::test

// The CalDAV listing page scan: one table of pages (two items, none, case,
// a long name, an anchor without an item, a name that would break the
// list), a page of 100,000 anchors, and the listing-page test of the
// entry count.
#include "connectors/qpole/caldav_listing.h"

#include <gtest/gtest.h>

#include <string>

#include "connectors/qpole/calendar_sources.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

constexpr const char *kAnchor = "<a href=\"/sabre/caldav.php/calendars/ann/home/";

struct ListingCase {
    const char *name;
    std::string page;
    int count;
    std::string list;
};

const ListingCase kCases[] = {
    {"TwoItems", std::string("<!DOCTYPE html>") + kAnchor + "a.ics?x\">a</a>" + kAnchor + "b.ics?y\">b</a>", 2,
     "a.ics\nb.ics\n"},
    {"NoAnchor", "<!DOCTYPE html><html><body>nothing here</body></html>", 0, ""},
    {"AnyCase", "<!doctype HTML><A HREF=\"/SABRE/CALDAV.PHP/CALENDARS/ann/home/Meet%20Up.ICS?export\">", 1,
     "Meet%20Up.ICS\n"},
    {"LongNameKeeps999Bytes", std::string(kAnchor) + std::string(1200, 'n') + ".ics?x", 1,
     std::string(999, 'n') + "\n"},
    {"AnchorWithoutItem", std::string(kAnchor) + "\">home</a> and then a.ics?x", 1, "a> and then a.ics\n"},
    {"AnchorWithoutAnyItemEnd", std::string(kAnchor) + "x.ics\">x</a>", 0, ""},
    {"LineEndInANameIsNoName", std::string(kAnchor) + "a\nb.ics?x" + kAnchor + "c.ics?y", 1, "c.ics\n"},
};

class CalDavListingTable : public ::testing::TestWithParam<ListingCase> {};

TEST_P(CalDavListingTable, NamesWrittenOneALine) {
    const ListingCase &c = GetParam();
    test::TempDir dir;
    test::writeFile(dir.file("page"), c.page);
    EXPECT_EQ(ExtractCalDavIcsList(dir.file("page"), dir.file("list")), c.count);
    EXPECT_EQ(test::readFile(dir.file("list")), c.list);
}

INSTANTIATE_TEST_SUITE_P(Pages, CalDavListingTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(QpoleCalDavListing, HundredThousandAnchorsGiveHundredThousandNames) {
    test::TempDir dir;
    std::string page = "<!DOCTYPE html>\n";
    for (int i = 0; i < 100000; ++i)
        page += std::string(kAnchor) + "item-" + std::to_string(i) + ".ics?e\">x</a>\n";
    test::writeFile(dir.file("page"), page);
    EXPECT_EQ(ExtractCalDavIcsList(dir.file("page"), dir.file("list")), 100000);
    const std::string list = test::readFile(dir.file("list"));
    EXPECT_EQ(list.rfind("item-0.ics\n", 0), 0u);
    EXPECT_EQ(list.substr(list.size() - 16), "\nitem-99999.ics\n");
}

TEST(QpoleCalDavListing, EmptyOrMissingPageGivesNothing) {
    test::TempDir dir;
    test::writeFile(dir.file("page"), "");
    EXPECT_EQ(ExtractCalDavIcsList(dir.file("page"), dir.file("list")), 0);
    EXPECT_EQ(ExtractCalDavIcsList(dir.file("missing"), dir.file("list")), 0);
}

// The listing-page test looks at the first 500 bytes only; a page found
// sets the list mode and counts its names, a calendar text its entries.
TEST(QpoleCalDavListing, CountSourceEntriesFindsTheListingPage) {
    test::EngineJob job;
    OleState state;
    state.GlobalWorkDir = job.workDir();
    const std::string page = job.workDir() + "temp.vcs";
    test::writeFile(page, std::string("<!DOCTYPE html>") + kAnchor + "a.ics?x" + kAnchor + "b.ics?y");
    EXPECT_EQ(CountSourceEntries(state, page, "VEVENT"), 2);
    EXPECT_TRUE(state.Web.CalDavListMode);
    EXPECT_EQ(test::readFile(job.workDir() + kCalDavListFileName), "a.ics\nb.ics\n");

    state.Web.CalDavListMode = false;
    test::writeFile(page, std::string(600, ' ') + "<!DOCTYPE html>" + kAnchor + "a.ics?x");
    EXPECT_EQ(CountSourceEntries(state, page, "VEVENT"), 0);
    EXPECT_FALSE(state.Web.CalDavListMode);

    test::writeFile(page, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nBEGIN: VEVENT\r\nEND:VEVENT\r\n"
                          "END:VCALENDAR\r\n");
    EXPECT_EQ(CountSourceEntries(state, page, "VEVENT"), 2);
    EXPECT_FALSE(state.Web.CalDavListMode);

    // A page that names no item: the mode is set with nothing to fetch.
    test::writeFile(page, "<!DOCTYPE html><html><body>Sign in</body></html>");
    EXPECT_EQ(CountSourceEntries(state, page, "VEVENT"), 0);
    EXPECT_TRUE(state.Web.CalDavListMode);
    EXPECT_TRUE(job.logHas("QP Warning: the page " + page + " names no calendar item (no CalDAV listing)"));
}

} // namespace
} // namespace qp::qpole

// The item filter (/FILTER): its keys, negation, the recurrence key and
// mail between two domains, against items of each kind.
#include "engine/checks/item_filter.h"
#include "engine/job/engine_job.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "engine/record/message_record.h"
#include "engine/tests/engine_test_environment.h"
#include "qp/com_checks.h"

namespace qp::engine {
namespace {

using qp::record::setText;

struct Item {
    const char *senderName = "";
    const char *senderAddress = "";
    const char *subject = "";
    const char *title = "";
    std::vector<std::pair<const char *, const char *>> recipients; // name, address
    int recurType = 0;
};

struct FilterCase {
    const char *name;
    const char *filter;
    Item item;
    bool keep;
};

// gtest prints the parameter of a failing case through this operator. It is found by
// argument-dependent lookup, so it has to stay in the namespace of FilterCase.
std::ostream &operator<<(std::ostream &out, const FilterCase &c) { return out << c.name; }

class ItemFilter : public test::EngineTest, public ::testing::WithParamInterface<FilterCase> {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        currentJob().log.settings.html = false;
        // The filter's state and the record belong to currentJob() and not to the fixture, so both
        // are emptied here before a case fills them.
        currentJob().filter = FilterState{};
        deallocateAll(currentJob().records, record(), dir_.path(), currentJob().globals);
    }
    void TearDown() override {
        deallocateAll(currentJob().records, record(), dir_.path(), currentJob().globals);
        test::EngineTest::TearDown();
    }
    static MessageRecord &record() { return currentJob().records.record; }

    void fill(const Item &item) {
        ItemFields &f = record().Fields;
        setText(f.SenderName, item.senderName);
        setText(f.SenderAddress, item.senderAddress);
        setText(f.Subject, item.subject);
        setText(f.Title, item.title);
        f.RecurType = static_cast<std::int16_t>(item.recurType);
        for (const auto &[name, address] : item.recipients) {
            // The new recipient sits at index RecipientCount while the count is still the old one,
            // so name and address go in at that index and the count is raised last. Raised
            // earlier, it would point past the new slot. ASSERT_TRUE returns from fill alone, and
            // needs it to return void.
            ASSERT_TRUE(allocRecip(currentJob().records, record(), 0));
            setText(record().Recipients[f.RecipientCount]->Name, name);
            setText(record().Recipients[f.RecipientCount]->Address, address);
            f.RecipientCount = f.RecipientCount + 1;
        }
    }
};

TEST_P(ItemFilter, KeepsWhatItsKeysSelect) {
    const FilterCase &c = GetParam();
    currentJob().switches.filter = c.filter;
    fill(c.item);
    EXPECT_EQ(com_SearchMsg(&record(), dir_.path().c_str(), "", 0, 0), c.keep ? 1 : 0) << c.filter;
}

// The values are sender name, sender address, subject, title, recipients and recurrence, in that
// order. jane writes to two domains, one of them her own.
const Item jane{"Jane Doe", "jane@a.example", "Hello", "", {{"Bob", "bob@b.example"}, {"Carl", "carl@a.example"}}};
const Item other{"Max", "max@c.example", "Report", "", {{"Ann", "ann@b.example"}}};
// meeting and task have a title and no subject. The 5 makes meeting a series; a recurType of 0 is
// a single item.
const Item meeting{"Max", "max@c.example", "", "Planning", {}, 5};
const Item task{"", "", "", "Hello", {}, 0};

// One matching key is enough: "recur=T;subject=Report" keeps the single item other by its subject.
// Negation is not kept per key: under "sendername=!Jane Doe;subject=Hello" other matches neither
// key and is skipped, although the "!" alone would have kept it. For domains the sender must be in
// one and a recipient in the other: jane is in a.example and Bob in b.example, while Max at
// c.example is in neither x.example nor b.example.
INSTANTIATE_TEST_SUITE_P(
    Table, ItemFilter,
    ::testing::Values(FilterCase{"NoFilter", "", other, true},
                      FilterCase{"SenderNameAnyCase", "SenderName=jane doe", jane, true},
                      FilterCase{"SenderNameOther", "sendername=Jane Doe", other, false},
                      FilterCase{"SenderEmail", "senderemail=JANE@a.example", jane, true},
                      FilterCase{"SubjectInQuotes", "subject=\"hello\"", jane, true},
                      FilterCase{"SubjectMatchesTitle", "subject=Hello", task, true},
                      FilterCase{"ValueEndsAtSemicolon", "subject=Report;senderemail=x@y", other, true},
                      FilterCase{"RecipientNameIsTheFirstOnly", "recipientname=Carl", jane, false},
                      FilterCase{"RecipientName", "recipientname=bob", jane, true},
                      FilterCase{"RecipientEmail", "recipientemail=bob@b.example", jane, true},
                      FilterCase{"RecipientKeyWithoutRecipients", "recipientname=", task, false},
                      FilterCase{"NegatedSkipsTheMatch", "subject=!Hello", jane, false},
                      FilterCase{"NegatedKeepsTheRest", "subject=!Hello", other, true},
                      // The sense is that of the last key of the list: "subject=" here.
                      FilterCase{"SenseFromSubjectKeepsJane", "sendername=!Jane Doe;subject=Hello", jane, true},
                      FilterCase{"SenseFromSubjectKeepsHello", "sendername=!Jane Doe;subject=Hello", task, true},
                      FilterCase{"SenseFromSubjectSkipsOthers", "sendername=!Jane Doe;subject=Hello", other, false},
                      FilterCase{"RecurTrueKeepsSeries", "recur=True", meeting, true},
                      FilterCase{"RecurTrueSkipsSingle", "recur=t", other, false},
                      FilterCase{"RecurFalseKeepsSingle", "recur=F", other, true},
                      FilterCase{"RecurFalseSkipsSeries", "recur=F", meeting, false},
                      FilterCase{"RecurNegated", "recur=!T", meeting, false},
                      FilterCase{"RecurOrSubject", "recur=T;subject=Report", other, true},
                      FilterCase{"DomainsSenderInSecond", "domains=b.example,a.example", jane, true},
                      FilterCase{"DomainsSenderInFirst", "domains=A.EXAMPLE,b.example", jane, true},
                      FilterCase{"DomainsNoRecipientInTheOther", "domains=c.example,d.example", other, false},
                      FilterCase{"DomainsSenderInNeither", "domains=x.example,b.example", other, false},
                      FilterCase{"DomainsOverrideOtherKeys", "subject=Hello;domains=x.example,y.example", jane, false},
                      FilterCase{"DomainsMalformedKeepsAll", "domains=a.example,", other, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The three calls share one FilterState. The second, with the same text, must log nothing more,
// and the third must notice that the switch has changed and read it again.
TEST_F(ItemFilter, DomainsAreAnnouncedOnceAndMalformedOnesWarned) {
    currentJob().switches.filter = "domains=a.example,b.example";
    fill(jane);
    EXPECT_EQ(com_SearchMsg(&record(), "", "", 0, 0), 1);
    EXPECT_EQ(com_SearchMsg(&record(), "", "", 0, 0), 1);
    currentJob().switches.filter = "domains=,b.example";
    // A domain list with an empty side is warned about and then ignored, so the item is kept.
    EXPECT_EQ(com_SearchMsg(&record(), "", "", 0, 0), 1);
    // The whole log is compared, so a second announcement would fail the test.
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"QP Info: testing for email between domains a.example and b.example",
                                        "QP Warning: invalid /FILTER domains syntax"}));
}

} // namespace
} // namespace qp::engine

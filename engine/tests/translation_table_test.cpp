// The translation table: loading rows, sorting, and com_TTLookup's exact,
// domain and address-pattern lookups.
#include <gtest/gtest.h>

#include <string>

#include "engine/job/engine_job.h"
#include "engine/tests/translation_fixture.h"
#include "engine/translation/address_pattern.h"

namespace qp::engine {
namespace {

using Translation = test::TranslationTest;

TEST_F(Translation, LoadTTResults) {
    struct Case {
        const char *row;
        int result;
    };
    const Case cases[] = {
        {"old@a.example\tnew@b.example", 1},
        {"  Old Name ;  new@b.example \r\n", 1},
        {"", 1},
        {"no separator here", 0},
        {"FreeTTable", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(com_LoadTT(c.row), c.result) << c.row;
    EXPECT_TRUE(currentJob().translation.rows.empty()) << "freettable empties the table";

    EXPECT_EQ(com_LoadTT("  Old Name ;  new@b.example \r\n"), 1);
    ASSERT_EQ(currentJob().translation.rows.size(), 1u);
    EXPECT_EQ(currentJob().translation.rows[0].text, "Old Name\tnew@b.example");

    auto lines = logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "QP Warning: invalid Translation Table line (no separator here)"),
              lines.end());
}

TEST_F(Translation, LookupTable) {
    loadRows({
        " Ann.Old@Example.com ; ann.new@example.net ",
        "*olddomain.com\t*newdomain.org",
        "*bare.example\tplain.example",
        "John Smith\tjsmith@example.org",
        "CN=Bob/OU=Sales/O=Acme\tbob@acme.example",
    });
    struct Case {
        const char *name, *value, *expected;
    };
    const Case cases[] = {
        {"exact row, other case, blanks around", "  ANN.OLD@example.COM \t", "ann.new@example.net"},
        {"domain row keeps the local part", "someone@OldDomain.com", "someone@newdomain.org"},
        {"domain row without asterisk", "x@bare.example", "x@plain.example"},
        {"name row", "john smith", "jsmith@example.org"},
        {"distinguished name row", "cn=bob/ou=sales/o=acme", "bob@acme.example"},
        {"no row", "nobody@else.example", "(none)"},
        {"no row for a name", "Jane Doe", "(none)"},
        {"empty value", "  ", "(none)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lookup(c.value), c.expected) << c.name;

    char out[QP_TRANSLATION_BUFFER] = "untouched";
    EXPECT_EQ(com_TTLookup(" \r\n", out), 0);
    EXPECT_STREQ(out, "untouched") << "an empty value leaves the buffer alone";
    EXPECT_EQ(com_TTLookup("nobody@else.example", out), 0);
    EXPECT_STREQ(out, "") << "a miss clears the buffer";
}

TEST_F(Translation, EmptyTableWithoutPatternLeavesBufferAlone) {
    char out[QP_TRANSLATION_BUFFER] = "untouched";
    EXPECT_EQ(com_TTLookup("ann@example.com", out), 0);
    EXPECT_STREQ(out, "untouched");
}

TEST_F(Translation, AddressPatternTable) {
    struct Case {
        const char *name, *pattern, *value, *expected;
    };
    const Case cases[] = {
        {"first and last", "$fname.$lname@example.com", "John Smith", "John.Smith@example.com"},
        {"comma form", "$fname.$lname@example.com", "Smith, John", "John.Smith@example.com"},
        {"middle name left out", "$fname.$lname@example.com", "John Q Public", "John.Public@example.com"},
        {"middle name", "$FName.$MName.$LName@example.com", "John Q Public Jr", "John.Q.Public Jr@example.com"},
        {"comma form with middle", "$fname.$mname.$lname@x.example", "Smith, John Q", "John.Q.Smith@x.example"},
        {"an address is not a name", "$fname.$lname@example.com", "jsmith@old.example", "(none)"},
        {"a distinguished name is not a name", "$fname.$lname@example.com", "CN=John Smith/O=Acme", "(none)"},
        {"parentheses", "$parens@example.com", "Smith, John (jsmith)", "jsmith@example.com"},
        {"first cn element", "$cn1@example.com", "cn=John Smith/ou=Sales/o=Acme", "John.Smith@example.com"},
        {"second ou takes the first", "$cn1.$ou2.$o1@example.com", "cn=Ann Lee/ou=Sales/o=Acme",
         "Ann.Lee.Sales.Acme@example.com"},
        {"second cn element", "$cn2@example.com", "cn=Team/cn=Ann Lee/o=Acme", "Ann.Lee@example.com"},
        {"only one cn element", "$cn1-$cn2@example.com", "cn=Ann/o=Acme", "Ann-@example.com"},
        {"dn pattern and a plain name", "$cn1@example.com", "John Smith", "(none)"},
        {"no token", "postmaster@example.com", "John Smith", "(none)"},
    };
    for (const Case &c : cases) {
        currentJob().switches.emailPattern = c.pattern;
        EXPECT_EQ(lookup(c.value), c.expected) << c.name;
    }
}

TEST_F(Translation, ExactRowWinsOverDomainAndPattern) {
    currentJob().switches.emailPattern = "$fname.$lname@generated.example";
    loadRows({"ann@old.example\tann.special@new.example", "*old.example\t*new.example", "Ann Lee\tlee@new.example"});
    EXPECT_EQ(lookup("ann@old.example"), "ann.special@new.example");
    EXPECT_EQ(lookup("bob@old.example"), "bob@new.example");
    EXPECT_EQ(lookup("Ann Lee"), "lee@new.example");
    EXPECT_EQ(lookup("Bob Ray"), "Bob.Ray@generated.example");
}

TEST_F(Translation, RowsAreFoundOnlyAfterSorting) {
    loadRows({"b@x.example\tb@y.example"});
    EXPECT_EQ(com_LoadTT("a@x.example\ta@y.example"), 1);
    EXPECT_EQ(lookup("a@x.example"), "(none)");
    EXPECT_EQ(lookup("b@x.example"), "b@y.example");
    SortTT(0);
    EXPECT_EQ(lookup("a@x.example"), "a@y.example");
}

TEST_F(Translation, SortLogsAndListsUnderDebug) {
    SortTT(1);
    EXPECT_TRUE(logLines().empty()) << "an empty table is left alone";

    currentJob().globals.translationDebug = 1;
    for (const char *row : {"zed@x.example\tz", "Amy@x.example\ta", "bob@x.example\tb"})
        ASSERT_EQ(com_LoadTT(row), 1);
    SortTT(1);
    std::vector<std::string> expected = {
        "Sorted 3 translation table entries",
        "debug: TT entry: Amy@x.example\ta",
        "debug: TT entry: bob@x.example\tb",
        "debug: TT entry: zed@x.example\tz",
    };
    EXPECT_EQ(logLines(), expected);
}

TEST_F(Translation, DebugLinesOfALookup) {
    loadRows({"*old.example\t*new.example"});
    currentJob().globals.translationDebug = 1;
    EXPECT_EQ(lookup(" ann@old.example "), "ann@new.example");
    std::vector<std::string> expected = {
        "debug: com_TTLookup: ann@old.example|",
        "debug: com_TTLookup failed",
        "debug: domain match, searching TT for *old.example",
        "debug: com_TTLookup domain match found, new address=ann@new.example",
    };
    EXPECT_EQ(logLinesStarting("debug:"), expected);
}

TEST_F(Translation, FullTableRefusesFurtherRowsSilently) {
    EXPECT_EQ(currentJob().translation.capacity, 800000u);
    TranslationTable table;
    table.capacity = 3;
    for (const char *row : {"c@old.example\tc@new.example", "A@old.example\ta@new.example", "b@old.example;b@new"})
        ASSERT_EQ(loadTranslationRow(table, row), RowLoad::Stored);
    EXPECT_EQ(loadTranslationRow(table, "late@old.example\tlate@new.example"), RowLoad::Full);
    EXPECT_EQ(loadTranslationRow(table, ""), RowLoad::Full);
    sortTranslationTable(table, false);
    const TranslationRow *found = findTranslationRow(table, "a@OLD.example");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->newPart(), "a@new.example");
    EXPECT_EQ(findTranslationRow(table, "late@old.example"), nullptr);
    EXPECT_EQ(loadTranslationRow(table, "freettable"), RowLoad::Freed);
    EXPECT_TRUE(table.rows.empty());
    EXPECT_TRUE(logLinesStarting("QP ").empty()) << "refusals of a full table are silent";
}

} // namespace
} // namespace qp::engine

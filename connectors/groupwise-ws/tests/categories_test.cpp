// The category table: ids kept up to their first "@" on both sides of the
// lookup, at most 100 categories, the record's 500-character limit, and a
// list that cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "connectors/groupwise-ws/categories.h"
#include "connectors/groupwise-ws/tests/answer_file.h"
#include "tests/support/test_support.h"

namespace qp::gws::test {
namespace {

// Entry i gets the id "C<i>.po1@<7i>" and the name "Name <i>", so i = 2 gives "C2.po1@14". The
// part after "@" differs between entries, which lets a test tell whether it plays a role in
// matching.
std::string categoryListXml(int count) {
    std::string xml = "<gwm:getCategoryListResponse><gwm:categories>";
    for (int i = 1; i <= count; ++i)
        xml += "<gwt:category><gwt:id>C" + std::to_string(i) + ".po1@" + std::to_string(i * 7) +
               "</gwt:id><gwt:name>Name " + std::to_string(i) + "</gwt:name></gwt:category>";
    return xml + "</gwm:categories><gwm:status><gwt:code>0</gwt:code></gwm:status></gwm:getCategoryListResponse>";
}

TEST(GwsCategories, IdsMatchUpToTheirFirstAt) {
    qp::test::TempDir dir;
    writeLaidOutAnswer(dir.file("categories.xml"), categoryListXml(3));
    CategoryTable table;
    ASSERT_TRUE(ParseCategoryList(table, dir.file("categories.xml"), false));
    ASSERT_EQ(table.entries.size(), 3u);
    EXPECT_EQ(table.entries[1].Id, "C2.po1");
    EXPECT_EQ(table.entries[1].Name, "Name 2");
    std::string categories;
    EXPECT_TRUE(appendCategoryName(table, "C2.po1@999", categories));
    EXPECT_TRUE(appendCategoryName(table, "C3.po1", categories));
    // "C2.po" is only the beginning of the stored "C2.po1": the part before "@" has to match as a
    // whole.
    EXPECT_FALSE(appendCategoryName(table, "C2.po", categories));
    // "@14" is what the answer carried for C2, but nothing after the "@" takes part, and C9 is not
    // among the three.
    EXPECT_FALSE(appendCategoryName(table, "C9.po1@14", categories));
    EXPECT_EQ(categories, "Name 2;Name 3;");
}

TEST(GwsCategories, TheHundredAndFirstIsNotStored) {
    qp::test::TempDir dir;
    writeLaidOutAnswer(dir.file("categories.xml"), categoryListXml(105));
    CategoryTable table;
    ASSERT_TRUE(ParseCategoryList(table, dir.file("categories.xml"), false));
    ASSERT_EQ(table.entries.size(), 100u);
    EXPECT_EQ(table.entries.back().Name, "Name 100");
    std::string categories;
    // 101 * 7 = 707, so this is exactly the id the answer carried for entry 101. It fails because
    // the table stopped at 100.
    EXPECT_FALSE(appendCategoryName(table, "C101.po1@707", categories));
    EXPECT_FALSE(ParseCategoryList(table, dir.file("none.xml"), false));
}

TEST(GwsCategories, TheFieldStaysBelowFiveHundred) {
    CategoryTable table;
    table.entries.push_back({std::string(200, 'a'), "A"});
    std::string categories;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(appendCategoryName(table, "A@1", categories));
    // Each append adds 200 letters and a ";", 201 in all. Two make 402; a third would make 603, so
    // it is left out, yet the call still returns true.
    EXPECT_EQ(categories.size(), 402u);
}

} // namespace
} // namespace qp::gws::test

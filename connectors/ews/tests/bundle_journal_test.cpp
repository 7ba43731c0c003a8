// The pending bundle's journal without a server: the index written and read
// back (a line cut by a kill left out), a request made of chosen items, a
// refused item's MIME decoded from the bundle, the Message-ID of a MIME
// file, and the look-up's FindItem and subject comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/ews/bundle_journal.h"
#include "connectors/ews/stored_item_lookup.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Writes an index through the journal's own functions, damages its end as a kill would, and
// expects the read to succeed with the complete lines only.
TEST(BundleJournal, IndexReadsBackAndLeavesOutACutLine) {
    TempDir dir;
    const std::string index = dir.file("ews-bundle.txt");
    ASSERT_TRUE(startBundleIndex(index, "AAMk=", "Projects^2024"));
    // Tabs separate the fields and a line end closes the entry, so those characters in a subject
    // each become a space. CR LF therefore gives the two spaces in "Tab here  and line".
    ASSERT_TRUE(noteBundleItem(index, {120, 400, "<a@x>", "2024-03-01T10:00:00Z", "Tab\there\r\nand line"}));
    // An item without a Message-ID keeps its empty field, so the fields after it stay in place
    // when read back.
    ASSERT_TRUE(noteBundleItem(index, {520, 300, "", "2024-03-02T10:00:00Z", "No id"}));
    // A kill in the middle of the third line.
    writeFile(index, readFile(index) + "item\t820\t3");
    BundleJournal journal;
    ASSERT_TRUE(readBundleIndex(index, journal));
    EXPECT_EQ(journal.folderId, "AAMk=");
    EXPECT_EQ(journal.folderName, "Projects^2024");
    ASSERT_EQ(journal.items.size(), 2u);
    EXPECT_EQ(journal.items[0].offset, 120u);
    EXPECT_EQ(journal.items[0].length, 400u);
    EXPECT_EQ(journal.items[0].messageId, "<a@x>");
    EXPECT_EQ(journal.items[0].subject, "Tab here  and line");
    EXPECT_EQ(journal.items[1].messageId, "");

    // An empty file, an item without a folder line and a folder line with one field make the read
    // fail. In the last text the item's offset is no number, but the folder line is whole: the
    // read succeeds and has no items.
    for (const char *bad : {"", "item\t1\t2\t<a>\td\ts\n", "folder\tonly\n", "item\tx\t2\t<a>\td\ts\nfolder\tF\tN\n"}) {
        writeFile(index, bad);
        BundleJournal other;
        const bool read = readBundleIndex(index, other);
        EXPECT_EQ(read, std::string(bad).find("folder\tF") != std::string::npos) << bad;
        EXPECT_TRUE(other.items.empty()) << bad;
    }
    BundleJournal none;
    EXPECT_FALSE(readBundleIndex(dir.file("missing.txt"), none));
}

TEST(BundleJournal, ARequestHoldsTheChosenItemsAndAnItemsMimeDecodes) {
    TempDir dir;
    const std::string bundle = dir.file("ews-bundle.xml");
    // The bundle is this header followed by the items back to back, so the first item's offset is
    // the header's size.
    const std::string header = bundleHeader("F1");
    // "Subject: one\r\n\r\nbody\r\n" and "Subject: two\r\n\r\nb\r\n" in Base64.
    const std::string first = "<t:Message>\n<t:MimeContent CharacterSet=\"UTF-8\">U3ViamVjdDogb25lDQoNCmJvZHkNCg=="
                              "</t:MimeContent>\n</t:Message>\n";
    const std::string second = "<t:Message>\n<t:MimeContent CharacterSet=\"UTF-8\">U3ViamVjdDogdHdvDQoNCmINCg=="
                               "</t:MimeContent>\n</t:Message>\n";
    writeFile(bundle, header + first + second);
    // An offset counts from the start of the file, and a length covers the whole element with its
    // last line end. The second item thus starts at the header's size plus the first one's length.
    const JournalItem one{header.size(), first.size(), "<1@x>", "", "one"};
    const JournalItem two{header.size() + first.size(), second.size(), "<2@x>", "", "two"};
    // The bundle on disk has no closing tag; each request gets its own after the chosen items.
    // Choosing only the second shows that the first is left out rather than copied along.
    ASSERT_TRUE(writeBundleRequest(bundle, "F1", {&two}, dir.file("request.xml")));
    EXPECT_EQ(readFile(dir.file("request.xml")), header + second + "</Items>\n");
    ASSERT_TRUE(writeBundleRequest(bundle, "F1", {&one, &two}, dir.file("request.xml")));
    EXPECT_EQ(readFile(dir.file("request.xml")), header + first + second + "</Items>\n");

    // The second item is decoded first: its range alone decides which MIME is read, not the first
    // MimeContent in the file.
    ASSERT_TRUE(copyItemMime(bundle, two, dir.file("two.eml")));
    EXPECT_EQ(readFile(dir.file("two.eml")), "Subject: two\r\n\r\nb\r\n");
    ASSERT_TRUE(copyItemMime(bundle, one, dir.file("one.eml")));
    EXPECT_EQ(readFile(dir.file("one.eml")), "Subject: one\r\n\r\nbody\r\n");
    // This range covers only the header, which has no MimeContent to decode, so the call must
    // return false.
    EXPECT_FALSE(copyItemMime(bundle, {0, header.size(), "", "", ""}, dir.file("none.eml")));
    EXPECT_FALSE(writeBundleRequest(dir.file("missing.xml"), "F1", {&one}, dir.file("request.xml")));
}

TEST(BundleJournal, MessageIdOfAMimeFile) {
    struct Case {
        // The header name matches in either case, and a value folded onto the next line is still
        // found. The search ends at the blank line, so an ID in the body does not count, while a
        // header at the end of the file needs no line end.
        const char *mime, *id;
    } cases[] = {
        {"Subject: a\r\nMessage-ID: <a@x>\r\n\r\nbody\r\n", "<a@x>"},
        {"Subject: a\r\nmessage-id:\r\n <folded@x>\r\n\r\n", "<folded@x>"},
        {"Subject: a\r\n\r\nMessage-ID: <in-body@x>\r\n", ""},
        {"Message-ID: <last@x>", "<last@x>"},
        {"", ""},
    };
    TempDir dir;
    for (const Case &c : cases) {
        writeFile(dir.file("m.eml"), c.mime);
        EXPECT_EQ(mimeMessageId(dir.file("m.eml")), c.id) << c.mime;
    }
}

TEST(StoredItemLookup, QueryAndSubjects) {
    // Both arguments contain characters that would break an XML attribute. They must arrive
    // escaped: <a&b@x> as &lt;a&amp;b@x&gt; and the quote in the folder id as &quot;.
    const std::string query = storedItemQuery("F\"1", "<a&b@x>");
    EXPECT_NE(query.find("<t:FieldURI FieldURI=\"message:InternetMessageId\"/>\n<t:FieldURIOrConstant>\n"
                         "<t:Constant Value=\"&lt;a&amp;b@x&gt;\"/>"),
              std::string::npos)
        << query;
    EXPECT_NE(query.find("<t:ExtendedFieldURI PropertyTag=\"0x3004\" PropertyType=\"String\"/>"), std::string::npos);
    EXPECT_NE(query.find("<t:FolderId Id=\"F&quot;1\">"), std::string::npos);
    // Case is ignored and a run of blanks and line ends counts as one space. The journal needs
    // this too, since it stores a subject's CR LF as two spaces.
    EXPECT_TRUE(sameSubject("Re:  Quarterly\r\n report", "re: quarterly report"));
    // A subject of blanks only equals an empty one.
    EXPECT_TRUE(sameSubject("", "  "));
    EXPECT_FALSE(sameSubject("Item 1", "Item 2"));
}

} // namespace
} // namespace qp::ews

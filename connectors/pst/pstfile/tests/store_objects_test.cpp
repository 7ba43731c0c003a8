// The store objects over generated stores: a complete store (folders,
// mail with text, HTML and compressed-RTF bodies, attachments with an
// embedded message, recipients, contacts, a list, an appointment, a task)
// read the same in the three layouts; hierarchy tables mixing folders and
// search folders; messages without attachment or recipient table; an
// attachment named by its short name; a damaged recipient table that fails
// its message only; a heap whose allocation indexes need 14 bits.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "connectors/pst/pstfile/store.h"
#include "connectors/pst/pstfile/tests/heap_test_support.h"

namespace fairport {
namespace {

// The complete store of testdata/complete_store.json in `layout`.
std::string complete_store_recipe(const std::string &layout) {
    return R"({"layout": ")" + layout + R"(", "store": )" +
           qp::test::readFile(qp::test::sourceDir() + "/connectors/pst/tests/testdata/complete_store.json") + "}";
}

// The names of a range of folders, in iteration order.
std::vector<std::u16string> names_of(const table_rows<subfolder_maker> &rows) {
    std::vector<std::u16string> names;
    for (const folder &f : rows)
        names.push_back(f.get_name());
    return names;
}

std::u16string subject_of(const message &m) { return m.get_property_bag().read_text(0x0037); }

class CompleteStore : public ::testing::TestWithParam<const char *> {};

TEST_P(CompleteStore, WalksFoldersMessagesAttachmentsAndRecipients) {
    const auto generated = test::generate_store(complete_store_recipe(GetParam()));
    ASSERT_TRUE(generated->db);
    const std::string &path = generated->file.path;
    const PstStore store(std::wstring(path.begin(), path.end()));
    const folder root = store.open_root_folder();
    EXPECT_EQ(root.get_id(), nid_root_folder);
    const std::vector<folder> tops(root.subfolders().begin(), root.subfolders().end());
    ASSERT_EQ(tops.size(), 1u);
    const folder &top = tops[0];
    EXPECT_EQ(top.get_name(), u"Top of Personal Folders");
    // The search folder's row between Tasks and Sent Items yields no folder.
    EXPECT_EQ(top.get_hierarchy_table()->row_count(), 6u);
    EXPECT_EQ(names_of(top.subfolders()),
              (std::vector<std::u16string>{u"Inbox", u"Contacts", u"Calendar", u"Tasks", u"Sent Items"}));
    // The tables of folder 0x8022 are the nodes 0x802E and 0x802D.
    ASSERT_EQ(top.get_id(), 0x8022u);
    EXPECT_EQ(top.get_contents_table()->node_of().get_id(), 0x802Eu);
    EXPECT_EQ(top.get_hierarchy_table()->node_of().get_id(), 0x802Du);
    const folder copy = top; // copies share the tables already open
    EXPECT_EQ(copy.get_hierarchy_table(), top.get_hierarchy_table());

    const folder inbox = *top.subfolders().begin();
    ASSERT_EQ(inbox.message_count(), 4u);
    const std::vector<message> mail(inbox.messages().begin(), inbox.messages().end());
    ASSERT_EQ(mail.size(), 4u);
    EXPECT_EQ(subject_of(mail[0]), u"Quarterly figures");

    const std::vector<attachment> attachments(mail[0].attachments().begin(), mail[0].attachments().end());
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].get_filename(), u"figures.csv"); // the long name before the short one
    EXPECT_EQ(attachments[0].get_method(), 1u);
    const std::string csv = "quarter,total\nq1,10\nq2,12\n";
    EXPECT_EQ(attachments[0].get_bytes(), std::vector<std::uint8_t>(csv.begin(), csv.end()));
    EXPECT_FALSE(attachments[0].is_message());
    EXPECT_THROW((void)attachments[0].open_as_message(), std::bad_cast);
    ASSERT_TRUE(attachments[1].is_message());
    const message embedded = attachments[1].open_as_message();
    EXPECT_EQ(subject_of(embedded), u"The original");
    EXPECT_EQ(embedded.attachment_count(), 0u);
    ASSERT_EQ(embedded.recipient_count(), 1u);
    EXPECT_EQ((*embedded.recipients().begin()).get_name(), u"Ann Archer");

    std::vector<std::pair<std::u16string, std::uint32_t>> recipients;
    for (const recipient &r : mail[0].recipients())
        recipients.emplace_back(r.get_email_address(), r.get_type());
    EXPECT_EQ(recipients, (std::vector<std::pair<std::u16string, std::uint32_t>>{
                              {u"bob@example.com", 1}, {u"cy@example.com", 2}, {u"dee@example.com", 3}}));
    EXPECT_EQ((*mail[0].recipients().begin()).get_address_type(), u"SMTP");

    // Named by its short name only.
    EXPECT_EQ((*mail[2].attachments().begin()).get_filename(), u"REPORT~1.TXT");
    // No subnodes 0x671 and 0x692: empty tables, whose first position is their end.
    EXPECT_TRUE(std::dynamic_pointer_cast<const empty_table>(mail[3].get_attachment_table()));
    EXPECT_TRUE(mail[3].attachments().begin() == mail[3].attachments().end());
    EXPECT_EQ(mail[3].recipient_count(), 0u);

    // A contact's named property, through the store's map.
    const folder contacts = *++top.subfolders().begin();
    const message contact = *contacts.messages().begin();
    const prop_id email = store.get_name_id_map().lookup(named_prop::numeric(psetid_address, 0x8083));
    EXPECT_EQ(contact.get_property_bag().read_text(email), u"fay@example.com");
}

INSTANTIATE_TEST_SUITE_P(Layouts, CompleteStore, ::testing::Values("ansi", "unicode", "ost"),
                         [](const auto &info) { return std::string(info.param); });

// A store whose top folder's hierarchy rows are `rows`: "F" a folder, "S" a
// search folder.
std::string hierarchy_recipe(const std::string &rows) {
    std::string folders;
    for (char kind : rows) {
        if (!folders.empty())
            folders += ", ";
        const std::string name = std::string(1, kind) + std::to_string(folders.size());
        folders += R"({"name": ")" + name + (kind == 'S' ? R"(", "search": true})" : R"("})");
    }
    return R"({"layout": "unicode", "store": {"folders": [{"name": "Top", "folders": [)" + folders + "]}]}}";
}

struct hierarchy_case {
    const char *name;
    const char *rows;
    std::vector<std::size_t> taken; // the row positions the iteration stands on
};

class HierarchyRows : public ::testing::TestWithParam<hierarchy_case> {};

TEST_P(HierarchyRows, YieldOnlyNormalFoldersInTableOrder) {
    const hierarchy_case c = GetParam();
    const auto generated = test::generate_store(hierarchy_recipe(c.rows));
    ASSERT_TRUE(generated->db);
    const folder top = *PstStore(generated->db).open_root_folder().subfolders().begin();
    const auto rows = top.subfolders();
    ASSERT_EQ(rows.table()->row_count(), std::string(c.rows).size());
    std::vector<std::size_t> taken;
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        taken.push_back(it.position());
        EXPECT_EQ((*it).get_id() & nid_type_mask, nid_type_normal_folder);
        EXPECT_EQ((*it).get_id(), rows.table()->row_id(it.position()));
    }
    EXPECT_EQ(taken, c.taken);
}

INSTANTIATE_TEST_SUITE_P(Cases, HierarchyRows,
                         ::testing::Values(hierarchy_case{"FolderSearchFolder", "FSF", {0, 2}},
                                           hierarchy_case{"SearchFirst", "SF", {1}},
                                           hierarchy_case{"SearchLast", "FFS", {0, 1}},
                                           hierarchy_case{"OnlySearchFolders", "SS", {}},
                                           hierarchy_case{"NoRows", "", {}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StoreObjects, DamagedRecipientTableFailsItsMessageOnly) {
    const auto generated = test::generate_store(R"({"layout": "unicode", "store": {"folders": [{"name": "Inbox",
        "messages": [{"subject": "damaged", "recipients": [{"name": "A", "address": "a@example.com"}],
                      "recipient_table": {"btype": 188}},
                     {"subject": "intact", "recipients": [{"name": "B", "address": "b@example.com"}]}]}]}})");
    ASSERT_TRUE(generated->db);
    const folder inbox = *PstStore(generated->db).open_root_folder().subfolders().begin();
    std::vector<std::string> outcomes;
    for (const message &m : inbox.messages())
        outcomes.push_back(test::outcome_of([&] {
            for (const recipient &r : m.recipients())
                (void)r.get_name();
        }));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"sig_mismatch: heap_sig_tc expected", "ok"}));
}

TEST(StoreObjects, MissingFolderTableAndMessageNodeRaiseKeyNotFound) {
    // The root folder's tables exist; node 0x8022's do not.
    const auto generated = test::generate_store(R"({"layout": "unicode", "nodes": [
        {"nid": 290, "pc": {"props": [{"id": 12289, "type": 31, "text": "root"}]}},
        {"nid": 32802, "pc": {"props": [{"id": 12289, "type": 31, "text": "lonely"}]}}]})");
    ASSERT_TRUE(generated->db);
    const folder lonely(generated->db->open_node(0x8022));
    EXPECT_EQ(test::outcome_of([&] { (void)lonely.get_contents_table(); }), "key_not_found<node_id>: 32814");
    EXPECT_EQ(test::outcome_of([&] { (void)lonely.subfolders(); }), "key_not_found<node_id>: 32813");
    EXPECT_EQ(test::outcome_of([&] { (void)folder(generated->db->open_node(0x200024)); }),
              "key_not_found<node_id>: 2097188");
}

// A message of 2,100 one-byte binary properties: its heap holds more
// allocations than an 11-bit index counts, so the 4 KB-page OST keeps them
// on one page with 14-bit indexes and the PST layouts spread them over two.
TEST(StoreObjects, ManyPropertiesReadAlikeInEveryLayout) {
    std::string props;
    for (int i = 0; i < 2100; ++i) {
        char prop[64];
        std::snprintf(prop, sizeof prop, R"(%s{"id": %d, "type": 258, "hex": "%02x"})", i ? ", " : "", 0x6000 + i,
                      i & 0xFF);
        props += prop;
    }
    for (const char *layout : {"ansi", "unicode", "ost"}) {
        SCOPED_TRACE(layout);
        const auto generated = test::generate_store(R"({"layout": ")" + std::string(layout) +
                                                    R"(", "store": {"folders": [{"name": "Inbox", "messages": [
            {"subject": "many", "props": [)" + props +
                                                    "]}]}]}}");
        ASSERT_TRUE(generated->db);
        const folder inbox = *PstStore(generated->db).open_root_folder().subfolders().begin();
        const message m = *inbox.messages().begin();
        const property_bag &bag = m.get_property_bag();
        std::size_t found = 0;
        for (int i = 0; i < 2100; ++i)
            found += bag.value_bytes(static_cast<prop_id>(0x6000 + i)) == std::vector<std::uint8_t>{std::uint8_t(i)};
        EXPECT_EQ(found, 2100u);
        std::size_t wide_indexes = 0;
        for (const auto &[hid, hex] : generated->allocations(m.get_id()))
            wide_indexes += std::string(layout) == "ost" ? ((hid >> 5) & 0x3FFF) > 0x7FF : 0;
        if (std::string(layout) == "ost") {
            EXPECT_GT(wide_indexes, 0u);
        }
    }
}

} // namespace
} // namespace fairport

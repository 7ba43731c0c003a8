// The rules the connector relies on, one case each: missing values, a
// missing body, a restricted time range read in batches, named ids kept
// across a reopen, CopyTo's exclusions, entry ids, and the live objects.
#include <gtest/gtest.h>

#include <set>

#include "platform/mapi/tests/mapi_test_helpers.h"
#include "tests/support/test_support.h"

namespace qp::mapi::test {
namespace {

// Runs the connector's MAPI rules against real store files, each case in its own temporary
// directory. Most cases create a store, take its inbox, add messages through newMessage, and then
// read them back through tables, property calls or entry ids. COM pointers, row sets and MAPI
// buffers sit in local owners, so they are released when the test body ends, even if an ASSERT
// leaves it early. TearDown runs after that and expects no live objects, so a reference leaked
// anywhere in a case fails that case.
class MapiContract : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(MapiSimLiveObjects(), 0) << "objects left alive"; }
    // Must stay declared before path_, whose initializer calls dir_.file(); members are
    // initialized in declaration order.
    qp::test::TempDir dir_;
    std::string path_ = dir_.file("store.mst");
};

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one. Saving with KEEP_OPEN_READWRITE leaves the message usable, so a caller can go on to
// read it, or change and save it again as the CopyTo case does.
ComPtr<IMessage> newMessage(IMAPIFolder *folder, std::vector<Value> values) {
    ComPtr<IMessage> message;
    EXPECT_EQ(folder->CreateMessage(nullptr, 0, out(message)), com::S_OK);
    EXPECT_EQ(setProps(message.get(), std::move(values)), com::S_OK);
    EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), com::S_OK);
    return message;
}

TEST_F(MapiContract, MissingPropertyComesBackAsErrorInItsTag) {
    auto store = createStore(path_);
    auto inbox = inboxOf(store.get());
    auto message = newMessage(inbox.get(), {Value::unicode(PR_SUBJECT_W, "hello")});
    // Results come back in the order of these tags, so values[1] answers for the body that was
    // never set.
    Tags tags{PR_SUBJECT_W, PR_BODY_W, PR_SUBJECT_A};
    ULONG count = 0;
    SPropValue *values = nullptr;
    // MAPI_W_ERRORS_RETURNED is a warning, not a failure: the array is still allocated and has to
    // be freed.
    ASSERT_EQ(message->GetProps(tags.get(), 0, &count, &values), MAPI_W_ERRORS_RETURNED);
    // Takes ownership before the next ASSERT, which could otherwise return and leak the array.
    Buffer<SPropValue> held(values);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(utf8Of(values[0].Value.lpszW), "hello");
    EXPECT_EQ(values[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_BODY_W)));
    EXPECT_EQ(values[1].Value.err, MAPI_E_NOT_FOUND);
    EXPECT_EQ(values[2].ulPropTag, PR_SUBJECT_A); // the 8-bit form of the same value
    EXPECT_STREQ(values[2].Value.lpszA, "hello");
    // The store says whether a message has attachments (the readers test it).
    SPropValue *hasAttachments = nullptr;
    ASSERT_EQ(HrGetOneProp(message.get(), PR_HASATTACH, &hasAttachments), com::S_OK);
    EXPECT_FALSE(hasAttachments->Value.b);
    MAPIFreeBuffer(hasAttachments);
}

TEST_F(MapiContract, OpenPropertyOfMissingBodyIsNotFound) {
    auto store = createStore(path_);
    auto inbox = inboxOf(store.get());
    auto message = newMessage(inbox.get(), {Value::unicode(PR_SUBJECT_W, "no body")});
    ComPtr<IUnknown> stream;
    HRESULT result = message->OpenProperty(PR_BODY_W, &com::IID_IStream, 0, 0, out(stream));
    // Compares the low 16 bits, leaving severity and facility out: MAPI_E_NOT_FOUND is 0x8004010F,
    // and masking it with 0xFFFF gives 0x010F.
    EXPECT_EQ(std::uint32_t(result) & 0xFFFF, 0x010Fu);
    EXPECT_FALSE(stream);
}

TEST_F(MapiContract, DeliveryTimeRangeGivesExactlyTheRowsInRangeInBatches) {
    auto store = createStore(path_);
    auto inbox = inboxOf(store.get());
    // Delivery times are FILETIME values in units of 100 ns, so an hour is 3600 * 10,000,000 =
    // 36,000,000,000.
    const std::uint64_t base = 133000000000000000ull, hour = 36000000000ull;
    // 240 messages an hour apart, every seventh without a delivery time.
    std::set<std::string> expected;
    // Both ends fall exactly on messages that have a time (30 % 7 is 2, 200 % 7 is 4), so a bound
    // wrongly treated as exclusive loses a row. Messages 30 to 200 are 171, less the 24 multiples
    // of 7 from 35 to 196, which leaves 147 expected.
    const std::uint64_t from = base + 30 * hour, to = base + 200 * hour;
    for (int i = 0; i < 240; ++i) {
        std::vector<Value> values{Value::unicode(PR_SUBJECT_W, "m" + std::to_string(i))};
        std::uint64_t when = base + std::uint64_t(i) * hour;
        if (i % 7 != 0)
            values.push_back(Value::time(PR_MESSAGE_DELIVERY_TIME, when));
        auto message = newMessage(inbox.get(), std::move(values));
        if (i % 7 != 0 && when >= from && when <= to)
            expected.insert("m" + std::to_string(i));
    }
    ComPtr<IMAPITable> table;
    ASSERT_EQ(inbox->GetContentsTable(0, out(table)), com::S_OK);
    Tags columns{PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME, PR_ENTRYID};
    ASSERT_EQ(table->SetColumns(columns.get(), 0), com::S_OK);
    // The restriction holds pointers into low, high and parts, so these must stay alive at least
    // until Restrict has returned.
    Value low = Value::time(PR_MESSAGE_DELIVERY_TIME, from), high = Value::time(PR_MESSAGE_DELIVERY_TIME, to);
    SRestriction parts[2]{};
    parts[0].rt = RES_PROPERTY;
    parts[0].res.resProperty = {RELOP_GE, PR_MESSAGE_DELIVERY_TIME, &low.fixed()};
    parts[1].rt = RES_PROPERTY;
    parts[1].res.resProperty = {RELOP_LE, PR_MESSAGE_DELIVERY_TIME, &high.fixed()};
    SRestriction range{};
    range.rt = RES_AND;
    range.res.resAnd = {2, parts};
    ASSERT_EQ(table->Restrict(&range, 0), com::S_OK);
    ULONG count = 0;
    // The count has to follow the restriction: 147 here, not the 240 messages in the folder.
    ASSERT_EQ(table->GetRowCount(0, &count), com::S_OK);
    EXPECT_EQ(count, expected.size());
    std::set<std::string> seen;
    std::vector<std::size_t> batches;
    for (;;) {
        SRowSet *rows = nullptr;
        ASSERT_EQ(table->QueryRows(50, 0, &rows), com::S_OK);
        // Owns the row set before the empty check, so the final set with no rows is freed too.
        Rows held(rows);
        // The end of the table is S_OK with zero rows, not an error code.
        if (rows->cRows == 0)
            break;
        batches.push_back(rows->cRows);
        for (ULONG i = 0; i < rows->cRows; ++i) {
            // A row without the property would carry a PT_ERROR tag in this column, so this also
            // shows that messages lacking a time do not pass the range.
            ASSERT_EQ(rows->aRow[i].lpProps[1].ulPropTag, PR_MESSAGE_DELIVERY_TIME);
            EXPECT_TRUE(seen.insert(utf8Of(rows->aRow[i].lpProps[0].Value.lpszW)).second) << "row given twice";
        }
    }
    EXPECT_EQ(seen, expected);
    ASSERT_GE(batches.size(), 3u);
    // The last batch may be short, so it is left out: 147 rows arrive as 50, 50 and 47.
    for (std::size_t i = 0; i + 1 < batches.size(); ++i)
        EXPECT_EQ(batches[i], 50u);
}

TEST_F(MapiContract, SortedTableReadsInBatchesWithoutRepeats) {
    auto store = createStore(path_);
    auto inbox = inboxOf(store.get());
    // Equal keys across a batch boundary must not repeat or drop rows.
    for (int i = 0; i < 23; ++i)
        newMessage(inbox.get(), {Value::unicode(PR_SUBJECT_W, i % 2 ? "b" : "a"), Value::number(PR_IMPORTANCE, i % 3)});
    ComPtr<IMAPITable> table;
    ASSERT_EQ(inbox->GetContentsTable(0, out(table)), com::S_OK);
    Tags columns{PR_SUBJECT_W, PR_IMPORTANCE, PR_INSTANCE_KEY};
    ASSERT_EQ(table->SetColumns(columns.get(), 0), com::S_OK);
    // Lays out the fields of SSortOrderSet with room for two sort keys, since the MAPI struct
    // declares a one-element array. The field order must match for the cast below to work.
    struct {
        ULONG cSorts = 2, cCategories = 0, cExpanded = 0;
        SSortOrder aSort[2] = {{PR_SUBJECT_W, TABLE_SORT_DESCEND}, {PR_IMPORTANCE, TABLE_SORT_ASCEND}};
    } order;
    ASSERT_EQ(table->SortTable(reinterpret_cast<SSortOrderSet *>(&order), 0), com::S_OK);
    std::vector<std::pair<std::string, LONG>> keys;
    std::set<std::string> instances;
    for (;;) {
        SRowSet *rows = nullptr;
        // Batches of 4 cut through groups of equal keys. In sort order, b with importance 0, 1 and
        // 2 gives 4, 4 and 3 rows, so the third batch ends with the first of the four rows (a, 0)
        // and the fourth batch must resume inside that group.
        ASSERT_EQ(table->QueryRows(4, 0, &rows), com::S_OK);
        Rows held(rows);
        if (!rows->cRows)
            break;
        for (ULONG i = 0; i < rows->cRows; ++i) {
            keys.emplace_back(utf8Of(rows->aRow[i].lpProps[0].Value.lpszW), rows->aRow[i].lpProps[1].Value.l);
            const SBinary &key = rows->aRow[i].lpProps[2].Value.bin;
            // Copies the key by length, since it is binary and may contain zero bytes, and before
            // the row set that holds it is freed.
            instances.insert(std::string(reinterpret_cast<const char *>(key.lpb), key.cb));
        }
    }
    EXPECT_EQ(keys.size(), 23u);
    // The row total alone would miss a repeat that makes up for a dropped row; 23 distinct
    // instance keys rule that out.
    EXPECT_EQ(instances.size(), 23u);
    for (std::size_t i = 1; i < keys.size(); ++i) {
        // Subjects descend, and within one subject importance ascends. Equal pairs are allowed
        // because several messages share both keys.
        bool ordered = keys[i - 1].first > keys[i].first ||
                       (keys[i - 1].first == keys[i].first && keys[i - 1].second <= keys[i].second);
        EXPECT_TRUE(ordered) << "row " << i;
    }
}

TEST_F(MapiContract, ContentRestrictionFullString) {
    auto store = createStore(path_);
    auto inbox = inboxOf(store.get());
    for (const char *subject : {"Report", "report", "Report 2", "Other"})
        newMessage(inbox.get(), {Value::unicode(PR_SUBJECT_W, subject)});
    struct Case {
        ULONG fuzzy;
        std::size_t rows;
    };
    // Against "Report": the exact match finds one; ignoring case adds "report"; the case-sensitive
    // prefix finds "Report" and "Report 2"; the substring without case finds these three but not
    // "Other".
    for (Case c : {Case{FL_FULLSTRING, 1}, Case{FL_FULLSTRING | FL_IGNORECASE, 2}, Case{FL_PREFIX, 2},
                   Case{FL_SUBSTRING | FL_IGNORECASE, 3}}) {
        // A fresh table for each case keeps one restriction from carrying over into the next.
        ComPtr<IMAPITable> table;
        ASSERT_EQ(inbox->GetContentsTable(0, out(table)), com::S_OK);
        Value needle = Value::unicode(PR_SUBJECT_W, "Report");
        SRestriction content{};
        content.rt = RES_CONTENT;
        content.res.resContent = {c.fuzzy, PR_SUBJECT_W, &needle.fixed()};
        SRowSet *rows = nullptr;
        Tags columns{PR_SUBJECT_W};
        ASSERT_EQ(HrQueryAllRows(table.get(), columns.get(), &content, nullptr, 0, &rows), com::S_OK);
        Rows held(rows);
        EXPECT_EQ(rows->cRows, c.rows) << "fuzzy level " << c.fuzzy;
    }
}

TEST_F(MapiContract, NamedIdsSurviveReopenAndUnknownNameWithoutCreateIsError) {
    std::vector<ULONG> first;
    GUID keywordsSet = PS_PUBLIC_STRINGS, commonSet = PSETID_Common;
    std::u16string keywords = u"Keywords";
    MAPINAMEID byName{&keywordsSet, MNID_STRING, {}};
    // The name struct points into the string, so keywords must outlive the calls that use names.
    byName.Kind.lpwstrName = keywords.data();
    MAPINAMEID byId{&commonSet, MNID_ID, {}};
    byId.Kind.lID = 0x8530;
    MAPINAMEID *names[] = {&byName, &byId};
    {
        // The inner block releases this store before the file is opened again below, so the ids
        // compared there come through a new open.
        auto store = createStore(path_);
        SPropTagArray *tags = nullptr;
        ASSERT_EQ(store->GetIDsFromNames(2, names, MAPI_CREATE, &tags), com::S_OK);
        Buffer<SPropTagArray> held(tags);
        for (ULONG i = 0; i < tags->cValues; ++i) {
            // MAPI keeps property ids from 0x8000 up for named properties.
            EXPECT_GE(PROP_ID(tags->aulPropTag[i]), 0x8000u);
            first.push_back(tags->aulPropTag[i]);
        }
        EXPECT_NE(first[0], first[1]);
    }
    auto store = openStore(path_);
    SPropTagArray *tags = nullptr;
    ASSERT_EQ(store->GetIDsFromNames(2, names, 0, &tags), com::S_OK);
    Buffer<SPropTagArray> held(tags);
    // Compares whole tags in request order, so swapped ids would fail too. Without MAPI_CREATE,
    // the ids must already be in the store.
    EXPECT_EQ(std::vector<ULONG>(tags->aulPropTag, tags->aulPropTag + 2), first);

    std::u16string unknown = u"NeverMade";
    MAPINAMEID missing{&keywordsSet, MNID_STRING, {}};
    missing.Kind.lpwstrName = unknown.data();
    MAPINAMEID *one[] = {&missing};
    SPropTagArray *none = nullptr;
    // An unknown name still yields an array, with a PT_ERROR entry in its place, so it needs an
    // owner as well.
    ASSERT_EQ(store->GetIDsFromNames(1, one, 0, &none), MAPI_W_ERRORS_RETURNED);
    Buffer<SPropTagArray> heldNone(none);
    EXPECT_EQ(PROP_TYPE(none->aulPropTag[0]), PT_ERROR);

    // And back from ids to names.
    Tags asked{PROP_TAG(PT_UNICODE, PROP_ID(first[0])), PROP_TAG(PT_LONG, PROP_ID(first[1]))};
    // GetNamesFromIDs takes the address of a tag array pointer, hence the separate variable.
    SPropTagArray *askedTags = asked.get();
    ULONG count = 0;
    MAPINAMEID **back = nullptr;
    ASSERT_EQ(store->GetNamesFromIDs(&askedTags, nullptr, 0, &count, &back), com::S_OK);
    Buffer<MAPINAMEID *> heldBack(back);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(back[0]->ulKind, MNID_STRING);
    EXPECT_EQ(utf8Of(back[0]->Kind.lpwstrName), "Keywords");
    EXPECT_TRUE(*back[1]->lpguid == PSETID_Common);
    EXPECT_EQ(back[1]->Kind.lID, 0x8530);
}

TEST_F(MapiContract, CopyToLeavesOutExcludedTags) {
    auto store = createStore(path_);
    auto inbox = inboxOf(store.get());
    auto source = newMessage(inbox.get(), {Value::unicode(PR_SUBJECT_W, "copied"), Value::unicode(PR_BODY_W, "body"),
                                           Value::number(PR_IMPORTANCE, 2)});
    Value recipient[] = {Value::unicode(PR_DISPLAY_NAME_W, "Ann"), Value::number(PR_RECIPIENT_TYPE, MAPI_TO)};
    // Copying an SPropValue copies its string pointer, not the text, so recipient must outlive
    // these copies.
    SPropValue recipientProps[] = {recipient[0].fixed(), recipient[1].fixed()};
    // Stands in for ADRLIST with one entry: a count followed by the row, whose initializer gives
    // the reserved mark 0, two values and their array.
    struct {
        ULONG cRows = 1;
        SRow aRow[1];
    } list{1, {{0, 2, recipientProps}}};
    ASSERT_EQ(source->ModifyRecipients(0, reinterpret_cast<ADRLIST *>(&list)), com::S_OK);
    ASSERT_EQ(source->SaveChanges(KEEP_OPEN_READWRITE), com::S_OK);

    ComPtr<IMessage> target;
    ASSERT_EQ(inbox->CreateMessage(nullptr, 0, out(target)), com::S_OK);
    // Excludes one plain property and the recipient table, so both kinds of content are checked
    // below.
    Tags excluded{PR_BODY_W, PR_MESSAGE_RECIPIENTS};
    ASSERT_EQ(source->CopyTo(0, nullptr, excluded.get(), 0, nullptr, &IID_IMessage, target.get(), 0, nullptr),
              com::S_OK);
    ASSERT_EQ(target->SaveChanges(0), com::S_OK);
    EXPECT_EQ(textOf(target.get(), PR_SUBJECT_W), "copied");
    EXPECT_EQ(textOf(target.get(), PR_BODY_W), "<missing>");
    ComPtr<IMAPITable> recipients;
    ASSERT_EQ(target->GetRecipientTable(0, out(recipients)), com::S_OK);
    // Starts at a nonzero value so that the 0 expected below has to come from GetRowCount.
    ULONG rows = 9;
    ASSERT_EQ(recipients->GetRowCount(0, &rows), com::S_OK);
    EXPECT_EQ(rows, 0u);
}

TEST_F(MapiContract, UnknownEntryIdIsInvalid) {
    auto store = createStore(path_);
    std::string bogus(28, '\x01');
    ComPtr<IUnknown> object;
    ULONG type = 0;
    EXPECT_EQ(store->OpenEntry(ULONG(bogus.size()), reinterpret_cast<const ENTRYID *>(bogus.data()), nullptr, 0, &type,
                               out(object)),
              MAPI_E_INVALID_ENTRYID);
    // A well-formed id of this store naming a row that does not exist.
    auto inbox = inboxOf(store.get());
    std::string id = entryIdOf(inbox.get());
    // Changes a single byte of a real inbox id and leaves its length and the rest alone, so the
    // lookup has to fail on the object it names.
    id[20] = '\x7F';
    EXPECT_EQ(store->OpenEntry(ULONG(id.size()), reinterpret_cast<const ENTRYID *>(id.data()), nullptr, 0, &type,
                               out(object)),
              MAPI_E_INVALID_ENTRYID);
    // The error text must name the store file, not just report a bad id.
    EXPECT_NE(std::string(MapiSimLastError()).find(path_), std::string::npos);
}

TEST_F(MapiContract, FileThatIsNoStoreIsRefusedNamingIt) {
    qp::test::writeFile(path_, "this is not a database, only text\n");
    ComPtr<IMsgStore> store;
    EXPECT_EQ(MapiSimOpenStore(path_.c_str(), out(store)), MAPI_E_CORRUPT_DATA);
    EXPECT_NE(std::string(MapiSimLastError()).find(path_), std::string::npos) << MapiSimLastError();
    EXPECT_EQ(MapiSimOpenStore(dir_.file("absent.mst").c_str(), out(store)), MAPI_E_NOT_FOUND);
    // The text file already at this path counts as a collision, although it is no store.
    EXPECT_EQ(MapiSimCreateStore(path_.c_str(), out(store)), MAPI_E_COLLISION);
}

TEST_F(MapiContract, NewStoreHasItsFixedFolders) {
    auto store = createStore(path_);
    auto inbox = inboxOf(store.get());
    EXPECT_EQ(textOf(inbox.get(), PR_DISPLAY_NAME_W), "Inbox");
    // The ids of the other default folders are read from properties of the inbox, which is where
    // MAPI clients look for them.
    for (auto [tag, name] :
         {std::pair{PR_IPM_CONTACT_ENTRYID, "Contacts"}, std::pair{PR_IPM_APPOINTMENT_ENTRYID, "Calendar"},
          std::pair{PR_IPM_TASK_ENTRYID, "Tasks"}}) {
        SPropValue *value = nullptr;
        ASSERT_EQ(HrGetOneProp(inbox.get(), tag, &value), com::S_OK);
        // Copies the id out before MAPIFreeBuffer releases the memory it points to.
        std::string id(reinterpret_cast<const char *>(value->Value.bin.lpb), value->Value.bin.cb);
        MAPIFreeBuffer(value);
        auto folder = openEntry<IMAPIFolder>(store.get(), id);
        EXPECT_EQ(textOf(folder.get(), PR_DISPLAY_NAME_W), name);
    }
    SPropValue *subtree = nullptr;
    ASSERT_EQ(HrGetOneProp(store.get(), PR_IPM_SUBTREE_ENTRYID, &subtree), com::S_OK);
    std::string id(reinterpret_cast<const char *>(subtree->Value.bin.lpb), subtree->Value.bin.cb);
    MAPIFreeBuffer(subtree);
    auto top = openEntry<IMAPIFolder>(store.get(), id);
    ComPtr<IMAPITable> hierarchy;
    ASSERT_EQ(top->GetHierarchyTable(0, out(hierarchy)), com::S_OK);
    ULONG count = 0;
    ASSERT_EQ(hierarchy->GetRowCount(0, &count), com::S_OK);
    // Inbox, Contacts, Calendar and Tasks make four.
    EXPECT_EQ(count, 4u);
    // OPEN_IF_EXISTS opens the folder of that name; without it, a collision.
    ComPtr<IMAPIFolder> again;
    // Lower case on purpose: folder names match without regard to case, so this must reach the
    // existing "Inbox" rather than make a second folder.
    std::u16string name = u"inbox";
    EXPECT_EQ(
        top->CreateFolder(FOLDER_GENERIC, name.c_str(), nullptr, nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, out(again)),
        com::S_OK);
    EXPECT_EQ(entryIdOf(again.get()), entryIdOf(inbox.get()));
    EXPECT_EQ(top->CreateFolder(FOLDER_GENERIC, name.c_str(), nullptr, nullptr, MAPI_UNICODE, out(again)),
              MAPI_E_COLLISION);
}

} // namespace
} // namespace qp::mapi::test

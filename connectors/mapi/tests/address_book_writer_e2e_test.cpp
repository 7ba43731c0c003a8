// The older address-book entry points on the MAPI stand-in: InitConvertAddr,
// WriteAddr and CloseConvertAddr write contacts and lists into a new PST
// store (list versions under /D210, deferred lists completed at
// CloseConvertAddr), each address book into a folder of its own under
// /D219; the plug-in exports the three names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/mapi/address_book_writer.h"
#include "connectors/mapi/list_member_writer.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/record_parts.h"
#include "qp/codes.h"
#include "qp/com_record.h"

namespace qp::exh::test {
namespace {

// The messages of each folder of a store as `mapisim dump` shows them:
// folder path -> subjects (with their message class) in table order.
std::map<std::string, std::vector<std::string>> foldersAndSubjects(MapiWorld &world, const std::string &store) {
    // The parse leans on the order of the dump: a folder line comes before the folder's messages,
    // and a message's class line before its subject line. Each subject line adds one entry made of
    // the class seen last, a colon and the subject, such as "IPM.Contact:Ann". A folder without
    // messages gets no key.
    std::map<std::string, std::vector<std::string>> folders;
    auto dumped = world.mapisim({"dump", store});
    EXPECT_EQ(dumped.exitCode, 0) << dumped.errors;
    std::string folder, itemClass;
    std::size_t from = 0;
    // Takes what follows the first quote and drops one closing quote; a line without a quote gives
    // an empty value.
    auto valueOf = [](const std::string &line) {
        const std::size_t quote = line.find('"');
        std::string value = quote == std::string::npos ? std::string() : line.substr(quote + 1);
        if (!value.empty() && value.back() == '"')
            value.pop_back();
        return value;
    };
    while (from < dumped.output.size()) {
        // A last line without a line end is still read: its end becomes the size of the output,
        // and stepping past it ends the loop.
        std::size_t end = dumped.output.find('\n', from);
        if (end == std::string::npos)
            end = dumped.output.size();
        const std::string line = dumped.output.substr(from, end - from);
        from = end + 1;
        // The folder path starts after the 7 characters of "folder ". The two property prefixes
        // below stop before the last type digit, so the 8-bit form (001E) and the Unicode form
        // (001F) of class and subject both match.
        if (line.rfind("folder ", 0) == 0)
            folder = line.substr(7);
        else if (line.rfind("    0x001A001", 0) == 0)
            itemClass = valueOf(line);
        else if (line.rfind("    0x0037001", 0) == 0)
            folders[folder].push_back(itemClass + ":" + valueOf(line));
    }
    return folders;
}

// A writer logged on to a new PST file, driven through the older entry
// points.
struct LegacyRun {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // logon is only recorded here and the test body runs on.
    LegacyRun(MapiWorld &world, const std::string &parameters)
        : run(std::make_unique<ConnectorRun>(parameters)), pst(world.data.file("book.pst")), work(run->job.workDir()) {
        EXPECT_EQ(run->logon({"", "", pst, "", 0, 0, 0}), LogonOk) << run->logText();
    }
    std::unique_ptr<ItemRecord> contact(const std::string &first, const std::string &book = "") {
        auto item = std::make_unique<ItemRecord>(work);
        item->record->Fields.ObjectType = ObjectContact;
        (void)record::setText(item->record->Fields.FirstName, first);
        (void)record::setText(item->record->Fields.AddressBookName, book);
        return item;
    }
    std::unique_ptr<ItemRecord> list(const std::string &name, int members, const std::string &book = "") {
        auto item = contact("", book);
        MessageRecord &r = *item->record;
        // EntryType 1 is what makes the record a list; the contacts reader hands out its lists
        // with the same value. The list's name goes into Title, while the FirstName set by
        // contact() stays empty.
        r.Fields.EntryType = 1;
        (void)record::setText(r.Fields.Title, name);
        for (int i = 0; i < members; ++i) {
            // The count is still i when the recipient is allocated, and the slot filled next is
            // Recipients[i]. Raising the count to i + 1 at the end of each round keeps the two in
            // step for the next call.
            EXPECT_EQ(com_AllocRecip(&r), 1);
            (void)record::setText(r.Recipients[i]->Name, "Member " + std::to_string(i));
            (void)record::setText(r.Recipients[i]->Address, "m" + std::to_string(i) + "@example.org");
            r.Recipients[i]->Type = 3;
            r.Fields.RecipientCount = i + 1;
        }
        return item;
    }
    int write(ItemRecord &item) { return WriteAddr(run->state, *item.record, work); }
    // Logs off (the store file is complete then); the job's log text.
    std::string finish() {
        // The log has to be taken before the run is destroyed. After finish() the pointer is null,
        // and a reference to the run's state taken earlier must not be used again.
        std::string log = run->logText();
        run.reset();
        return log;
    }
    // Declared first because members are initialised in this order and `work` is read from the
    // run's job.
    std::unique_ptr<ConnectorRun> run;
    std::string pst, work;
};

TEST(QpexhAddressBookWriter, LegacyRouteWritesVersionsAndCompletesDeferredLists) {
    struct Case {
        const char *parameters;
        std::vector<std::string> items; // in the Contacts folder
    };
    // Both cases write the same contact and the same list of 100 members. With versions of at most
    // 40 members the list becomes 40 + 40 + 20, hence "Team", "Team (2)" and "Team (3)"; under
    // /D190 it stays one list whose members are added at the end.
    const Case cases[] = {
        {"/D210^40", {"IPM.Contact:Ann", "IPM.DistList:Team", "IPM.DistList:Team (2)", "IPM.DistList:Team (3)"}},
        {"/D190", {"IPM.Contact:Ann", "IPM.DistList:Team"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parameters);
        MapiWorld world;
        LegacyRun legacy(world, c.parameters);
        ExhState &state = legacy.run->state;
        ASSERT_EQ(InitConvertAddr(state, legacy.work), 0) << legacy.run->logText();
        auto ann = legacy.contact("Ann");
        ASSERT_EQ(legacy.write(*ann), WriteMsgWritten) << legacy.run->logText();
        auto team = legacy.list("Team", 100);
        ASSERT_EQ(legacy.write(*team), WriteMsgWritten) << legacy.run->logText();
        const bool deferred = std::string(c.parameters) == "/D190";
        // Between WriteAddr and CloseConvertAddr the members file exists in the deferred case
        // alone. Closing removes it and lets go of the writer's target in both cases.
        EXPECT_EQ(std::filesystem::exists(legacy.work + kMembersFileName), deferred);
        ASSERT_EQ(CloseConvertAddr(state), 0);
        EXPECT_FALSE(state.session.writer.target);
        EXPECT_FALSE(std::filesystem::exists(legacy.work + kMembersFileName));
        const std::string log = legacy.finish();
        if (!deferred) {
            EXPECT_NE(log.find("QP Warning: creating multiple versions of list Team because of size limitation"),
                      std::string::npos)
                << log;
        }
        auto folders = foldersAndSubjects(world, legacy.pst);
        EXPECT_EQ(folders["Contacts"], c.items) << log;
        // The deferred list got its 100 members when the folder closed.
        if (deferred) {
            auto dumped = world.mapisim({"dump", legacy.pst});
            EXPECT_NE(dumped.output.find("id 0x8055 0x1102"), std::string::npos) << dumped.output;
        }
    }
}

TEST(QpexhAddressBookWriter, EachAddressBookIntoAFolderOfItsOwnUnderD219) {
    MapiWorld world;
    LegacyRun legacy(world, "/D219^/D190");
    ExhState &state = legacy.run->state;
    // The items below name the books Family, Family, Work, none and Family. That order makes the
    // writer leave Family with a list still waiting for its members, and come back to it later.
    ASSERT_EQ(InitConvertAddr(state, legacy.work), 0);
    auto ann = legacy.contact("Ann", "Family");
    auto kin = legacy.list("Kin", 2, "Family");
    auto bob = legacy.contact("Bob", "Work");
    auto cy = legacy.contact("Cy", "");
    auto dee = legacy.contact("Dee", "Family");
    for (ItemRecord *item : {ann.get(), kin.get(), bob.get(), cy.get(), dee.get()})
        ASSERT_EQ(legacy.write(*item), WriteMsgWritten) << legacy.run->logText();
    // Four counts moves, not different folders: into Family, Work, Contacts and Family again,
    // though just three folders are involved.
    EXPECT_EQ(state.session.writer.addressBookFolders, 4);
    EXPECT_EQ(state.session.contactsName, "Contacts") << "the engine's own route keeps its folder";
    ASSERT_EQ(CloseConvertAddr(state), 0);
    const std::string log = legacy.finish();

    auto folders = foldersAndSubjects(world, legacy.pst);
    // Dee, written after the return to Family, joins Ann and Kin in the same folder, so coming
    // back to a book makes no second folder. Cy, who names no book, is found in Contacts.
    EXPECT_EQ(folders["Family"], (std::vector<std::string>{"IPM.Contact:Ann", "IPM.DistList:Kin", "IPM.Contact:Dee"}))
        << log;
    EXPECT_EQ(folders["Work"], (std::vector<std::string>{"IPM.Contact:Bob"}));
    EXPECT_EQ(folders["Contacts"], (std::vector<std::string>{"IPM.Contact:Cy"}));
    // The container class is what makes Outlook treat a folder as one of contacts, so the folders
    // made per book need it too. The at() calls throw when a folder is missing.
    const auto classes = dumpedFolders(world, legacy.pst);
    EXPECT_EQ(classes.at("Family"), "IPF.Contact");
    EXPECT_EQ(classes.at("Work"), "IPF.Contact");
    // Kin's members were completed when the writer left Family for Work.
    auto dumped = world.mapisim({"dump", legacy.pst});
    EXPECT_NE(dumped.output.find("id 0x8055 0x1102"), std::string::npos) << log;
}

TEST(QpexhAddressBookWriter, PluginExportsTheOlderEntryPoints) {
    // RTLD_NOW resolves the plug-in's undefined functions at load time, so a missing one fails
    // here with dlerror's text and not at a later call.
    void *plugin = dlopen((qp::test::binDir() + "/qpexh.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    // dlsym finds a function by its exact exported name, so these three need C linkage; a mangled
    // C++ name would not be found.
    for (const char *name : {"InitConvertAddr", "WriteAddr", "CloseConvertAddr"})
        EXPECT_NE(dlsym(plugin, name), nullptr) << name;
    dlclose(plugin);
}

} // namespace
} // namespace qp::exh::test

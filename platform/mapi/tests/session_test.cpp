// Sessions, profiles, services, server mailboxes and the address book of
// the stand-in, each test with its own data folder (registry store,
// settings and server root).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/mapi/tests/mapi_test_helpers.h"
#include "platform/registry_store.h"
#include "tests/support/test_support.h"

namespace qp::mapi::test {
namespace {

using qp::test::readFile;
using qp::test::runCommand;
using qp::test::ScopedEnv;
using qp::test::TempDir;
using qp::test::writeFile;

// Drives the simulated MAPI library through its public calls and checks the results, the error
// codes and the files it leaves behind. The fixture points the library at a fresh folder and
// starts it; a test then creates a profile, adds services to it, configures them, logs on and
// opens stores from the session's table. Services are known by their 16-byte UID, which
// serviceRows reads and configure passes back. State lives in the registry file and the server
// folders, so steps within a test depend on their order. Call counters run for the whole process,
// so tests compare them with a value read earlier.
constexpr const char *kProfilesKeyForTests = "HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles";

// Declared ahead of the fixture because addService calls it, while its definition follows the
// class.
HRESULT configure(IMsgServiceAdmin *admin, const std::string &uidBytes, std::vector<Value> values);

// Each test gets its own instance, so profiles made by one test do not show up in another. The
// environment members are set during construction, before SetUp makes the first MAPI call.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is joined without a separator, so data_.path() has to end in a slash;
        // serverFolder relies on the same and builds its folders under this root.
        writeFile(data_.file("settings.conf"), "MapiServerRoot=" + data_.path() + "servers\n");
        ASSERT_EQ(MAPIInitialize(nullptr), com::S_OK);
        ASSERT_EQ(MAPIAdminProfiles(0, out(admin_)), com::S_OK);
    }
    void TearDown() override {
        // The admin object is released while the library is still initialized, so this has to stay
        // ahead of MAPIUninitialize.
        admin_.reset();
        MAPIUninitialize();
    }

    // Creates the folder, parents included, and returns it with a trailing slash so that callers
    // can append a file name directly. mkdir -p also accepts a folder that is already there.
    std::string serverFolder(const std::string &server) {
        std::string folder = data_.path() + "servers/" + server + "/";
        runCommand({"mkdir", "-p", folder});
        return folder;
    }
    // The store handle is dropped on return, so later code opens the file afresh. A failed ASSERT
    // here leaves only this helper, and the test itself goes on.
    void makeStore(const std::string &path) {
        ComPtr<IMsgStore> store;
        ASSERT_EQ(MapiSimCreateStore(path.c_str(), out(store)), com::S_OK);
    }

    // EXPECT is used because ASSERT would need a void function. Every call returns a separate
    // admin object, which matters to callers that read GetLastError: they must ask the object
    // whose call failed.
    ComPtr<IMsgServiceAdmin> services(const char *profile, const char *password = "") {
        ComPtr<IMsgServiceAdmin> services;
        EXPECT_EQ(admin_->AdminServices(profile, password, 0, 0, out(services)), com::S_OK);
        return services;
    }
    // Rows of the service table: UID bytes, service name, display name.
    std::vector<std::array<std::string, 3>> serviceRows(IMsgServiceAdmin *services) {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(services->GetMsgServiceTable(0, out(table)), com::S_OK);
        SRowSet *raw = nullptr;
        // The order of these tags fixes the indexes read below: v[0] is the UID, v[1] the service
        // name and v[2] the display name.
        Tags columns{PR_SERVICE_UID, PR_SERVICE_NAME, PR_DISPLAY_NAME_A};
        EXPECT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, &raw), com::S_OK);
        Rows rows(raw);
        // From here on the local vector hides the out() helper, so calls that need the helper must
        // come before this line.
        std::vector<std::array<std::string, 3>> out;
        for (ULONG i = 0; raw && i < raw->cRows; ++i) {
            // The UID is binary and may hold zero bytes, so it is copied by length. The copies are
            // needed because the row memory does not outlive this function.
            const SPropValue *v = raw->aRow[i].lpProps;
            out.push_back({std::string(reinterpret_cast<const char *>(v[0].Value.bin.lpb), v[0].Value.bin.cb),
                           v[1].Value.lpszA, v[2].Value.lpszA});
        }
        return out;
    }
    // Adds a service and configures it with `values`; the configure result.
    HRESULT addService(const char *profile, const char *kind, const char *display, std::vector<Value> values) {
        // The same admin object lists, creates and lists again, so the two row counts can be
        // compared directly.
        auto admin = services(profile);
        auto before = serviceRows(admin.get());
        EXPECT_EQ(admin->CreateMsgService(kind, display, 0, 0), com::S_OK);
        auto after = serviceRows(admin.get());
        EXPECT_EQ(after.size(), before.size() + 1);
        // Takes the last row as the new service, so it relies on the table listing services in the
        // order they were added. Only the configure result is returned; a failed creation shows up
        // as a failed expectation.
        return configure(admin.get(), after.back()[0], std::move(values));
    }
    // The stores table's rows: display name and entry id.
    std::vector<std::pair<std::string, std::string>> stores(IMAPISession *session) {
        ComPtr<IMAPITable> table;
        EXPECT_EQ(session->GetMsgStoresTable(0, out(table)), com::S_OK);
        SRowSet *raw = nullptr;
        // Column 0 is the wide display name, turned into UTF-8 below, and column 1 is the entry
        // id, kept as raw bytes so that openStore can pass it on unchanged.
        Tags columns{PR_DISPLAY_NAME_W, PR_ENTRYID};
        EXPECT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, &raw), com::S_OK);
        Rows rows(raw);
        std::vector<std::pair<std::string, std::string>> out;
        for (ULONG i = 0; raw && i < raw->cRows; ++i) {
            const SPropValue *v = raw->aRow[i].lpProps;
            out.emplace_back(utf8Of(v[0].Value.lpszW),
                             std::string(reinterpret_cast<const char *>(v[1].Value.bin.lpb), v[1].Value.bin.cb));
        }
        return out;
    }
    // Returns the result instead of checking it, because some tests expect a refusal. The null
    // interface pointer asks for the default store interface.
    HRESULT openStore(IMAPISession *session, const std::string &id, ComPtr<IMsgStore> &store) {
        return session->OpenMsgStore(0, ULONG(id.size()), reinterpret_cast<const ENTRYID *>(id.data()), nullptr,
                                     MAPI_BEST_ACCESS, out(store));
    }

    // Must be declared before dataDir_, whose initializer reads data_.path(). Members are
    // destroyed in reverse order, so the folder outlives both environment settings.
    TempDir data_;
    ScopedEnv dataDir_{"QP_DATA_DIR", data_.path()};
    // Tests that need rules set the same variable again through a local ScopedEnv, which ends
    // before this one does.
    ScopedEnv noControl_{"QP_MAPISIM_CONTROL", ""};
    ComPtr<IProfAdmin> admin_;
};

// PST services bind values of these tags in 8-bit form.
std::vector<Value> pstValues(const std::string &path, const std::string &password = "",
                             const std::string &display = "Personal Folders") {
    std::vector<Value> values;
    // Stores the text with its terminator but leaves the string pointer unset. A pointer taken
    // from v here would refer to the local, not to the copy in the vector, so configure fills it
    // in later.
    auto text = [&](ULONG tag, const std::string &content) {
        Value v;
        v.prop.ulPropTag = tag;
        v.bytes = content + std::string(1, '\0');
        values.push_back(v);
    };
    text(PR_PST_PATH, path);
    text(PR_DISPLAY_NAME_A, display);
    values.push_back(Value::number(PR_PST_REMEMBER_PW, 1));
    // With an empty password neither password property is sent at all. Otherwise the same text
    // goes in as both the old and the new one.
    if (!password.empty()) {
        text(PR_PST_PW_SZ_OLD, password);
        text(PR_PST_PW_SZ_NEW, password);
    }
    return values;
}

// Turns the Values into a property array and configures the service with that UID. The vector is
// taken by value and lives until the call returns, which keeps the string pointers valid. An empty
// list is allowed and sends a count of 0.
HRESULT configure(IMsgServiceAdmin *admin, const std::string &uidBytes, std::vector<Value> values) {
    MAPIUID uid{};
    // Copies exactly 16 bytes, so uidBytes must hold at least that many; the UID column from
    // serviceRows supplies them.
    std::copy_n(uidBytes.data(), 16, uid.ab);
    std::vector<SPropValue> props;
    // Iterates by reference on purpose: with a copy per round, lpszA would point into a string
    // destroyed at the end of that round.
    for (Value &value : values) {
        SPropValue prop = value.fixed();
        if (PROP_TYPE(prop.ulPropTag) == PT_STRING8)
            prop.Value.lpszA = value.bytes.data();
        props.push_back(prop);
    }
    return admin->ConfigureMsgService(&uid, 0, 0, ULONG(props.size()), props.data());
}

TEST_F(SessionTest, InitializeIsCountedAndLogonNeedsIt) {
    // Read before the extra call, since the fixture and earlier tests have already raised the
    // counter.
    unsigned long before = MapiSimCallCount("MAPIInitialize");
    ASSERT_EQ(MAPIInitialize(nullptr), com::S_OK);
    EXPECT_EQ(MapiSimCallCount("MAPIInitialize"), before + 1);
    // The fixture's call and the one above make two initializations, so it takes both of these
    // calls to reach zero, where logon must report MAPI_E_NOT_INITIALIZED.
    MAPIUninitialize();
    MAPIUninitialize(); // the fixture's
    ComPtr<IMAPISession> session;
    EXPECT_EQ(MAPILogonEx(0, "Any", nullptr, 0, out(session)), MAPI_E_NOT_INITIALIZED);
    // Restores the initialization taken away above, so that the MAPIUninitialize in TearDown has
    // one to match.
    ASSERT_EQ(MAPIInitialize(nullptr), com::S_OK);
}

TEST_F(SessionTest, LogonFailsForAnUnknownProfileOrAWrongPasswordWithoutTracingIt) {
    TempDir trace;
    writeFile(trace.file("rules"), "trace " + trace.file("trace") + "\n");
    // Tracing is switched on before the profile is created, so the password given to CreateProfile
    // is covered by the checks below as well as those given at logon.
    ScopedEnv control("QP_MAPISIM_CONTROL", trace.file("rules"));
    ASSERT_EQ(admin_->CreateProfile("Work", "s3cret-pw", 0, 0), com::S_OK);
    ComPtr<IMAPISession> session;
    EXPECT_EQ(MAPILogonEx(0, "Nobody", "", MAPI_NEW_SESSION, out(session)), MAPI_E_NOT_FOUND);
    EXPECT_EQ(MAPILogonEx(0, "Work", "wrong-pw", MAPI_NEW_SESSION, out(session)), MAPI_E_LOGON_FAILED);
    // Read straight after the failed logon, while the last error still belongs to it.
    EXPECT_EQ(std::string(MapiSimLastError()).find("wrong-pw"), std::string::npos);
    EXPECT_EQ(MAPILogonEx(0, "Work", "s3cret-pw", MAPI_NEW_SESSION, out(session)), com::S_OK);
    ASSERT_EQ(session->Logoff(0, 0, 0), com::S_OK);
    std::string traced = readFile(trace.file("trace"));
    // Shows that the trace was really written; without this, the absence checks below would also
    // pass on an empty file.
    EXPECT_NE(traced.find("logon Work"), std::string::npos);
    EXPECT_EQ(traced.find("s3cret"), std::string::npos);
    EXPECT_EQ(traced.find("wrong-pw"), std::string::npos);
    // Nor does the registry keep it.
    EXPECT_EQ(readFile(data_.file("registry.dat")).find("s3cret"), std::string::npos);
}

TEST_F(SessionTest, ProfilesAsATable) {
    struct Step {
        const char *what;
        std::function<HRESULT()> run;
        HRESULT expected;
    };
    // The steps share one registry and build on each other: A is made, deleted and made again with
    // a password, then copied to B. The copy with the wrong password must leave no B behind, or
    // the next copy would fail with MAPI_E_NO_ACCESS.
    std::vector<Step> steps = {
        {"create", [&] { return admin_->CreateProfile("A", "", 0, 0); }, com::S_OK},
        {"create again", [&] { return admin_->CreateProfile("A", "", 0, 0); }, MAPI_E_NO_ACCESS},
        {"delete", [&] { return admin_->DeleteProfile("A", 0); }, com::S_OK},
        {"delete again", [&] { return admin_->DeleteProfile("A", 0); }, MAPI_E_NOT_FOUND},
        {"create after delete", [&] { return admin_->CreateProfile("A", "pw", 0, 0); }, com::S_OK},
        {"copy with a wrong password", [&] { return admin_->CopyProfile("A", "bad", "B", 0, 0); }, MAPI_E_LOGON_FAILED},
        {"copy", [&] { return admin_->CopyProfile("A", "pw", "B", 0, 0); }, com::S_OK},
        {"copy onto one that exists", [&] { return admin_->CopyProfile("A", "pw", "B", 0, 0); }, MAPI_E_NO_ACCESS},
        {"a name that is no key", [&] { return admin_->CreateProfile("x\\y", "", 0, 0); }, MAPI_E_INVALID_PARAMETER},
    };
    for (const Step &step : steps)
        EXPECT_EQ(step.run(), step.expected) << step.what;
    // Opened only after all the steps have run, to read what they left in the file rather than
    // what the admin object reports.
    auto registry = platform::FileRegistryStore(data_.file("registry.dat"));
    auto names = registry.subKeys(kProfilesKeyForTests);
    // The refused name with a backslash must not have left a key, so just A and B remain.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
    // A is the default although B was created after it.
    EXPECT_EQ(registry.getValue(kProfilesKeyForTests, "DefaultProfile")->text, "A");
}

TEST_F(SessionTest, ACopyKeepsTheServicesAndANewServiceHasANewUid) {
    ASSERT_EQ(admin_->CreateProfile("A", "", 0, 0), com::S_OK);
    auto admin = services("A");
    ASSERT_EQ(admin->CreateMsgService("MSUPST MS", "Personal Folders", 0, 0), com::S_OK);
    ASSERT_EQ(admin->CreateMsgService("MSEMS", "Microsoft Exchange Server", 0, 0), com::S_OK);
    // The unknown service must not be added either, which the count of 2 below confirms.
    EXPECT_EQ(admin->CreateMsgService("MSNOPE", "Unknown", 0, 0), MAPI_E_NOT_FOUND);
    auto original = serviceRows(admin.get());
    ASSERT_EQ(original.size(), 2u);
    EXPECT_EQ(original[0][1], "MSUPST MS");
    EXPECT_EQ(original[1][1], "MSEMS");
    ASSERT_EQ(configure(admin.get(), original[0][0], pstValues(data_.file("a.pst"))), com::S_OK);

    ASSERT_EQ(admin_->CopyProfile("A", "", "B", 0, 0), com::S_OK);
    auto copy = serviceRows(services("B").get());
    // The rows include the UIDs, so the copied services keep the same ones as in A.
    EXPECT_EQ(copy, original);

    ASSERT_EQ(admin->CreateMsgService("MSUPST MS", "Personal Folders", 0, 0), com::S_OK);
    auto now = serviceRows(admin.get());
    ASSERT_EQ(now.size(), 3u);
    // The new service has the same name as the first, so the UID is what tells the two apart
    // within the profile.
    EXPECT_NE(now[2][0], now[0][0]);
    EXPECT_NE(now[2][0], now[1][0]);
    // A restriction on the service name, as the hosted-service copy uses.
    ComPtr<IMAPITable> table;
    ASSERT_EQ(admin->GetMsgServiceTable(0, out(table)), com::S_OK);
    Value wanted;
    wanted.prop.ulPropTag = PR_SERVICE_NAME;
    wanted.bytes = std::string("MSEMS") + '\0';
    SPropValue wantedProp = wanted.fixed();
    // The restriction points at wantedProp, which points into wanted.bytes, so both must stay
    // alive until the query has run.
    wantedProp.Value.lpszA = wanted.bytes.data();
    SRestriction restriction{};
    restriction.rt = RES_CONTENT;
    restriction.res.resContent = {FL_FULLSTRING, PR_SERVICE_NAME, &wantedProp};
    SRowSet *raw = nullptr;
    // The profile now holds three services, two of them MSUPST MS, so a full-string match on MSEMS
    // leaves one row. No column list is given, so the table's own column set is used.
    ASSERT_EQ(HrQueryAllRows(table.get(), nullptr, &restriction, nullptr, 0, &raw), com::S_OK);
    Rows rows(raw);
    EXPECT_EQ(raw->cRows, 1u);
}

TEST_F(SessionTest, InjectedFailuresWithAComponentAndAText) {
    TempDir rules;
    writeFile(rules.file("rules"), "fail CreateProfile E_ACCESSDENIED on 1\n"
                                   "fail ConfigureMsgService MAPI_E_EXTENDED_ERROR always component MSEMS text "
                                   "the server is not reachable\n");
    ScopedEnv control("QP_MAPISIM_CONTROL", rules.file("rules"));
    // Read before the first CreateProfile here, to tell whether the rule for call 1 can still
    // apply.
    unsigned long creates = MapiSimCallCount("CreateProfile");
    // The rule counts calls from the start of the process.
    HRESULT first = admin_->CreateProfile("C", "", 0, 0);
    // If this test runs alone, creates is 0, this is call 1 and it is refused. If earlier tests
    // made, say, 5 calls, this is call 6 and it succeeds.
    EXPECT_EQ(first, creates == 0 ? com::E_ACCESSDENIED : com::S_OK);
    // The retry is call 2, which the rule no longer matches, so profile C exists from here on in
    // both cases.
    if (first != com::S_OK) {
        ASSERT_EQ(admin_->CreateProfile("C", "", 0, 0), com::S_OK);
    }
    auto admin = services("C");
    ASSERT_EQ(admin->CreateMsgService("MSEMS", "Microsoft Exchange Server", 0, 0), com::S_OK);
    auto rows = serviceRows(admin.get());
    // No values are needed, since the rule makes the call fail for MSEMS every time.
    EXPECT_EQ(configure(admin.get(), rows[0][0], {}), MAPI_E_EXTENDED_ERROR);
    MAPIERROR *error = nullptr;
    // Asked of the same admin object that failed. Flags of 0 request 8-bit strings, hence the
    // casts to char below.
    ASSERT_EQ(admin->GetLastError(MAPI_E_EXTENDED_ERROR, 0, &error), com::S_OK);
    ASSERT_NE(error, nullptr);
    // Takes ownership of the error block; its strings are read only while held is in scope.
    Buffer<MAPIERROR> held(error);
    EXPECT_STREQ(static_cast<char *>(error->lpszComponent), "MSEMS");
    EXPECT_STREQ(static_cast<char *>(error->lpszError), "the server is not reachable");
}

TEST_F(SessionTest, APstServiceMakesOpensOrRefusesItsStore) {
    ASSERT_EQ(admin_->CreateProfile("P", "", 0, 0), com::S_OK);
    const std::string made = data_.file("made.pst"), existing = data_.file("existing.store"),
                      real = data_.file("real.pst");
    makeStore(existing);
    // Four signature bytes and 508 zeros make a 512-byte file that starts the way a PST file does.
    writeFile(real, std::string("!BDN") + std::string(508, '\0'));
    // A missing path makes a store (with the password given); a stand-in
    // store of any extension opens.
    EXPECT_EQ(addService("P", "MSUPST MS", "Personal Folders", pstValues(made, "pw1")), com::S_OK);
    EXPECT_EQ(addService("P", "MSPST MS", "Existing", pstValues(existing, "", "Existing")), com::S_OK);
    ComPtr<IMsgStore> direct;
    // Opens by path alone, without a session or the password pw1 that the store was made with.
    ASSERT_EQ(MapiSimOpenStore(made.c_str(), out(direct)), com::S_OK);
    // A new personal store holds its Inbox only, and names no standard
    // contacts, calendar or task folder: those are the client's to make.
    auto subtree = openEntry<IMAPIFolder>(direct.get(), [&] {
        SPropValue *value = nullptr;
        EXPECT_EQ(HrGetOneProp(direct.get(), PR_IPM_SUBTREE_ENTRYID, &value), com::S_OK);
        // Frees the property at the end of the lambda, so the id is copied into the returned
        // string first.
        Buffer<SPropValue> held(value);
        return std::string(reinterpret_cast<const char *>(value->Value.bin.lpb), value->Value.bin.cb);
    }());
    ComPtr<IMAPITable> children;
    ASSERT_EQ(subtree->GetHierarchyTable(0, out(children)), com::S_OK);
    ULONG childCount = 0;
    EXPECT_EQ(children->GetRowCount(0, &childCount), com::S_OK);
    EXPECT_EQ(childCount, 1u);
    auto inbox = inboxOf(direct.get());
    EXPECT_EQ(textOf(inbox.get(), PR_DISPLAY_NAME_W), "Inbox");
    // Clients look for these folder ids on the Inbox, so that is where their absence is checked.
    // Any failure code is accepted.
    for (ULONG tag : {PR_IPM_CONTACT_ENTRYID, PR_IPM_APPOINTMENT_ENTRYID, PR_IPM_TASK_ENTRYID}) {
        SPropValue *value = nullptr;
        EXPECT_NE(HrGetOneProp(inbox.get(), tag, &value), com::S_OK) << std::hex << tag;
        MAPIFreeBuffer(value);
    }

    // A real PST is refused with its last error.
    auto admin = services("P");
    // Done step by step instead of through addService, whose admin object is gone when it returns,
    // while the last error has to be read from the object that failed.
    ASSERT_EQ(admin->CreateMsgService("MSUPST MS", "Real", 0, 0), com::S_OK);
    auto rows = serviceRows(admin.get());
    EXPECT_EQ(configure(admin.get(), rows.back()[0], pstValues(real)), MAPI_E_EXTENDED_ERROR);
    MAPIERROR *error = nullptr;
    ASSERT_EQ(admin->GetLastError(MAPI_E_EXTENDED_ERROR, 0, &error), com::S_OK);
    Buffer<MAPIERROR> held(error);
    EXPECT_STREQ(static_cast<char *>(error->lpszError), "PST file: bring it in with mapisim import-pst");
    // Removes the refused service, so that the logon below finds only the two that were
    // configured.
    ASSERT_EQ(admin->DeleteMsgService(reinterpret_cast<const MAPIUID *>(rows.back()[0].data())), com::S_OK);

    ComPtr<IMAPISession> session;
    ASSERT_EQ(MAPILogonEx(0, "P", "", MAPI_NEW_SESSION, out(session)), com::S_OK);
    auto list = stores(session.get());
    ASSERT_EQ(list.size(), 2u);
    // Existing comes first although its service was added second, so the table does not follow the
    // order of creation.
    EXPECT_EQ(list[0].first, "Existing");
    EXPECT_EQ(list[1].first, "Personal Folders");
    // Each listed id must open, and the store's own name must agree with the name in the table.
    for (const auto &[name, id] : list) {
        ComPtr<IMsgStore> store;
        EXPECT_EQ(openStore(session.get(), id, store), com::S_OK) << name;
        EXPECT_EQ(textOf(store.get(), PR_DISPLAY_NAME_W), name);
    }

    // A service remembering a wrong password cannot open the store.
    ASSERT_EQ(admin_->CreateProfile("Q", "", 0, 0), com::S_OK);
    // The wrong password passes configuration, and the logon and the stores table below work too;
    // the refusal comes only when the store is opened.
    EXPECT_EQ(addService("Q", "MSUPST MS", "Personal Folders", pstValues(made, "not-pw1")), com::S_OK);
    ComPtr<IMAPISession> other;
    ASSERT_EQ(MAPILogonEx(0, "Q", "", MAPI_NEW_SESSION, out(other)), com::S_OK);
    auto otherList = stores(other.get());
    ASSERT_EQ(otherList.size(), 1u);
    ComPtr<IMsgStore> refused;
    EXPECT_EQ(openStore(other.get(), otherList[0].second, refused), MAPI_E_NO_ACCESS);
}

TEST_F(SessionTest, AServerMailboxItsPublicFoldersAndItsArchive) {
    // The file names matter: ann.mst is the mailbox, public.mst the public folders, and the 0f1e
    // in the archive's name is the guid used below to reach it.
    const std::string folder = serverFolder("EX1");
    makeStore(folder + "ann.mst");
    makeStore(folder + "public.mst");
    makeStore(folder + "ann.archive-0f1e.mst");
    writeFile(folder + "gal.json", R"([{"name": "Ann Lee", "smtp": "ann@example.com", "address": "/o=Ex/cn=ann"},
                                       {"name": "Bo Chan", "smtp": "", "address": "/o=Ex/cn=bo"}])");
    ASSERT_EQ(admin_->CreateProfile("QPTmpFromann", "", 0, 0), com::S_OK);
    ComPtr<IMAPISession> session;
    ASSERT_EQ(MAPILogonEx(0, "QPTmpFromann", "", MAPI_NEW_SESSION, out(session)), com::S_OK);
    // The service goes in through the session; the temporary profile goes
    // once it is configured, and the session keeps working.
    ComPtr<IMsgServiceAdmin> admin;
    ASSERT_EQ(session->AdminServices(0, out(admin)), com::S_OK);
    ASSERT_EQ(admin->CreateMsgService("MSEMS", "Microsoft Exchange Server", 0, 0), com::S_OK);
    auto rows = serviceRows(admin.get());
    std::vector<Value> values;
    // The mailbox and server names are still unresolved here; configuring the service matches them
    // with ann.mst in the EX1 folder.
    for (auto [tag, text] : {std::pair{PR_PROFILE_UNRESOLVED_NAME, "ann"}, {PR_PROFILE_UNRESOLVED_SERVER, "EX1"}}) {
        Value v;
        v.prop.ulPropTag = tag;
        v.bytes = std::string(text) + '\0';
        values.push_back(v);
    }
    ASSERT_EQ(configure(admin.get(), rows[0][0], values), com::S_OK);
    // Everything below runs on a session whose profile no longer exists.
    ASSERT_EQ(admin_->DeleteProfile("QPTmpFromann", 0), com::S_OK);

    auto list = stores(session.get());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, "Mailbox - ann");
    EXPECT_EQ(list[1].first, "Public Folders");
    ComPtr<IMsgStore> mailbox, publicFolders;
    ASSERT_EQ(openStore(session.get(), list[0].second, mailbox), com::S_OK);
    ASSERT_EQ(openStore(session.get(), list[1].second, publicFolders), com::S_OK);
    EXPECT_EQ(textOf(publicFolders.get(), PR_DISPLAY_NAME_W), "Public Folders");
    ComPtr<IExchangeManageStore> manage;
    // Taken after both stores are open, so only the two explicit requests below add to it: the
    // refused one and the granted one.
    const unsigned long asked = MapiSimCallCount("QueryInterface");
    EXPECT_EQ(publicFolders->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void **>(out(manage))),
              com::E_NOINTERFACE);
    // The mailbox store offers the interface that the public folder store has just refused.
    ASSERT_EQ(mailbox->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void **>(out(manage))), com::S_OK);
    ULONG size = 0;
    ENTRYID *id = nullptr;
    // The server is named by cn=EX1 in the first path and the archive by the mailbox name plus its
    // guid in the second. The result is an entry id only; the store is opened separately through
    // the session.
    ASSERT_EQ(manage->CreateStoreEntryID("/cn=Configuration/cn=Servers/cn=EX1/cn=Microsoft Private MDB",
                                         "ann/guid=0f1e", OPENSTORE_HOME_LOGON | OPENSTORE_TAKE_OWNERSHIP, &size, &id),
              com::S_OK);
    // Copied before MAPIFreeBuffer releases the id.
    std::string archiveId(reinterpret_cast<const char *>(id), size);
    MAPIFreeBuffer(id);
    EXPECT_EQ(MapiSimCallCount("QueryInterface"), asked + 2);
    ComPtr<IMsgStore> archive;
    ASSERT_EQ(openStore(session.get(), archiveId, archive), com::S_OK);
    EXPECT_EQ(textOf(archive.get(), PR_DISPLAY_NAME_W), "Online Archive - ann");
    // A mailbox name containing a path step is rejected as a parameter and yields no entry id.
    EXPECT_EQ(
        manage->CreateStoreEntryID("/cn=Configuration/cn=Servers/cn=EX1/cn=x", "../ann/guid=0f1e", 12, &size, &id),
        MAPI_E_INVALID_PARAMETER);

    // The status table names the profile.
    ComPtr<IMAPITable> status;
    ASSERT_EQ(session->GetStatusTable(0, out(status)), com::S_OK);
    SRowSet *raw = nullptr;
    Tags columns{PR_DISPLAY_NAME_A, PR_OBJECT_TYPE, PR_RESOURCE_TYPE};
    ASSERT_EQ(HrQueryAllRows(status.get(), columns.get(), nullptr, nullptr, 0, &raw), com::S_OK);
    Rows statusRows(raw);
    std::string subsystem;
    // Picks the name from the row whose resource type is 39. If no such row exists, subsystem
    // stays empty and the check below fails.
    for (ULONG i = 0; i < raw->cRows; ++i)
        if (raw->aRow[i].lpProps[2].Value.l == 39)
            subsystem = raw->aRow[i].lpProps[0].Value.lpszA;
    // The session still reports the profile it was logged on with, although that profile has been
    // deleted.
    EXPECT_EQ(subsystem, "QPTmpFromann");

    // The address book: the root's hierarchy holds the server's list.
    ComPtr<IAddrBook> book;
    ASSERT_EQ(session->OpenAddressBook(0, nullptr, 0, out(book)), com::S_OK);
    ComPtr<IUnknown> rootObject;
    ULONG type = 0;
    // An entry id of length 0 opens the root container of the address book.
    ASSERT_EQ(book->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, out(rootObject)), com::S_OK);
    ComPtr<IABContainer> root;
    ASSERT_EQ(rootObject->QueryInterface(IID_IABContainer, reinterpret_cast<void **>(out(root))), com::S_OK);
    ComPtr<IMAPITable> hierarchy;
    ASSERT_EQ(root->GetHierarchyTable(0, out(hierarchy)), com::S_OK);
    Tags hierarchyColumns{PR_ENTRYID, PR_DISPLAY_NAME_A, PR_DISPLAY_TYPE};
    // raw is reused for each query; the earlier row set already belongs to statusRows, so
    // overwriting the pointer loses nothing.
    ASSERT_EQ(HrQueryAllRows(hierarchy.get(), hierarchyColumns.get(), nullptr, nullptr, 0, &raw), com::S_OK);
    Rows containers(raw);
    ASSERT_EQ(raw->cRows, 1u);
    EXPECT_STREQ(raw->aRow[0].lpProps[1].Value.lpszA, "Global Address List");
    // A reference into the rows held by containers, which must therefore stay alive until the
    // OpenEntry call below has used the id.
    const SBinary &galId = raw->aRow[0].lpProps[0].Value.bin;
    ComPtr<IUnknown> galObject;
    ASSERT_EQ(book->OpenEntry(galId.cb, reinterpret_cast<const ENTRYID *>(galId.lpb), nullptr, MAPI_BEST_ACCESS, &type,
                              out(galObject)),
              com::S_OK);
    ComPtr<IABContainer> gal;
    ASSERT_EQ(galObject->QueryInterface(IID_IABContainer, reinterpret_cast<void **>(out(gal))), com::S_OK);
    ComPtr<IMAPITable> contents;
    ASSERT_EQ(gal->GetContentsTable(0, out(contents)), com::S_OK);
    // Index 2 is the SMTP address and index 3 the address in the server's own form. Bo Chan has no
    // SMTP address in gal.json, so that row is checked by index 3.
    Tags galColumns{PR_ENTRYID, PR_DISPLAY_NAME_A, PR_SMTP_ADDRESS_A, PR_EMAIL_ADDRESS_A};
    ASSERT_EQ(HrQueryAllRows(contents.get(), galColumns.get(), nullptr, nullptr, 0, &raw), com::S_OK);
    Rows entries(raw);
    // The entries are expected in the order of gal.json, Ann Lee first.
    ASSERT_EQ(raw->cRows, 2u);
    EXPECT_STREQ(raw->aRow[0].lpProps[1].Value.lpszA, "Ann Lee");
    EXPECT_STREQ(raw->aRow[0].lpProps[2].Value.lpszA, "ann@example.com");
    EXPECT_STREQ(raw->aRow[1].lpProps[3].Value.lpszA, "/o=Ex/cn=bo");
}

// Configuring a mailbox the server lacks fails as Exchange's name
// resolution does; one gone after it was configured fails the logon.
TEST_F(SessionTest, AMailboxTheServerLacksFailsItsServiceAndTheLogon) {
    // The folder starts without any store, so the server exists but has no mailboxes.
    const std::string folder = serverFolder("EX2");
    ASSERT_EQ(admin_->CreateProfile("M", "", 0, 0), com::S_OK);
    auto mailboxValues = [](const char *mailbox) {
        std::vector<Value> values;
        for (auto [tag, text] :
             {std::pair{PR_PROFILE_UNRESOLVED_NAME, mailbox}, {PR_PROFILE_UNRESOLVED_SERVER, "EX2"}}) {
            Value v;
            v.prop.ulPropTag = tag;
            v.bytes = std::string(text) + '\0';
            values.push_back(v);
        }
        return values;
    };
    auto admin = services("M");
    ASSERT_EQ(admin->CreateMsgService("MSEMS", "Microsoft Exchange Server", 0, 0), com::S_OK);
    // Kept for both configure calls below, which act on the same service.
    const std::string uid = serviceRows(admin.get()).back()[0];
    EXPECT_EQ(configure(admin.get(), uid, mailboxValues("zed")), MAPI_E_EXTENDED_ERROR);
    MAPIERROR *error = nullptr;
    ASSERT_EQ(admin->GetLastError(MAPI_E_EXTENDED_ERROR, 0, &error), com::S_OK);
    Buffer<MAPIERROR> held(error);
    EXPECT_STREQ(static_cast<char *>(error->lpszComponent), "MSEMS");
    EXPECT_STREQ(static_cast<char *>(error->lpszError), "server EX2 has no mailbox zed");

    makeStore(folder + "amy.mst");
    // The service that was refused for zed can be configured again once a valid mailbox is named;
    // it need not be created anew.
    EXPECT_EQ(configure(admin.get(), uid, mailboxValues("amy")), com::S_OK);
    // Deletes the mailbox after the service was accepted, so the logon has to notice the loss by
    // itself.
    std::remove((folder + "amy.mst").c_str());
    ComPtr<IMAPISession> session;
    EXPECT_EQ(MAPILogonEx(0, "M", "", MAPI_NEW_SESSION, out(session)), MAPI_E_LOGON_FAILED);
    // The failed logon gives no session to ask for an error, so the text comes from the library's
    // own last error.
    EXPECT_NE(std::string(MapiSimLastError()).find("no mailbox amy"), std::string::npos);
}

TEST_F(SessionTest, ADamagedProfileKeyFailsThatProfileAlone) {
    ASSERT_EQ(admin_->CreateProfile("Good", "", 0, 0), com::S_OK);
    ASSERT_EQ(admin_->CreateProfile("Bad", "", 0, 0), com::S_OK);
    ASSERT_EQ(addService("Bad", "MSUPST MS", "Personal Folders", pstValues(data_.file("bad.pst"))), com::S_OK);
    // Opens the same file that the library uses, to change a value without going through the MAPI
    // calls.
    platform::FileRegistryStore registry(data_.file("registry.dat"));
    std::string badKey = std::string(kProfilesKeyForTests) + "\\Bad";
    // Bad has a single service, and the first subkey of its profile key is the one to damage.
    std::string serviceKey = badKey + "\\" + registry.subKeys(badKey).front();
    // Puts a number in place of what the service stored under this name. The logon must report
    // corrupt data and name the value in its error text.
    ASSERT_TRUE(registry.setValue(serviceKey, "001e6700", platform::RegistryValue::fromNumber(7)));
    ComPtr<IMAPISession> session;
    EXPECT_EQ(MAPILogonEx(0, "Bad", "", MAPI_NEW_SESSION, out(session)), MAPI_E_CORRUPT_DATA);
    EXPECT_NE(std::string(MapiSimLastError()).find("001e6700"), std::string::npos);
    // Good is in the same registry file and must still log on, which shows that the damage is
    // confined to the profile that holds it.
    EXPECT_EQ(MAPILogonEx(0, "Good", "", MAPI_NEW_SESSION, out(session)), com::S_OK);
}

} // namespace
} // namespace qp::mapi::test

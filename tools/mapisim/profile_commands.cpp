// mapisim profile add, list and delete.
#include "tools/mapisim/profile_commands.h"

#include <cstdio>
#include <cstring>

#include "platform/com/com_object.h"
#include "platform/mapi/mapi_functions.h"
#include "platform/mapi/property_tags.h"

namespace qp::mapisim {
namespace {

using namespace qp::mapi;
using com::ComPtr;

// Lets a call fill a ComPtr directly; the address from receive() is recast to the Interface **
// that the call expects.
template <typename Interface>
Interface **out(ComPtr<Interface> &held) {
    return reinterpret_cast<Interface **>(held.receive());
}

// A tag array of N tags, laid out as SPropTagArray.
template <std::size_t N>
struct TagList {
    // The count has to come first and the tags right after it, since get() passes this very object
    // off as an SPropTagArray.
    ULONG count;
    ULONG tags[N];
    SPropTagArray *get() { return reinterpret_cast<SPropTagArray *>(this); }
};

// Owns the row set that HrQueryAllRows allocates. The query writes through the address of `rows`,
// and the destructor frees the set on every return path.
struct Rows {
    SRowSet *rows = nullptr;
    ~Rows() { FreeProws(rows); }
};

// Prints the one usage line and returns 2, so a command can write "return usage()" for any wrong
// argument.
int usage() {
    std::fprintf(stderr, "usage: mapisim profile add NAME (--store FILE [--password P] | --server S --mailbox M) | "
                         "profile list | profile delete NAME\n");
    return 2;
}

// "mapisim: <what>: <the library's reason> (0xCODE)", exit 1.
int failed(const std::string &what, HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", std::uint32_t(result));
    // Read before anything else calls the library, so that the text belongs to the failure being
    // reported.
    std::string reason = MapiSimLastError();
    std::fprintf(stderr, "mapisim: %s: %s(%s)\n", what.c_str(), reason.empty() ? "" : (reason + " ").c_str(), code);
    return 1;
}

// Ends MAPI when the command ends.
struct MapiRun {
    MapiRun() { started = MAPIInitialize(nullptr); }
    ~MapiRun() {
        // Only a successful MAPIInitialize is paired with MAPIUninitialize.
        if (com::SUCCEEDED(started))
            MAPIUninitialize();
    }
    HRESULT started;
};

// Gives an empty text when the column is not an 8-bit string. A MAPI table puts a value of another
// type, an error, where a row lacks the property, so the tag has to be checked before the union is
// read.
std::string text8(const SPropValue &value) {
    return PROP_TYPE(value.ulPropTag) == PT_STRING8 && value.Value.lpszA ? value.Value.lpszA : "";
}

// Makes a profile with one message service in it: checks the options, creates the profile, adds
// the service, looks up its uid and configures it by that uid. All options are checked before MAPI
// is started, so wrong use changes nothing.
int add(const std::vector<std::string> &arguments) {
    if (arguments.size() < 2)
        return usage();
    const std::string name = arguments[1];
    std::string store, password, server, mailbox;
    // Options come in pairs after "add NAME", in any order; a repeated option takes its last
    // value. An option with no value after it is wrong use.
    for (std::size_t i = 2; i < arguments.size(); i += 2) {
        if (i + 1 >= arguments.size())
            return usage();
        const std::string &option = arguments[i], &value = arguments[i + 1];
        if (option == "--store")
            store = value;
        else if (option == "--password")
            password = value;
        else if (option == "--server")
            server = value;
        else if (option == "--mailbox")
            mailbox = value;
        else
            return usage();
    }
    const bool pst = !store.empty();
    // Exactly one of the two kinds must be asked for. A store together with a server gives true ==
    // true, and no option at all gives false == false; both are refused. A server without a
    // mailbox passes that first test and is caught by the second, and the third refuses a password
    // without a store. An empty value counts as not given.
    if (pst == (!server.empty() || !mailbox.empty()) || (!pst && (server.empty() || mailbox.empty())) ||
        (!pst && !password.empty()))
        return usage();
    // Declared before the interface pointers here and in the other commands, so these are released
    // before MAPI is shut down.
    MapiRun mapi;
    ComPtr<IProfAdmin> admin;
    HRESULT result = MAPIAdminProfiles(0, out(admin));
    if (com::FAILED(result))
        return failed("profile admin", result);
    if (com::FAILED(result = admin->CreateProfile(name.c_str(), "", 0, 0)))
        return failed("profile " + name, result);
    // From here a failure takes the new profile away again.
    auto undo = [&](const std::string &what, HRESULT failure) {
        // The reason is taken first, because DeleteProfile is another library call and could
        // replace it.
        std::string reason = MapiSimLastError();
        admin->DeleteProfile(name.c_str(), 0);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", std::uint32_t(failure));
        std::fprintf(stderr, "mapisim: profile %s: %s: %s(%s)\n", name.c_str(), what.c_str(),
                     reason.empty() ? "" : (reason + " ").c_str(), code);
        return 1;
    };
    ComPtr<IMsgServiceAdmin> services;
    if (com::FAILED(result = admin->AdminServices(name.c_str(), "", 0, 0, out(services))))
        return undo("services", result);
    // The service names of a Unicode personal store and of an Exchange mailbox.
    const char *kind = pst ? "MSUPST MS" : "MSEMS";
    if (com::FAILED(result =
                        services->CreateMsgService(kind, pst ? "Personal Folders" : "Microsoft Exchange Server", 0, 0)))
        return undo("service", result);
    // CreateMsgService does not hand back the new service's uid, which ConfigureMsgService needs,
    // so it is looked up in the service table.
    ComPtr<IMAPITable> table;
    if (com::FAILED(result = services->GetMsgServiceTable(0, out(table))))
        return undo("service table", result);
    Rows rows;
    TagList<1> columns{1, {PR_SERVICE_UID}};
    // An empty table is a failure too, though the query itself succeeded; E_FAIL then stands in
    // for the code to report.
    if (com::FAILED(result = HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, &rows.rows)) ||
        rows.rows->cRows == 0)
        return undo("service table", com::FAILED(result) ? result : com::E_FAIL);
    MAPIUID uid{};
    // The last row is taken as the service just added. The check above makes sure there is one.
    const SBinary &bytes = rows.rows->aRow[rows.rows->cRows - 1].lpProps[0].Value.bin;
    // Copies at most the 16 bytes that a MAPIUID holds, even if the column is longer.
    std::memcpy(uid.ab, bytes.lpb, std::min<ULONG>(bytes.cb, 16));

    std::vector<SPropValue> values;
    // Stores only a pointer to the characters, so each string passed in has to outlive the
    // ConfigureMsgService call. That is why `display` is a named local and not a literal turned
    // into a temporary.
    auto text = [&](ULONG tag, const std::string &value) {
        SPropValue prop{};
        prop.ulPropTag = tag;
        prop.Value.lpszA = const_cast<char *>(value.c_str());
        values.push_back(prop);
    };
    const std::string display = "Personal Folders";
    if (pst) {
        text(PR_PST_PATH, store);
        text(PR_DISPLAY_NAME_A, display);
        SPropValue remember{};
        remember.ulPropTag = PR_PST_REMEMBER_PW;
        remember.Value.b = 1;
        values.push_back(remember);
        if (!password.empty()) {
            // The old and the new password are the same text. Without --password neither property
            // is sent.
            text(PR_PST_PW_SZ_OLD, password);
            text(PR_PST_PW_SZ_NEW, password);
        }
    } else {
        text(PR_PROFILE_UNRESOLVED_NAME, mailbox);
        text(PR_PROFILE_UNRESOLVED_SERVER, server);
    }
    if (com::FAILED(result = services->ConfigureMsgService(&uid, 0, 0, ULONG(values.size()), values.data())))
        return undo("configure", result);
    return 0;
}

// Prints each profile with its services indented below it. A profile that cannot be opened does
// not end the list; only a failure to read the profile table itself does.
int list() {
    MapiRun mapi;
    ComPtr<IProfAdmin> admin;
    HRESULT result = MAPIAdminProfiles(0, out(admin));
    if (com::FAILED(result))
        return failed("profile admin", result);
    ComPtr<IMAPITable> table;
    if (com::FAILED(result = admin->GetProfileTable(0, out(table))))
        return failed("profile table", result);
    Rows profiles;
    // The order of the tags fixes the order of the values in a row: row[0] is the name, row[1] the
    // default mark.
    TagList<2> columns{2, {PR_DISPLAY_NAME_A, PR_DEFAULT_PROFILE}};
    if (com::FAILED(result = HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, &profiles.rows)))
        return failed("profile table", result);
    int status = 0;
    for (ULONG i = 0; i < profiles.rows->cRows; ++i) {
        const SPropValue *row = profiles.rows->aRow[i].lpProps;
        const std::string name = text8(row[0]);
        std::printf("%s%s\n", name.c_str(), row[1].Value.b ? " (default)" : "");
        // Made anew for each profile, so one profile's services and rows are freed before the next
        // is opened, also on `continue`.
        ComPtr<IMsgServiceAdmin> services;
        ComPtr<IMAPITable> serviceTable;
        Rows rows;
        TagList<3> serviceColumns{3, {PR_SERVICE_UID, PR_SERVICE_NAME, PR_DISPLAY_NAME_A}};
        // The chain stops at the first call that fails, so `result` holds that call's code for the
        // test below, and the row loop runs only when all three succeeded.
        if (com::FAILED(result = admin->AdminServices(name.c_str(), nullptr, 0, 0, out(services))) ||
            com::FAILED(result = services->GetMsgServiceTable(0, out(serviceTable))) ||
            com::FAILED(
                result = HrQueryAllRows(serviceTable.get(), serviceColumns.get(), nullptr, nullptr, 0, &rows.rows))) {
            // A profile with a password: named, its services not listed; a
            // damaged key: named with the reason, and the exit code 1.
            if (result == MAPI_E_LOGON_FAILED) {
                std::printf("  (password protected)\n");
                continue;
            }
            std::printf("  (damaged: %s)\n", MapiSimLastError());
            status = 1;
            continue;
        }
        for (ULONG s = 0; s < rows.rows->cRows; ++s) {
            const SPropValue *service = rows.rows->aRow[s].lpProps;
            std::string uid;
            // Two hex digits for each byte in stored order, so a 16-byte uid prints as 32 digits.
            for (ULONG b = 0; b < service[0].Value.bin.cb; ++b) {
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02x", service[0].Value.bin.lpb[b]);
                uid += digits;
            }
            std::printf("  %s\t%s\t%s\n", uid.c_str(), text8(service[1]).c_str(), text8(service[2]).c_str());
        }
    }
    return status;
}

// Needs exactly "delete NAME"; anything more or less is wrong use.
int remove(const std::vector<std::string> &arguments) {
    if (arguments.size() != 2)
        return usage();
    MapiRun mapi;
    ComPtr<IProfAdmin> admin;
    HRESULT result = MAPIAdminProfiles(0, out(admin));
    if (com::FAILED(result))
        return failed("profile admin", result);
    if (com::FAILED(result = admin->DeleteProfile(arguments[1].c_str(), 0)))
        return failed("profile " + arguments[1], result);
    return 0;
}

} // namespace

// Picks the command by the first word. "list" takes no further argument, so "list X" ends in the
// usage line; add and remove check their own counts.
int runProfileCommand(const std::vector<std::string> &arguments) {
    if (arguments.empty())
        return usage();
    if (arguments[0] == "add")
        return add(arguments);
    if (arguments[0] == "list" && arguments.size() == 1)
        return list();
    if (arguments[0] == "delete")
        return remove(arguments);
    return usage();
}

} // namespace qp::mapisim

// Adding the logon's message service to the session's profile.
#include "connectors/mapi/service_setup.h"

#include <algorithm>
#include <vector>

#include "connectors/mapi/logon_errors.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/temporary_profile.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

using connector::Outcome;

// Adds one message service to the profile of the open session and configures it. Creating a
// service does not tell its UID, so addServiceToProfile lists the UIDs before and after
// CreateMsgService through readServices and takes the one that is new. ServiceProperties then
// gathers the tags for an Exchange mailbox or a PST, and ConfigureMsgService applies them to that
// UID. Failed steps leave through one lambda that also removes the temporary profile; a good run
// deletes that profile near its end, unless the mode works without one.
unsigned long bitsOf(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

// The UIDs of the service table's rows, in table order.
struct ServiceRows {
    std::vector<std::string> uids;
};

// Reads every row of the admin's service table; the failed step's HRESULT
// in `result` and which call failed in `tableFailed`.
bool readServices(ExhState &state, mapi::IMsgServiceAdmin *admin, ServiceRows &out, HRESULT &result,
                  bool &tableFailed) {
    com::ComPtr<mapi::IMAPITable> table;
    result = admin->GetMsgServiceTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive()));
    // Set ahead of the check so that the caller can tell a missing table from a failed reading of
    // its rows and choose between two error codes.
    tableFailed = true;
    if (com::FAILED(result) || !table)
        return false;
    tableFailed = false;
    const TagList columns{mapi::PR_SERVICE_UID, mapi::PR_SERVICE_NAME, mapi::PR_DISPLAY_NAME_A};
    HeldRows rows(state.mapi);
    result = state.mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive());
    if (com::FAILED(result))
        return false;
    for (ULONG i = 0; i < rows.count(); ++i) {
        const mapi::SPropValue *uid = valueIn(rows.row(i), mapi::PR_SERVICE_UID);
        // A row without a UID still takes its place as an empty string, so that an index into uids
        // stays the row number of the table.
        out.uids.push_back(uid ? bytesOf(*uid) : std::string());
    }
    return true;
}

// Property values with the storage of their texts.
class ServiceProperties {
public:
    void text(ULONG tag, const std::string &value) {
        // The pointer stays unset here: texts_ may grow and move its strings, which would leave an
        // earlier pointer dangling. textAt_ remembers the index instead, and get() fills the
        // pointers in.
        texts_.push_back(eightBitText(value));
        mapi::SPropValue prop{};
        prop.ulPropTag = tag;
        values_.push_back(prop);
        textAt_.push_back(texts_.size() - 1);
    }
    void flag(ULONG tag, bool value) {
        mapi::SPropValue prop{};
        prop.ulPropTag = tag;
        prop.Value.b = value ? 1 : 0;
        values_.push_back(prop);
        textAt_.push_back(kNoText);
    }
    // The values, their texts pointing into this object.
    mapi::SPropValue *get() {
        // Points each text value at its string just before use. The pointers hold until the next
        // text() call or the end of this object.
        for (std::size_t i = 0; i < values_.size(); ++i)
            if (textAt_[i] != kNoText)
                values_[i].Value.lpszA = texts_[textAt_[i]].data();
        return values_.data();
    }
    ULONG count() const { return static_cast<ULONG>(values_.size()); }

private:
    static constexpr std::size_t kNoText = static_cast<std::size_t>(-1);
    std::vector<std::string> texts_;
    std::vector<mapi::SPropValue> values_;
    std::vector<std::size_t> textAt_;
};

// After MAPI_E_EXTENDED_ERROR: what the service admin tells of it.
void logExtendedError(ExhState &state, mapi::IMsgServiceAdmin *admin, HRESULT result) {
    // MAPI allocates this structure, so it goes back through MAPIFreeBuffer. Flags of 0 ask for
    // 8-bit strings, hence the casts to char.
    mapi::MAPIERROR *error = nullptr;
    if (com::FAILED(admin->GetLastError(result, 0, &error)) || !error)
        return;
    const char *component = static_cast<const char *>(error->lpszComponent);
    const char *text = static_cast<const char *>(error->lpszError);
    com_Log("   Component=%s, error=%s", component ? component : "", text ? text : "");
    (void)state.mapi.MAPIFreeBuffer(error);
}

} // namespace

Outcome addServiceToProfile(ExhState &state, const ServiceRequest &r) {
    ExhSession &s = state.session;
    const ExhSwitches &sw = state.switches;
    com::ComPtr<mapi::IMsgServiceAdmin> admin;
    // A failed step: the temporary profile goes too, so no job leaves one.
    auto failed = [&](LogonError error, HRESULT result) {
        admin.reset();
        deleteTemporaryProfile(state);
        s.profileAdmin.reset();
        return logonFailure(error, bitsOf(result));
    };

    HRESULT result = s.session->AdminServices(0, reinterpret_cast<mapi::IMsgServiceAdmin **>(admin.receive()));
    if (com::FAILED(result) || !admin)
        return failed(LogonError::AdminServices, result);
    ServiceRows old;
    bool tableFailed = false;
    if (!readServices(state, admin.get(), old, result, tableFailed))
        return failed(tableFailed ? LogonError::ServiceTableFirst : LogonError::ServiceRowsFirst, result);
    if (sw.debug)
        com_Log("debug: old services found: %d", static_cast<int>(old.uids.size()));

    result = admin->CreateMsgService(r.provider.c_str(), eightBitText(r.displayName).c_str(), 0, 0);
    // Access denied does not end the work: the table is read again and the search below decides
    // which service gets configured.
    if (com::FAILED(result) && result != com::E_ACCESSDENIED)
        return failed(LogonError::CreateService, result);
    ServiceRows now;
    if (!readServices(state, admin.get(), now, result, tableFailed))
        return failed(tableFailed ? LogonError::ServiceTable : LogonError::ServiceRows, result);

    ServiceProperties properties;
    if (r.provider == "MSEMS") {
        properties.text(mapi::PR_PROFILE_UNRESOLVED_NAME, r.mailbox);
        properties.text(mapi::PR_PROFILE_UNRESOLVED_SERVER, r.server);
        com_Log("At configure msg service: UserId=%s, server=%s", r.mailbox.c_str(), r.server.c_str());
    } else {
        properties.text(mapi::PR_PST_PATH, r.pstPath);
        properties.flag(mapi::PR_PST_REMEMBER_PW, true);
        properties.text(mapi::PR_DISPLAY_NAME_A, r.displayName);
        // The same password fills both tags. With it a PST gets five properties, without it or
        // under noPrPw three.
        if (!r.password.empty() && !sw.noPrPw) {
            properties.text(mapi::PR_PST_PW_SZ_OLD, r.password);
            properties.text(mapi::PR_PST_PW_SZ_NEW, r.password);
        }
        if (sw.debug)
            com_Log("debug: creating profile for %s, nprops=%d", r.pstPath.c_str(),
                    static_cast<int>(properties.count()));
    }

    // The new service: the first row that was not there before.
    std::size_t row = 0;
    // With old UIDs A, B and now A, B, C the search stops at C and row becomes 2. If nothing is
    // new, row stays 0, the first service; an empty table then fails the range check, since 0 is
    // not below 0.
    const auto added = std::find_if(now.uids.begin(), now.uids.end(), [&](const std::string &uid) {
        return std::find(old.uids.begin(), old.uids.end(), uid) == old.uids.end();
    });
    if (added == now.uids.end()) {
        if (sw.debug)
            com_Log("debug: resetting store number to 0");
    } else {
        row = static_cast<std::size_t>(added - now.uids.begin());
    }
    if (row >= now.uids.size())
        return failed(LogonError::ConfigureService, mapi::MAPI_E_NOT_FOUND); // no service at all
    const mapi::MAPIUID uid = serviceUidOf(now.uids[row]);
    result = admin->ConfigureMsgService(&uid, 0, 0, properties.count(), properties.get());
    if (com::FAILED(result)) {
        // The details have to be asked for before failed() runs, because that releases the admin
        // holding them.
        if (result == mapi::MAPI_E_EXTENDED_ERROR)
            logExtendedError(state, admin.get(), result);
        return failed(LogonError::ConfigureService, result);
    }

    if (!sw.fems && !s.profilePlusPst)
        deleteTemporaryProfile(state);
    admin.reset();
    s.profileAdmin.reset();
    // The session goes before MAPIUninitialize, and the cleared flag keeps a later Logoff from
    // ending MAPI twice.
    if (sw.fems) {
        (void)s.session->Logoff(0, 0, 0);
        s.session.reset();
        state.mapi.MAPIUninitialize();
        s.mapiInitialized = false;
        return logonFailure(LogonError::FemsStop);
    }
    return Outcome::done();
}

} // namespace qp::exh

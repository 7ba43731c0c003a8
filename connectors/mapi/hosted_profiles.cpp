// Hosted-service copies and Outlook Anywhere profiles.
#include "connectors/mapi/hosted_profiles.h"

#include <algorithm>
#include <optional>

#include "connectors/mapi/mapi_values.h"
#include "platform/codepage.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// Opens a MAPI session through a temporary profile, either copied from an existing one or created
// new and set up for RPC over HTTP. Both public functions take the same course: get the profile
// administrator, clear away a profile of the target name, make the new one, find its Exchange
// service, configure that service and log on. The UID from exchangeService links the steps,
// because ConfigureMsgService addresses a service by UID. The logon leaves its session in the
// state, and the profile is then deleted.
constexpr ULONG kLogonFlags = 0x9001; // MAPI_LOGON_UI, MAPI_FORCE_DOWNLOAD, MAPI_NO_MAIL
constexpr ULONG kRohFlags = 43;
constexpr ULONG kConnectFlags = 2;
constexpr ULONG kAuthBasic = 1, kAuthNtlm = 2;
constexpr std::size_t kProxyUnits = 255;
// The profile's global section, {C8B0DB13-05AA-1A10-9BB0-00AA002FC45A}, as
// stored.
constexpr mapi::MAPIUID kGlobalProfileSection{
    {0x13, 0xDB, 0xB0, 0xC8, 0xAA, 0x05, 0x10, 0x1A, 0x9B, 0xB0, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A}};

// Goes through the 32-bit ULONG first, since widening a negative HRESULT directly would
// sign-extend it where unsigned long has 64 bits. 0x80004005 is therefore logged as 2147500037.
unsigned long bitsOf(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

// A warning line: `text` followed by the HRESULT as an unsigned number.
void warn(const char *text, HRESULT result) { com_Log("%s%lu", text, bitsOf(result)); }

// The UID of the profile's first "MSEMS" service, nullopt when it has
// none or the table cannot be read (logged).
std::optional<std::string> exchangeService(ExhState &state, mapi::IMsgServiceAdmin *services) {
    com::ComPtr<mapi::IMAPITable> table;
    HRESULT result = services->GetMsgServiceTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive()));
    if (com::FAILED(result) || !table) {
        warn("QP Warning: GetMsgServiceTable error ", result);
        return std::nullopt;
    }
    // The restriction holds pointers, not copies: onlyExchange points to wanted, which points to
    // this array. All three have to stay alive until HrQueryAllRows returns.
    char exchange[] = "MSEMS";
    mapi::SPropValue wanted{};
    wanted.ulPropTag = mapi::PR_SERVICE_NAME;
    wanted.Value.lpszA = exchange;
    mapi::SRestriction onlyExchange{};
    onlyExchange.rt = mapi::RES_CONTENT;
    onlyExchange.res.resContent = {mapi::FL_FULLSTRING, mapi::PR_SERVICE_NAME, &wanted};
    const TagList columns{mapi::PR_SERVICE_UID, mapi::PR_SERVICE_NAME, mapi::PR_DISPLAY_NAME_A};
    HeldRows rows(state.mapi);
    result = state.mapi.HrQueryAllRows(table.get(), columns.get(), &onlyExchange, nullptr, 0, rows.receive());
    if (com::FAILED(result)) {
        warn("QP Warning: hrQueryAllRows error ", result);
        return std::nullopt;
    }
    // A row without a UID is passed over, so the first row that has one decides. The result is a
    // string of its own and does not depend on the queried rows after the return.
    for (ULONG i = 0; i < rows.count(); ++i)
        if (const mapi::SPropValue *uid = valueIn(rows.row(i), mapi::PR_SERVICE_UID))
            return bytesOf(*uid);
    return std::nullopt;
}

// The value borrows the characters of text, so the caller keeps that string alive and unchanged
// until the MAPI call has read the value. A temporary cannot be passed, as the parameter is a
// non-const reference.
mapi::SPropValue textValue(ULONG tag, std::string &text) {
    mapi::SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszA = text.data();
    return value;
}

mapi::SPropValue numberValue(ULONG tag, ULONG number) {
    mapi::SPropValue value{};
    value.ulPropTag = tag;
    value.Value.ul = number;
    return value;
}

// Logs on to `profileName` without a password; the session goes into the
// state.
bool logOnTo(ExhState &state, const std::string &profileName) {
    ExhSession &s = state.session;
    const HRESULT result = state.mapi.MAPILogonEx(0, profileName.c_str(), nullptr, kLogonFlags,
                                                  reinterpret_cast<mapi::IMAPISession **>(s.session.receive()));
    if (com::FAILED(result) || !s.session) {
        // Drops whatever the call may have stored, so a failed logon leaves the state with an
        // empty session pointer.
        s.session.reset();
        warn("QP Warning: return from MapiLogonEx: ", result);
        return false;
    }
    return true;
}

} // namespace

bool CopyBPOSProfile(ExhState &state, const std::string &profileName, const std::string &hostedName,
                     const std::string &mailbox) {
    com_Log("At CopyBPOSProfile, Profile=%s, BPOSName=%s, userId=%s", profileName.c_str(), hostedName.c_str(),
            mailbox.c_str());
    com::ComPtr<mapi::IProfAdmin> admin;
    HRESULT result = state.mapi.MAPIAdminProfiles(0, reinterpret_cast<mapi::IProfAdmin **>(admin.receive()));
    if (com::FAILED(result) || !admin) {
        warn("QP Warning: MAPIAdminProfiles error ", result);
        return false;
    }
    // A copy of this name left by a job that did not finish would refuse
    // the new copy.
    (void)admin->DeleteProfile(profileName.c_str(), 0);
    // A failed copy leaves nothing to configure or delete, so it returns at once. After this line
    // every path runs down to the DeleteProfile at the end.
    if (com::FAILED(admin->CopyProfile(hostedName.c_str(), "", profileName.c_str(), 0, 0)))
        return false;
    bool loggedOn = false;
    {
        // The inner block releases the service administrator before the profile it administers is
        // deleted.
        com::ComPtr<mapi::IMsgServiceAdmin> services;
        result = admin->AdminServices(profileName.c_str(), "", 0, 0,
                                      reinterpret_cast<mapi::IMsgServiceAdmin **>(services.receive()));
        if (com::FAILED(result) || !services) {
            warn("QP Warning: AdminServices error ", result);
        } else if (const std::optional<std::string> uid = exchangeService(state, services.get())) {
            com_Log("at BPOS ConfigureMsgService");
            std::string name = eightBitText(mailbox);
            const mapi::SPropValue value = textValue(mapi::PR_PROFILE_UNRESOLVED_NAME, name);
            const mapi::MAPIUID serviceUid = serviceUidOf(*uid);
            result = services->ConfigureMsgService(&serviceUid, 0, 0, 1, &value);
            if (com::FAILED(result)) {
                warn("QP Warning: ConfigureMsgService failed (1), hRes = ", result);
            } else {
                com_Log("Starting MAPI Logon (1), Profile=%s", profileName.c_str());
                loggedOn = logOnTo(state, profileName);
            }
        }
    }
    (void)admin->DeleteProfile(profileName.c_str(), 0);
    // MAPI only marks a profile that is in use for deletion and removes it once it is free, which
    // is why the session just opened survives the DeleteProfile above.
    return loggedOn;
}

bool BuildOAProfile(ExhState &state, const std::string &server, const std::string &mailbox,
                    const std::string &profileName) {
    const std::string &proxy = state.session.proxy;
    com_Log("At BuildOAProfile: Proxy=%s, Server=%s, User=%s, Profile=%s", proxy.c_str(), server.c_str(),
            mailbox.c_str(), profileName.c_str());
    com::ComPtr<mapi::IProfAdmin> admin;
    HRESULT result = state.mapi.MAPIAdminProfiles(0, reinterpret_cast<mapi::IProfAdmin **>(admin.receive()));
    if (com::FAILED(result) || !admin) {
        warn("QP Warning: MAPIAdminProfiles error ", result);
        return false;
    }
    (void)admin->DeleteProfile(profileName.c_str(), 0);
    (void)admin->CreateProfile(profileName.c_str(), "", 0, 0);
    bool loggedOn = false;
    // The lambda runs at once and exists so that each failed step can simply return and still
    // reach the DeleteProfile below. Returning also releases section and services before that
    // call, and loggedOn stays false unless the logon is reached.
    [&] {
        com::ComPtr<mapi::IMsgServiceAdmin> services;
        result = admin->AdminServices(profileName.c_str(), "", 0, 0,
                                      reinterpret_cast<mapi::IMsgServiceAdmin **>(services.receive()));
        if (com::FAILED(result) || !services) {
            warn("QP Warning: AdminServices error ", result);
            return;
        }
        result = services->CreateMsgService("MSEMS", eightBitText(state.session.serviceName).c_str(), 0, 0);
        if (com::FAILED(result)) {
            warn("QP Warning: CreateMsgService error ", result);
            return;
        }
        // CreateMsgService hands back no UID for the service it adds, so the service is looked up
        // by name in the profile's table.
        const std::optional<std::string> uid = exchangeService(state, services.get());
        if (!uid)
            return;
        // RPC over HTTP lives in the profile's global section.
        const mapi::MAPIUID global = kGlobalProfileSection;
        com::ComPtr<mapi::IMAPIProp> section;
        result = services->OpenProfileSection(&global, nullptr, mapi::MAPI_MODIFY,
                                              reinterpret_cast<mapi::IMAPIProp **>(section.receive()));
        if (com::FAILED(result) || !section) {
            warn("QP Warning: OpenProfileSection error ", result);
            return;
        }
        std::u16string proxyText = platform::isValidUtf8(proxy) ? platform::utf8ToUtf16(proxy) : u"N/A";
        // The cut comes before data() is taken for the property, so the pointer stays valid and
        // sees the final text. A proxy of 300 UTF-16 units keeps its first 255.
        if (proxyText.size() > kProxyUnits)
            proxyText.resize(kProxyUnits);
        mapi::SPropValue rpc[3]{};
        rpc[0] = numberValue(mapi::PR_ROH_FLAGS, kRohFlags);
        rpc[1].ulPropTag = mapi::PR_ROH_PROXY_SERVER;
        rpc[1].Value.lpszW = proxyText.data();
        // Only the value 1 selects Basic; 0, 2 and other values end up with NTLM.
        rpc[2] = numberValue(mapi::PR_ROH_PROXY_AUTH_SCHEME, state.switches.authHttp == 1 ? kAuthBasic : kAuthNtlm);
        result = section->SetProps(3, rpc, nullptr);
        if (com::FAILED(result)) {
            warn("QP Warning: SetProps (profile section) error ", result);
            return;
        }
        std::string serverText = eightBitText(server), mailboxText = eightBitText(mailbox);
        // Server and mailbox go in as unresolved names, left for the Exchange provider to resolve.
        // The two strings above must outlive this array, and the count 3 given to
        // ConfigureMsgService must match its length.
        const mapi::SPropValue values[] = {textValue(mapi::PR_PROFILE_UNRESOLVED_SERVER, serverText),
                                           textValue(mapi::PR_PROFILE_UNRESOLVED_NAME, mailboxText),
                                           numberValue(mapi::PR_PROFILE_CONNECT_FLAGS, kConnectFlags)};
        const mapi::MAPIUID serviceUid = serviceUidOf(*uid);
        result = services->ConfigureMsgService(&serviceUid, 0, 0, 3, values);
        if (com::FAILED(result)) {
            warn("QP Warning: ConfigureMsgService failed (2), hRes = ", result);
            return;
        }
        com_Log("Starting MAPI Logon (2), Profile=%s", profileName.c_str());
        loggedOn = logOnTo(state, profileName);
    }();
    (void)admin->DeleteProfile(profileName.c_str(), 0);
    return loggedOn;
}

} // namespace qp::exh

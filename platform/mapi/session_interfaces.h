// The interfaces of the stand-in above the store: the session (IMAPISession),
// profile and service administration (IProfAdmin, IMsgServiceAdmin, profile
// sections), the Exchange store manager (IExchangeManageStore) and the
// address book (IAddrBook, IABContainer); MAPIERROR and the property tags
// and flags these calls use.
//
// Texts handed in are 8-bit unless the call's flags hold MAPI_UNICODE (then
// UTF-16 on char16_t); MAPIERROR texts follow the same rule. Every method
// answers an HRESULT; interfaces handed out carry one reference.
#pragma once

#include <cstdint>

#include "platform/mapi/mapi_interfaces.h"

namespace qp::mapi {

using ULONG_PTR = std::uintptr_t;
// A service's 16-byte identifier (PR_SERVICE_UID).
struct MAPIUID {
    BYTE ab[16];
};

inline constexpr com::IID IID_IMAPISession = detail::oleGuid(0x00020300);
inline constexpr com::IID IID_IProfSect = detail::oleGuid(0x00020304);
inline constexpr com::IID IID_IAddrBook = detail::oleGuid(0x00020309);
inline constexpr com::IID IID_IMailUser = detail::oleGuid(0x0002030A);
inline constexpr com::IID IID_IABContainer = detail::oleGuid(0x0002030D);
inline constexpr com::IID IID_IProfAdmin = detail::oleGuid(0x0002031C);
inline constexpr com::IID IID_IMsgServiceAdmin = detail::oleGuid(0x0002031D);
inline constexpr com::IID IID_IExchangeManageStore{
    0x559D10B0, 0xA772, 0x11CD, {0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A}};
// The profile's global section (Outlook Anywhere values live there).
inline constexpr com::GUID pbGlobalProfileSectionGuid{
    0xC8B0DB13, 0x05AA, 0x1A10, {0x9B, 0xB0, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A}};

// MAPIInitialize / MAPILogonEx flags.
inline constexpr ULONG MAPI_MULTITHREAD_NOTIFICATIONS = 0x00000001;
inline constexpr ULONG MAPI_NO_COINIT = 0x00000008;
inline constexpr ULONG MAPI_NT_SERVICE = 0x00010000;
inline constexpr ULONG MAPI_LOGON_UI = 0x00000001;
inline constexpr ULONG MAPI_NEW_SESSION = 0x00000002;
inline constexpr ULONG MAPI_USE_DEFAULT = 0x00000040;
inline constexpr ULONG MAPI_NO_MAIL = 0x00008000;
inline constexpr ULONG MAPI_FORCE_DOWNLOAD = 0x00001000;
// IExchangeManageStore::CreateStoreEntryID flags.
inline constexpr ULONG OPENSTORE_HOME_LOGON = 0x00000004;
inline constexpr ULONG OPENSTORE_TAKE_OWNERSHIP = 0x00000008;
// WrapCompressedRTFStream flags (MAPI_MODIFY writes).
inline constexpr ULONG STORE_UNCOMPRESSED_RTF = 0x00008000;
// RTFSync flags.
inline constexpr ULONG RTF_SYNC_RTF_CHANGED = 0x00000001;
inline constexpr ULONG RTF_SYNC_BODY_CHANGED = 0x00000002;
// OpenStreamOnFile flags besides the STGM_ access bits.
inline constexpr ULONG STGM_CREATE = 0x00001000;
inline constexpr ULONG STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr ULONG STGM_DELETEONRELEASE = 0x04000000;
inline constexpr ULONG SOF_UNIQUEFILENAME = 0x80000000;

// PR_STORE_SUPPORT_MASK bits.
inline constexpr ULONG STORE_ENTRYID_UNIQUE = 0x00000001;
inline constexpr ULONG STORE_MODIFY_OK = 0x00000008;
inline constexpr ULONG STORE_CREATE_OK = 0x00000010;
inline constexpr ULONG STORE_ATTACH_OK = 0x00000020;
inline constexpr ULONG STORE_OLE_OK = 0x00000040;
inline constexpr ULONG STORE_MV_PROPS_OK = 0x00000200;
inline constexpr ULONG STORE_RTF_OK = 0x00000800;
inline constexpr ULONG STORE_RESTRICTION_OK = 0x00001000;
inline constexpr ULONG STORE_SORT_OK = 0x00002000;
inline constexpr ULONG STORE_HTML_OK = 0x00010000;
inline constexpr ULONG STORE_UNICODE_OK = 0x00040000;

// Object and resource types of the session's tables.
inline constexpr ULONG MAPI_ABCONT = 0x00000004;
inline constexpr ULONG MAPI_PROFSECT = 0x00000009;
inline constexpr ULONG MAPI_STATUS = 0x0000000A;
inline constexpr ULONG MAPI_STORE_PROVIDER = 33;
inline constexpr ULONG MAPI_AB_PROVIDER = 34;
inline constexpr ULONG MAPI_SUBSYSTEM = 39;
inline constexpr LONG DT_MAILUSER = 0x00000000;
inline constexpr LONG DT_GLOBAL = 0x00020000;
inline constexpr ULONG STATUS_DEFAULT_STORE = 0x00000001;

// Tags of profiles, services, sessions and the address book.
inline constexpr ULONG PR_SERVICE_UID = 0x3D0C0102;
inline constexpr ULONG PR_SERVICE_NAME = 0x3D09001E;
inline constexpr ULONG PR_SERVICE_NAME_W = 0x3D09001F;
inline constexpr ULONG PR_PROFILE_NAME = 0x3D12001E;
inline constexpr ULONG PR_DEFAULT_PROFILE = 0x3D04000B;
inline constexpr ULONG PR_DEFAULT_STORE = 0x3400000B;
inline constexpr ULONG PR_RESOURCE_FLAGS = 0x30090003;
inline constexpr ULONG PR_RESOURCE_TYPE = 0x3E030003;
inline constexpr ULONG PR_PROVIDER_DISPLAY = 0x3006001E;
inline constexpr ULONG PR_PROFILE_UNRESOLVED_NAME = 0x6607001E;
inline constexpr ULONG PR_PROFILE_UNRESOLVED_SERVER = 0x6608001E;
inline constexpr ULONG PR_PROFILE_CONNECT_FLAGS = 0x66040003;
inline constexpr ULONG PR_ROH_FLAGS = 0x66230003;
inline constexpr ULONG PR_ROH_PROXY_SERVER = 0x6622001F;
inline constexpr ULONG PR_ROH_PROXY_AUTH_SCHEME = 0x66270003;
inline constexpr ULONG PR_PST_PATH = 0x6700001E;
inline constexpr ULONG PR_PST_REMEMBER_PW = 0x6701000B;
inline constexpr ULONG PR_PST_PW_SZ_OLD = 0x6703001E;
inline constexpr ULONG PR_PST_PW_SZ_NEW = 0x6704001E;
inline constexpr ULONG PR_RTF_IN_SYNC = 0x0E1F000B;

// What GetLastError tells of the last failure of an object.
struct MAPIERROR {
    ULONG ulVersion;
    void *lpszError;     // char* or, under MAPI_UNICODE, char16_t*
    void *lpszComponent; // the same
    ULONG ulLowLevelError;
    ULONG ulContext;
};

struct IMsgServiceAdmin;
struct IAddrBook;

// A profile section: the properties of a service or of the profile's global
// section. SetProps and DeleteProps change the profile at once, each call
// one change of the registry store.
using IProfSect = IMAPIProp;

struct IMAPISession : IUnknown {
    static constexpr const IID &iid = IID_IMAPISession;
    using Parent = IUnknown;

    // The text of the session's last failure (*error a MAPIAllocateBuffer
    // chain; nullptr when there was none).
    virtual HRESULT GetLastError(HRESULT result, ULONG flags, MAPIERROR **error) = 0;
    // One row per store of the profile's services, sorted by display name:
    // PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE, PR_SERVICE_UID,
    // PR_RESOURCE_FLAGS, PR_MDB_PROVIDER, PR_OBJECT_TYPE.
    virtual HRESULT GetMsgStoresTable(ULONG flags, IMAPITable **table) = 0;
    // Opens the store an entry id of the stores table (or of
    // CreateStoreEntryID) names. MAPI_E_INVALID_ENTRYID for one of no store
    // of this session; MAPI_E_NOT_FOUND for a store file that is gone;
    // MAPI_E_NO_ACCESS when the remembered password does not open it.
    virtual HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, const ENTRYID *entryId, const IID *iid,
                                 ULONG flags, IMsgStore **store) = 0;
    virtual HRESULT OpenAddressBook(ULONG_PTR uiParam, const IID *iid, ULONG flags, IAddrBook **addressBook) = 0;
    // One row for the MAPI subsystem (PR_RESOURCE_TYPE 39, PR_DISPLAY_NAME
    // the profile's name) and one per store provider (33).
    virtual HRESULT GetStatusTable(ULONG flags, IMAPITable **table) = 0;
    // The services of the session's profile.
    virtual HRESULT AdminServices(ULONG flags, IMsgServiceAdmin **admin) = 0;
    // Ends the session; objects still held keep working on their own.
    virtual HRESULT Logoff(ULONG_PTR uiParam, ULONG flags, ULONG reserved) = 0;

protected:
    ~IMAPISession() = default;
};

struct IProfAdmin : IUnknown {
    static constexpr const IID &iid = IID_IProfAdmin;
    using Parent = IUnknown;

    virtual HRESULT GetLastError(HRESULT result, ULONG flags, MAPIERROR **error) = 0;
    // One row per profile: PR_DISPLAY_NAME, PR_DEFAULT_PROFILE.
    virtual HRESULT GetProfileTable(ULONG flags, IMAPITable **table) = 0;
    // A new, empty profile; MAPI_E_NO_ACCESS when one of that name exists.
    // The password (may be empty) is kept as a salted digest.
    virtual HRESULT CreateProfile(const void *name, const void *password, ULONG_PTR uiParam, ULONG flags) = 0;
    // MAPI_E_NOT_FOUND for an unknown profile.
    virtual HRESULT DeleteProfile(const void *name, ULONG flags) = 0;
    // A copy of the profile `oldName` (whose password must match) with
    // every service and section under `newName`; services keep their UIDs.
    virtual HRESULT CopyProfile(const void *oldName, const void *oldPassword, const void *newName, ULONG_PTR uiParam,
                                ULONG flags) = 0;
    // The services of a profile (its password must match).
    virtual HRESULT AdminServices(const void *name, const void *password, ULONG_PTR uiParam, ULONG flags,
                                  IMsgServiceAdmin **admin) = 0;

protected:
    ~IProfAdmin() = default;
};

struct IMsgServiceAdmin : IUnknown {
    static constexpr const IID &iid = IID_IMsgServiceAdmin;
    using Parent = IUnknown;

    // After MAPI_E_EXTENDED_ERROR: the component and the text.
    virtual HRESULT GetLastError(HRESULT result, ULONG flags, MAPIERROR **error) = 0;
    // One row per service in the order made: PR_SERVICE_UID,
    // PR_SERVICE_NAME, PR_DISPLAY_NAME, PR_RESOURCE_FLAGS.
    virtual HRESULT GetMsgServiceTable(ULONG flags, IMAPITable **table) = 0;
    // A new service of kind "MSUPST MS", "MSPST MS" or "MSEMS" with a new
    // PR_SERVICE_UID; MAPI_E_NOT_FOUND for another kind.
    virtual HRESULT CreateMsgService(const void *service, const void *displayName, ULONG_PTR uiParam, ULONG flags) = 0;
    virtual HRESULT DeleteMsgService(const MAPIUID *uid) = 0;
    // Sets the service's properties and binds its store: a PST service
    // makes a store file at PR_PST_PATH when none is there and refuses a
    // real PST file (MAPI_E_EXTENDED_ERROR, see GetLastError).
    virtual HRESULT ConfigureMsgService(const MAPIUID *uid, ULONG_PTR uiParam, ULONG flags, ULONG count,
                                        const SPropValue *values) = 0;
    // A service's section, or the profile's global section for
    // pbGlobalProfileSectionGuid; MAPI_MODIFY to write.
    virtual HRESULT OpenProfileSection(const MAPIUID *uid, const IID *iid, ULONG flags, IProfSect **section) = 0;

protected:
    ~IMsgServiceAdmin() = default;
};

struct IExchangeManageStore : IUnknown {
    static constexpr const IID &iid = IID_IExchangeManageStore;
    using Parent = IUnknown;

    // The entry id of the mailbox `mailboxDN` (a mailbox name, with
    // "/guid=ID" for its archive) on the server named in `storeDN`
    // ("/cn=Configuration/cn=Servers/cn=SERVER/..."), for the session's
    // OpenMsgStore. MAPI_E_INVALID_PARAMETER for names that are no plain
    // file names.
    virtual HRESULT CreateStoreEntryID(const char *storeDN, const char *mailboxDN, ULONG flags, ULONG *entryIdSize,
                                       ENTRYID **entryId) = 0;

protected:
    ~IExchangeManageStore() = default;
};

struct IABContainer : IMAPIContainer {
    static constexpr const IID &iid = IID_IABContainer;
    using Parent = IMAPIContainer;

protected:
    ~IABContainer() = default;
};

struct IAddrBook : IMAPIProp {
    static constexpr const IID &iid = IID_IAddrBook;
    using Parent = IMAPIProp;

    // The root container for no entry id; a container or an entry of the
    // Global Address List for theirs.
    virtual HRESULT OpenEntry(ULONG entryIdSize, const ENTRYID *entryId, const IID *iid, ULONG flags, ULONG *objectType,
                              IUnknown **object) = 0;

protected:
    ~IAddrBook() = default;
};

} // namespace qp::mapi

// The interfaces of the MAPI stand-in: IMAPIProp and the objects built on
// it (IMAPIContainer, IMAPIFolder, IMsgStore, IMessage, IAttach) and
// IMAPITable, on the object layer's IUnknown (platform/com/unknown.h).
//
// Every method answers an HRESULT (S_OK, a warning such as
// MAPI_W_ERRORS_RETURNED, or a failure). Interfaces handed out carry one
// reference for the caller, who releases it once (UlRelease or Release).
// Buffers handed out (property arrays, tag arrays, names, entry ids) are
// allocation chains the caller frees with MAPIFreeBuffer; row sets with
// FreeProws. Text arguments are 8-bit (code page 1252) unless the call's
// flags hold MAPI_UNICODE, then UTF-16 on char16_t.
#pragma once

#include "platform/com/stream.h"
#include "platform/com/unknown.h"
#include "platform/mapi/mapi_types.h"
#include "platform/mapi/property_sets.h"

namespace qp::mapi {

using com::IStream;
using com::IUnknown;

struct IMAPITable;
struct IMessage;
struct IAttach;
struct IMAPIFolder;

struct IMAPIProp : IUnknown {
    static constexpr const IID &iid = IID_IMAPIProp;
    using Parent = IUnknown;

    // Makes the changes since the last save lasting: a message's in one
    // database transaction; an attachment's or an embedded message's into
    // the object that holds it (lasting with that one's save). Flags:
    // KEEP_OPEN_READWRITE / KEEP_OPEN_READONLY keep the object usable.
    virtual HRESULT SaveChanges(ULONG flags) = 0;
    // The values of `tags` in their order (all the object has when `tags`
    // is null; texts then Unicode under MAPI_UNICODE). A value the object
    // lacks comes back as PT_ERROR in its tag's type with MAPI_E_NOT_FOUND,
    // and the call answers MAPI_W_ERRORS_RETURNED. *values is a chain to
    // free with MAPIFreeBuffer.
    virtual HRESULT GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, SPropValue **values) = 0;
    // The tags of every property the object has.
    virtual HRESULT GetPropList(ULONG flags, SPropTagArray **tags) = 0;
    // Opens a property as an interface: IID_IStream for a text or binary
    // value (MAPI_CREATE starts it empty, MAPI_MODIFY allows writing; the
    // value changes when the stream is committed or released), IID_IMessage
    // for an attachment's embedded message (PR_ATTACH_DATA_OBJ).
    // MAPI_E_NOT_FOUND when the property is missing and MAPI_CREATE not
    // given; E_NOINTERFACE for an interface the property cannot be.
    virtual HRESULT OpenProperty(ULONG tag, const IID *iid, ULONG interfaceOptions, ULONG flags, IUnknown **object) = 0;
    // Sets the values; *problems (when asked) lists the ones refused.
    virtual HRESULT SetProps(ULONG count, const SPropValue *values, SPropProblemArray **problems) = 0;
    virtual HRESULT DeleteProps(const SPropTagArray *tags, SPropProblemArray **problems) = 0;
    // Copies every property, recipient and attachment of this object to
    // `destination` (an object of interface `iid`, of the same kind), save
    // the tags of `excluded` (PR_MESSAGE_RECIPIENTS and PR_MESSAGE_
    // ATTACHMENTS leave out those). Named properties go by their names.
    // MAPI_NOREPLACE keeps values the destination has. The destination is
    // not saved.
    virtual HRESULT CopyTo(ULONG excludedIidCount, const IID *excludedIids, const SPropTagArray *excluded,
                           ULONG uiParam, void *progress, const IID *iid, void *destination, ULONG flags,
                           SPropProblemArray **problems) = 0;
    // The names of the named-property ids in *tags (all names of the store
    // when *tags is null; then *tags is set to a new array).
    virtual HRESULT GetNamesFromIDs(SPropTagArray **tags, const GUID *propertySet, ULONG flags, ULONG *count,
                                    MAPINAMEID ***names) = 0;
    // The ids of the names (type PT_UNSPECIFIED), made under MAPI_CREATE;
    // an unknown name without it gives PROP_TAG(PT_ERROR, 0) and
    // MAPI_W_ERRORS_RETURNED. Ids are the store's and stay with it.
    virtual HRESULT GetIDsFromNames(ULONG count, MAPINAMEID **names, ULONG flags, SPropTagArray **tags) = 0;

protected:
    ~IMAPIProp() = default;
};

struct IMAPIContainer : IMAPIProp {
    static constexpr const IID &iid = IID_IMAPIContainer;
    using Parent = IMAPIProp;

    virtual HRESULT GetContentsTable(ULONG flags, IMAPITable **table) = 0;
    virtual HRESULT GetHierarchyTable(ULONG flags, IMAPITable **table) = 0;
    // As IMsgStore::OpenEntry.
    virtual HRESULT OpenEntry(ULONG entryIdSize, const ENTRYID *entryId, const IID *iid, ULONG flags, ULONG *objectType,
                              IUnknown **object) = 0;

protected:
    ~IMAPIContainer() = default;
};

struct IMAPIFolder : IMAPIContainer {
    static constexpr const IID &iid = IID_IMAPIFolder;
    using Parent = IMAPIContainer;

    // A new message of this folder, in the store after its SaveChanges.
    virtual HRESULT CreateMessage(const IID *iid, ULONG flags, IMessage **message) = 0;
    // Deletes the messages named by their entry ids, in one transaction.
    virtual HRESULT DeleteMessages(const SBinaryArray *entryIds, ULONG uiParam, void *progress, ULONG flags) = 0;
    // A subfolder `name` (char16_t text under MAPI_UNICODE, else 8-bit);
    // OPEN_IF_EXISTS opens one of that name instead of failing with
    // MAPI_E_COLLISION.
    virtual HRESULT CreateFolder(ULONG folderType, const void *name, const void *comment, const IID *iid, ULONG flags,
                                 IMAPIFolder **folder) = 0;
    // Deletes a subfolder with everything in it.
    virtual HRESULT DeleteFolder(ULONG entryIdSize, const ENTRYID *entryId, ULONG uiParam, void *progress,
                                 ULONG flags) = 0;
    // Deletes every message and subfolder of this folder.
    virtual HRESULT EmptyFolder(ULONG uiParam, void *progress, ULONG flags) = 0;

protected:
    ~IMAPIFolder() = default;
};

struct IMsgStore : IMAPIProp {
    static constexpr const IID &iid = IID_IMsgStore;
    using Parent = IMAPIProp;

    // Opens the folder or message an entry id names (the root folder for
    // none); *objectType is MAPI_FOLDER or MAPI_MESSAGE. MAPI_MODIFY and
    // MAPI_BEST_ACCESS both open for writing. MAPI_E_INVALID_ENTRYID for an
    // id that names nothing in this store.
    virtual HRESULT OpenEntry(ULONG entryIdSize, const ENTRYID *entryId, const IID *iid, ULONG flags, ULONG *objectType,
                              IUnknown **object) = 0;
    // The receive folder (the Inbox) for any message class: its entry id
    // (a MAPIAllocateBuffer chain) and, when asked, the class it was
    // chosen for (empty text).
    virtual HRESULT GetReceiveFolder(const void *messageClass, ULONG flags, ULONG *entryIdSize, ENTRYID **entryId,
                                     void **explicitClass) = 0;

protected:
    ~IMsgStore() = default;
};

struct IMessage : IMAPIProp {
    static constexpr const IID &iid = IID_IMessage;
    using Parent = IMAPIProp;

    // One row per attachment: PR_ATTACH_NUM and its properties.
    virtual HRESULT GetAttachmentTable(ULONG flags, IMAPITable **table) = 0;
    virtual HRESULT OpenAttach(ULONG attachmentNumber, const IID *iid, ULONG flags, IAttach **attachment) = 0;
    // A new attachment, part of the message after its own SaveChanges.
    virtual HRESULT CreateAttach(const IID *iid, ULONG flags, ULONG *attachmentNumber, IAttach **attachment) = 0;
    virtual HRESULT DeleteAttach(ULONG attachmentNumber, ULONG uiParam, void *progress, ULONG flags) = 0;
    // One row per recipient: PR_ROWID and its properties.
    virtual HRESULT GetRecipientTable(ULONG flags, IMAPITable **table) = 0;
    // With no flags, the list replaces every recipient; MODRECIP_ADD adds
    // the rows; MODRECIP_MODIFY and MODRECIP_REMOVE change or drop the rows
    // named by their PR_ROWID.
    virtual HRESULT ModifyRecipients(ULONG flags, const ADRLIST *list) = 0;
    // Sets (or, with CLEAR_READ_FLAG, clears) MSGFLAG_READ at once.
    virtual HRESULT SetReadFlag(ULONG flags) = 0;

protected:
    ~IMessage() = default;
};

struct IAttach : IMAPIProp {
    static constexpr const IID &iid = IID_IAttachment;
    using Parent = IMAPIProp;

protected:
    ~IAttach() = default;
};

inline constexpr LONG BOOKMARK_BEGINNING = 0;
inline constexpr LONG BOOKMARK_CURRENT = 1;
inline constexpr LONG BOOKMARK_END = 2;

struct IMAPITable : IUnknown {
    static constexpr const IID &iid = IID_IMAPITable;
    using Parent = IUnknown;

    // The columns of the rows that QueryRows gives, in this order; a column
    // a row lacks is PT_ERROR with MAPI_E_NOT_FOUND.
    virtual HRESULT SetColumns(const SPropTagArray *columns, ULONG flags) = 0;
    virtual HRESULT QueryColumns(ULONG flags, SPropTagArray **columns) = 0;
    // Rows that pass the restriction.
    virtual HRESULT GetRowCount(ULONG flags, ULONG *count) = 0;
    // Moves the cursor; only BOOKMARK_BEGINNING with a count of 0 is kept
    // (back to the first row) besides a forward move from the current row.
    virtual HRESULT SeekRow(LONG bookmark, LONG rowCount, LONG *rowsSought) = 0;
    // RES_AND, RES_OR, RES_NOT, RES_EXIST, RES_PROPERTY (RELOP_*) and
    // RES_CONTENT (FL_FULLSTRING, FL_SUBSTRING, FL_PREFIX, FL_IGNORECASE for
    // ASCII letters); null drops the restriction. The cursor goes back to
    // the first row.
    virtual HRESULT Restrict(const SRestriction *restriction, ULONG flags) = 0;
    virtual HRESULT SortTable(const SSortOrderSet *sortOrder, ULONG flags) = 0;
    // Up to `rowCount` rows from the cursor on, which moves past them; no
    // rows at the end. *rows goes back with FreeProws.
    virtual HRESULT QueryRows(LONG rowCount, ULONG flags, SRowSet **rows) = 0;

protected:
    ~IMAPITable() = default;
};

} // namespace qp::mapi

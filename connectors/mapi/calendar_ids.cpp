// Reading the global object ids of the target calendar.
#include "connectors/mapi/calendar_ids.h"

#include <vector>

#include "connectors/mapi/folder_index.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/meeting_db_file.h"
#include "connectors/mapi/named_values.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

using com::ComPtr;

constexpr ULONG kRowsPerQuery = 50;
// PidLidGlobalObjectId: PSETID_Meeting, id 0x0003.
constexpr LONG kGlobalObjectIdName = 0x0003;
// The longest identity the appointment writer gives (its hexadecimal text
// is at most kMaxMeetingIdentity digits): a longer value cannot equal one.
constexpr std::size_t kLongestIdentityBytes = kMaxMeetingIdentity / 2;

unsigned long bitsOf(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

ComPtr<mapi::IMessage> openMessage(mapi::IMsgStore *store, const std::string &entryId) {
    ComPtr<mapi::IUnknown> opened;
    ULONG type = 0;
    const HRESULT result =
        store->OpenEntry(ULONG(entryId.size()), reinterpret_cast<const mapi::ENTRYID *>(entryId.data()), nullptr,
                         mapi::MAPI_BEST_ACCESS, &type, reinterpret_cast<mapi::IUnknown **>(opened.receive()));
    if (com::FAILED(result) || !opened) {
        com_Log("QP Warning: OpenEntry failure: %lu", bitsOf(result));
        return {};
    }
    return ComPtr<mapi::IMessage>::adopt(static_cast<mapi::IMessage *>(opened.detach()));
}

// The identity of one message as lower-case hexadecimal text, whole: ""
// when it has none, or one longer than any the writer gives. Identities
// are compared whole because the "vCal-Uid" form carries the UID past its
// first 56 bytes: a cut there would make every meeting whose UID shares
// its first four characters (and length) look like one already written.
std::string identityOf(ExhState &state, mapi::IMessage *message) {
    std::vector<mapi::MAPINAMEID> names{idName(mapi::PSETID_Meeting, kGlobalObjectIdName)};
    NamedValues values(state);
    if (com::FAILED(values.read(message, names, {mapi::PT_BINARY})))
        return {};
    const mapi::SPropValue *value = values.at(0);
    if (!value || mapi::PROP_TYPE(value->ulPropTag) != mapi::PT_BINARY)
        return {};
    const std::string bytes = bytesOf(*value);
    if (bytes.empty() || bytes.size() > kLongestIdentityBytes)
        return {};
    std::vector<char> hex(bytes.size() * 2 + 1, '\0');
    (void)com_HexString(reinterpret_cast<const unsigned char *>(bytes.data()), hex.data(),
                        static_cast<int>(bytes.size()), 0);
    return std::string(hex.data(), bytes.size() * 2);
}

} // namespace

int LoadCalendarIds(ExhState &state) {
    ExhSession &s = state.session;
    std::vector<std::string> &ids = state.meetingDb.calendarIds;
    ids.clear();
    const int index = FindFolderIndex(state, s.calendarName);
    if (index < 0)
        return 0;
    const FolderEntry &folder = s.folders[static_cast<std::size_t>(index)];
    if (folder.store < 0 || folder.store >= kStoreSlots)
        return 0;
    mapi::IMsgStore *store = s.stores[static_cast<std::size_t>(folder.store)].get();
    if (!store)
        return 0;
    ComPtr<mapi::IMAPIFolder> calendar = openFolder(store, folder.entryId);
    if (!calendar)
        return 0;
    ComPtr<mapi::IMAPITable> table;
    if (com::FAILED(calendar->GetContentsTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive()))) || !table)
        return 0;
    const TagList columns{mapi::PR_ENTRYID, mapi::PR_SUBJECT_W, mapi::PR_COMMENT};
    if (com::FAILED(table->SetColumns(columns.get(), 0)))
        return 0;
    for (;;) {
        HeldRows batch(state.mapi);
        if (com::FAILED(table->QueryRows(kRowsPerQuery, 0, batch.receive())) || batch.count() == 0)
            return 0;
        for (ULONG i = 0; i < batch.count(); ++i) {
            const mapi::SRow &row = batch.row(i);
            if (row.cValues == 0 || row.lpProps[0].ulPropTag != mapi::PR_ENTRYID) {
                com_Log("QP Warning: Calendar entry id not found!");
                continue;
            }
            ComPtr<mapi::IMessage> message = openMessage(store, bytesOf(row.lpProps[0]));
            if (!message)
                continue;
            std::string identity = identityOf(state, message.get());
            if (identity.empty())
                continue;
            if (ids.size() >= kMaxCalendarIds) {
                com_Log("QP Warning: exceeded Global Object table");
                return 0;
            }
            ids.push_back(std::move(identity));
        }
    }
}

} // namespace qp::exh

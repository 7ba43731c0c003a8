// What the calendar, task and contacts readers do alike around their items.
#include "connectors/mapi/item_folder_reading.h"

#include <climits>

#include "qp/com_log.h"

namespace qp::exh {

namespace {

// Holds the steps that readers of MAPI item folders share, from resetting a request's counts to
// walking the rows. walkContents is the core: it opens the folder and its table, calls the reader
// back once with the row count and then for each row, and reports why it ended. walkFolderContents
// wraps it for readers that need only a log line and the rows.
constexpr int kStatusOwnItemSelection = 3;

} // namespace

// The counts are cleared before the record is checked, so a refused request reports 0 as well.
// Either count pointer may be null.
bool startFolderRequest(const ConvertFolderRequest &request) {
    if (request.itemsOut)
        *request.itemsOut = 0;
    if (request.attachmentsOut)
        *request.attachmentsOut = 0;
    return request.record != nullptr;
}

connector::FolderRun itemFolderRun(const ExhState &state, const ConvertFolderRequest &request,
                                   const std::string &workDir, const char *duplicateFolder, char *emptyText) {
    connector::FolderRun run = connector::folderRunOf(
        request, workDir, {.folderName = duplicateFolder, .itemLimit = INT_MAX, .logUuid = state.switches.logUuid});
    run.writeText = emptyText;
    run.maxAttachSize = state.switches.maxAttachSize;
    return run;
}

int sessionItemLimit(const ExhState &state) {
    // Zero and negative limits both count as not set.
    return state.session.itemLimit > 0 ? state.session.itemLimit : ItemLimit;
}

int ownItemSelection(const ExhState &state, bool ownItem, int status) {
    // The comparison is exact: a value other than "NO" or "YES" filters nothing. When an entry is
    // filtered out, 3 replaces whatever status it came with.
    const std::string &viaQp = state.switches.viaQp;
    if (viaQp == "NO" && ownItem) {
        com_Log("Skipping QP migrated entry");
        return kStatusOwnItemSelection;
    }
    if (viaQp == "YES" && !ownItem) {
        com_Log("Skipping non-QP migrated entry");
        return kStatusOwnItemSelection;
    }
    return status;
}

mapi::IMsgStore *folderStore(const ExhState &state, const FolderEntry &folder) {
    // The range is tested before the cast, since a negative slot would turn into a huge index. The
    // caller gets a borrowed pointer; the state keeps the store.
    return folder.store >= 0 && folder.store < kStoreSlots
               ? state.session.stores[static_cast<std::size_t>(folder.store)].get()
               : nullptr;
}

ContentsWalkEnd walkContents(ExhState &state, mapi::IMsgStore *store, const std::string &entryId,
                             const TagList &columns, int rowsPerQuery, const std::function<bool(ULONG rows)> &opened,
                             const std::function<bool(const mapi::SRow &)> &readRow) {
    if (!store)
        return ContentsWalkEnd::NoFolder;
    // Declared in this order so that the table is released before its folder.
    com::ComPtr<mapi::IMAPIFolder> folder = openFolder(store, entryId);
    if (!folder)
        return ContentsWalkEnd::NoFolder;
    com::ComPtr<mapi::IMAPITable> table;
    if (com::FAILED(folder->GetContentsTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive()))) || !table)
        return ContentsWalkEnd::NoTable;
    // Starts at 0 because the result of GetRowCount is ignored. The count goes to the opened
    // callback and does not bound the loop below.
    ULONG rows = 0;
    (void)table->GetRowCount(0, &rows);
    if (!opened(rows))
        return ContentsWalkEnd::Refused;
    if (com::FAILED(table->SetColumns(columns.get(), 0)))
        return ContentsWalkEnd::NoColumns;
    for (;;) {
        HeldRows batch(state.mapi);
        if (com::FAILED(table->QueryRows(rowsPerQuery, 0, batch.receive())) || !*batch.receive())
            return ContentsWalkEnd::NoRows;
        // QueryRows may return fewer rows than asked for, so only an empty batch marks the end.
        // With 120 rows and 50 per query, the batches could be 50, 50, 20 and 0.
        if (batch.count() == 0)
            return ContentsWalkEnd::RowsEnded;
        for (ULONG i = 0; i < batch.count(); ++i)
            if (!readRow(batch.row(i)))
                return ContentsWalkEnd::Stopped;
    }
}

void walkFolderContents(ExhState &state, mapi::IMsgStore *store, const std::string &entryId, const char *what,
                        const TagList &columns, int rowsPerQuery,
                        const std::function<bool(const mapi::SRow &)> &readRow) {
    (void)walkContents(
        state, store, entryId, columns, rowsPerQuery,
        [what](ULONG rows) {
            com_Log("Converting Outlook %s, entries=%lu", what, static_cast<unsigned long>(rows));
            return true;
        },
        readRow);
}

} // namespace qp::exh

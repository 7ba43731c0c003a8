// The item readers' shared folder-run set-up and id list.
#include "connectors/groupwise-ws/item_folder_run.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/item_ids.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

// Gives the item readers the steps around their item loop. readFolderItemIds has GetItemIds write
// a folder's ids to msgids.tmp in the work folder, then reads that file back and passes each id to
// the reader's callback. fetchItemAnswer sends one item's request and returns the HTTP status. The
// id file has one fixed name in a work folder, so a second listing there replaces the first.
constexpr std::size_t kIdLineLimit = 249;

} // namespace

int maxAttachSizeOf(const GwsState &state) {
    const long long limit = state.switches.maxAttachSize;
    // Clamped before the cast because the switch is wider than int: 3000000000 gives 2147483647
    // and -1 gives 0.
    return limit > INT_MAX ? INT_MAX : limit < 0 ? 0 : static_cast<int>(limit);
}

connector::FolderRun itemFolderRun(const GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder,
                                   int itemLimit, char *emptyText) {
    connector::FolderRun run = connector::folderRunOf(
        call, state.session.workDir, {.folderName = folder.SortName, .itemLimit = itemLimit, .logUuid = false});
    run.writeText = emptyText;
    run.maxAttachSize = maxAttachSizeOf(state);
    return run;
}

int readerItemLimit(const GwsState &state) { return state.ItemLimit > 0 ? state.ItemLimit : ItemLimit; }

void releaseUnwrittenItem(MessageRecord &record, const std::string &workDir) {
    // The engine calls take a writable char pointer, which the const workDir cannot give, so both
    // work on this copy.
    std::string dir = workDir;
    com_Deallocate_All(&record, dir.data());
    com_Deallocate(&record, dir.data());
}

bool readFolderItemIds(GwsState &state, const FolderEntry &folder, bool checkContainer, const connector::ItemLoop &loop,
                       ItemFolderOutcome &outcome,
                       const std::function<void(const std::string &id, int position)> &readItem) {
    const std::string idsPath = state.session.workDir + "msgids.tmp";
    const ItemIdList list = GetItemIds(state, folder.Id, idsPath, checkContainer);
    // A list that was cut short is still read below; the flag tells the caller that items are
    // missing from it.
    outcome.listFailed = !list.complete;
    // Tested after the listing, so listFailed is set in a structure-only run too.
    if (state.switches.folderStructureOnly) {
        com_Log("QP Warning: messages will not be converted, only folder structure");
        return false;
    }
    std::FILE *ids = std::fopen(idsPath.c_str(), "rb");
    if (!ids) {
        com_Log("QP Error: Cannot open %s, error %d", idsPath.c_str(), errno);
        outcome.listFailed = true;
        return false;
    }
    std::string id;
    // The loop is asked before each read, so no id is taken from the file once it has stopped. The
    // lines A, blank, B give the positions 0 and 2.
    for (int position = 0; !loop.stopped() && readAnswerLine(ids, kIdLineLimit, id); ++position) {
        if (id.empty())
            continue;
        readItem(id, position);
    }
    std::fclose(ids);
    return true;
}

int fetchItemAnswer(GwsState &state, const std::string &request, const std::string &answerPath, bool debugCopy,
                    const char *copyStem, const char *copiedText) {
    (void)GwsSoapRequest(state, request, "getItemRequest", answerPath);
    const int status = state.transport.gHTTPResponse;
    if (debugCopy) {
        // The number comes from the one counter in state, so copies with different stems share one
        // numbering.
        const std::string copy = debugCopyPath(state, copyStem + std::to_string(state.reading.itemCopies++) + ".xml");
        (void)com_fcopy(answerPath.c_str(), copy.c_str());
        com_Log("%s%s", copiedText, copy.c_str());
    }
    return status;
}

} // namespace qp::gws

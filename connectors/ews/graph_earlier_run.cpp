// SettleGraphEarlierRun and CreateAfterEarlierRun.
#include "connectors/ews/graph_earlier_run.h"

#include <utility>

#include "connectors/ews/http_transport.h"
#include "connectors/ews/work_files.h"
#include "qp/com_log.h"

namespace qp::ews {

EarlierRunSettled SettleGraphEarlierRun(EwsState &state, const std::string &notePath, const GraphMessageNote &note,
                                        const GraphEarlierRun &earlier) {
    GraphMessageNote noted;
    if (notePath.empty() || !readGraphMessageNote(notePath, noted) || !noted.sameMessage(note))
        return {};
    const char *what = earlier.what.c_str();
    if (!noted.createdId.empty() && earlier.itemUrl) {
        (void)DoPostGraph(state, earlier.itemUrl(noted.createdId), "", earlier.deleteAnswerPath, "DELETE");
        removeWorkFile(earlier.deleteAnswerPath);
        const int status = state.transport.gHTTPResponse;
        if (status != 204 && status != 200 && status != 404) {
            com_Log("QP Warning: %s was %s by an earlier run and cannot be removed (error %d); it is not created again",
                    what, earlier.leftBehind.c_str(), status);
            return {EarlierRunVerdict::Unsettled};
        }
        com_Log("QP Info: %s was %s by an earlier run; it is made again", what, earlier.leftBehind.c_str());
        return {};
    }
    std::string id = noted.createdId;
    const StoredItem found = id.empty() ? earlier.lookUp(id) : StoredItem::Found;
    if (found == StoredItem::Found) {
        com_Log("QP Info: %s is in %s already; it is not created again", what, earlier.where.c_str());
        return {EarlierRunVerdict::Stored, id};
    }
    if (found == StoredItem::Unknown) {
        com_Log("QP Warning: %s was in flight when an earlier run ended and cannot be looked up; it is not created now",
                what);
        return {EarlierRunVerdict::Unsettled};
    }
    return {};
}

bool CreateAfterEarlierRun(EwsState &state, const std::string &notePath, const GraphMessageNote &note,
                           const GraphEarlierRun &earlier, std::string &id) {
    EarlierRunSettled settled = SettleGraphEarlierRun(state, notePath, note, earlier);
    if (settled.verdict == EarlierRunVerdict::Stored)
        id = std::move(settled.id);
    return settled.verdict == EarlierRunVerdict::Create;
}

} // namespace qp::ews

// SettleGraphEarlierRun and CreateAfterEarlierRun.
#include "connectors/ews/graph_earlier_run.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "connectors/ews/http_transport.h"
#include "connectors/ews/work_files.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// Decides from a note on disk and the server's answer whether an item has to be created.
// SettleGraphEarlierRun picks the note: the job's own if it names this item, otherwise the one set
// aside under this item's name. settleNoted then deletes or looks up the noted item and returns a
// verdict, which CreateAfterEarlierRun narrows to a bool. This must run before the writer notes
// its new item, because that note takes the same path.
void setNoteAside(const std::string &notePath, const GraphMessageNote &noted) {
    const std::string aside = setAsideNotePath(notePath, noted);
    std::error_code failed;
    std::filesystem::rename(notePath, aside, failed);
    if (failed)
        com_Log("QP Warning: the note of an earlier item (%s) cannot be moved to %s (%s); that item is not looked up "
                "when it comes again",
                noted.subject.c_str(), aside.c_str(), failed.message().c_str());
}

EarlierRunSettled settleNoted(EwsState &state, const GraphMessageNote &noted, const GraphEarlierRun &earlier) {
    const char *what = earlier.what.c_str();
    // Both are needed for a delete: an id shows that the create was answered, and itemUrl that
    // more steps were to follow it.
    if (!noted.createdId.empty() && earlier.itemUrl) {
        (void)DoPostGraph(state, earlier.itemUrl(noted.createdId), "", earlier.deleteAnswerPath, "DELETE");
        removeWorkFile(earlier.deleteAnswerPath);
        const int status = state.transport.gHTTPResponse;
        // A 404 counts as removed, since the item is already gone; with another status a new
        // create could leave two items, so the verdict is Unsettled.
        if (status != 204 && status != 200 && status != 404) {
            com_Log("QP Warning: %s was %s by an earlier run and cannot be removed (error %d); it is not created again",
                    what, earlier.leftBehind.c_str(), status);
            return {EarlierRunVerdict::Unsettled};
        }
        com_Log("QP Info: %s was %s by an earlier run; it is made again", what, earlier.leftBehind.c_str());
        // The default verdict is Create, with an empty id.
        return {};
    }
    std::string id = noted.createdId;
    // An id still present here means itemUrl is empty, so the answered create was the whole item
    // and counts as stored without asking the server.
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

} // namespace

EarlierRunSettled SettleGraphEarlierRun(EwsState &state, const std::string &notePath, const GraphMessageNote &note,
                                        const GraphEarlierRun &earlier) {
    if (notePath.empty())
        return {};
    GraphMessageNote noted;
    std::string source = notePath;
    bool noteFound = readGraphMessageNote(notePath, noted);
    if (noteFound && !noted.sameMessage(note)) {
        // Another item's note: its outcome is still open (a kill, or a
        // create nobody could tell the fate of). It goes under its own
        // name, so that its item still settles when it comes.
        setNoteAside(notePath, noted);
        // The job's note was about another item, so the search goes on as if there were none.
        noteFound = false;
    }
    if (!noteFound) {
        source = setAsideNotePath(notePath, note);
        // The file name alone is not taken as proof: the note read must also name this item,
        // otherwise it is created as new.
        if (!readGraphMessageNote(source, noted) || !noted.sameMessage(note))
            return {};
    }
    EarlierRunSettled settled = settleNoted(state, noted, earlier);
    // A note set aside is done with once its item is settled; the writer
    // notes the item again in the job's note before its create.
    if (source != notePath && settled.verdict != EarlierRunVerdict::Unsettled)
        removeGraphMessageNote(source);
    // A note at notePath itself stays in place whatever the verdict; only a set-aside one is
    // removed above.
    return settled;
}

bool CreateAfterEarlierRun(EwsState &state, const std::string &notePath, const GraphMessageNote &note,
                           const GraphEarlierRun &earlier, std::string &id) {
    EarlierRunSettled settled = SettleGraphEarlierRun(state, notePath, note, earlier);
    if (settled.verdict == EarlierRunVerdict::Stored)
        id = std::move(settled.id);
    // False covers both Stored and Unsettled, so a caller has to look at id to tell them apart.
    return settled.verdict == EarlierRunVerdict::Create;
}

} // namespace qp::ews

// The item loop of the contact readers.
#include "connectors/qpole/contact_loop.h"

#include "qp/codes.h"

namespace qp::qpole {

// The duplicate test comes before the stop test, so a known contact is still reported as a
// duplicate after a stop was asked for.
connector::ItemVerdict ContactChecks::checkItem(MessageRecord &record, const connector::FolderRun &run,
                                                bool stopAsked) {
    if (isDuplicate(record, run))
        return connector::ItemVerdict::report(StatusDuplicate);
    if (stopAsked)
        return connector::ItemVerdict::report(StatusNotWritten);
    return connector::ItemVerdict::write();
}

void ContactChecks::prepareForWriter(MessageRecord &record) { record.Fields.ObjectType = ObjectContact; }

// The item's own index is ignored, so contacts that are held back leave no gap in the writer's
// numbering.
int ContactChecks::writerItemNumber(int, int itemsOut) const { return itemsOut; }

// Only a null `workDir` selects the state's folder; an empty one is used as it stands.
std::string contactWorkDir(const OleState &state, const ConvertRequest &request) {
    return request.workDir ? std::string(request.workDir) : state.GlobalWorkDir;
}

connector::FolderRun contactRun(OleState &state, const ConvertRequest &request, const std::string &workDir) {
    // Static because the returned run points at it: a local array would be gone by then.
    static char noWriteText[1] = "";
    connector::FolderRun run = connector::folderRunOf(
        request, workDir, {.folderName = kAddressBookName, .itemLimit = state.ItemLimit, .logUuid = false});
    run.writeText = noWriteText;
    run.maxAttachSize = state.switches.maxAttachSize;
    return run;
}

} // namespace qp::qpole

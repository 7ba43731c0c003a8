// The failure codes of the boundary.
#include "connectors/kit/failure.h"

#include <cerrno>

#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::connector {

bool failsEveryLaterWrite(int error) { return error == ENOSPC || error == EDQUOT || error == EROFS; }

int writeMsgResult(const Outcome &outcome) {
    if (outcome.ok())
        return WriteMsgWritten;
    return outcome.scope() == FailureScope::Item ? WriteMsgItemFailed : WriteMsgStopFolder;
}

int logonResult(const Outcome &outcome) {
    if (outcome.ok())
        return LogonOk;
    switch (outcome.refusal().value_or(LogonRefusal::Database)) {
    case LogonRefusal::User: return LogonBadUser;
    case LogonRefusal::Password: return LogonBadPassword;
    case LogonRefusal::Database: return LogonBadDatabase;
    case LogonRefusal::Connection: return LogonNoConnection;
    }
    return LogonBadDatabase;
}

const Outcome &logFailure(const Outcome &outcome) {
    if (outcome.ok())
        return outcome;
    com_Log("QP Error: %s", outcome.message().c_str());
    // What stops a folder or the whole target is also the reason the job
    // reports for ending early.
    if (outcome.scope() != FailureScope::Item)
        (void)com_SetExtendedError(-1, 0, outcome.message().c_str());
    return outcome;
}

} // namespace qp::connector

// The two logons that begin each connector data type: the source system
// through the engine's reader and the target system through its writer.
// `DoLogon` performs one logon (the engine's probe call, then, when the
// probe does not settle it, the real call) and turns the connector's answer
// into the job's log lines; `LogonPair` does both in the job's order and
// records a failure in `gFailed`. In logon-test mode each logon also leaves
// one line in the inventory file.
#pragma once

#include <string>
#include <string_view>

#include "runner/runner_state.h"

namespace qp::runner {

// The runner's data-type numbers (the logon's data type and the folder
// class of the data type's folders).
enum DataType { DataTypeEmail = 0, DataTypeContacts = 1, DataTypeCalendar = 2, DataTypeTasks = 3 };

// The side sections of a data type.
SideSection sourceSection(int dataType);
SideSection targetSection(int dataType);

// The connector's AdrType for a logon: 0 for email, 99 for calendar, 100
// for tasks; for contacts the 1-based position of the tag in the contact
// source kinds ("CONTACTS", "CSV", "LDIF", ... "GAPPS"), 1 when it is not
// one of them.
int logonAddressType(int dataType, std::string_view tag);

// `DoLogon`: logs on to one side of the data type (readflag 1 the source
// through the reader, 0 the target through the writer; /UNDO swaps the
// tags and gives the target the tag "MRO"). Returns 1 when logged on (or,
// in logon-test mode, when the side has nothing to test), 0 when the
// connector refused; *connectorResult (when given) receives the
// connector's LogonResult (0 when nothing was called).
int DoLogon(RunnerState &state, int dataType, const std::string &Database, const std::string &UserId,
            const std::string &Password, const std::string &Misc, int CheckValue, int readflag,
            int *connectorResult = nullptr);

// `LogonPair`: the source and target logons of the data type, the target
// first under /RL. The target is left out in inventory mode and while the
// email driver logs on per folder (state.PerFolderTargetLogon). Before each
// logon the status record's action is set and written. Returns 1 when both
// (or the source alone) logged on; 0 after a failure, with gFailed 3 (the
// source failed) or 4 (the target failed) and the line "QP Error: From
// logon return: <code>" or "QP Error: To logon return: <code>" with the
// connector's own code.
int LogonPair(RunnerState &state, int dataType, const SideSpec &source, const SideSpec &target);

} // namespace qp::runner

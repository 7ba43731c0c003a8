// The end of a logon (the Logoff entry point): the lasting results go to
// their files and to the engine (the folders' synchronisation states under
// /D257, the failed-items list and its count under /D327), the writer's
// mail rules import (mail_rule_import.h) runs while /MAILRULES is on, and
// everything the logon built is released. Safe after a logon that failed or never ran, and when called
// twice: each step tests what it hands on or releases.
#pragma once

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// Returns 0.
int Logoff(EwsState &state);

} // namespace qp::ews

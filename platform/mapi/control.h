// Injected failures and call counts, for tests and benchmarks. The rules
// file named by QP_MAPISIM_CONTROL (read when the library first needs it,
// and again when the variable names another file) holds one rule a line; "#" starts a comment:
//
//   trace FILE                      where failures, refused files and the
//                                   call counts go (appended)
//   fail METHOD CODE always         every call of METHOD fails with CODE
//   fail METHOD CODE on N           the N-th call fails
//   fail METHOD CODE after N        every call after the N-th fails
//   ... when unicode                only CreateFolder calls with MAPI_UNICODE
//   ... when ole                    only OpenProperty on an OLE attachment
//   ... component NAME text TEXT    what GetLastError then tells (the
//                                   component and the rest of the line)
//
// METHOD is a method's name without its interface ("SaveChanges",
// "OpenEntry"; "QueryInterface" counts only a store's answers for
// IExchangeManageStore; "Read" counts the reads of a saved value's stream
// from OpenProperty); CODE a hex HRESULT ("0x8004060C") or one of the names
// MAPI_E_STORE_FULL, MAPI_E_NETWORK_ERROR, MAPI_E_BAD_CHARWIDTH,
// MAPI_E_INVALID_ENTRYID, MAPI_E_NOT_FOUND, MAPI_E_NO_SUPPORT,
// MAPI_E_EXTENDED_ERROR, E_NOINTERFACE, E_ACCESSDENIED, E_FAIL. A failure
// writes "injected METHOD call N: 0xCODE" to the trace. When the library is
// unloaded, the trace gets one "calls METHOD N" line per method called.
#pragma once

#include <string>

#include "platform/mapi/mapi_error.h"

namespace qp::mapi {

// Counts a call of `method` and answers the failure a rule injects for it
// (S_OK for none).
HRESULT noteCall(const char *method, const CallContext &context);
// Appends a line to the trace file, when the rules name one.
void traceLine(const std::string &line);
// Something left undone that does not fail the call (a property a message
// file cannot hold): "libmapisim: warning: TEXT" on standard error and
// "warning: TEXT" in the trace.
void warningLine(const std::string &text);
// The calls of `method` so far in this process.
unsigned long callCount(const std::string &method);
// Forgets the counts (the rules stay): a test's forked child counts its own
// calls, not those its parent made before the fork.
void resetCallCounts();

} // namespace qp::mapi

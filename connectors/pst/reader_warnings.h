// Where the PST connector's property readers send their warnings: a hook
// the connector points at the engine's log when it logs on. Until then (and
// in tests that set none) warnings go nowhere.
#pragma once

namespace qp::pst {

// Receives one complete log line ("QP Warning: ...").
using ReaderWarningHook = void (*)(const char *line);

// Sets the hook; nullptr drops warnings. Returns the hook it replaces.
ReaderWarningHook SetReaderWarningHook(ReaderWarningHook hook);

// Logs "QP Warning: compressed property found for <kind> propid=<id>,
// please contact Quorvane" through the hook: a property whose type word has
// the 0x2000 bit, which the readers do not expand.
void WarnCompressedProperty(const char *kind, int propId);

} // namespace qp::pst

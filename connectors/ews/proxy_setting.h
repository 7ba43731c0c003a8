// The logon's reading of the proxy setting (gProxy, from /PROXY or the
// computer's Internet settings) into the parts the transport uses.
#pragma once

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// Clears gProxy for a reader under /NOEWSPROXY and for a writer under
// /NOEWSPROXY2 (by logon.gReader); then, when it is not empty, logs
// "Parsing proxy value %s" (its password shown as "*****"), reads a value
// without "=" as "host=<value>", and fills gProxyHost, gProxyPort (8080
// unless given), gProxyProtocol (upper-cased), gProxyUser and
// gProxyPassword with ParseProxyField.
void applyProxySetting(EwsState &state);

} // namespace qp::ews

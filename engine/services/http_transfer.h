// HTTP over the engine's transfer context: the sign-in flows' context start
// and form POST with retries, and the exported GET of a URL into a file.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"

namespace qp::engine {

// libcurl body sink: appends to the state's ResponseBuffer; past its ceiling
// it takes nothing, which stops the transfer.
extern "C" std::size_t ResponseWriteCallback(char *data, std::size_t size, std::size_t count, void *state);
// libcurl header sink that drops every header.
extern "C" std::size_t DiscardHeaderCallback(char *data, std::size_t size, std::size_t count, void *unused);

// The sign-in flows' context start: opens the context and sets the options
// every sign-in transfer shares (trace, user agent, no progress meter,
// connect time-out, redirects, answer into the buffer, the cookie engine,
// certificate checks, the proxy). False when the context cannot be opened.
[[nodiscard]] bool startSignInContext(TransferState &state, const TransferOptions &options, ServiceLog &log);

// POSTs `body` (a form, sent as it stands) to `url` on the open context, up
// to options.postTries attempts kPostRetryPauseMilliseconds apart while
// no answer comes (a refused or dropped connection); an answer of any HTTP
// status ends the attempts. Leaves the answer in the state's ResponseBuffer
// and its status in lastHttpStatus (0 and empty when no attempt got one).
// 0 when an attempt got an answer; 1 when none did, when the count is 0 or
// less (nothing is sent), when no context is open, or when the answer went
// past the buffer's ceiling (logged as a "QP Error:" line, not retried).
[[nodiscard]] int PostWithRetries(TransferState &state, const std::string &url, const std::string &body,
                                  const TransferOptions &options, ServiceLog &log);

// `com_GenericGetFile`: step 0 opens the context (0, or 1 when libcurl or
// the buffer cannot be had); step 1 GETs `url` into the file `outputPath`:
// 0 written; 2 the transfer failed (the reason logged) or the answer went
// past the buffer's ceiling; the HTTP status when it is not 200; 3 the file
// cannot be created; no file is written unless the result is 0. Step 2
// closes the context and returns 0; any other step returns the step.
int GenericGetFile(TransferState &state, int step, const std::string &url, const std::string &outputPath,
                   const TransferOptions &options, ServiceLog &log);

// `url` without its query and fragment, as failure lines show it (a query
// may carry a key).
std::string urlForLog(const std::string &url);

} // namespace qp::engine

// The engine's one transfer context over libcurl's easy interface, shared
// by the sign-in flows and the exported file transfers: the handle of the
// current transfer (`TransferHandle`), the body of the latest answer
// (`ResponseBuffer`), the status of the latest HTTP answer
// (`LastHttpStatus`), the progress mode of the latest FTP upload
// (`FtpProgressMode`) and the upload counters. It belongs to the process,
// not to a job: one context may be open at a time, on the caller's thread.
//
// What the transfers need from the job comes in as TransferOptions, built
// by the engine from the job's switches, global values and settings
// (engine/job/service_options.h); what they report goes to a ServiceLog.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "engine/services/response_buffer.h"
#include "engine/services/service_log.h"
#include "qp/connector.h"

namespace qp::engine {

// The user agent every HTTP transfer sends.
inline constexpr const char *kTransferUserAgent = "dravoni-agent/1.0";
// Seconds a transfer may take to connect.
inline constexpr long kConnectTimeoutSeconds = 30;
// Redirects followed at most.
inline constexpr long kMaxRedirects = 50;
// Pause between two attempts of PostWithRetries.
inline constexpr std::uint32_t kPostRetryPauseMilliseconds = 1000;

struct TransferOptions {
    bool debug = false;          // /DEBUG: the FTP "debug:" lines
    bool curlDebug = false;      // /CURLDEBUG: the trace and the "curl debug:" lines
    int postTries = 5;           // /POSTTO: attempts of PostWithRetries
    bool proxyScrambled = false; // /PROXY was given scrambled: its credentials are never logged
    // The job's proxy setting (`GlobalProxy`), rewritten in place when it is
    // a bare host name; null for no proxy.
    std::string *proxy = nullptr;
    // A file of CA certificates the peers' certificates are checked against
    // (the QP_CA_FILE setting); empty for the system's store.
    std::string caFile;
    // Where FTP progress texts go (the engine's last StatusCallback); may be null.
    StatusCallback statusCallback = nullptr;
};

// What the trace callback needs during a transfer.
struct TransferTrace {
    ServiceLog *log = nullptr;
    bool curlDebug = false;
};

struct UploadCounters {
    std::int64_t fileSize = 0;  // bytes of the file being uploaded
    std::int64_t bytesSent = 0; // bytes handed to libcurl so far
    int readCalls = 0;          // read callbacks so far
};

struct TransferState {
    CURL *transferHandle = nullptr; // `TransferHandle`
    ResponseBuffer responseBuffer;  // `ResponseBuffer`
    int lastHttpStatus = 0;         // `LastHttpStatus`
    int ftpProgressMode = 0;        // `FtpProgressMode`
    UploadCounters upload;
    TransferTrace trace;
    StatusCallback statusCallback = nullptr; // progress receiver of the running FTP transfer
};

// The process's transfer context.
TransferState &processTransferState();

// Starts libcurl (global state with all features) and the context's handle,
// and allocates the answer buffer when there is none. False, with nothing
// left open, when libcurl or the buffer cannot be had.
[[nodiscard]] bool openTransferContext(TransferState &state);
// Cleans the handle and libcurl's global state up and frees the buffer.
// Harmless when nothing is open.
void closeTransferContext(TransferState &state);

// Readies the state for one transfer: the status and the answer of the
// previous one are cleared, so a transfer that gets no answer leaves status
// 0 and an empty answer, and the trace writes to `log`.
void beginTransfer(TransferState &state, const TransferOptions &options, ServiceLog &log);

// Options shared by every transfer on `handle`: peers' certificates and host
// names are always checked, against `options.caFile` when it is set.
void applyCertificateChecks(CURL *handle, const TransferOptions &options);
// The trace: TransferDebugCallback on `state`, verbose on.
void applyTrace(CURL *handle, TransferState &state);

} // namespace qp::engine

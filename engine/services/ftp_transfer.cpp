// FTP and FTPS file transfers.
#include "engine/services/ftp_transfer.h"

#include <cerrno>
#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "base/file_handle.h"
#include "base/system_reason.h"
#include "engine/services/proxy_setting.h"

namespace qp::engine {

namespace {

constexpr long kKeepAliveSeconds = 30;

// Sends one progress text to the engine's StatusCallback: no record, the
// text, reason 0 and three scratch numbers of our own.
void reportProgress(const TransferOptions &options, const std::string &text) {
    if (!options.statusCallback)
        return;
    // The callback takes a writable, NUL-terminated text, so it gets a copy that exists only
    // during the call. Whatever it stores in the three numbers is discarded.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    int first = 0;
    int second = 0;
    int stop = 0;
    options.statusCallback(nullptr, buffer.data(), 0, &first, &second, &stop);
}

// One libcurl handle with libcurl's global state, for one FTP transfer.
class FtpHandle {
public:
    FtpHandle() {
        // When this fails, `handle_` stays null and `started_` false, so the destructor undoes
        // nothing. Users find out by testing get(), since the constructor reports no error itself.
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
            return;
        started_ = true;
        handle_ = curl_easy_init();
    }
    // The handle goes before the global state it depends on. The global cleanup runs only after a
    // successful global start, because libcurl counts the two calls against each other.
    ~FtpHandle() {
        if (handle_)
            curl_easy_cleanup(handle_);
        if (started_)
            curl_global_cleanup();
    }
    FtpHandle(const FtpHandle &) = delete;
    FtpHandle &operator=(const FtpHandle &) = delete;
    CURL *get() const { return handle_; }

private:
    bool started_ = false;
    CURL *handle_ = nullptr;
};

// The options both directions share: the URL, TCP keep-alive, the proxy,
// the credentials when a user is given, certificate checks and an error
// text buffer.
void applyFtpOptions(CURL *handle, const std::string &url, const FtpRequest &request, const TransferOptions &options,
                     ServiceLog &log, char *errorText) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
    if (options.proxy)
        ApplyProxySetting(handle, *options.proxy, options.proxyScrambled, log);
    if (!request.user.empty()) {
        // User and password go separately, so a ":" in either survives.
        curl_easy_setopt(handle, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, request.password.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    applyCertificateChecks(handle, options);
    // Emptied first so that logReason can tell whether libcurl has written a text of its own.
    errorText[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
}

void logRequest(const char *direction, const FtpRequest &request, const std::string &url,
                const TransferOptions &options, ServiceLog &log) {
    // The two switches work independently: `debug` logs the parts of the request with fixed stars
    // in place of the password, `curlDebug` the assembled URL.
    if (options.debug)
        log.format("debug: FTP %s: URL=%s, user=%s, password=*****, local_file=%s, remote_file=%s", direction,
                   request.hostAndPath.c_str(), request.user.c_str(), request.localFile.c_str(),
                   request.remoteFile.c_str());
    if (options.curlDebug)
        log.format("debug: full url=%s", url.c_str());
}

void logReason(CURLcode result, const char *errorText, ServiceLog &log) {
    // The buffer's text describes this very failure, so it is preferred; libcurl's general text
    // for the code is used when the buffer is empty.
    log.format("QP Info: %s", errorText[0] ? errorText : curl_easy_strerror(result));
}

// The results start at 3 because DownloadFtp itself uses 1 and 2 for failures before the transfer.
// Codes 3 to 5 explain themselves to the caller and log nothing here; other failures share 6, so
// the log line is what keeps libcurl's code.
int downloadResult(CURLcode result, const char *errorText, ServiceLog &log) {
    switch (result) {
    case CURLE_OK: return 0;
    case CURLE_LOGIN_DENIED: return 3;
    case CURLE_COULDNT_RESOLVE_HOST: return 4;
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_REMOTE_FILE_NOT_FOUND: return 5;
    default:
        log.format("QP Warning: ftp download error return: %d", static_cast<int>(result));
        logReason(result, errorText, log);
        return 6;
    }
}

} // namespace

extern "C" std::size_t FileWriteCallback(char *data, std::size_t size, std::size_t count, void *file) {
    // fwrite counts items while libcurl expects bytes, hence the multiplication. A short count, as
    // on a full disk, makes libcurl stop with a write error, which downloadResult turns into 6.
    return std::fwrite(data, size, count, static_cast<std::FILE *>(file)) * size;
}

extern "C" std::size_t FtpUploadReadCallback(char *buffer, std::size_t size, std::size_t count, void *source) {
    auto *upload = static_cast<FtpUploadSource *>(source);
    // A result of 0 tells libcurl that there is no more data to send.
    std::size_t read = std::fread(buffer, size, count, upload->file) * size;
    TransferState &state = *upload->state;
    state.upload.bytesSent += static_cast<std::int64_t>(read);
    ++state.upload.readCalls;
    // The counters are raised first, so the text already includes this block. libcurl hands over a
    // single pointer, which is why the callback travels in the state; the temporary options carry
    // only that one field, the only one reportProgress reads.
    if (state.ftpProgressMode == 1)
        reportProgress(TransferOptions{.statusCallback = state.statusCallback},
                       ftpUpdateText(state.upload.fileSize, state.upload.bytesSent));
    return read;
}

std::string ftpUpdateText(std::int64_t fileSize, std::int64_t bytesSent) {
    // A file of 2,500,999 bytes with 1,200,400 sent gives "ftp update:2500:1200". A file below
    // 1000 bytes counts as 1, so a reader can divide by the size. Both numbers are capped at
    // INT_MAX to fit an int.
    std::int64_t sizeThousands = std::max<std::int64_t>(fileSize / 1000, 1);
    return "ftp update:" + std::to_string(std::min<std::int64_t>(sizeThousands, INT_MAX)) + ":" +
           std::to_string(std::min<std::int64_t>(bytesSent / 1000, INT_MAX));
}

int DownloadFtp(TransferState &state, const FtpRequest &request, const TransferOptions &options, ServiceLog &log) {
    const std::string url = request.url();
    logRequest("Download", request, url, options, log);
    FtpHandle handle;
    if (!handle.get()) {
        log.line("QP Warning: Error in curl init");
        return 1;
    }
    // Opening with "wb" empties an existing file, so this comes after the libcurl check: a failed
    // start leaves the old local file untouched.
    FileHandle file = openFile(request.localFile, "wb");
    if (!file) {
        log.format("QP Warning: cannot open output file %s", request.localFile.c_str());
        return 2;
    }
    state.trace = TransferTrace{&log, options.curlDebug};
    char errorText[CURL_ERROR_SIZE];
    applyTrace(handle.get(), state);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, FileWriteCallback);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, file.get());
    applyFtpOptions(handle.get(), url, request, options, log, errorText);
    // A download does not set the mode itself; it follows whatever value the state holds.
    if (state.ftpProgressMode == 1)
        reportProgress(options, "ftp start");
    CURLcode result = curl_easy_perform(handle.get());
    int outcome = downloadResult(result, errorText, log);
    // Buffered data may reach the disk only on closing, so a transfer that libcurl calls complete
    // can still fail here. A transfer failure keeps its own code, since the write result counts
    // only while `outcome` is 0.
    const bool written = closeWritten(file);
    // Copied at once, because the logging that follows may change errno.
    const int writeError = errno;
    if (!written && outcome == 0) {
        log.format("QP Warning: cannot write output file %s", pathReason(request.localFile, writeError).c_str());
        outcome = 6;
    }
    // The state outlives this call but `log` belongs to the caller, so its address must not stay
    // behind. The earlier returns happen before the trace is set and need no reset.
    state.trace = TransferTrace{};
    if (state.ftpProgressMode == 1)
        reportProgress(options, "ftp finish");
    return outcome;
}

int UploadFtp(TransferState &state, int progressMode, const FtpRequest &request, const TransferOptions &options,
              ServiceLog &log) {
    // Set before the first possible return, so the new mode stays in the state even when the local
    // file cannot be opened.
    state.ftpProgressMode = progressMode;
    const std::string url = request.url();
    logRequest("Upload", request, url, options, log);
    FileHandle file = openFile(request.localFile, "rb");
    if (!file) {
        log.format("QP Warning: Unable to open local file %s", request.localFile.c_str());
        return 1;
    }
    // The size as a 64-bit count, so files of 2 GiB and more upload whole.
    std::int64_t size = 0;
    if (::fseeko(file.get(), 0, SEEK_END) == 0)
        size = ::ftello(file.get());
    // Measuring left the position at the end of the file; without the rewind the first read would
    // find nothing to send.
    std::rewind(file.get());
    // The counters start afresh for each upload. A failed ftello gives -1, which becomes 0 here.
    state.upload = UploadCounters{std::max<std::int64_t>(size, 0), 0, 0};
    FtpHandle handle;
    if (!handle.get()) {
        log.line("QP Warning: Error in curl init");
        return 2;
    }
    state.trace = TransferTrace{&log, options.curlDebug};
    state.statusCallback = options.statusCallback;
    // libcurl keeps only the address of `source`, so it has to live until curl_easy_perform
    // returns.
    FtpUploadSource source{file.get(), &state};
    char errorText[CURL_ERROR_SIZE];
    if (options.curlDebug)
        applyTrace(handle.get(), state);
    curl_easy_setopt(handle.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_READFUNCTION, FtpUploadReadCallback);
    curl_easy_setopt(handle.get(), CURLOPT_READDATA, &source);
    // curl_easy_setopt is variadic and converts nothing, so the argument must have exactly the
    // type the option expects, here curl_off_t.
    curl_easy_setopt(handle.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(state.upload.fileSize));
    applyFtpOptions(handle.get(), url, request, options, log, errorText);
    if (state.ftpProgressMode == 1)
        reportProgress(options, "ftp start");
    CURLcode result = curl_easy_perform(handle.get());
    int outcome = 0;
    if (result != CURLE_OK) {
        log.format("QP Warning: ftp upload error return: %d. Possibly the ftp server is down. Please try again using "
                   "switch /CURLDEBUG.",
                   static_cast<int>(result));
        logReason(result, errorText, log);
        outcome = 3;
    }
    // The local file is closed before "ftp finish" is reported, so a listener may already move or
    // delete it.
    file.reset();
    if (state.ftpProgressMode == 1)
        reportProgress(options, "ftp finish");
    state.trace = TransferTrace{};
    state.statusCallback = nullptr;
    return outcome;
}

} // namespace qp::engine

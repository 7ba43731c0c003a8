// Collecting a browser sign-in's code from the relay.
#include "engine/signin/relay_fetch.h"

#include <cerrno>
#include <curl/curl.h>

#include <cstdio>

#include "base/file_handle.h"
#include "base/system_reason.h"
#include "engine/services/ftp_transfer.h"
#include "engine/services/proxy_setting.h"
#include "engine/services/transfer_trace.h"
#include "engine/utilities/scramble.h"
#include "platform/private_file.h"

namespace qp::engine {

namespace {

constexpr long kKeepAliveSeconds = 30;

// One libcurl handle for one relay transfer, libcurl's global state counted
// with it.
class RelayHandle {
public:
    RelayHandle() {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
            return;
        started_ = true;
        handle_ = curl_easy_init();
    }
    ~RelayHandle() {
        if (handle_)
            curl_easy_cleanup(handle_);
        if (started_)
            curl_global_cleanup();
    }
    RelayHandle(const RelayHandle &) = delete;
    RelayHandle &operator=(const RelayHandle &) = delete;
    CURL *get() const { return handle_; }

private:
    bool started_ = false;
    CURL *handle_ = nullptr;
};

// Removes a file when it goes out of scope, so no copy of a code stays.
class RemovedFile {
public:
    explicit RemovedFile(std::string path) : path_(std::move(path)) {}
    ~RemovedFile() { std::remove(path_.c_str()); }
    RemovedFile(const RemovedFile &) = delete;
    RemovedFile &operator=(const RemovedFile &) = delete;

private:
    std::string path_;
};

// The relay transfers' trace: texts and headers go to the engine's trace,
// the data (the scrambled code) only as its size, so no form of a code
// reaches the log.
extern "C" int relayTraceCallback(CURL *handle, curl_infotype infoType, char *data, std::size_t size, void *state) {
    if (infoType == CURLINFO_DATA_IN || infoType == CURLINFO_DATA_OUT || infoType == CURLINFO_SSL_DATA_IN ||
        infoType == CURLINFO_SSL_DATA_OUT) {
        auto *transfer = static_cast<TransferState *>(state);
        if (transfer && transfer->trace.curlDebug && transfer->trace.log)
            transfer->trace.log->format("curl debug: infotype=%d: size=%zu", static_cast<int>(infoType), size);
        return 0;
    }
    return TransferDebugCallback(handle, infoType, data, size, state);
}

// Downloads `url` into `file` with the relay's login over TLS; `quote`
// commands go first when given. libcurl's result.
CURLcode download(const std::string &url, std::FILE *file, const SignInRelay &relay, struct curl_slist *quote,
                  TransferState &transfer, const TransferOptions &options, ServiceLog &log) {
    RelayHandle handle;
    if (!handle.get())
        return CURLE_FAILED_INIT;
    CURL *h = handle.get();
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, relayTraceCallback);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, FileWriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
    curl_easy_setopt(h, CURLOPT_USERNAME, relay.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, relay.password.c_str());
    if (quote)
        curl_easy_setopt(h, CURLOPT_QUOTE, quote);
    if (options.proxy)
        ApplyProxySetting(h, *options.proxy, options.proxyScrambled, log);
    applyCertificateChecks(h, options);
    return curl_easy_perform(h);
}

// The code line of the local copy: its first line without its line end,
// at most `limit` bytes, unscrambled.
std::string readCodeLine(std::FILE *file, std::size_t limit) {
    std::string line;
    int c;
    while (line.size() < limit && (c = std::fgetc(file)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return !line.empty() && line.front() == '~' ? unscrambleText(line) : line;
}

} // namespace

Result<std::string> FetchRelayedCode(std::uint32_t state, const SignInRelay &relay, const RelayFetchOptions &fetch,
                                     TransferState &transfer, const TransferOptions &options, ServiceLog &log) {
    const std::string name = std::to_string(state);
    const std::string url = "ftp://" + relay.host + "/" + name;
    const std::string localFile = fetch.tempFolder + name + ".dat";
    if (fetch.logUrl)
        log.format("debug: ftp url: %s, local_file=%s", url.c_str(), localFile.c_str());
    if (fetch.announce)
        log.line("Starting download of auth code");
    RemovedFile removeLocal(localFile);
    FileHandle local(platform::createPrivateFile(localFile));
    if (!local) {
        log.format("QP Warning: cannot open output file %s", localFile.c_str());
        return Result<std::string>::failure("cannot open output file " + localFile);
    }
    transfer.trace = TransferTrace{&log, options.curlDebug};
    CURLcode result = download(url, local.get(), relay, nullptr, transfer, options, log);
    if (result != CURLE_OK) {
        log.format("Unable to download auth file, error %d", static_cast<int>(result));
        log.format("QP Info: %s", curl_easy_strerror(result));
        return Result<std::string>::failure("unable to download auth file");
    }
    if (!closeWritten(local))
        return Result<std::string>::failure("cannot write " + pathReason(localFile, errno));

    // The relay file goes: the delete command travels before a download of
    // the account's readme, whose outcome does not matter.
    const std::string dummyFile = fetch.tempFolder + "dummy.txt";
    {
        RemovedFile removeDummy(dummyFile);
        FileHandle dummy(platform::createPrivateFile(dummyFile));
        struct curl_slist *quote = curl_slist_append(nullptr, ("DELE " + name).c_str());
        if (dummy && quote)
            (void)download("ftp://" + relay.host + "/readme.txt", dummy.get(), relay, quote, transfer, options, log);
        curl_slist_free_all(quote);
    }

    FileHandle copy = openFile(localFile, "rb");
    if (!copy)
        return Result<std::string>::failure("cannot read " + localFile);
    return readCodeLine(copy.get(), fetch.lineLimit);
}

} // namespace qp::engine

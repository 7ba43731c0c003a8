// Web source downloads on libcurl.
#include "connectors/qpole/web_download.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/database_text.h"
#include "connectors/kit/curl_trace.h"
#include "connectors/kit/curl_transfer.h"
#include "platform/clock.h"
#include "qp/com_log.h"

namespace qp::qpole {

namespace {

// Fetches web sources through libcurl into one fixed file of the work folder. A source text is
// split into address and credentials, the address is escaped and checked for length, and a shared
// routine runs the transfer and keeps the file only after status 200. That status arrives through
// the shared state, where the debug callback puts it while the transfer runs. A whole source is
// fetched with a handle of its own, a listed item with the caller's handle.
constexpr const char *kUserAgent = "dravoni-agent/1.0";
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 50;
// Debug texts are logged (and status lines recognised) from their first
// this many bytes.
constexpr std::size_t kDebugTextLimit = 2048;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Everything a download sets on its handle before a transfer.
void setCommonTransferSettings(HttpClient &client, const std::string &url, const WebSource &source,
                               DownloadTransfer &transfer, char *errorText) {
    CURL *curl = client.handle();
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, CurlDebugCallback);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &transfer);
    // libcurl calls the debug function only while this is on, and the HTTP status is taken from
    // what that function receives. Without it LastHttpStatus would stay 0 and a good download
    // would count as failed.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    connector::setTransferBasics(curl, url, {kUserAgent, kConnectTimeoutSeconds, kMaxRedirects},
                                 client.defaultCaFile());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    // User and password apart, so that a ':' in the user is sent as it is.
    curl_easy_setopt(curl, CURLOPT_USERNAME, source.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, source.password.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    errorText[0] = '\0';
}

// The address refused before any transfer: too long, or credentials too
// long.
bool checkLengths(const std::string &escaped, const WebSource &source) {
    // Measured after escaping, where a space takes three bytes: "a b" counts as 5. A length equal
    // to the limit passes.
    if (escaped.size() > kMaxEscapedAddress) {
        com_Log("QP Warning: the web address %s is longer than %zu bytes", shownDatabaseText(escaped).c_str(),
                kMaxEscapedAddress);
        return false;
    }
    if (source.user.size() > kMaxCredential || source.password.size() > kMaxCredential) {
        com_Log("QP Warning: the user or password of %s is longer than %zu bytes", shownDatabaseText(escaped).c_str(),
                kMaxCredential);
        return false;
    }
    return true;
}

// Runs one transfer into `path`: true when it ended with status 200. A
// failed transfer logs why and removes the file.
enum class Fetch { Done, CannotCreate, Failed };
Fetch fetchInto(OleState &state, HttpClient &client, const std::string &url, const WebSource &source,
                const std::string &path) {
    DownloadTransfer transfer;
    transfer.state = &state;
    char errorText[CURL_ERROR_SIZE] = "";
    setCommonTransferSettings(client, url, source, transfer, errorText);
    transfer.DownloadFile = std::fopen(path.c_str(), "wb");
    if (!transfer.DownloadFile) {
        com_Log("QP Warning: cannot create the download file %s: %s", path.c_str(), std::strerror(errno));
        return Fetch::CannotCreate;
    }
    PerformWithRetry(state, client);
    // Closing flushes the last buffered bytes, so a full disk may show only here; the result is
    // therefore part of the success test.
    const bool closed = std::fclose(transfer.DownloadFile) == 0;
    transfer.DownloadFile = nullptr;
    // errorText ends with this call while the handle can serve further downloads, so libcurl must
    // let go of the buffer first.
    curl_easy_setopt(client.handle(), CURLOPT_ERRORBUFFER, nullptr);
    // CURLE_OK alone is not enough: a 404 page also arrives complete and is written to the file,
    // which is then removed below.
    if (state.Web.LastCurlResult == CURLE_OK && state.Web.LastHttpStatus == 200 && closed)
        return Fetch::Done;
    com_Log("QP Warning: CURL error=%d, HTTP Response=%d", state.Web.LastCurlResult, state.Web.LastHttpStatus);
    if (state.Web.LastCurlResult != CURLE_OK)
        com_Log("QP Warning: %s: %s", shownDatabaseText(url).c_str(),
                errorText[0] ? errorText : curl_easy_strerror(static_cast<CURLcode>(state.Web.LastCurlResult)));
    else if (!closed)
        com_Log("QP Warning: cannot write the download file %s: %s", path.c_str(), std::strerror(errno));
    // What arrived of a failed download is never read as the source.
    (void)::unlink(path.c_str());
    return Fetch::Failed;
}

} // namespace

WebSource splitWebSource(const std::string &text) {
    WebSource source;
    const std::size_t first = text.find('|');
    source.address = text.substr(0, first);
    if (first == std::string::npos)
        return source;
    // Only the first two bars divide: "a|u|p|q" gives the user "u" and the password "p|q". With a
    // single bar, all that follows it is the user.
    const std::size_t second = text.find('|', first + 1);
    source.user = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos)
        source.password = text.substr(second + 1);
    return source;
}

std::string escapeSpaces(const std::string &address) {
    std::string out;
    out.reserve(address.size());
    for (const char c : address) {
        // Other characters pass unchanged, so an escape already in the address is not escaped
        // twice.
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> itemPathSegment(const std::string &name) {
    // ".." is refused anywhere in the name, so "a..b" gives no segment either.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // An escape already in the name is kept, so "a%20b" stays as it is, while the lone '%' of
        // "50%" becomes "%25".
        const bool validEscape =
            byte == '%' && i + 2 < name.size() && isHexDigit(name[i + 1]) && isHexDigit(name[i + 2]);
        // A bare '#' or '?' would end the path and start a fragment or a query.
        if (byte <= 0x20 || byte >= 0x7F || byte == '#' || byte == '?' || byte == '\\' ||
            (byte == '%' && !validEscape)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

// Takes ownership of the handle, which the destructor frees. The default CA file is read before a
// transfer sets its options.
HttpClient::HttpClient(CURL *curl) : curl_(curl), defaultCaFile_(connector::curlDefaultCaFile(curl)) {}

HttpClient::~HttpClient() { curl_easy_cleanup(curl_); }

std::unique_ptr<HttpClient> HttpClient::start() {
    // Runs once per process; if it fails, later calls return null without trying again.
    static const bool initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    CURL *curl = initialised ? curl_easy_init() : nullptr;
    if (!curl) {
        com_Log("QP Warning: Error in curl init");
        return nullptr;
    }
    return std::unique_ptr<HttpClient>(new HttpClient(curl));
}

std::size_t CurlWriteCallback(char *data, std::size_t size, std::size_t count, void *transfer) {
    auto &t = *static_cast<DownloadTransfer *>(transfer);
    const std::size_t bytes = size * count;
    // libcurl treats a count smaller than the block as a write error and ends the transfer, so a
    // missing file or a short write fails the download.
    if (!t.DownloadFile)
        return 0;
    return std::fwrite(data, 1, bytes, t.DownloadFile);
}

int CurlDebugCallback(CURL *, curl_infotype type, char *data, std::size_t size, void *transfer) {
    auto &t = *static_cast<DownloadTransfer *>(transfer);
    const auto trace = connector::traceCurlBlock(type, data, size, kDebugTextLimit, t.state->switches.curlDebug);
    // Later status lines overwrite earlier ones: after a followed redirect, 302 and then 200, the
    // 200 is judged.
    if (trace.status)
        t.state->Web.LastHttpStatus = *trace.status;
    return 0;
}

void PerformWithRetry(OleState &state, HttpClient &client) {
    // Cleared so that the 200 of an earlier download cannot pass for this one's.
    state.Web.LastHttpStatus = 0;
    CURLcode result = CURLE_OK;
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        result = curl_easy_perform(client.handle());
        // Only a failed connection is tried again; other results, a timeout included, end the loop
        // at once.
        if (result != CURLE_COULDNT_CONNECT)
            break;
        if (attempt == kConnectAttempts)
            com_Log("QP Warning: Max HTTP retries reached, res=%d", static_cast<int>(result));
        else
            platform::clock().sleepMilliseconds(kConnectRetryMilliseconds);
    }
    state.Web.LastCurlResult = static_cast<int>(result);
}

int DownloadWebSource(OleState &state, const std::string &sourceText) {
    state.Web.CalDavListMode = false;
    std::unique_ptr<HttpClient> client = HttpClient::start();
    if (!client)
        return LogonBadDatabase;
    const WebSource source = splitWebSource(sourceText);
    const std::string url = escapeSpaces(source.address);
    const std::string path = state.GlobalWorkDir + kDownloadFileName;
    // Both paths name the local file from here on, even if the download fails. A sourceText that
    // refers to CurrentSourcePath is overwritten here, so it has to be split before.
    state.CurrentSourcePath = state.ContactSourcePath = path;
    if (!checkLengths(url, source)) {
        (void)::unlink(path.c_str());
        return LogonBadDatabase;
    }
    return fetchInto(state, *client, url, source, path) == Fetch::Done ? LogonOk : LogonBadDatabase;
}

// CurrentSourcePath must still hold the listing's address and credentials, not the local path
// DownloadWebSource() stores there. Items share one local file, so each must be read before the
// next call. Returns 0 when the item is ready, 1 when the file cannot be created, and 2 when the
// item is refused or its transfer fails.
int DownloadCalDavItem(OleState &state, HttpClient &client, const std::string &name, std::string &localPath) {
    const WebSource source = splitWebSource(state.CurrentSourcePath);
    localPath = state.GlobalWorkDir + kDownloadFileName;
    const std::optional<std::string> segment = itemPathSegment(name);
    if (!segment) {
        com_Log("QP Warning: CalDAV item %s skipped: its name leaves the listing's folder", name.c_str());
        return 2;
    }
    std::string base = escapeSpaces(source.address);
    // A listing address that ends in '/' takes the name without a second one.
    if (base.empty() || base.back() != '/')
        base += '/';
    const std::string url = base + *segment;
    if (!checkLengths(url, source))
        return 2;
    switch (fetchInto(state, client, url, source, localPath)) {
    case Fetch::Done: return 0;
    case Fetch::CannotCreate: return 1;
    case Fetch::Failed: break;
    }
    return 2;
}

} // namespace qp::qpole

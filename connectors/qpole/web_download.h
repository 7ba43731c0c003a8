// Web calendar, task and contact sources: an http or https address,
// optionally followed by '|', a user and '|', a password, fetched on
// libcurl's easy interface into the work folder's "temp.vcs", which the file
// readers then read like any other file. The server's certificate and host
// name are checked (against the installation's QP_CA_FILE when it names
// one); /CURLDEBUG logs the transfer with every secret written "*****".
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "connectors/qpole/ole_state.h"

namespace qp::qpole {

// The local file every download writes, in the work folder.
inline constexpr const char *kDownloadFileName = "temp.vcs";
// Longest address (after its blanks became "%20"), user and password.
inline constexpr std::size_t kMaxEscapedAddress = 1023;
inline constexpr std::size_t kMaxCredential = 255;
// Attempts of a transfer whose connection is refused, and the wait between.
inline constexpr int kConnectAttempts = 5;
inline constexpr int kConnectRetryMilliseconds = 100;

// A web source text split at '|': the address, the user and the password
// (both empty when the text holds no '|').
struct WebSource {
    std::string address;
    std::string user;
    std::string password;
};
WebSource splitWebSource(const std::string &text);

// The address with every blank written "%20"; nothing else is changed.
std::string escapeSpaces(const std::string &address);

// A CalDAV item name as one path segment of an address: blanks, '#', '?',
// a '%' not followed by two hexadecimal digits, control bytes and bytes
// above 0x7E percent-encoded. nullopt for a name that holds '/' or "..",
// which would leave the listing's collection.
std::optional<std::string> itemPathSegment(const std::string &name);

// The one easy handle of a download, or of all the items of a CalDAV
// listing (so that one connection serves them all).
class HttpClient {
public:
    // Global initialisation for all features, then a new handle; null
    // (after "QP Warning: Error in curl init") when either fails.
    static std::unique_ptr<HttpClient> start();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;
    CURL *handle() const { return curl_; }
    const std::string &defaultCaFile() const { return defaultCaFile_; }

private:
    explicit HttpClient(CURL *curl);
    CURL *curl_;
    std::string defaultCaFile_;
};

// `DownloadWebSource`: fetches the web source text into the work folder's
// "temp.vcs" on a handle of its own. 0 when the transfer ended with status
// 200, else 3 ("QP Warning: CURL error=%d, HTTP Response=%d"). Clears
// CalDavListMode; afterwards CurrentSourcePath and ContactSourcePath name
// the download file, which a failed download removes, so that no reader
// ever takes an earlier download for this one.
int DownloadWebSource(OleState &state, const std::string &sourceText);

// `DownloadCalDavItem`: fetches the item `name` of the listing whose web
// source text CurrentSourcePath holds (the base address, "/", the name as
// one path segment) on `client` into "temp.vcs", whose path goes to
// `localPath`. 0 downloaded; 1 the download file cannot be created; 2 the
// transfer failed, or the name is refused ("QP Warning:"). A failed
// download removes the file.
int DownloadCalDavItem(OleState &state, HttpClient &client, const std::string &name, std::string &localPath);

// `PerformWithRetry`: performs the transfer set on `client`, up to five
// times while the connection is refused, 100 ms apart, then "QP Warning:
// Max HTTP retries reached, res=%d". Sets LastHttpStatus (0 first) and
// LastCurlResult.
void PerformWithRetry(OleState &state, HttpClient &client);

// The libcurl callbacks of the downloads, on the transfer context that
// `CURLOPT_WRITEDATA` and `CURLOPT_DEBUGDATA` name.
struct DownloadTransfer {
    OleState *state = nullptr;
    std::FILE *DownloadFile = nullptr;
};
std::size_t CurlWriteCallback(char *data, std::size_t size, std::size_t count, void *transfer);
int CurlDebugCallback(CURL *curl, curl_infotype type, char *data, std::size_t size, void *transfer);

} // namespace qp::qpole

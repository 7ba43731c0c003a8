// The HTTPS transport on the one libcurl handle.
#include "connectors/ews/http_transport.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/ascii.h"
#include "base/secret_text.h"
#include "connectors/kit/curl_trace.h"
#include "connectors/kit/curl_transfer.h"
#include "connectors/kit/keep_alive.h"
#include "connectors/kit/proxy_endpoint.h"
#include "connectors/kit/retry_wait.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::ews {

namespace {

// The connect timeout goes to every transfer through setCommonOptions; the limit on a whole POST
// or PUT is separate and comes from settings.CurlTimeout in setPostOptions.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 50;
constexpr std::size_t kDebugTextLimit = 1000;
constexpr std::size_t kFaultStringLimit = 250;
// The body is cut to this many bytes before redaction, so the text dumped can differ from 4096
// bytes in length; DoPost passes the redacted size to the dump.
constexpr std::size_t kHexDumpLimit = 4096;

// Each callback gets the address of the EwsState through its libcurl DATA option. openTransport
// stores that address on the handle once for the debug callback, so the state must not move while
// the handle is open.
EwsState &stateOf(void *pointer) { return *static_cast<EwsState *>(pointer); }

// Texts shown in the log keep no secret.
std::string shown(std::string_view text) { return redactSecrets(text); }

// "graph" when the URL names Graph, else "ews".
const char *endpointKind(const std::string &url) {
    // The word is looked for anywhere in the URL, without regard to case. The result only labels
    // log lines and steers no request.
    return findNoCase(url, "graph") != std::string::npos ? "graph" : "ews";
}

// Takes the pointer by reference and clears it, so a second close does nothing and the exits can
// call this without knowing whether the file is still open.
void closeFile(std::FILE *&file) {
    if (file)
        std::fclose(file);
    file = nullptr;
}

// Opens the response file empty; false (with errno kept) when it cannot be.
bool openResponseFile(TransportState &t, const std::string &path) {
    // The earlier file is closed before fopen, so its handle is not lost and errno afterwards
    // belongs to the fopen that failed.
    closeFile(t.gResponseFile);
    t.gResponseFile = std::fopen(path.c_str(), "wb");
    return t.gResponseFile != nullptr;
}

// Empties the response file when a call ends without an answer, so no
// caller reads a partial or earlier one from it.
void emptyResponseFile(const std::string &path) {
    // An empty path means that the answer went to the page buffer, so there is no file to empty.
    if (path.empty())
        return;
    if (std::FILE *file = std::fopen(path.c_str(), "wb"))
        std::fclose(file);
}

// The one handle keeps its options between transfers, and GET, POST and PUT take turns on it.
// These options are therefore set again before each attempt, not once at opening.
void setCommonOptions(EwsState &state, const std::string &url) {
    CURL *curl = state.transport.gCurl;
    connector::setTransferBasics(curl, url, {kUserAgent, kConnectTimeoutSeconds, kMaxRedirects},
                                 state.transport.defaultCaFile);
    curl_easy_setopt(curl, CURLOPT_SSLENGINE_DEFAULT, 1L);
    // Header blocks are taken and dropped. The HTTP status does not come from here but from
    // CurlDebugCallback.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, DiscardHeaders);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, state.transport.errorText);
    // An empty first byte marks "no text from libcurl". The failure lines test it and fall back to
    // curl_easy_strerror, so a text left by an earlier attempt must not survive.
    state.transport.errorText[0] = '\0';
    // Proxy: SOCKS4 or SOCKS5 when the setting's protocol says so, else HTTP.
    const LogonValues &logon = state.logon;
    // gProxy only switches the proxy on; the host, port, protocol and login are taken from the
    // logon values.
    if (!state.settings.gProxy.empty())
        connector::applyCurlProxy(
            curl, {logon.gProxyHost, logon.gProxyPort, logon.gProxyProtocol, logon.gProxyUser, logon.gProxyPassword});
}

// A setting of -1 lets libcurl pick among the methods the server offers; another value is passed
// on as the bit mask it is. So -1 becomes CURLAUTH_ANY, while 1 stays 1, which is CURLAUTH_BASIC.
long authenticationMask(long mask) { return mask == -1 ? static_cast<long>(CURLAUTH_ANY) : mask; }

// The options every POST and PUT sets before each attempt besides the
// common ones.
void setPostOptions(EwsState &state, curl_slist *headers, const std::string &credentials) {
    CURL *curl = state.transport.gCurl;
    const EwsSettings &s = state.settings;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteXmlResponse);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    if (s.gSslVersion != 0)
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, s.gSslVersion);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(s.CurlTimeout));
    // libcurl keeps the pointer and does not copy the list, so the list must live until the
    // transfer ends. The operations that build their own list clear this option before they free
    // it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!s.gCipherList.empty())
        curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, s.gCipherList.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, authenticationMask(s.gHttpAuth));
    // No credentials: none are sent, not even an empty pair.
    curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.empty() ? nullptr : credentials.c_str());
}

// The body of a POST or PUT and where it comes from.
enum class BodySource { Memory, File, PageSegment };

// Filled by one operation and read by runPost. The body text is a view and the header list is
// borrowed: both must outlive runPost, which frees neither. The Graph operations free their own
// list, while gSoapHeaders stays with the transport.
struct PostCall {
    const char *operation; // "DoPost", ... for the failure line
    std::string url;
    BodySource source = BodySource::Memory;
    std::string_view text;   // Memory
    std::string requestPath; // File
    curl_off_t bodySize = 0; // File and PageSegment
    std::string method;      // "" POST; a custom method; "PUT" for a segment
    curl_slist *headers = nullptr;
    std::string credentials; // user-and-password text, "" for none
    bool seekable = false;   // DoPostFile's seek function
    std::string subject;     // DoPostFile's retry line
    bool subjectInRetryLine = false;
    std::string attemptLine; // the "debug:" line per attempt up to "url=" ("" for none)
};

// Sets the body options for one attempt. Since the handle remembers the previous request, each
// branch also undoes what another may have left: a file post clears POSTFIELDS so that libcurl
// asks the read function, and a memory post clears the read function.
void setBody(EwsState &state, const PostCall &call) {
    CURL *curl = state.transport.gCurl;
    // A request taken once (a create whose lost answer the caller looks up)
    // gets no seek function: libcurl could otherwise rewind it and send it
    // again on a fresh connection when a reused one dies before the answer,
    // storing the item twice behind the caller's back.
    const bool rewindable = call.seekable && !state.transport.singleAttempt;
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, rewindable ? SeekRequestFile : nullptr);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &state);
    if (call.source == BodySource::PageSegment) {
        // CURLOPT_UPLOAD makes the request a PUT by itself, so call.method is not used in this
        // branch and a custom method left on the handle is removed.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadPageData);
        curl_easy_setopt(curl, CURLOPT_READDATA, &state);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, call.bodySize);
        return;
    }
    // The order matters: turning upload off puts the handle back to GET, so POST has to be chosen
    // after it.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (call.source == BodySource::Memory) {
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
        // The explicit size lets the body hold NUL bytes and spares the view a terminator; libcurl
        // would otherwise measure the text with strlen. POSTFIELDS does not copy, so the bytes are
        // read from the caller's memory during the transfer.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.text.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.text.data());
    } else {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadRequestFile);
        curl_easy_setopt(curl, CURLOPT_READDATA, &state);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, call.bodySize);
    }
    // A custom method replaces just the verb: "PATCH" goes out with the body handling of a POST.
    // Null brings back plain POST.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.empty() ? nullptr : call.method.c_str());
}

// Runs after the transfer, when gHTTPResponse holds the last status the debug callback saw, or 0
// when none arrived. DoPostFileGraph leaves attemptLine empty and so gets no line.
void logAttempt(const EwsState &state, const PostCall &call) {
    if (call.attemptLine.empty())
        return;
    com_Log("%s%s, response=%d", call.attemptLine.c_str(), shown(call.url).c_str(), state.transport.gHTTPResponse);
}

// Steps 1, 3 and 4 of every POST and PUT: the response file, the attempts
// and the end. The response file is emptied before each attempt and the
// body sent from its start.
int runPost(EwsState &state, PostCall &call, const std::string &responsePath) {
    // The caller has opened the response file, and for a file body the request file, before the
    // first attempt. Success is judged by the curl code alone: an answer such as 404 that arrives
    // whole ends the loop, and the caller must look at gHTTPResponse.
    TransportState &t = state.transport;
    CURLcode code = CURLE_OK;
    // A caller that looks up what a lost answer may have done takes one
    // attempt and decides itself.
    const bool once = (t.singleAttempt && call.source == BodySource::File) ||
                      (t.singleGraphPost && call.source != BodySource::PageSegment);
    // A setting of 0 or less still gives one attempt. With MaxHTTPRetries 3 the loop sends up to
    // three times and sleeps after the first and second failure, not after the third.
    const int attempts = once ? 1 : std::max(1, state.settings.MaxHTTPRetries);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (attempt > 1) {
            // Opening again with "wb" drops the part of an answer the failed attempt had written.
            // If that fails, code still holds the earlier curl error, so the call ends as a
            // failure.
            if (!openResponseFile(t, responsePath))
                break;
            // The failed attempt may have read part of the body; without the rewind the next one
            // would send only the rest under the full size.
            if (t.gRequestFile)
                std::rewind(t.gRequestFile);
        }
        // The layout object carries state from block to block, and the upload count marks how much
        // of the segment was read. Both belong to one attempt and would spoil the next if kept.
        t.lineLayout.reset();
        t.uploadReadCount = 0;
        setCommonOptions(state, call.url);
        setPostOptions(state, call.headers, call.credentials);
        setBody(state, call);
        // Cleared so that an attempt which gets no status line does not report the status of an
        // earlier request.
        t.gHTTPResponse = 0;
        // Restarts the deadline that keepAliveTick checks from within the read and write callbacks
        // of this transfer.
        t.gNextKeepAlive = connector::clockSeconds() + connector::kKeepAliveSeconds;
        code = curl_easy_perform(t.gCurl);
        logAttempt(state, call);
        if (code == CURLE_OK)
            break;
        if (attempt == attempts) {
            com_Log("QP Warning: %s to %s failed after %d attempts: %s (curl error=%d)", call.operation,
                    shown(call.url).c_str(), attempts, t.errorText[0] ? t.errorText : curl_easy_strerror(code),
                    static_cast<int>(code));
            break;
        }
        if (call.subjectInRetryLine)
            com_Log("QP Info: retrying Post (error=%d, subject=%s), sleeping for %d seconds", static_cast<int>(code),
                    call.subject.c_str(), state.settings.SleepSeconds);
        else
            com_Log("QP Info: retrying Post (error=%d)", static_cast<int>(code));
        platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(state.settings.SleepSeconds) * 1000U);
    }
    // Upload mode and the custom method are taken off the handle here, so the next request does
    // not inherit them. Header lists are left to the operations that own them.
    if (call.source == BodySource::PageSegment)
        curl_easy_setopt(t.gCurl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(t.gCurl, CURLOPT_CUSTOMREQUEST, nullptr);
    // Closing flushes what stdio still holds, so the caller can read the whole answer by its path.
    // It also comes before emptyResponseFile, which opens the same file through a second handle.
    closeFile(t.gResponseFile);
    closeFile(t.gRequestFile);
    if (code != CURLE_OK)
        emptyResponseFile(responsePath);
    // 1 means the transfer completed and 0 that it failed. The GET operations count the other way
    // round, with 0 for success.
    return code == CURLE_OK ? 1 : 0;
}

// Opens the body file of a file POST and takes its size; false when it
// cannot be read.
bool openRequestFile(TransportState &t, const std::string &path, curl_off_t &size) {
    closeFile(t.gRequestFile);
    t.gRequestFile = std::fopen(path.c_str(), "rb");
    if (!t.gRequestFile)
        return false;
    if (std::fseek(t.gRequestFile, 0, SEEK_END) != 0) {
        closeFile(t.gRequestFile);
        return false;
    }
    // The position at the end of the file is the byte count that setBody announces. The rewind
    // after it lets the first attempt read from byte 0, since runPost rewinds for later attempts
    // only.
    size = static_cast<curl_off_t>(std::ftell(t.gRequestFile));
    std::rewind(t.gRequestFile);
    return size >= 0;
}

// Credentials of DoPost and DoPostFile, the later rule winning.
std::string soapCredentials(const EwsState &state, bool alwaysUser) {
    // Each rule overwrites the one before: the logon user, then the impersonation pair, then the
    // delegate pair. With both of the last two set, the delegate's is used. OAuth clears the
    // result, and setPostOptions then passes no user and password at all.
    const EwsSettings &s = state.settings;
    std::string credentials;
    // DoPost asks for the user in every case and so sends "user:" when the password is empty;
    // DoPostFile sends no pair then, unless a later rule supplies one.
    if (alwaysUser || !state.logon.gPassword.empty())
        credentials = state.logon.gEWSUser + ":" + state.logon.gPassword;
    if (!s.gImpersonateUser.empty())
        credentials = s.gImpersonateUser + ":" + s.gImpersonatePassword;
    if (!s.gDelegateAdmin.empty())
        credentials = s.gDelegateAdmin + ":" + s.gDelegatePassword;
    if (s.gOAuth)
        credentials.clear();
    return credentials;
}

void logSoapHeaders(const EwsState &state) {
    int number = 0;
    for (const curl_slist *entry = state.transport.gSoapHeaders; entry; entry = entry->next)
        com_Log("curl_debug: gslist (%d): %s", ++number, shown(entry->data ? entry->data : "").c_str());
}

// curl_slist_append copies the text, so a temporary string may be passed. A null list starts a new
// one, which is why the result has to be stored each time.
curl_slist *appendHeader(curl_slist *list, const std::string &header) {
    return curl_slist_append(list, header.c_str());
}

// ---- GET ----

void setGetOptions(EwsState &state, const std::string &url, curl_slist *headers) {
    CURL *curl = state.transport.gCurl;
    setCommonOptions(state, url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WritePageData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    // The handle may come straight from a PUT or a POST with its own method, so upload is switched
    // off, GET is chosen and the custom method is removed.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    // The GET authenticates with its bearer header: the mailbox password a
    // SOAP post left on the handle is never sent with it.
    curl_easy_setopt(curl, CURLOPT_USERPWD, nullptr);
}

// One header list and one target serve all attempts and the TNEF check too. An empty responsePath
// sends the answer to the page buffer. performGet takes the URL separately because the check asks
// for a different one.
struct GetCall {
    std::string url;
    std::string responsePath;
    curl_slist *headers = nullptr;
};

// One GET attempt: the page and the response file start empty.
CURLcode performGet(EwsState &state, const GetCall &call, const std::string &url, bool &fileFailed) {
    TransportState &t = state.transport;
    t.pagePosition = t.pageLength = 0;
    t.pageOverflow = false;
    fileFailed = false;
    if (!call.responsePath.empty()) {
        if (!openResponseFile(t, call.responsePath)) {
            // A file that cannot be opened is reported through the flag while the return value is
            // CURLE_OK, so callers must test the flag before they look at the code or the status.
            fileFailed = true;
            return CURLE_OK;
        }
        // libcurl hands over blocks of up to 16 KB: each goes to the file in
        // one write, not through stdio's smaller buffer in two.
        std::setvbuf(t.gResponseFile, nullptr, _IONBF, 0);
    }
    setGetOptions(state, url, call.headers);
    t.gHTTPResponse = 0;
    const CURLcode code = curl_easy_perform(t.gCurl);
    com_Log("debug: %s: GET url=%s, response=%d", endpointKind(url), shown(url).c_str(), t.gHTTPResponse);
    if (t.gResponseFile)
        std::fflush(t.gResponseFile);
    return code;
}

// Puts the NUL after the last byte received, held within the buffer: with 10 bytes of buffer,
// position 3 ends the text at index 3 and a position past the end writes index 9.
void terminatePage(TransportState &t) {
    if (!t.gPageData.empty())
        t.gPageData[std::min(t.pagePosition, t.gPageData.size() - 1)] = '\0';
}

// The message JSON of a TNEF check into the page buffer: from the response
// file (at most kJsonReadLimit bytes) or already there.
bool loadCheckedJson(EwsState &state, const std::string &responsePath) {
    TransportState &t = state.transport;
    if (responsePath.empty()) {
        terminatePage(t);
        return true;
    }
    // performGet left the file open for writing; it is closed before the same path is opened for
    // reading.
    closeFile(t.gResponseFile);
    std::FILE *file = std::fopen(responsePath.c_str(), "rb");
    if (!file)
        return false;
    // One byte is kept for the NUL. A longer message is searched only as far as this limit.
    const std::size_t limit = std::min(kJsonReadLimit, t.gPageData.size() - 1);
    const std::size_t read = std::fread(t.gPageData.data(), 1, limit, file);
    std::fclose(file);
    t.gPageData[read] = '\0';
    return true;
}

// Writes an indented copy of the message for debugging. A folder or file that cannot be created
// only means there is no copy and no "printed" line; the TNEF check goes on either way. The number
// in the name comes from a counter in the transport, so one run does not overwrite its own copies.
void printBadMessage(EwsState &state, const char *json) {
    cJSON *parsed = cJSON_Parse(json);
    if (!parsed) {
        com_Log("Cannot parse JSON!");
        return;
    }
    std::string folder = state.logon.gLogDir + "debug/";
    if (!state.settings.gDebugSubfolder.empty())
        folder += state.settings.gDebugSubfolder + "/";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string path = folder + "bad-msg" + std::to_string(state.transport.badMessageCopies++) + ".js";
    if (char *text = cJSON_Print(parsed)) {
        if (std::FILE *file = std::fopen(path.c_str(), "wb")) {
            std::fputs(text, file);
            std::fclose(file);
            com_Log("QP Info: printed %s", path.c_str());
        }
        cJSON_free(text);
    }
    cJSON_Delete(parsed);
}

// What the GET loop does next. NotChecked hands the answer to the ordinary status rules, Retry
// waits and fetches the message again, and SkipMessage and Failed both end the loop with status
// 500.
enum class TnefVerdict { NotChecked, SkipMessage, Retry, Failed };

// The TNEF rule: the message itself is fetched and its JSON looked into.
TnefVerdict checkTnef(EwsState &state, const GetCall &call, bool &checkFlag, CURLcode &code) {
    TransportState &t = state.transport;
    // The caller has made sure that "/$value" is in the URL. Everything from there on is cut, so
    // ".../messages/A1/$value" becomes ".../messages/A1", which returns the message as JSON
    // instead of its raw content.
    const std::size_t cut = findNoCase(call.url, "/$value");
    const std::string messageUrl = call.url.substr(0, cut);
    com_Log("HTTP error 500 found on message get, checking JSON");
    bool fileFailed = false;
    // code is the caller's variable, so the outcome of this second transfer replaces that of the
    // first when the loop and the final return value judge it.
    code = performGet(state, call, messageUrl, fileFailed);
    if (fileFailed) {
        t.gHTTPResponse = 500;
        return TnefVerdict::Failed;
    }
    if (t.gHTTPResponse != 200) {
        com_Log("Unable to read JSON, error %d", t.gHTTPResponse);
        // The flag is the caller's too: once the JSON could not be read, later attempts of this
        // GET do not try the check again. gHTTPResponse keeps the status of the check, so a 429
        // leads to a wait and a 404 ends the loop.
        checkFlag = false;
        return TnefVerdict::NotChecked;
    }
    // The JSON is read into the page buffer, then the file is opened again to empty it, so it is
    // not left there as if it were the message.
    if (!loadCheckedJson(state, call.responsePath) ||
        (!call.responsePath.empty() && !openResponseFile(t, call.responsePath))) {
        t.gHTTPResponse = 500;
        return TnefVerdict::Failed;
    }
    const char *json = t.gPageData.data();
    if (state.settings.mailDebug)
        printBadMessage(state, json);
    // The check itself ended with 200. The status goes back to 500 because the message content was
    // still not delivered.
    t.gHTTPResponse = 500;
    if (findNoCase(json, "application/ms-tnef") != std::string_view::npos) {
        com_Log("JSON has ms-tnef, skipping this message");
        return TnefVerdict::SkipMessage;
    }
    com_Log("JSON was read, but no ms-tnef, retrying");
    return TnefVerdict::Retry;
}

} // namespace

// ---- Set-up ----

bool openTransport(EwsState &state) {
    TransportState &t = state.transport;
    // A static local runs libcurl's global set-up once per process and remembers the result, so
    // after a failure each later call returns false at once. closeTransport leaves this global
    // set-up in place.
    static const bool initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    if (!initialised)
        return false;
    if (!t.gCurl)
        t.gCurl = curl_easy_init();
    if (!t.gCurl)
        return false;
    t.defaultCaFile = connector::curlDefaultCaFile(t.gCurl);
    // The buffer gets its full size here and keeps it. The callbacks and getWithRetries treat an
    // empty buffer as a transport that is not open.
    t.gPageData.assign(kPageDataSize, '\0');
    curl_easy_setopt(t.gCurl, CURLOPT_DEBUGFUNCTION, CurlDebugCallback);
    curl_easy_setopt(t.gCurl, CURLOPT_DEBUGDATA, &state);
    // Verbose mode is needed even when nothing is logged: libcurl calls the debug function only
    // when it is on, and that function is where gHTTPResponse gets its value. With it off, the
    // status would stay 0.
    curl_easy_setopt(t.gCurl, CURLOPT_VERBOSE, 1L);
    return true;
}

// Can be called twice, since every pointer is cleared after its release. Swapping with an empty
// vector gives the page memory back, which clear() would not do.
void closeTransport(EwsState &state) {
    TransportState &t = state.transport;
    curl_slist_free_all(t.gSoapHeaders);
    t.gSoapHeaders = nullptr;
    std::vector<char>().swap(t.gPageData);
    if (t.gCurl)
        curl_easy_cleanup(t.gCurl);
    t.gCurl = nullptr;
    closeFile(t.gResponseFile);
    closeFile(t.gRequestFile);
}

// ---- Callbacks ----

std::size_t DiscardHeaders(char *, std::size_t size, std::size_t count, void *) { return size * count; }

// libcurl calls this when it has to send the body again within one transfer, for example after an
// authentication challenge. Reporting failure makes it give up the transfer instead of sending
// from the wrong place.
int SeekRequestFile(void *pointer, curl_off_t offset, int origin) {
    std::FILE *file = stateOf(pointer).transport.gRequestFile;
    if (!file || fseeko(file, static_cast<off_t>(offset), origin) != 0)
        return CURL_SEEKFUNC_FAIL;
    return CURL_SEEKFUNC_OK;
}

std::size_t ReadRequestFile(char *buffer, std::size_t size, std::size_t count, void *pointer) {
    EwsState &state = stateOf(pointer);
    std::size_t read = 0;
    if (state.transport.gRequestFile) {
        // An element size of 1 makes the result a byte count, as libcurl expects. A return of 0
        // means end of body, so a read error with no bytes must abort instead, or the body would
        // seem to end early.
        read = std::fread(buffer, 1, size * count, state.transport.gRequestFile);
        if (read == 0 && std::ferror(state.transport.gRequestFile))
            return CURL_READFUNC_ABORT;
    }
    keepAliveTick(state);
    return read;
}

std::size_t ReadPageData(char *buffer, std::size_t size, std::size_t count, void *pointer) {
    EwsState &state = stateOf(pointer);
    TransportState &t = state.transport;
    // Hands out the segment from the start of the page buffer in pieces. For a segment of 100
    // bytes and a libcurl buffer of 64, the calls return 64, 36 and then 0, which ends the body.
    // The segment is also held to the buffer's size.
    const std::size_t segment = std::min(t.uploadSegmentLength, t.gPageData.size());
    const std::size_t left = segment > t.uploadReadCount ? segment - t.uploadReadCount : 0;
    const std::size_t copied = std::min(size * count, left);
    if (copied > 0)
        std::memcpy(buffer, t.gPageData.data() + t.uploadReadCount, copied);
    t.uploadReadCount += copied;
    keepAliveTick(state);
    return copied;
}

std::size_t WritePageData(char *data, std::size_t size, std::size_t count, void *pointer) {
    TransportState &t = stateOf(pointer).transport;
    const std::size_t bytes = size * count;
    // An open response file takes the whole answer and the page buffer stays untouched. A short
    // write returns 0, which libcurl treats as a write error that ends the transfer.
    if (t.gResponseFile)
        return std::fwrite(data, 1, bytes, t.gResponseFile) == bytes ? bytes : 0;
    // One byte stays free for the terminating NUL. An answer that does not
    // fit fails the transfer: it is never cut.
    if (t.gPageData.empty() || bytes > t.gPageData.size() - 1 - t.pagePosition) {
        // Tells an answer that is too large from other write errors, because getWithRetries does
        // not repeat such a GET. With a 10-byte buffer and 6 bytes held, a block of 3 still fits
        // and one of 4 sets the flag.
        t.pageOverflow = true;
        return 0;
    }
    std::memcpy(t.gPageData.data() + t.pagePosition, data, bytes);
    t.pagePosition += bytes;
    t.pageLength += bytes;
    return bytes;
}

std::size_t WriteXmlResponse(char *data, std::size_t size, std::size_t count, void *pointer) {
    EwsState &state = stateOf(pointer);
    // Runs for each block received, so a long answer also keeps the caller's session informed.
    keepAliveTick(state);
    const std::size_t bytes = size * count;
    TransportState &t = state.transport;
    if (!t.gResponseFile)
        return bytes;
    // One buffer for every block, which grows to the largest block's
    // laid-out size and no further.
    std::string &laidOut = t.layoutBuffer;
    // The laid-out text can differ in length from the block, so the write is checked against the
    // laid-out size, while libcurl must be told the size it handed over; another number would fail
    // the transfer.
    laidOut.clear();
    t.lineLayout.layOut(std::string_view(data, bytes), laidOut);
    return std::fwrite(laidOut.data(), 1, laidOut.size(), t.gResponseFile) == laidOut.size() ? bytes : 0;
}

// Called for each piece of libcurl's trace, whatever the log settings are. A block that carries a
// status sets gHTTPResponse, a later one replacing an earlier one, so the last status of a
// transfer remains.
int CurlDebugCallback(CURL *, curl_infotype type, char *data, std::size_t size, void *pointer) {
    EwsState &state = stateOf(pointer);
    const auto trace = connector::traceCurlBlock(type, data, size, kDebugTextLimit, state.settings.curlDebug);
    // A failed name lookup yields no HTTP answer, so its text is kept, up to 250 characters, as
    // the fault text.
    if (startsWithNoCase(trace.text, "Could not resolve host"))
        state.transport.gFaultString = trace.text.substr(0, kFaultStringLimit);
    if (trace.status)
        state.transport.gHTTPResponse = *trace.status;
    return 0;
}

// Called from the body callbacks of POST and PUT, so the status callback runs inside
// curl_easy_perform. It must not start another transfer on the same handle, which libcurl refuses
// at that point.
void keepAliveTick(EwsState &state) {
    if (connector::keepAliveDue(state.transport.gNextKeepAlive))
        connector::callKeepAlive(state.logon.gStatusCallback);
}

// ---- The operations ----

namespace {

// DoGetGraph's work; `bearer` says whether the Graph token goes with it.
int getWithRetries(EwsState &state, const std::string &url, const std::string &responseFile, bool checkTnefFlag,
                   bool bearer) {
    TransportState &t = state.transport;
    // Without a handle or page buffer nothing is sent: status 0 and return value 1.
    if (!t.gCurl || t.gPageData.empty()) {
        t.gHTTPResponse = 0;
        return 1;
    }
    if (url.size() > kGetUrlLimit) {
        // A cut URL would ask for something else.
        com_Log("QP Warning: a GET URL of %d characters is longer than the %d allowed; it was not requested",
                static_cast<int>(url.size()), static_cast<int>(kGetUrlLimit));
        t.gHTTPResponse = 0;
        return 1;
    }
    GetCall call;
    call.url = url;
    // performGet creates the response file. Opening it here as well would
    // cut the new, empty file to nothing a second time, and ext4 then
    // writes the file out when it is closed and frees its blocks again when
    // the caller removes it, for every GET.
    call.responsePath = responseFile;
    call.headers = appendHeader(call.headers, "Content-Type: application/json");
    call.headers = appendHeader(call.headers, "ConsistencyLevel: eventual");
    if (bearer)
        call.headers = appendHeader(call.headers, "Authorization: Bearer " + state.logon.gGraphToken);
    std::minstd_rand random = connector::retryRandom();
    // Waits and plain curl errors count against the same limit, while factor grows only with
    // waits. When the attempts run out on a 429 or 5xx whose transfer was complete, the return
    // value is still 0, so callers must check gHTTPResponse as well.
    int attempt = 0;
    int factor = 1;
    CURLcode code = CURLE_OK;
    bool failedFile = false;
    const int attempts = std::max(1, state.settings.MaxHTTPRetries);
    while (attempt < attempts) {
        code = performGet(state, call, call.url, failedFile);
        if (failedFile) {
            com_Log("QP Warning: cannot create the response file %s: %s", responseFile.c_str(), std::strerror(errno));
            t.gHTTPResponse = 0;
            code = CURLE_OK;
            break;
        }
        if (t.pageOverflow) {
            com_Log("QP Warning: the answer of GET %s is larger than the page buffer of %d bytes; it was not taken",
                    shown(url).c_str(), static_cast<int>(t.gPageData.size() - 1));
            t.pagePosition = 0;
            terminatePage(t);
            t.gHTTPResponse = 0;
            break;
        }
        bool wait = false;
        // Only a 500 on raw message content leads to the check. It is passed the flag and code by
        // reference and may change both.
        if (checkTnefFlag && t.gHTTPResponse == 500 && findNoCase(call.url, "/$value") != std::string::npos) {
            const TnefVerdict verdict = checkTnef(state, call, checkTnefFlag, code);
            if (verdict == TnefVerdict::SkipMessage || verdict == TnefVerdict::Failed)
                break;
            wait = verdict == TnefVerdict::Retry;
        }
        if (!wait) {
            // The status is looked at before the curl code, so a transfer that broke off after a
            // 429 or 5xx line also waits before the next attempt.
            if (t.gHTTPResponse == 429 || t.gHTTPResponse >= 500) {
                wait = true;
            } else if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
                terminatePage(t);
                // A URL libcurl cannot use would fail the same way each time, so the loop ends at
                // once, and the caller sees a 500 although no server answered.
                t.gHTTPResponse = 500;
                com_Log("QP Warning: return from curl error=%d", static_cast<int>(code));
                break;
            } else if (code != CURLE_OK) {
                // Other curl errors, such as a dropped connection, are tried again at once without
                // a wait. The warning is written when the last attempt is used up.
                ++attempt;
                if (attempt >= attempts)
                    com_Log("QP Warning: GET %s failed after %d attempts: %s (curl error=%d)", shown(url).c_str(),
                            attempts, t.errorText[0] ? t.errorText : curl_easy_strerror(code), static_cast<int>(code));
                continue;
            } else {
                // The transfer is complete, whatever status below 500 other than 429 it brought.
                // The NUL lets callers read the page buffer as a C string.
                terminatePage(t);
                break;
            }
        }
        const int milliseconds = connector::retryWaitMilliseconds(random, factor);
        com_Log("QP Info: too many requests, waiting %d milliseconds", milliseconds);
        connector::sleepOnClock(milliseconds);
        ++factor;
        ++attempt;
    }
    curl_slist_free_all(call.headers);
    // The handle still points to the freed list, so the option is cleared before another request
    // can use it.
    curl_easy_setopt(t.gCurl, CURLOPT_HTTPHEADER, nullptr);
    closeFile(t.gResponseFile);
    // The response file was closed just above, so emptying it by its path cannot be undone by a
    // late flush.
    if (code != CURLE_OK || t.pageOverflow) {
        // Nothing of a failed transfer is left for a caller to read.
        emptyResponseFile(failedFile ? std::string() : responseFile);
        t.pagePosition = 0;
        terminatePage(t);
    }
    return code != CURLE_OK || t.pageOverflow ? 1 : 0;
}

} // namespace

int DoGetGraph(EwsState &state, const std::string &url, const std::string &responseFile, bool checkTnefFlag) {
    return getWithRetries(state, url, responseFile, checkTnefFlag, true);
}

// No Authorization header is added, so the Graph token does not go to the host in the URL, and a
// 500 is handled without the TNEF check.
int DoGetDownload(EwsState &state, const std::string &url, const std::string &responseFile) {
    return getWithRetries(state, url, responseFile, false, false);
}

int DoPost(EwsState &state, const std::string &url, std::string_view body, const std::string &responseFile) {
    TransportState &t = state.transport;
    if (!t.gCurl)
        return 0;
    // Opens the file for the first attempt, as runPost expects. The body is not copied, so the
    // caller's text must stay valid until this returns.
    if (!openResponseFile(t, responseFile)) {
        if (state.settings.debug)
            com_Log("debug: at DoPost, failed to open %s, err=%d", responseFile.c_str(), errno);
        return 0;
    }
    if (state.settings.curlDebug) {
        logSoapHeaders(state);
        com_Log("curl debug: at DoPost, size=%ld", static_cast<long>(body.size()));
    }
    if (state.settings.xCurlDebug) {
        const std::string dumped = shown(body.substr(0, kHexDumpLimit));
        com_HexDump("Post data", dumped.data(), static_cast<int>(dumped.size()));
    }
    PostCall call;
    call.operation = "DoPost";
    call.url = url;
    call.text = body;
    call.headers = t.gSoapHeaders;
    call.credentials = soapCredentials(state, true);
    call.attemptLine = std::string("debug: ") + endpointKind(url) + ": POST url=";
    return runPost(state, call, responseFile);
}

int DoPostFile(EwsState &state, const std::string &requestFile, const std::string &responseFile,
               const std::string &subject) {
    TransportState &t = state.transport;
    if (!t.gCurl)
        return 0;
    PostCall call;
    call.source = BodySource::File;
    // The request file comes first because its size is needed; when the response file then fails,
    // the request file is closed here, since runPost, which closes it otherwise, is not reached.
    if (!openRequestFile(t, requestFile, call.bodySize))
        return 0;
    if (!openResponseFile(t, responseFile)) {
        closeFile(t.gRequestFile);
        return 0;
    }
    if (state.settings.curlDebug) {
        logSoapHeaders(state);
        com_Log("curl debug: at DoPostFile, file size=%ld", static_cast<long>(call.bodySize));
    }
    if (state.settings.curlDebugX) {
        // Keeps a numbered copy of each request body for debugging. A failed copy just leaves out
        // the log line and does not stop the post.
        const std::string copy = state.logon.gLogDir + "postfile" + std::to_string(t.postFileCopies++) + ".xml";
        if (com_fcopy(requestFile.c_str(), copy.c_str()) >= 0)
            com_Log("Debug: copied post file to %s", copy.c_str());
    }
    const std::string &url = state.logon.gEwsUrl;
    call.operation = "DoPostFile";
    call.url = url;
    call.requestPath = requestFile;
    call.headers = t.gSoapHeaders;
    call.credentials = soapCredentials(state, false);
    // Lets libcurl rewind the file in the middle of a transfer. setBody still withholds the seek
    // function when the caller asked for a single attempt.
    call.seekable = true;
    call.subject = subject;
    call.subjectInRetryLine = true;
    call.attemptLine = std::string("debug: ") + endpointKind(url) + ": POST url=";
    return runPost(state, call, responseFile);
}

int DoPostGraph(EwsState &state, const std::string &url, std::string_view json, const std::string &responseFile,
                const std::string &method) {
    TransportState &t = state.transport;
    if (!t.gCurl || !openResponseFile(t, responseFile))
        return 0;
    if (state.settings.curlDebug)
        com_Log("curl debug: at DoPostGraph, size=%ld", static_cast<long>(json.size()));
    curl_slist *headers = appendHeader(nullptr, "Content-Type: application/json");
    // With no token the request goes out without an Authorization header. call.credentials stays
    // empty, so no user and password left on the handle are sent either.
    if (!state.logon.gGraphToken.empty())
        headers = appendHeader(headers, "Authorization: bearer " + state.logon.gGraphToken);
    PostCall call;
    call.operation = "DoPostGraph";
    call.url = url;
    call.text = json;
    call.method = method;
    call.headers = headers;
    call.attemptLine = std::string("debug: graph: ") + (method.empty() ? "POST" : method) + " url=";
    const int result = runPost(state, call, responseFile);
    // The option is cleared before the list is freed, so the handle never holds a pointer to
    // released memory.
    curl_easy_setopt(t.gCurl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return result;
}

int DoPostFileGraph(EwsState &state, const std::string &url, const std::string &bodyFile,
                    const std::string &responseFile) {
    TransportState &t = state.transport;
    if (!t.gCurl)
        return 0;
    PostCall call;
    call.source = BodySource::File;
    if (!openRequestFile(t, bodyFile, call.bodySize))
        return 0;
    if (!openResponseFile(t, responseFile)) {
        closeFile(t.gRequestFile);
        return 0;
    }
    if (state.settings.curlDebug) {
        com_Log("curl debug: at DoPostFileGraph, file size=%ld", static_cast<long>(call.bodySize));
        com_Log("curl debug: URL=%s", shown(url).c_str());
    }
    // Graph-only logons have no EWS token: the Graph token decides.
    curl_slist *headers = nullptr;
    // Without a token the list stays null, and the request carries just the headers libcurl adds
    // itself.
    if (!state.logon.gGraphToken.empty()) {
        headers = appendHeader(headers, "Content-Type: application/json");
        headers = appendHeader(headers, "Authorization: Bearer " + state.logon.gGraphToken);
    }
    call.operation = "DoPostFileGraph";
    call.url = url;
    call.requestPath = bodyFile;
    call.headers = headers;
    const int result = runPost(state, call, responseFile);
    curl_easy_setopt(t.gCurl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return result;
}

// Sends the first segmentLength bytes of the page buffer, which the caller has filled. start does
// not index the buffer; it is the segment's place in the whole upload. The answer goes to the
// response file, so the segment is intact for another attempt.
int DoPutGraph(EwsState &state, const std::string &url, const std::string &responseFile, std::size_t start,
               std::size_t segmentLength, std::size_t totalSize) {
    TransportState &t = state.transport;
    // A segment is at least one byte of the page buffer.
    if (!t.gCurl || segmentLength == 0 || segmentLength > t.gPageData.size() || !openResponseFile(t, responseFile))
        return 0;
    if (state.settings.curlDebug)
        com_Log("curl debug: at DoPutGraph, start=%d, segment=%d", static_cast<int>(start),
                static_cast<int>(segmentLength));
    curl_slist *headers = appendHeader(nullptr, "Content-Type: application/json");
    headers = appendHeader(headers, "Content-Length: " + std::to_string(segmentLength));
    // The range names its last byte, not the one after it: start 10 with length 5 of 20 gives
    // "bytes 10-14/20". A length of 0 would put the end before the start, which the test above
    // rules out.
    headers = appendHeader(headers, "Content-Range: bytes " + std::to_string(start) + "-" +
                                        std::to_string(start + segmentLength - 1) + "/" + std::to_string(totalSize));
    // No "Expect: 100-continue" round trip before each segment: the upload
    // URL takes the segment or answers after it, and a wait for the interim
    // answer costs every segment a round trip or libcurl's one-second pause.
    headers = appendHeader(headers, "Expect:");
    // ReadPageData stops at this length, which has to match the bodySize announced to libcurl and
    // the Content-Length header.
    t.uploadSegmentLength = segmentLength;
    PostCall call;
    call.operation = "DoPutGraph";
    call.url = url;
    call.source = BodySource::PageSegment;
    call.bodySize = static_cast<curl_off_t>(segmentLength);
    call.method = "PUT";
    call.headers = headers;
    call.attemptLine = "debug: graph: PUT url=";
    const int result = runPost(state, call, responseFile);
    curl_easy_setopt(t.gCurl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return result;
}

} // namespace qp::ews

/*
 * Wraps one operation in a SOAP envelope, posts it, and decides from the HTTP status and the fault
 * text whether to post it again. The envelope is built once, in memory or in soap.xml, and each
 * attempt sends that same copy. After a status other than 200 the response file is read back for a
 * fault text and a back-off hint, which steer the retry loop. The caller gets the outcome through
 * the return value and the shared state: gHTTPResponse, gFaultString and, for one particular
 * fault, gNoPrimarySmtp.
 */
#include "connectors/ews/soap_request.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "base/ascii.h"
#include "base/html_text.h"
#include "connectors/ews/http_transport.h"
#include "platform/clock.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

constexpr const char *kTypesNamespace = "http://schemas.microsoft.com/exchange/services/2006/types";
constexpr const char *kMessagesNamespace = "http://schemas.microsoft.com/exchange/services/2006/messages";
constexpr std::size_t kFaultLimit = 250;       // longest fault text kept
constexpr std::size_t kAnswerLineLimit = 1000; // longest answer line looked at
constexpr std::size_t kCopyPiece = 4098;       // bytes of the body file copied at a time

// The entities of HTML text are those of XML text and attribute values.
std::string xmlEscaped(std::string_view text) { return htmlEscaped(text); }

// This must hold whenever soapEnvelopeHead has a version or an impersonation to write, since both
// go inside the header. A gExchangeVersion of 14 or more is enough by itself, and then the header
// can come out without a version line. gTimeZoneContext is not a condition, so alone it brings no
// header.
bool headerDue(const EwsState &state) {
    const LogonValues &l = state.logon;
    const EwsSettings &s = state.settings;
    return l.gPublicFolders || s.gExchange15 || l.gArchive || s.gOAuth || l.gExchangeVersion >= 14 ||
           !s.gImpersonateUser.empty();
}

// What a failed answer says: its fault text and the server's back-off hint
// (-1 when it gave none).
struct FailedAnswer {
    std::string faultString;
    long backOffMilliseconds = -1;
};

bool answerLine(std::ifstream &in, std::string &line) {
    if (!std::getline(in, line))
        return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    // The excess is dropped, not handed out as the next line: getline has already consumed the
    // whole line, so the tag and value pairing in readFailedAnswer stays in step.
    if (line.size() > kAnswerLineLimit)
        line.resize(kAnswerLineLimit);
    return true;
}

// Relies on the stored line layout, where an element's text is on the line after its start tag. If
// a tag occurs more than once, the last usable value wins; a file that cannot be opened gives the
// defaults.
FailedAnswer readFailedAnswer(const std::string &responseFile) {
    FailedAnswer answer;
    std::ifstream in(responseFile, std::ios::binary);
    std::string line, next;
    while (answerLine(in, line)) {
        bool fault = startsWithNoCase(line, "<faultstring");
        bool backOff = findNoCase(line, "BackOffMilliseconds") != std::string_view::npos;
        if (!fault && !backOff)
            continue;
        if (!answerLine(in, next))
            break;
        if (fault)
            answer.faultString = next.substr(0, kFaultLimit);
        else {
            char *end = nullptr;
            long value = std::strtol(next.c_str(), &end, 10);
            // The end pointer shows that at least one digit was read, so text without a number is
            // not taken for 0. A hint of 5000 is kept, while a negative one or one above an hour
            // leaves the earlier value, at first -1.
            if (end != next.c_str() && value >= 0 && value <= 3'600'000)
                answer.backOffMilliseconds = value;
        }
    }
    return answer;
}

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Writes the envelope with the body file copied in into `soapPath`; false
// (with its debug line) when a file cannot be opened or written.
bool writeEnvelopeFile(const std::string &head, const std::string &bodyFile, const std::string &tail,
                       const std::string &soapPath, long &size) {
    std::FILE *body = std::fopen(bodyFile.c_str(), "rb");
    if (!body) {
        com_Log("debug: cannot open %s", bodyFile.c_str());
        return false;
    }
    std::FILE *soap = std::fopen(soapPath.c_str(), "wb");
    if (!soap) {
        std::fclose(body);
        com_Log("debug: cannot open %s", soapPath.c_str());
        return false;
    }
    bool written = std::fwrite(head.data(), 1, head.size(), soap) == head.size();
    char piece[kCopyPiece];
    std::size_t count = 0;
    while (written && (count = std::fread(piece, 1, sizeof piece, body)) > 0)
        written = std::fwrite(piece, 1, count, soap) == count;
    // fread returns 0 both at the end of the file and on a read error; ferror tells them apart, so
    // a body that was cut short is not given a closing tail and posted.
    written = written && !std::ferror(body) && std::fwrite(tail.data(), 1, tail.size(), soap) == tail.size();
    size = std::ftell(soap);
    std::fclose(body);
    // fclose comes first in the condition so that the file is closed even after a failed write.
    // Its result counts too, because buffered bytes may reach the disk only here.
    written = std::fclose(soap) == 0 && written;
    if (!written)
        com_Log("debug: cannot write %s", soapPath.c_str());
    return written;
}

} // namespace

std::string replaceDelegate(std::string_view body, std::string_view delegateMailbox) {
    std::string out(body);
    std::size_t at = out.find("#Delegate");
    // The 9 is the length of "#Delegate"; change both together.
    if (at != std::string::npos)
        out.replace(at, 9, delegateMailbox);
    return out;
}

std::string soapEnvelopeHead(const EwsState &state, std::string_view operation, std::string_view attributes) {
    const LogonValues &l = state.logon;
    const EwsSettings &s = state.settings;
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"\n";
    out += std::string(" xmlns:t=\"") + kTypesNamespace + "\">\n";
    if (headerDue(state)) {
        out += "<soap:Header>\n";
        if (l.gArchive || l.gPublicFolders || s.gExchange15 || s.gOAuth) {
            // Versions up to 8 announce the legacy server version, 9 and above the configured
            // request version.
            const std::string &version = l.gExchangeVersion > 8 ? s.gRequestServerVersion : s.gLegacyServerVersion;
            out += "<t:RequestServerVersion Version=\"" + xmlEscaped(version) + "\"/>\n";
        }
        if (l.gTimeZoneContext) {
            const std::string &zone = l.gEventZoneId.empty() ? l.gStandardZoneId : l.gEventZoneId;
            out +=
                "<t:TimeZoneContext>\n<t:TimeZoneDefinition Id=\"" + xmlEscaped(zone) + "\" />\n</t:TimeZoneContext>\n";
        }
        // gImpersonateUser only switches the block on; the address written is that of gEWSUser.
        // The second case, OAuth with a tenant, is app-only access, where the token itself stands
        // for no mailbox user.
        if (!s.gImpersonateUser.empty() || (s.gOAuth && !s.gTenant.empty())) {
            out += "<t:ExchangeImpersonation>\n<t:ConnectingSID>\n<t:PrimarySmtpAddress>" + xmlEscaped(l.gEWSUser) +
                   "</t:PrimarySmtpAddress>\n</t:ConnectingSID>\n</t:ExchangeImpersonation>\n";
        }
        out += "</soap:Header>\n";
    }
    out += "<soap:Body>\n<";
    out += operation;
    out += ' ';
    // The attribute text goes in unescaped, so the caller must hand over finished XML such as
    // Traversal="Shallow".
    if (!attributes.empty()) {
        out += attributes;
        out += ' ';
    }
    // The messages namespace is the default inside the operation, so body elements without a
    // prefix belong to it and those with "t:" to the types namespace.
    out += std::string("xmlns=\"") + kMessagesNamespace + "\"\n";
    out += std::string(" xmlns:t=\"") + kTypesNamespace + "\">\n";
    return out;
}

std::string soapEnvelopeTail(std::string_view operation) {
    return "</" + std::string(operation) + ">\n</soap:Body>\n</soap:Envelope>\n";
}

int SoapRequest(EwsState &state, std::string_view operation, std::string_view attributes, std::string_view body,
                const std::string &responseFile, const std::string &bodyFile, const std::string &subject) {
    const EwsSettings &s = state.settings;
    TransportState &t = state.transport;
    const bool fromFile = !bodyFile.empty();
    // The name is appended directly, so gWorkDir must end with a path separator. The name is
    // fixed, so calls sharing a work folder must not overlap.
    const std::string soapPath = state.logon.gWorkDir + "soap.xml";
    std::string envelope;
    long fileSize = 0;
    if (fromFile) {
        // The body file is copied as it is: "#Delegate" is replaced only in a body passed as text.
        if (!writeEnvelopeFile(soapEnvelopeHead(state, operation, attributes), bodyFile, soapEnvelopeTail(operation),
                               soapPath, fileSize)) {
            removeFile(soapPath);
            return 0;
        }
    } else {
        try {
            envelope = soapEnvelopeHead(state, operation, attributes) +
                       replaceDelegate(body, state.logon.gDelegateMailbox) + soapEnvelopeTail(operation);
        } catch (const std::bad_alloc &) {
            com_Log("debug: cannot allocate %d bytes", static_cast<int>(body.size() + 10'000));
            return 0;
        }
    }
    if (s.curlDebug) {
        if (!fromFile && body.size() < 1000)
            com_Log("curl debug: Soap post data:\n%s\n", envelope.c_str());
        else
            com_Log("curl debug: Soap post data length: %ld", fileSize);
    }

    int result = 0;
    int attempt = 0;
    for (;;) {
        // Cleared before each post, so that a fault from the previous attempt cannot decide what
        // happens after this one.
        t.gFaultString.clear();
        int posted = fromFile ? DoPostFile(state, soapPath, responseFile, subject)
                              : DoPost(state, state.logon.gEwsUrl, envelope, responseFile);
        if (s.curlDebug)
            com_Log("curl debug: Return from DoPost=%d, gHTTPResponse=%d", posted, t.gHTTPResponse);
        const int status = t.gHTTPResponse;
        if (status == 200) {
            // The transport's own result is passed on, and a 200 is not tried again whatever that
            // result is.
            result = posted;
            break;
        }
        FailedAnswer answer = readFailedAnswer(responseFile);
        if (!answer.faultString.empty())
            t.gFaultString = answer.faultString;
        // Must be called after attempt has been raised. With SleepSeconds 30 and no hint, the
        // first retry waits 30000 milliseconds and the second 60000; a hint of 0 means no wait.
        auto waitMilliseconds = [&] {
            return answer.backOffMilliseconds >= 0 ? answer.backOffMilliseconds
                                                   : static_cast<long>(attempt) * s.SleepSeconds * 1000L;
        };
        if (status >= 500) {
            if (startsWithNoCase(t.gFaultString, "The primary SMTP address must be specified when re")) {
                com_Log("QP Error: http error %d, fault string=%s, EWS User=%s", status, t.gFaultString.c_str(),
                        state.logon.gEWSUser.c_str());
                // Left in the logon state for later code to see; this fault is not retried,
                // whatever attempts remain.
                state.logon.gNoPrimarySmtp = true;
                break;
            }
            // These faults are about the content of the request, which a retry would send
            // unchanged.
            if (startsWithNoCase(t.gFaultString, "A time zone with the specified ID could not be found") ||
                startsWithNoCase(t.gFaultString, "The request failed schema validation")) {
                com_Log("QP Info: http error %d, fault string=%s", status, t.gFaultString.c_str());
                break;
            }
            ++attempt;
            // With MaxHTTPRetries 3, the first and second failures are retried and the third falls
            // through, which makes three posts in all.
            if (attempt < s.MaxHTTPRetries) {
                long wait = waitMilliseconds();
                if (status == 500)
                    com_Log("QP Info: internal server error, fault string '%s', retrying in %d milliseconds",
                            t.gFaultString.c_str(), static_cast<int>(wait));
                else
                    com_Log("QP Info: server unavailable error %d, fault string '%s', retrying in %d milliseconds",
                            status, t.gFaultString.c_str(), static_cast<int>(wait));
                platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(wait));
                continue;
            }
        }
        // Mainly for statuses below 500. The counter is the same one, but the test is "<=", so a
        // limit of 3 allows three retries here. A 5xx answer that has used up its attempts arrives
        // with the counter at the limit, and the increment takes it past.
        if (startsWithNoCase(t.gFaultString, "The server cannot service")) {
            ++attempt;
            if (attempt <= s.MaxHTTPRetries) {
                long wait = waitMilliseconds();
                com_Log("QP Info: http error=%d, faultstring=%s, waiting %d milliseconds", status,
                        t.gFaultString.c_str(), static_cast<int>(wait));
                platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(wait));
                continue;
            }
        }
        break;
    }
    // Every way out of the loop leads here, so a new exit must break rather than return, or
    // soap.xml would stay behind.
    if (fromFile)
        removeFile(soapPath);
    return result;
}

} // namespace qp::ews

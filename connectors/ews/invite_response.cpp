// SendInviteResponse: the user's line of the response list and the
// CreateItem that answers the request.
#include "connectors/ews/invite_response.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "connectors/ews/calendar_request.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/own_soap_caller.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/soap_request.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

constexpr std::size_t kBodyLineLimit = 1000;
constexpr std::size_t kResponseLimit = 200;

// Whether `line` is the user's: it begins with the address, and the
// address ends there (a longer address that begins alike is another
// attendee's).
bool usersLine(std::string_view line, std::string_view user) {
    // An empty user would be a prefix of every line, so it is turned away first. Past this test
    // the line is at least as long as the user, which keeps the index below in range.
    if (user.empty() || !startsWithNoCase(line, user))
        return false;
    if (line.size() == user.size())
        return true;
    const char next = line[user.size()];
    // With the user "lee", the line "lee (Accepted)" matches because a blank follows, while "leeds
    // (Accepted)" fails on the 'd'.
    return next == ' ' || next == '\t' || next == '(' || next == '>' || next == '"' || next == ',' || next == ';';
}

// The text in parentheses of the user's line after the response list's
// heading, or "".
std::string usersResponse(const std::string &path, std::string_view user) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "";
    std::string line, response;
    bool inList = false;
    // The scan has two phases. Until the heading is seen, lines are dropped, so a mention of the
    // user earlier in the body is not taken for a response. The heading line itself is consumed
    // too.
    while (readResponseLine(file, kBodyLineLimit, line)) {
        if (!inList) {
            inList = line.compare(0, kAttendeeResponsesHeading.size(), kAttendeeResponsesHeading) == 0;
            continue;
        }
        if (!usersLine(line, user))
            continue;
        const std::size_t open = line.find('(');
        // The closing parenthesis is looked for only when an opening one was found, since npos + 1
        // would wrap to 0 and search from the start of the line.
        const std::size_t close = open == std::string::npos ? std::string::npos : line.find(')', open + 1);
        // For "lee (Accepted)" open is 4 and close is 13, so 13 - 4 - 1 = 8 characters are taken.
        // The cap cannot turn a longer text into a known response, as those are far shorter than
        // 200.
        if (close != std::string::npos)
            response = line.substr(open + 1, std::min(close - open - 1, kResponseLimit));
        // The user's first line after the heading decides, even when it has no parentheses and the
        // response stays empty.
        break;
    }
    std::fclose(file);
    return response;
}

} // namespace

std::string_view responseElementFor(std::string_view response) {
    // The comparison is exact, including case and blanks: "accepted" or "Accepted " gives "" and
    // leads to no answer.
    if (response == "Accepted")
        return "AcceptItem";
    if (response == "Declined")
        return "DeclineItem";
    if (response == "Tentative")
        return "TentativelyAcceptItem";
    return "";
}

int SendInviteResponse(SoapCaller &caller, const MessageRecord *record, const std::string &itemId,
                       const std::string &workDir) {
    const ItemFields &f = record->Fields;
    // PartCount is capped so that the loop cannot index past the Parts array. Empty slots are
    // skipped, and the first text part ends the search.
    const int parts = std::min<int>(record::get(f.PartCount), RecordMaxParts);
    int textPart = -1;
    for (int i = 0; i < parts && textPart < 0; ++i)
        if (record->Parts[i] && record->Parts[i]->Kind == PartText)
            textPart = i;
    if (textPart < 0)
        return 0;
    const std::string response =
        usersResponse(record::partFileName(workDir, f.MessageNumber, textPart), caller.logonUser());
    const std::string_view element = responseElementFor(response);
    // This is decided before any work file is made, so the early returns up to here leave nothing
    // to remove.
    if (element.empty())
        return 0;
    const std::string requestPath = workDir + "invres.xml", answerPath = workDir + "resres.xml";
    std::FILE *file = std::fopen(requestPath.c_str(), "wb");
    if (!file)
        return 0;
    const std::string xml = "<Items>\n<t:" + std::string(element) + ">\n<t:ReferenceItemId Id=\"" +
                            calendarEscaped(itemId) + "\" />\n</t:" + std::string(element) + ">\n</Items>\n";
    const bool ok = std::fputs(xml.c_str(), file) >= 0;
    // fclose stands first in the condition so that the file is closed even after a failed write.
    // It can also report an error of its own, because buffered bytes may reach the disk only then.
    if (std::fclose(file) != 0 || !ok) {
        std::error_code ignored;
        std::filesystem::remove(requestPath, ignored);
        return 0;
    }
    const std::string subject(record::text(f.Subject));
    std::string code;
    // The answer file is read only when the request itself succeeded. After a failed request the
    // code is still empty, and the warning ends without the colon.
    if (!caller.soapRequest("CreateItem", "MessageDisposition=\"SendOnly\"", "", answerPath, requestPath, subject) ||
        GetEwsResponseCode(answerPath, code) != 0)
        com_Log("QP Warning: unable to send invite response%s%s", code.empty() ? "" : ": ", code.c_str());
    std::error_code ignored;
    // Both files go whatever the outcome. The answer file may not exist after a failed request, so
    // errors are ignored.
    std::filesystem::remove(requestPath, ignored);
    std::filesystem::remove(answerPath, ignored);
    return 1;
}

int SendInviteResponse(EwsState &state, const MessageRecord *record, const std::string &itemId,
                       const std::string &workDir) {
    EwsSoapCaller caller(state);
    return SendInviteResponse(caller, record, itemId, workDir);
}

} // namespace qp::ews

// The import of the mail-rules file.
#include "connectors/ews/mail_rule_import.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "base/text_lines.h"
#include "connectors/ews/calendar_request.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/graph_mail_rules.h"
#include "connectors/ews/mail_rule_request.h"
#include "connectors/ews/soap_request.h"
#include "platform/message_box.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::ews {
namespace {

// Looked for in the work folder. When it is there, ImportRules works from it and leaves
// "mboxrules.dat" unread.
constexpr const char *kModifiedRulesFile = "M365ModifiedRules.xml";
constexpr const char *kRulesDigestFolder = "MailRules";
constexpr int kRuleDuplicateTest = 100;
constexpr std::size_t kModifiedLineLimit = 16'384;
// Has the same opening as createRuleBody, but without "<t:Rule>", which ImportModifiedRules writes
// when it meets the rule's own tag. It ends in a line break, so the first text after it needs
// none.
constexpr const char *kModifiedHeader =
    "<RemoveOutlookRuleBlob>true</RemoveOutlookRuleBlob>\n<Operations>\n<t:CreateRuleOperation>\n";

// The error_code overload keeps remove() from throwing, so a missing or locked file does not stop
// the import.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// A failure here goes unreported and the import carries on: the folder error is dropped and the
// stream does not throw. The folder and the name are joined as they are, with no separator added.
void writeDebugFile(const EwsState &state, const std::string &name, const std::string &text) {
    std::error_code ignored;
    std::filesystem::create_directories(debugFolder(state), ignored);
    std::ofstream out(debugFolder(state) + name, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The first rule validation error code of an UpdateInboxRules answer
// (" [FolderDoesNotExist]"), or "".
std::string validationError(const std::string &answer) {
    std::ifstream in(answer, std::ios::binary);
    std::string line;
    // Relies on an answer with tags and values on separate lines: the code is taken from the line
    // after the opening "ErrorCode>" tag. The search ignores what stands before "ErrorCode>", so a
    // namespace prefix does no harm.
    while (readLine(in, line, 4096)) {
        const std::size_t at = line.find("ErrorCode>");
        if (at == std::string::npos || line.find("</") == 0)
            continue;
        std::string code;
        // A following line that starts with "<" is another tag and not a code, so the search goes
        // on below it.
        if (readLine(in, code, 200) && code.rfind("<", 0) != 0)
            return " [" + code + "]";
    }
    return "";
}

// Runs only after the server took the rule. The first call tests and the second, made when the
// test gives 0, records, so a name already in the store is not entered again.
void recordRule(const std::string &workDir, const std::string &name) {
    auto record = std::make_unique<MessageRecord>();
    (void)com_ResetObject(record.get());
    (void)copyToBuffer(record->Fields.Subject, name);
    if (com_MsgIsDuplicate(record.get(), workDir.c_str(), kRuleDuplicateTest, kRulesDigestFolder) == 0)
        (void)com_MsgIsDuplicate(record.get(), workDir.c_str(), DuplicateRecord, kRulesDigestFolder);
}

// A line of the modified-rules file with the types namespace prefix on its
// tags.
std::string prefixedLine(const std::string &line) {
    std::string out;
    if (line.rfind("</", 0) == 0)
        out = "</t:" + line.substr(2);
    else if (line.rfind("<", 0) == 0)
        out = "<t:" + line.substr(1);
    else
        return line;
    // The search starts at 2 to pass over a closing tag at the line's own start, which already has
    // its prefix. "<Priority>1</Priority>" becomes "<t:Priority>1</t:Priority>", and "</Rule>"
    // becomes "</t:Rule>".
    const std::size_t closing = out.find("</", 2);
    if (closing != std::string::npos)
        out.replace(closing, 2, "</t:");
    return out;
}

// Serves both the first request and each later one. On the first call close() fails because
// nothing is open yet, and clear() takes that error off. The old request is truncated, and the
// result is false when the file cannot be opened.
bool startModifiedRequest(std::ofstream &out, const std::string &path) {
    out.close();
    out.clear();
    out.open(path, std::ios::binary | std::ios::trunc);
    out << kModifiedHeader;
    return static_cast<bool>(out);
}

} // namespace

// Works in three stages: the filters and actions are turned into XML in memory, the request is
// posted, and the answer file is read for the outcome. Each refusal is logged and returns false,
// so the caller can go on with the next rule.
bool ImportEwsRule(EwsState &state, const MailRule &rule, int number) {
    const EwsSettings &s = state.settings;
    com_Log("Attempting to migrate rule '%s' (enabled=%s)", rule.name.c_str(), rule.enabled ? "true" : "false");
    if (!rule.isMail) {
        com_Log("QP Info: unable to migrate non-Mail rule");
        return false;
    }
    int conditionCount = 0;
    const std::string conditions = ruleConditions(rule.filters, conditionCount, s.debug);
    // ruleConditions counts each filter it could express once, so a lower count means that at
    // least one was lost. A rule with three filters and a count of 2 is dropped whole, since
    // without the third condition it would act on more mail than the user meant.
    if (conditionCount == 0 || conditionCount < static_cast<int>(rule.filters.size())) {
        com_Log("QP Info: no valid conditions found, or unsupported conditions for rule %s", rule.name.c_str());
        return false;
    }
    int actionCount = 0;
    const std::string actions = ruleActions(state.folders, rule.actions, actionCount);
    const std::string body = createRuleBody(rule.name, rule.enabled, conditions, actions);
    if (s.mailDebug)
        writeDebugFile(state, "mailrule" + std::to_string(number) + ".xml", body);
    const std::string answer = state.logon.gWorkDir + "mailruleres.xml";
    const int posted = SoapRequest(state, "UpdateInboxRules", "", body, answer, "", rule.name);
    if (s.mailDebug)
        copyToDebugFolder(state, answer, "mailruleres" + std::to_string(number) + ".xml",
                          "debug: copied mail rule answer to ");
    const int status = state.transport.gHTTPResponse;
    if (s.curlDebug)
        com_Log("curl debug: return from UpdateInboxRules: %d, http response=%d", posted, status);
    std::string code;
    const int failed = GetEwsResponseCode(answer, code);
    // Both must be good: the response code read from the answer file and the HTTP status. Only
    // then is the rule recorded below, as a recorded name is passed over later.
    if (failed || status != 200) {
        const std::string &fault = state.transport.gFaultString;
        const std::string ews = fault.empty() ? "" : " (EWS: " + fault + ")";
        com_Log("QP Warning: UpdateInboxRules (1), HTTP Response=%d, response code %s%s%s, rule '%s' not created",
                status, code.c_str(), ews.c_str(), validationError(answer).c_str(), rule.name.c_str());
        return false;
    }
    recordRule(state.logon.gWorkDir, rule.name);
    return true;
}

// Copies the file line by line into a request file, adding prefixes and folder ids, and posts that
// file at each "</Rule>". A refused rule is logged and the next one is still tried; only a request
// file that cannot be opened ends the loop early.
void ImportModifiedRules(EwsState &state, const std::string &path) {
    const EwsSettings &s = state.settings;
    std::ifstream in(path, std::ios::binary);
    const std::string request = state.logon.gWorkDir + "newMailRules.xml";
    const std::string answer = state.logon.gWorkDir + "mailruleoutput.xml";
    std::ofstream out;
    if (!in || !startModifiedRequest(out, request)) {
        com_Log("QP Warning: unable to re-open output mailrules file");
        return;
    }
    int sent = 0;
    // The file may hold the answer's line layout, where a value stands on
    // a line of its own between its tags: the value is joined to them
    // again, as the schema reads a number or a flag only without the line
    // breaks around it.
    enum class Kind { Start, OpenTag, Value, Other };
    Kind previous = Kind::Start;
    // Writes the line break before a text and not after it, since only the next text shows whether
    // the two belong together. The lines "<Priority>", "1" and "</Priority>" come out as
    // "<t:Priority>1</t:Priority>".
    auto emit = [&](const std::string &text, Kind kind) {
        const bool joined =
            (previous == Kind::OpenTag && kind == Kind::Value) || (previous == Kind::Value && text.rfind("</", 0) == 0);
        if (previous != Kind::Start && !joined)
            out << "\n";
        out << text;
        previous = kind;
    };
    std::string line;
    while (readLine(in, line, kModifiedLineLimit)) {
        if (startsWithNoCase(line, "FolderName=")) {
            // 11 is the length of "FolderName=". The rest is compared, without regard to case,
            // with the paths in the folder table, and the id found there is written in place of
            // the path.
            const std::string folderPath = line.substr(11);
            for (const folder_info &entry : state.folders.entries)
                if (equalsNoCase(entry.HierarchyPath, folderPath) && !entry.FolderId.empty()) {
                    emit("<t:FolderId Id=\"" + calendarEscaped(entry.FolderId) + "\"/>", Kind::Other);
                    break;
                }
            continue;
        }
        // Leaves out an Importance element in the three-line layout: this line is its opening tag,
        // and the two reads consume the value and the closing tag.
        if (startsWithNoCase(line, "<Importance>")) {
            std::string skipped;
            (void)readLine(in, skipped, kModifiedLineLimit);
            (void)readLine(in, skipped, kModifiedLineLimit);
            continue;
        }
        // "<RuleId" also begins with "<Rule". Without the second test its line would be written as
        // another "<t:Rule>".
        if (startsWithNoCase(line, "<Rule") && !startsWithNoCase(line, "<RuleId")) {
            emit("<t:Rule>", Kind::OpenTag);
            continue;
        }
        // Only a lone opening tag counts: a line that also closes its element, or is self-closing,
        // must not have the next line joined to it.
        const bool openTag = line.rfind("<", 0) == 0 && line.rfind("</", 0) != 0 &&
                             line.find("</") == std::string::npos && line.find("/>") == std::string::npos;
        emit(prefixedLine(line), line.rfind("<", 0) != 0 ? Kind::Value : openTag ? Kind::OpenTag : Kind::Other);
        if (!startsWithNoCase(line, "</Rule>"))
            continue;
        // Starts with a line break because emit has left the "</t:Rule>" line open.
        out << "\n</t:CreateRuleOperation>\n</Operations>\n";
        // Closing flushes the text to disk; SoapRequest is given the file's path, so the request
        // must be complete there before the call.
        out.close();
        previous = Kind::Start;
        ++sent;
        const int posted = SoapRequest(state, "UpdateInboxRules", "", "", answer, request, "");
        if (s.mailDebug) {
            copyToDebugFolder(state, request, "mailrule" + std::to_string(sent) + ".xml",
                              "debug: copied mail rule request to ");
            copyToDebugFolder(state, answer, "mailruleoutput" + std::to_string(sent) + ".xml",
                              "debug: copied mail rule answer to ");
        }
        if (s.curlDebug)
            com_Log("curl debug: return from UpdateInboxRules: %d, http response=%d", posted,
                    state.transport.gHTTPResponse);
        std::string code;
        if (GetEwsResponseCode(answer, code) != 0 || state.transport.gHTTPResponse != 200) {
            const std::string &fault = state.transport.gFaultString;
            com_Log("QP Warning: UpdateInboxRules (2), HTTP Response=%d, response code %s%s",
                    state.transport.gHTTPResponse, code.c_str(),
                    fault.empty() ? "" : (" (EWS: " + fault + ")").c_str());
        }
        // Done after the last rule too, as the end of the input is not yet known. What is then
        // left is a request without a rule, which is never posted and is removed below.
        if (!startModifiedRequest(out, request)) {
            com_Log("QP Warning: unable to re-open output mailrules file");
            return;
        }
    }
    out.close();
    removeFile(request);
}

// Clears both switches before anything can return, so they are off whichever way the import ends.
void ImportRules(EwsState &state) {
    EwsSettings &s = state.settings;
    s.mailRules = s.mailRulesC = false;
    com_Log("Attempting to import rules into M365");
    const std::string &workDir = state.logon.gWorkDir;
    const std::string modified = workDir + kModifiedRulesFile;
    std::error_code ignored;
    if (std::filesystem::is_regular_file(modified, ignored)) {
        if (s.fakeEws)
            (void)platform::messageBoxes().show(modified, "check modified rules file", platform::MessageBoxButton::Ok);
        ImportModifiedRules(state, modified);
        return;
    }
    const std::string path = workDir + kMailRulesFile;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        com_Log("QP Info: Mail rules file not found");
        return;
    }
    if (s.mailDebug)
        copyToDebugFolder(state, path, kMailRulesFile, "debug: copied mail rules file to ");
    MailRulesFileReader reader(in);
    MailRule rule;
    int attempted = 0;
    while (reader.next(rule)) {
        // Counts rules stopped by a problem as well. Of three rules with the second stopped, the
        // debug copies are numbered 1 and 3, and the last log line says 3.
        ++attempted;
        for (const std::string &note : rule.notes)
            com_Log("QP Info: rule '%s': %s", rule.name.c_str(), note.c_str());
        if (!rule.problems.empty()) {
            com_Log("QP Warning: rule '%s' is not migrated: %s", rule.name.c_str(), rule.problems.front().c_str());
            continue;
        }
        if (s.gUseGraph)
            ImportGraphRule(state, rule, attempted);
        else
            (void)ImportEwsRule(state, rule, attempted);
    }
    // Asked only after the loop, when the reader has reached the end of the file.
    if (reader.endedInsideRule())
        com_Log("QP Warning: the mail rules file ends without the \"^\" line of rule '%s', which is not migrated",
                reader.unfinishedRule().c_str());
    // The stream is closed first because Windows may refuse to remove a file that is still open.
    // The file goes even when some of its rules were refused.
    in.close();
    removeFile(path);
    com_Log("Attempted to import %d rules", attempted);
}

} // namespace qp::ews

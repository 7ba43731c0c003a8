// The export of the Inbox rules through EWS.
#include "connectors/ews/mail_rule_export.h"

#include <memory>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/ews/calendar_request.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/mail_rule_file.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/soap_request.h"
#include "platform/message_box.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"

namespace qp::ews {
namespace {

// Fetches the mailbox's Inbox rules over SOAP and turns the saved XML answer into the text of the
// rules file in one forward pass. No XML tree is built: the helpers share the open file and move
// its read position, so each read decides what the main loop sees next. Values gather in one
// ExportedRule until the rule's closing tag, where the duplicate test decides whether its lines
// are written, and the record is then cleared. Move and copy targets are resolved through the
// folder table, which has to be filled beforehand.
constexpr std::size_t kLineLimit = 8192;
constexpr std::size_t kJoinedLimit = 2000; // "^"-joined strings of one condition
constexpr std::size_t kShortLimit = 200;   // importance, sensitivity
constexpr std::size_t kNameLimit = 1024;
// The duplicate test's folder text for rules.
constexpr const char *kRulesDigestFolder = "MailRules";
constexpr int kRuleDuplicateTest = 100;

// Lets unique_ptr close the files on every return path. It is not called for a null pointer, so a
// failed fopen needs no extra test.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// `line` with the namespace prefix of its tag removed ("<t:Rule>" is
// "<Rule>", "</m:InboxRules>" is "</InboxRules>"); other lines unchanged.
std::string bareTag(const std::string &line) {
    if (line.empty() || line[0] != '<')
        return line;
    const std::size_t nameStart = line.size() > 1 && line[1] == '/' ? 2 : 1;
    const std::size_t colon = line.find(':', nameStart);
    const std::size_t end = line.find_first_of(" />", nameStart);
    // A colon counts only inside the tag name. In a line such as FolderId Id="a:b" the blank comes
    // before the colon, so the line stays unchanged.
    if (colon == std::string::npos || (end != std::string::npos && colon > end))
        return line;
    return line.substr(0, nameStart) + line.substr(colon + 1);
}

// The character after the name must end it, so "Delete" does not match a DeletePermanently tag.
// Closing tags do not match either, because their slash stands where the name is expected.
bool isTag(const std::string &bare, const char *name) {
    const std::string open = std::string("<") + name;
    if (!startsWithNoCase(bare, open))
        return false;
    const char after = bare.size() > open.size() ? bare[open.size()] : '\0';
    return after == '>' || after == ' ' || after == '/';
}

// An empty element has no value line after it. Callers test this before reading on, or they would
// swallow the next element's line.
bool selfClosed(const std::string &line) { return line.size() >= 2 && line.compare(line.size() - 2, 2, "/>") == 0; }

// The value after an element's start tag: the next line, cut at "</" and
// unescaped; empty for an element closed on its own line.
std::string nextValue(std::FILE *file, const std::string &tagLine, std::size_t limit) {
    if (selfClosed(tagLine))
        return "";
    std::string value;
    if (!readResponseLine(file, kLineLimit, value))
        return "";
    // An empty element with a separate closing tag: that tag's line is used up here and must not
    // become the value.
    if (value.rfind("</", 0) == 0)
        return "";
    // The cut comes before the unescaping, so that an escaped bracket inside the value is not
    // taken for the closing tag. The limit then applies to the unescaped text.
    return cutUtf8(unescapedText(cutAt(value, "</")), limit);
}

// The strings of a string list up to its closing tag, joined with "^".
std::string joinedStrings(std::FILE *file, const std::string &tagLine, const char *name, bool firstOnly) {
    std::string joined;
    if (selfClosed(tagLine))
        return joined;
    const std::string closing = std::string("</") + name;
    std::string line;
    bool first = true;
    while (readResponseLine(file, kLineLimit, line)) {
        const std::string bare = bareTag(line);
        if (startsWithNoCase(bare, closing))
            break;
        if (!isTag(bare, "String"))
            continue;
        const std::string value = nextValue(file, bare, kJoinedLimit);
        // With firstOnly the later values are still read and dropped, so the file ends up behind
        // the list in both modes.
        if (value.empty() || (firstOnly && !first))
            continue;
        const std::string next = first ? value : "^" + value;
        // A string that does not fit is dropped whole, not cut. With 1,990 characters joined, an
        // addition of 10 including its "^" still fits, and one of 11 is left out.
        if (joined.size() + next.size() <= kJoinedLimit)
            joined += next;
        first = false;
    }
    return joined;
}

// Uses up the closing line too. The name in `closing` must come without a prefix; if no such line
// follows, the rest of the file is read.
void skipTo(std::FILE *file, const char *closing) {
    std::string line;
    while (readResponseLine(file, kLineLimit, line))
        if (startsWithNoCase(bareTag(line), closing))
            return;
}

// Whether the duplicate store already holds the rule.
bool ruleAlreadyMigrated(const std::string &workDir, const std::string &name) {
    // Only the Subject is filled after the reset, so the name is all this record tells the store
    // about the rule.
    auto record = std::make_unique<MessageRecord>();
    (void)com_ResetObject(record.get());
    (void)copyToBuffer(record->Fields.Subject, name);
    // Any result other than 1 lets the rule be exported.
    return com_MsgIsDuplicate(record.get(), workDir.c_str(), kRuleDuplicateTest, kRulesDigestFolder) == 1;
}

// An empty look-up result counts as no translation, so it cannot blank out an address or a folder
// path.
std::string translated(const std::string &text) {
    char out[QP_TRANSLATION_BUFFER] = "";
    if (!text.empty() && com_TTLookup(text.c_str(), out) && out[0] != '\0')
        return out;
    return text;
}

} // namespace

void RuleAddress(std::string &out, std::FILE *file) {
    std::string name, address, line;
    bool nameSeen = false, addressSeen = false;
    // Reading goes on to the closing line even when both values are found, and only the first of
    // each kind is kept.
    while (readResponseLine(file, kLineLimit, line)) {
        const std::string bare = bareTag(line);
        if (startsWithNoCase(bare, "</Address>"))
            break;
        if (!nameSeen && isTag(bare, "Name")) {
            name = nextValue(file, bare, kNameLimit);
            nameSeen = true;
        } else if (!addressSeen && isTag(bare, "EmailAddress")) {
            address = nextValue(file, bare, kNameLimit);
            addressSeen = true;
        }
    }
    // An EmailAddress can hold a directory name without "@"; the display name is used then. With
    // neither element present the result is empty.
    out = translated(address.find('@') != std::string::npos ? address : name);
}

std::string ruleFolderPath(const FolderTable &folders, const std::string &folderId) {
    for (const folder_info &entry : folders.entries)
        if (!folderId.empty() && entry.FolderId == folderId)
            return translated(entry.HierarchyPath);
    return "";
}

void RuleFolderName(const FolderTable &folders, const std::string &line, std::string &path) {
    // Cleared first, so each early return leaves an empty path, for which no move or copy action
    // is written.
    path.clear();
    std::size_t at = line.find(" Id=");
    if (at == std::string::npos)
        return;
    // Steps over " Id=" onto the opening quote. Either kind of quote is accepted, and the same
    // kind must close the value.
    at += 4;
    const char quote = at < line.size() ? line[at] : '\0';
    if (quote != '"' && quote != '\'')
        return;
    const std::size_t end = line.find(quote, at + 1);
    if (end == std::string::npos)
        return;
    // For a line beginning with the tag FolderId Id="AB", the quotes stand at 13 and 16, so two
    // characters from 14 are taken.
    path = ruleFolderPath(folders, unescapedText(line.substr(at + 1, end - at - 1)));
}

void ExportEwsRules(EwsState &state) {
    EwsSettings &s = state.settings;
    // Both switches go off before the request, so the early returns below leave them off as well.
    s.mailRules = s.mailRulesC = false;
    com_Log("Attempting to export mailbox rules");
    const std::string &workDir = state.logon.gWorkDir;
    const std::string answer = workDir + "m365rules.xml";
    const std::string body = "<MailboxSmtpAddress>" + calendarEscaped(state.logon.gEWSUser) + "</MailboxSmtpAddress>\n";
    (void)SoapRequest(state, "GetInboxRules", "", body, answer, "", "");
    // SoapRequest's own result is dropped; the HTTP status it leaves in the transport decides.
    if (state.transport.gHTTPResponse != 200) {
        com_Log("QP Warning unable to export mail rules, error %d", state.transport.gHTTPResponse);
        return;
    }
    // An answer of status 200 can still refuse (a mailbox the account may
    // not read): that is no mailbox without rules.
    if (std::string code; GetEwsResponseCode(answer, code) != 0) {
        com_Log("QP Warning unable to export mail rules, response code %s", code.c_str());
        return;
    }
    if (s.mailDebug)
        copyToDebugFolder(state, answer, "m365rules.xml", "debug: copied mail rules answer to ");
    // Comes before the answer is opened, so a file put in its place while the box is up is the one
    // that is read.
    if (s.fakeEws)
        (void)platform::messageBoxes().show(answer, "switch rules file now", platform::MessageBoxButton::Ok);

    const std::string rulesPath = workDir + kMailRulesFile;
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(answer.c_str(), "rb"));
    // Binary mode keeps the "\r\n" of the rule lines as written; text mode on Windows would expand
    // the "\n" again.
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(rulesPath.c_str(), "wb"));
    if (!in || !out) {
        com_Log("QP Warning: unable to export mail rules, cannot open %s", (!in ? answer : rulesPath).c_str());
        return;
    }
    int exported = 0;
    bool writeFailed = false;
    ExportedRule rule;
    std::string redirectTo;
    std::string line;
    while (readResponseLine(in.get(), kLineLimit, line)) {
        const std::string bare = bareTag(line);
        // Exceptions use the same tags as conditions, so without the skip their values would
        // overwrite the rule's conditions. A self-closed element has no closing tag to skip to.
        if (isTag(bare, "Exceptions") && !selfClosed(bare)) {
            skipTo(in.get(), "</Exceptions>"); // exceptions are not carried
        } else if (isTag(bare, "DisplayName")) {
            rule.name = nextValue(in.get(), bare, kNameLimit);
        } else if (isTag(bare, "ContainsSenderStrings")) {
            rule.sender = joinedStrings(in.get(), bare, "ContainsSenderStrings", false);
        } else if (isTag(bare, "ContainsSubjectStrings")) {
            rule.subject = joinedStrings(in.get(), bare, "ContainsSubjectStrings", false);
        } else if (isTag(bare, "ContainsBodyStrings")) {
            rule.body = joinedStrings(in.get(), bare, "ContainsBodyStrings", false);
        } else if (isTag(bare, "ContainsSubjectOrBodyStrings")) {
            // Only the first string is taken here; exportedRuleLines uses it for both the subject
            // and the message filter.
            rule.subjectOrBody = joinedStrings(in.get(), bare, "ContainsSubjectOrBodyStrings", true);
        } else if (isTag(bare, "Importance")) {
            rule.importance = nextValue(in.get(), bare, kShortLimit);
        } else if (isTag(bare, "Sensitivity")) {
            rule.sensitivity = nextValue(in.get(), bare, kShortLimit);
        } else if (isTag(bare, "MinimumSize") || isTag(bare, "MaximumSize")) {
            const std::string value = nextValue(in.get(), bare, kShortLimit);
            // -1 stands for no limit, and a size filter is written only from 0 upwards.
            const long long size = value.empty() ? -1 : std::atoll(value.c_str());
            (isTag(bare, "MinimumSize") ? rule.minimumSize : rule.maximumSize) = size < 0 ? -1 : size;
        } else if (isTag(bare, "IsEnabled")) {
            rule.enabled = startsWithNoCase(nextValue(in.get(), bare, kShortLimit), "true");
        } else if (isTag(bare, "Delete")) {
            rule.remove = startsWithNoCase(nextValue(in.get(), bare, kShortLimit), "true");
        } else if (isTag(bare, "MarkAsRead")) {
            rule.markRead = startsWithNoCase(nextValue(in.get(), bare, kShortLimit), "true");
        } else if (isTag(bare, "MarkImportance")) {
            // Other importance values leave the flag off, and the rule then gets no importance
            // action.
            rule.markHigh = startsWithNoCase(nextValue(in.get(), bare, kShortLimit), "high");
        } else if (isTag(bare, "FromAddresses") || isTag(bare, "SentToAddresses") ||
                   isTag(bare, "ForwardAsAttachmentToRecipients") || isTag(bare, "ForwardToRecipients") ||
                   isTag(bare, "RedirectToRecipients")) {
            if (selfClosed(bare))
                continue;
            // For a plain FromAddresses tag the bracket is found at 14, so 13 characters from 1
            // give the name. It serves to find the closing tag and to choose the target field.
            const std::string list = bare.substr(1, bare.find_first_of(" >", 1) - 1);
            // Up to the list's first address.
            std::string address;
            std::string inner;
            while (readResponseLine(in.get(), kLineLimit, inner)) {
                const std::string innerBare = bareTag(inner);
                if (startsWithNoCase(innerBare, "</" + list))
                    break;
                if (isTag(innerBare, "Address") && !selfClosed(innerBare)) {
                    RuleAddress(address, in.get());
                    // RuleAddress stops behind the first address; the remaining ones are passed
                    // over here.
                    skipTo(in.get(), ("</" + list).c_str());
                    break;
                }
            }
            // Both forward lists share forwardTo, and the first one that yields an address keeps
            // it.
            if (equalsNoCase(list, "FromAddresses"))
                rule.from = address;
            else if (equalsNoCase(list, "SentToAddresses"))
                rule.to = address;
            else if (equalsNoCase(list, "RedirectToRecipients"))
                redirectTo = address; // carried only when the rule forwards nowhere
            else if (rule.forwardTo.empty())
                rule.forwardTo = address;
        } else if (isTag(bare, "MoveToFolder") || isTag(bare, "CopyToFolder")) {
            std::string next, path;
            // The folder's id is expected on the line right after the folder tag.
            if (!selfClosed(bare) && readResponseLine(in.get(), kLineLimit, next))
                RuleFolderName(state.folders, next, path);
            (isTag(bare, "MoveToFolder") ? rule.moveTo : rule.copyTo) = path;
        } else if (startsWithNoCase(bare, "</Rule>")) {
            // Decided only at the rule's end, when its forward lists have been read, so the order
            // of the elements does not matter.
            if (rule.forwardTo.empty())
                rule.forwardTo = redirectTo;
            if (!ruleAlreadyMigrated(workDir, rule.name)) {
                const std::string text = exportedRuleLines(rule);
                // A short write is remembered and logged once after the loop. The rule still
                // counts as exported.
                if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size())
                    writeFailed = true;
                ++exported;
            }
            // Also needed after a skipped duplicate: the next rule sets only the elements it has,
            // and would otherwise inherit, say, the old moveTo.
            rule = ExportedRule{};
            redirectTo.clear();
        }
    }
    // fwrite may only have filled the stdio buffer, so a full disk can first show up here.
    if (std::fflush(out.get()) != 0)
        writeFailed = true;
    // Closes the file before the debug copy is made from its path.
    out.reset();
    if (writeFailed)
        com_Log("QP Warning: unable to write the mail rules file %s", rulesPath.c_str());
    com_Log("Exported %d rules", exported);
    if (s.mailDebug)
        copyToDebugFolder(state, rulesPath, kMailRulesFile, "debug: copied mail rules file to ");
}

} // namespace qp::ews

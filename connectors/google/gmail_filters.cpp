// Mail rules as Gmail filters: the source's export and the target's
// filter creation.
#include "connectors/google/gmail_filters.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include "base/text_buffer.h"
#include "connectors/google/gmail_filter_documents.h"
#include "connectors/google/gmail_filter_labels.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/google/rest_transport.h"
#include "connectors/kit/json_reading.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"

namespace qp::google {
namespace {

using connector::JsonPointer;
using connector::NameMatch;

// The duplicate store's folder text of rules and filters, and its test mode.
constexpr const char *kRulesDigestFolder = "MailRules";
constexpr int kRuleDuplicateTest = 100;
constexpr std::size_t kLoggedTextLimit = 250;

std::string debugFolder(const GoogleState &state) {
    return state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/";
}

std::string filtersUrl() { return googleUrl(GoogleHost::Gmail, "gmail/v1/users/me/settings/filters"); }

// Builds the key under which the duplicate store knows a filter. Apart from the reset, only the
// subject is set, so two records differ by their text alone.
std::unique_ptr<MessageRecord> ruleRecord(std::string_view text) {
    auto record = std::make_unique<MessageRecord>();
    (void)com_ResetObject(record.get());
    std::string subject(text);
    // A text longer than the subject field keeps its beginning and the
    // digest of the whole, so that two long filters never look alike.
    if (subject.size() >= sizeof(record->Fields.Subject)) {
        char digest[HashTextSize] = "";
        (void)com_GetHashString(subject.c_str(), digest);
        // The cut leaves room for the space, the digest and the closing zero. With a field of 200
        // bytes and a HashTextSize of 33, at most 166 bytes of text, one space and 32 of digest
        // make 199.
        subject = cutUtf8(subject, sizeof(record->Fields.Subject) - HashTextSize - 1) + " " + digest;
    }
    (void)copyToBuffer(record->Fields.Subject, subject);
    return record;
}

// The key is the filter's place in the list ("Gmail filter 3"), not its content, unlike the key
// that postFilter uses.
bool exportedBefore(const GoogleState &state, int number) {
    auto record = ruleRecord("Gmail filter " + std::to_string(number));
    return com_MsgIsDuplicate(record.get(), state.logon.gWorkDir.c_str(), kRuleDuplicateTest, kRulesDigestFolder) != 0;
}

// Only Created is reported as a success, and only Refused advances the numbering of error files in
// CreateFiltersFromGmailRules.
enum class Posted { Created, AlreadyMigrated, Refused };

// Sends one filter document, unless the duplicate store knows it; a
// created filter is recorded there, a refused one's answer saved as
// "addrule<errorNumber>.js" in the log folder.
Posted postFilter(GoogleState &state, const cJSON *document, int errorNumber) {
    // The unformatted JSON is the key for the duplicate store, while the formatted text is what
    // gets sent. A change to the order of members or to their spelling in the documents changes
    // the key, and filters recorded earlier would no longer be recognised.
    const std::string text = connector::jsonText(document);
    auto record = ruleRecord(text);
    const char *workDir = state.logon.gWorkDir.c_str();
    if (com_MsgIsDuplicate(record.get(), workDir, kRuleDuplicateTest, kRulesDigestFolder) != 0) {
        com_Log("QP Info: filter migrated before, not created again: %s", cutUtf8(text, kLoggedTextLimit).c_str());
        return Posted::AlreadyMigrated;
    }
    (void)DoRequest(state, filtersUrl(), connector::formattedJsonText(document), "");
    // The outcome is judged by the HTTP status alone, as the result of DoRequest is dropped.
    const int status = state.transport.gResponse;
    // Recording waits for the 200, so a refused filter stays unknown to the store and is tried
    // again by a rerun.
    if (status == 200) {
        (void)com_MsgIsDuplicate(record.get(), workDir, DuplicateRecord, kRulesDigestFolder);
        return Posted::Created;
    }
    const std::string errorFile = state.logon.gLogDir + "addrule" + std::to_string(errorNumber) + ".js";
    SavePageToFile(state, errorFile);
    com_Log("QP Info: cannot create filters, response=%d, error file %s", status, errorFile.c_str());
    LogGoogleErrors(state);
    return Posted::Refused;
}

// The file's bytes, at most one page of them.
bool readWholeFile(const std::string &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(kPageSize, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read early and sets the stream's fail state, which
    // is expected here. gcount gives the bytes really read: a file of 1200 bytes leaves a text of
    // 1200, without the zeros of the buffer behind it.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

} // namespace

void ExportGmailFilters(GoogleState &state) {
    const GoogleSwitches &s = state.switches;
    const std::string &work = state.logon.gWorkDir;
    // The page must still hold the answer to the filter list request, so no other request may come
    // between that one and this call.
    JsonPointer list = connector::parseJson(pageText(state));
    if (!list) {
        com_Log("QP Info: the mail filter list is not JSON, no rules file written");
        return;
    }
    if (s.gMailDebug)
        PrintJsonToFile(list.get(), debugFolder(state) + "mailrules.js");
    // This call also turns the label ids inside `list` into references, which the blocks built
    // below depend on, so it has to precede the loop. A failed write is only logged, because the
    // changed tree still serves for the rules file.
    if (!LabelIdsToNamesInFile(state, list.get(), work + kGmailRulesFile))
        com_Log("QP Warning: cannot write the filter file %s%s", work.c_str(), kGmailRulesFile);
    // Collected in full before anything is written. A list without filters leaves it empty, and an
    // empty rules file is written all the same.
    std::string rules;
    const cJSON *filters = connector::memberArray(list.get(), "filter", NameMatch::AnyCase);
    com_Log("Found %d filters", filters ? cJSON_GetArraySize(filters) : 0);
    int number = 0;
    const cJSON *filter = nullptr;
    cJSON_ArrayForEach(filter, filters) {
        // Counted before the checks, so a number is the filter's place in the list even when
        // others are left out: if the second of three has no action, the blocks carry 1 and 3.
        ++number;
        if (!connector::jsonMember(filter, "criteria", NameMatch::AnyCase) || exportedBefore(state, number))
            continue;
        // Gmail gives every filter an action; one without is left out
        // rather than written as a rule that does nothing.
        if (!connector::jsonMember(filter, "action", NameMatch::AnyCase)) {
            com_Log("QP Info: Gmail filter %d has no action and is left out of the rules file", number);
            continue;
        }
        // The list's label ids are references by now: "Label_" and the path.
        rules += exportedFilterBlock(filter, number, true, [](const std::string &reference) {
            return reference.size() > 6 ? reference.substr(6) : std::string();
        });
    }
    if (!writeWholeFile(work + kMailRulesFile, work + "mboxrules.tmp", rules)) {
        com_Log("QP Warning: cannot write the mail rules file %s%s", work.c_str(), kMailRulesFile);
        return;
    }
    if (s.gMailDebug) {
        // With an error code, copy_file reports a failure there instead of throwing, so a debug
        // copy that fails does not disturb the export.
        std::error_code ignored;
        std::filesystem::copy_file(work + kMailRulesFile, debugFolder(state) + "mailrules.dat",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
}

void CreateFilterFromRule(GoogleState &state, const CollectedRule &rule) {
    if (!rule.enabled)
        return;
    com_Log("Attempting to migrate rule '%s'", rule.name.c_str());
    const JsonPointer document = filterDocumentFromRule(state.folders, rule);
    // The other two outcomes have been logged by postFilter already.
    if (postFilter(state, document.get(), rule.number) == Posted::Created)
        com_Log("Filter created successfully");
}

void CreateFiltersFromGmailRules(GoogleState &state, const std::string &path) {
    std::string text;
    if (!readWholeFile(path, text))
        return;
    const JsonPointer list = connector::parseJson(text);
    if (!list)
        return;
    int failures = 0;
    const cJSON *filter = nullptr;
    cJSON_ArrayForEach(filter, connector::memberArray(list.get(), "filter", NameMatch::AnyCase)) {
        std::string from, subject;
        const JsonPointer document = filterDocumentFromGmail(
            filter, [&](const std::string &id) { return ReplaceLabelReference(state, id, 1); }, from, subject);
        // `from` and `subject` are filled by the call above, so the log line has to follow it. It
        // is written even when no document came back.
        com_Log("Adding rule for sender=%s, subject=%s", from.c_str(), subject.c_str());
        // Error files are numbered by refusals, not by place in the list: if the second and the
        // fifth filter are refused, their answers are in "addrule1.js" and "addrule2.js".
        if (document && postFilter(state, document.get(), failures + 1) == Posted::Refused)
            ++failures;
    }
}

void CreateGmailFilters(GoogleState &state) {
    state.switches.gMailRules = false;
    // Only the mail logon of the target creates filters: a source, or a
    // logon of another data type, has no business in the account's filters.
    if (state.logon.gIsSource || state.logon.gAdrType != 0)
        return;
    TransportState &t = state.transport;
    // The returned head must be stored back, because appending to an empty list creates its first
    // node. libcurl copies the text.
    t.gHeaders = curl_slist_append(t.gHeaders, "Content-Type: application/json");
    const std::string &work = state.logon.gWorkDir;
    std::error_code ignored;
    // A failure to look at the file counts as its absence. When it exists, "mboxrules.dat" is
    // neither read nor removed.
    if (std::filesystem::exists(work + kGmailRulesFile, ignored)) {
        CreateFiltersFromGmailRules(state, work + kGmailRulesFile);
        return;
    }
    const std::string path = work + kMailRulesFile;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        com_Log("QP Info: Mail rules file not found");
        return;
    }
    bool endedInside = false;
    const std::string unfinished = readRuleBlocks(
        in, [&](const CollectedRule &rule) { CreateFilterFromRule(state, rule); }, endedInside);
    if (endedInside)
        com_Log("QP Info: the mail rules file ends inside rule '%s' without its \"^\" line; it is not created",
                unfinished.c_str());
    // Closed before the removal, since some platforms refuse to delete a file that is still open.
    in.close();
    // The file goes even when Gmail refused some of its rules; their answers remain in the log
    // folder.
    std::filesystem::remove(path, ignored);
}

// Both hooks return 0 whatever happened, so trouble with filters shows in the log and not in the
// hook's result.
void installGmailFilterHooks(GoogleState &state) {
    state.hooks.exportGmailFilters = [](GoogleState &s) {
        ExportGmailFilters(s);
        return 0;
    };
    state.hooks.createGmailFilters = [](GoogleState &s) {
        CreateGmailFilters(s);
        return 0;
    };
}

} // namespace qp::google

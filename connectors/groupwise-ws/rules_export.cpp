// The mail rules export.
#include "connectors/groupwise-ws/rules_export.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/folder_table.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

// Fetches the mailbox rules from the server and writes them as blocks of text lines.
// ExportMailRules stores the answer in the work folder, ParseRules looks for rule start tags in
// it, ParseOneRule collects one rule through the action and filter parsers, and writeRule puts it
// out. The parsers share one read position, so each has to consume its element through the end tag
// before returning. Folder ids become paths through state.folders, which must be filled
// beforehand.
constexpr std::size_t kValueLimit = 250;
constexpr std::size_t kTargetListLimit = 2000;
constexpr std::size_t kPartLimit = 1023;
constexpr const char *kRulesFolderText = "MailRules";

void cutText(std::string &text, std::size_t limit) {
    if (text.size() <= limit)
        return;
    // Moves back over UTF-8 continuation bytes so that no character is split. Example: with limit
    // 250 and a two-byte character at 249 and 250, text[250] is a continuation byte, n drops to
    // 249 and the whole character goes.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
}

bool nextLine(std::FILE *answer, std::string &line) { return readAnswerLine(answer, kListLineLimit, line); }

std::string value(std::FILE *answer) {
    std::string text = readAnswerValue(answer, kListLineLimit);
    cutText(text, kValueLimit);
    return text;
}

// The int fields hold 0 or 1 and are printed as such; an element the rule lacks leaves its flags
// at 0.
struct Rule {
    std::string name;
    int mail = 0, appointment = 0, task = 0, received = 0, sent = 0, enabled = 0;
    std::vector<std::string> actions, filters;
};

// A rule's start tag ("<gwt:rule>" or with attributes), not "<gwt:rules>".
bool opensRule(const std::string &line) {
    return startsWithNoCase(line, "<gwt:rule ") || equalsNoCase(line, "<gwt:rule>");
}

Rule ParseOneRule(std::FILE *answer, const FolderTable &folders) {
    Rule rule;
    std::string line;
    while (nextLine(answer, line) && !startsWithNoCase(line, "</gwt:rule>")) {
        if (startsWithNoCase(line, "<gwt:name>")) {
            rule.name = value(answer);
        } else if (startsWithNoCase(line, "<gwt:action>")) {
            // Parsed even when the list is full, because its lines have to be read past; only the
            // result is dropped.
            std::string action = ParseRuleAction(answer, folders);
            if (static_cast<int>(rule.actions.size()) < kMaxRuleActions)
                rule.actions.push_back(std::move(action));
        } else if (startsWithNoCase(line, "<gwt:types>")) {
            // The value is searched for each name, so "Mail Task" sets mail and task and later
            // gives "Types=1 0 1".
            const std::string types = value(answer);
            rule.mail = findNoCase(types, "Mail") != std::string::npos;
            rule.appointment = findNoCase(types, "Appointment") != std::string::npos;
            rule.task = findNoCase(types, "Task") != std::string::npos;
        } else if (findNoCase(line, "gwt:FilterEntry") != std::string::npos) {
            // The name is looked for anywhere in the line, so it is also found in an attribute.
            // Incomplete entries come back empty and are dropped, as are conditions the rule
            // already has.
            std::string filter = ParseRuleFilterEntry(answer);
            bool known = false;
            for (const std::string &stored : rule.filters)
                known = known || stored == filter;
            if (!filter.empty() && !known && static_cast<int>(rule.filters.size()) < kMaxRuleFilters)
                rule.filters.push_back(std::move(filter));
        } else if (startsWithNoCase(line, "<gwt:source>")) {
            // Both flags can be set by one value.
            const std::string source = value(answer);
            rule.received = findNoCase(source, "received") != std::string::npos;
            rule.sent = findNoCase(source, "sent") != std::string::npos;
        } else if (startsWithNoCase(line, "<gwt:enabled>")) {
            const std::string enabled = value(answer);
            rule.enabled = startsWithNoCase(enabled, "1") || equalsNoCase(enabled, "true");
        }
    }
    return rule;
}

// Whether the export already recorded a rule of this name; records it
// when not.
bool knownRule(const GwsState &state, const std::string &name) {
    // A throwaway record with the rule name as subject lets the engine's duplicate check be used
    // for rules, under a folder text of their own. A second rule of the same name is therefore
    // skipped.
    auto record = std::make_unique<MessageRecord>();
    std::memset(record.get(), 0, sizeof(MessageRecord));
    (void)com_ResetObject(record.get());
    (void)record::setText(record->Fields.Subject, name);
    const char *workDir = state.session.workDir.c_str();
    const bool known = com_MsgIsDuplicate(record.get(), workDir, DuplicateTest, kRulesFolderText) == 1;
    // Recorded only after the test, which would otherwise find the name just added. The record is
    // released after both calls, since both use it.
    if (!known)
        (void)com_MsgIsDuplicate(record.get(), workDir, DuplicateRecord, kRulesFolderText);
    (void)com_Deallocate(record.get(), workDir);
    return known;
}

bool writeRule(std::FILE *out, const Rule &rule) {
    bool ok = std::fprintf(out, "Name=%s\r\nTypes=%d %d %d\r\nSource=%d %d\r\nEnabled=%d\r\n", rule.name.c_str(),
                           rule.mail, rule.appointment, rule.task, rule.received, rule.sent, rule.enabled) > 0;
    // Actions go out grouped by kind, not in the order of the answer: forwards, then MarkRead,
    // move and delete. An action with another verb is not written.
    for (const char *const kinds : {"Forward|SimpleForward", "MarkRead", "move", "delete"}) {
        for (const std::string &action : rule.actions) {
            // ParseRuleAction puts a blank after the type, so the text before the first blank is
            // the verb.
            const std::string verb = action.substr(0, action.find(' '));
            bool match = false;
            // The "|" marks the one entry that covers two verbs; the others are compared as they
            // stand.
            if (std::strchr(kinds, '|'))
                match = equalsNoCase(verb, "Forward") || equalsNoCase(verb, "SimpleForward");
            else
                match = equalsNoCase(verb, kinds);
            if (match)
                ok = std::fprintf(out, "Action=%s\r\n", action.c_str()) > 0 && ok;
        }
    }
    // Two passes put the filters containing "roreriv" after the rest and keep the order within
    // each group.
    for (const bool withRoreriv : {false, true})
        for (const std::string &filter : rule.filters)
            if ((findNoCase(filter, "roreriv") != std::string::npos) == withRoreriv)
                ok = std::fprintf(out, "Filter=%s\r\n", filter.c_str()) > 0 && ok;
    // fputs comes before ok so that the "^" line closing the block is written even after an
    // earlier failure.
    return std::fputs("^\r\n", out) >= 0 && ok;
}

} // namespace

std::string ParseRuleRecipient(std::FILE *answer) {
    // "TO" stands when the element names no distribution type.
    std::string address, distType = "TO", line;
    while (nextLine(answer, line) && !startsWithNoCase(line, "</gwt:recipient>")) {
        if (startsWithNoCase(line, "<gwt:email>"))
            address = value(answer);
        else if (startsWithNoCase(line, "<gwt:distType>"))
            distType = value(answer);
    }
    // An entry without "@" gives "", which ParseRuleAction leaves out. Otherwise the parts are
    // joined as type, "=", address and ";", so entries can simply be appended to each other.
    if (address.find('@') == std::string::npos)
        return "";
    return distType + "=" + address + ";";
}

std::string ParseRuleAction(std::FILE *answer, const FolderTable &folders) {
    std::string type, target, line;
    int itemDepth = 0; // inside the action's forwarded item, whose container is not the target
    while (nextLine(answer, line) && !startsWithNoCase(line, "</gwt:action>")) {
        if (startsWithNoCase(line, "<gwt:item>") || startsWithNoCase(line, "<gwt:item ")) {
            ++itemDepth;
        } else if (startsWithNoCase(line, "</gwt:item>")) {
            // Kept from going below 0, so that a stray end tag cannot upset the test for the
            // container.
            itemDepth = itemDepth > 0 ? itemDepth - 1 : 0;
        } else if (startsWithNoCase(line, "<gwt:type>")) {
            type = value(answer);
            // The recipients are read in an inner loop right after the type, up to their own end
            // tag, so the outer loop does not see them.
            if (equalsNoCase(type, "SimpleForward") || equalsNoCase(type, "Forward")) {
                target.clear();
                bool full = false;
                while (nextLine(answer, line) && !startsWithNoCase(line, "</gwt:recipients>")) {
                    // Once an entry did not fit, later ones are passed over even if they are
                    // shorter. With 1,990 bytes held, an entry of 20 would make 2,010 and closes
                    // the list.
                    if (full || !startsWithNoCase(line, "<gwt:recipient>"))
                        continue;
                    const std::string recipient = ParseRuleRecipient(answer);
                    if (recipient.empty())
                        continue;
                    if (target.size() + recipient.size() > kTargetListLimit)
                        full = true;
                    else
                        target += recipient;
                }
            }
        } else if (itemDepth == 0 && startsWithNoCase(line, "<gwt:container>")) {
            // The target becomes the path of the folder with this id; an id that is not in the
            // table leaves the target as it was.
            const std::string id = value(answer);
            for (const FolderEntry &folder : folders.entries)
                if (folder.Id == id)
                    target = folder.Path;
            cutText(target, kValueLimit);
        }
    }
    // The blank is added even without a target, so a lone "MarkRead" becomes "MarkRead " with a
    // blank at its end.
    std::string action = type + " " + target;
    cutText(action, kPartLimit);
    return action;
}

std::string ParseRuleFilterEntry(std::FILE *answer) {
    std::string op, field, text, line;
    while (nextLine(answer, line) && !startsWithNoCase(line, "</gwt:element>")) {
        // Compared without ">" so that the tag may carry attributes.
        if (startsWithNoCase(line, "<gwt:op"))
            op = value(answer);
        else if (startsWithNoCase(line, "<gwt:field>"))
            field = value(answer);
        else if (startsWithNoCase(line, "<gwt:value>"))
            text = value(answer);
    }
    // A condition needs all three parts; "" tells ParseOneRule to drop the entry.
    if (op.empty() || field.empty() || text.empty())
        return "";
    // The strict and the inclusive comparison share one word: field "size", operator "gte" and
    // value "100" give "size larger 100".
    if (equalsNoCase(op, "gt") || equalsNoCase(op, "gte"))
        op = "larger";
    else if (equalsNoCase(op, "lt") || equalsNoCase(op, "lte"))
        op = "smaller";
    std::string condition = field + " " + op + " " + text;
    cutText(condition, kPartLimit);
    return condition;
}

bool ParseRules(GwsState &state, const std::string &answerPath, const std::string &rulesPath) {
    if (state.switches.debug)
        com_Log("debug: in ParseRules");
    std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
    if (!answer) {
        com_Log("QP Error: unable to open %s: %s; no mail rules were exported", answerPath.c_str(),
                std::strerror(errno));
        return false;
    }
    // If this fails, the answer file is closed but stays in the work folder, since its removal
    // comes further down.
    std::FILE *out = std::fopen(rulesPath.c_str(), "wb");
    if (!out) {
        com_Log("QP Error: unable to create the rules file %s: %s; no mail rules were exported", rulesPath.c_str(),
                std::strerror(errno));
        std::fclose(answer);
        return false;
    }
    // Gathers write failures without stopping the loop, so the remaining rules are still tried.
    bool ok = true;
    int written = 0, known = 0;
    std::string line;
    while (nextLine(answer, line)) {
        if (!opensRule(line))
            continue;
        const Rule rule = ParseOneRule(answer, state.folders);
        // knownRule also records the name, so it may be called only once for a rule; a second call
        // would report the rule as exported before.
        if (knownRule(state, rule.name)) {
            ++known;
            continue;
        }
        ok = writeRule(out, rule) && ok;
        ++written;
    }
    std::fclose(answer);
    // Buffered output may fail only at the close, so its result counts towards ok.
    if (std::fclose(out) != 0)
        ok = false;
    (void)std::remove(answerPath.c_str());
    if (!ok) {
        com_Log("QP Error: the rules file %s could not be written whole", rulesPath.c_str());
        return false;
    }
    com_Log("Mail rules exported: %d (%d exported before)", written, known);
    // Copied after the close, when the buffered text has reached the file.
    if (state.switches.mailDebug) {
        const std::string copy = debugCopyPath(state, "mboxrules.dat");
        (void)com_fcopy(rulesPath.c_str(), copy.c_str());
    }
    return true;
}

bool ExportMailRules(GwsState &state) {
    com_Log("Attempting to export GW mail rules");
    const std::string answerPath = state.session.workDir + "gwrules.xml";
    (void)GwsSoapRequest(state, "<m:getRuleListRequest/>", "getRuleListRequest", answerPath);
    // Success is judged by the HTTP status alone; with anything but 200 the stored answer is
    // removed and nothing is parsed.
    const int status = state.transport.gHTTPResponse;
    if (status != 200) {
        com_Log("QP Warning: unable to retrieve mailbox rules, response %d", status);
        (void)std::remove(answerPath.c_str());
        return false;
    }
    // The copy has to be made before ParseRules, which removes the answer once it has read it.
    const std::string copy = state.session.logDir + "gwrules.xml";
    (void)com_fcopy(answerPath.c_str(), copy.c_str());
    com_Log("debug: copied getRuleListRequest response to %s", copy.c_str());
    return ParseRules(state, answerPath, state.session.workDir + "mboxrules.dat");
}

} // namespace qp::gws

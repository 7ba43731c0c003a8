// The EWS rule made of a rule of the mail-rules file.
#include "connectors/ews/mail_rule_request.h"

#include <cstdlib>

#include "base/ascii.h"
#include "connectors/ews/calendar_request.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Text of forward recipients after which no further address is added.
constexpr std::size_t kForwardTextLimit = 3900;

// Filter fields and the string condition each goes into.
struct StringField {
    // Compared without regard to case with the field of a filter.
    const char *field;
    // Stands without the "t:" prefix, which is added on writing. An element named here must also
    // be in kConditionOrder, or its filters are never written and the rule is refused for its
    // count.
    const char *element;
};
// Fields may share an element: the strings of a "from" and a "sender" filter end up in one
// ContainsSenderStrings.
constexpr StringField kStringFields[] = {
    {"from", "ContainsSenderStrings"},
    {"author", "ContainsSenderStrings"},
    {"sender", "ContainsSenderStrings"},
    {"subject", "ContainsSubjectStrings"},
    {"to", "ContainsRecipientStrings"},
    {"message", "ContainsBodyStrings"},
    {"bodyorsubject", "ContainsSubjectOrBodyStrings"},
};

// The schema's order of the conditions this connector writes.
constexpr const char *kConditionOrder[] = {"ContainsBodyStrings",    "ContainsRecipientStrings",
                                           "ContainsSenderStrings",  "ContainsSubjectOrBodyStrings",
                                           "ContainsSubjectStrings", "Importance",
                                           "WithinSizeRange"};

// The schema's order of the actions.
constexpr const char *kActionOrder[] = {"CopyToFolder",        "Delete",         "ForwardAsAttachmentToRecipients",
                                        "ForwardToRecipients", "MarkImportance", "MarkAsRead",
                                        "MoveToFolder"};

// The schema's spelling of an importance, or "" for another text.
std::string importanceName(std::string_view text) {
    // The comparison ignores case but the table's spelling is returned, so "HIGH" gives "High".
    for (const char *name : {"Low", "Normal", "High"})
        if (equalsNoCase(text, name))
            return name;
    return "";
}

// Empty pieces are dropped: "a^^b^" gives "a" and "b", and "^" gives nothing, which MakeCondition
// then takes as a filter without a condition.
std::vector<std::string> splitStrings(std::string_view value) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= value.size()) {
        std::size_t end = value.find('^', from);
        if (end == std::string_view::npos)
            end = value.size();
        if (end > from)
            out.emplace_back(value.substr(from, end - from));
        // When no "^" is left, end is the size, so from passes it and the loop stops.
        from = end + 1;
    }
    return out;
}

bool wholeNumber(std::string_view text) {
    // Nine digits make at most 999999999, which fits even a 32-bit long, so the atol in
    // MakeCondition cannot overflow. A sign or a blank makes the text no number.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The element an action verb fills, or "" for a verb not carried.
std::string actionElement(std::string_view verb) {
    if (equalsNoCase(verb, "move"))
        return "MoveToFolder";
    if (equalsNoCase(verb, "copy"))
        return "CopyToFolder";
    if (equalsNoCase(verb, "delete"))
        return "Delete";
    // The plain verb "forward" is the one that forwards as an attachment; "simpleforward" gives
    // the ordinary forward.
    if (equalsNoCase(verb, "simpleforward"))
        return "ForwardToRecipients";
    if (equalsNoCase(verb, "forward"))
        return "ForwardAsAttachmentToRecipients";
    if (equalsNoCase(verb, "markimportance"))
        return "MarkImportance";
    if (equalsNoCase(verb, "markread"))
        return "MarkAsRead";
    return "";
}

// The recipients of a forward argument: each ";"-separated item that
// holds "=" gives the address after it.
std::string forwardRecipients(std::string_view argument, std::size_t &length) {
    std::string out;
    std::size_t from = 0;
    // The limit is tested before an address is added, never within one, so the text may pass 3900
    // but always ends with a whole address. The caller owns length and can carry it over several
    // arguments.
    while (from < argument.size() && length <= kForwardTextLimit) {
        std::size_t end = argument.find(';', from);
        if (end == std::string_view::npos)
            end = argument.size();
        const std::string_view item = argument.substr(from, end - from);
        const std::size_t equals = item.find('=');
        // Of "a=b;c;d=" only "b" is taken: "c" has no "=", and nothing follows the one after "d".
        if (equals != std::string_view::npos && equals + 1 < item.size()) {
            // Escaped here, as the result is put into the request unchanged. The address serves as
            // the name too, and the text before "=" is not used.
            const std::string address = calendarEscaped(item.substr(equals + 1));
            const std::string one = "<t:Address>\n<t:Name>" + address + "</t:Name>\n<t:EmailAddress>" + address +
                                    "</t:EmailAddress>\n<t:RoutingType>SMTP</t:RoutingType>\n</t:Address>\n";
            out += one;
            length += one.size();
        }
        from = end + 1;
    }
    return out;
}

// Gives the first entry with that path, or null. The pointer leads into the table, so it holds
// only while the entries stay as they are, and the FolderId may be empty, which the caller has to
// test.
const folder_info *folderByPath(const FolderTable &folders, std::string_view path) {
    for (const folder_info &entry : folders.entries)
        if (equalsNoCase(entry.HierarchyPath, path))
            return &entry;
    return nullptr;
}

} // namespace

// Turns one filter into an element name and its values, or returns 0 when the filter cannot be
// expressed. On 1 there is at least one value, which MakeSpecificCondition relies on when it reads
// values[0]. On 0 the out values are not to be used.
int MakeCondition(const MailRuleFilter &filter, RuleCondition &out) {
    out = RuleCondition{};
    const std::string &field = filter.field;
    const bool contains = equalsNoCase(filter.operation, "contains");
    for (const StringField &entry : kStringFields) {
        if (!equalsNoCase(field, entry.field))
            continue;
        // These conditions can only say that a text is contained, so another operation is refused
        // and not approximated.
        if (!contains)
            return 0;
        out.values = splitStrings(filter.value);
        if (out.values.empty())
            return 0;
        out.element = entry.element;
        return 1;
    }
    if (equalsNoCase(field, "importance")) {
        const std::string name = importanceName(filter.value);
        if (!contains || name.empty())
            return 0;
        out.element = "Importance";
        out.values = {name};
        return 1;
    }
    // The operation plays no part here. "1" gives Low, "2" gives Normal and any other value gives
    // High.
    if (equalsNoCase(field, "priority")) {
        out.element = "Importance";
        out.values = {filter.value == "1" ? "Low" : filter.value == "2" ? "Normal" : "High"};
        return 1;
    }
    // MinimumSize and MaximumSize are not conditions of their own in the request;
    // MakeSpecificCondition puts them inside one WithinSizeRange.
    if (equalsNoCase(field, "size") && wholeNumber(filter.value)) {
        if (equalsNoCase(filter.operation, "larger"))
            out.element = "MinimumSize";
        else if (equalsNoCase(filter.operation, "smaller"))
            out.element = "MaximumSize";
        else
            return 0;
        // Going through a number drops leading zeros, so "0050" and "50" give the same text and do
        // not count as two different limits.
        out.values = {std::to_string(std::atol(filter.value.c_str()))};
        return 1;
    }
    return 0;
}

// Goes through all filters for one element, merges those that belong to it and appends at most one
// such element to the request. conditionCount is raised once for each filter taken and not for
// each element written, so that it can be compared with the number of filters.
void MakeSpecificCondition(std::string &request, std::string_view element, const std::vector<MailRuleFilter> &filters,
                           int &conditionCount, bool debug) {
    if (debug)
        com_Log("debug: at MakeSpecificCondition for %s, nCondtions=%d", std::string(element).c_str(), conditionCount);
    std::vector<std::string> strings;
    std::string importance, minimum, maximum;
    // For elements that hold a single value. The first filter sets the slot, and a later one is
    // taken only if it agrees. With "larger 1000" and then "larger 2000" the second is not
    // counted, the total stays below the number of filters, and ImportEwsRule refuses the rule.
    auto single = [&](std::string &slot, const std::string &value) {
        if (slot.empty())
            slot = value;
        return slot == value;
    };
    for (const MailRuleFilter &filter : filters) {
        RuleCondition condition;
        if (!MakeCondition(filter, condition))
            continue;
        bool taken = false;
        if (element == "WithinSizeRange" && condition.element == "MinimumSize")
            taken = single(minimum, condition.values[0]);
        else if (element == "WithinSizeRange" && condition.element == "MaximumSize")
            taken = single(maximum, condition.values[0]);
        else if (condition.element == element && element == "Importance")
            taken = single(importance, condition.values[0]);
        else if (condition.element == element) {
            // Strings of several filters are pooled, so two subject filters make one
            // ContainsSubjectStrings holding the strings of both.
            strings.insert(strings.end(), condition.values.begin(), condition.values.end());
            taken = true;
        }
        if (!taken)
            continue;
        ++conditionCount;
        if (debug)
            com_Log("debug2: condition %s from Field=%s, Operation=%s, Value=%s", std::string(element).c_str(),
                    filter.field.c_str(), filter.operation.c_str(), filter.value.c_str());
    }
    const std::string name(element);
    // One call fills only the slots of its own element, so at most one of these branches applies;
    // with no matching filter the request stays as it was.
    if (!strings.empty()) {
        request += "<t:" + name + ">\n";
        for (const std::string &text : strings)
            request += "<t:String>" + calendarEscaped(text) + "</t:String>\n";
        request += "</t:" + name + ">\n";
    } else if (!importance.empty()) {
        request += "<t:Importance>" + importance + "</t:Importance>\n";
    } else if (!minimum.empty() || !maximum.empty()) {
        // The minimum has to come before the maximum, as the schema fixes their order. Either may
        // be missing.
        request += "<t:WithinSizeRange>\n";
        if (!minimum.empty())
            request += "<t:MinimumSize>" + minimum + "</t:MinimumSize>\n";
        if (!maximum.empty())
            request += "<t:MaximumSize>" + maximum + "</t:MaximumSize>\n";
        request += "</t:WithinSizeRange>\n";
    }
}

// Walks the elements and not the filters, as the request has to follow the schema's order whatever
// order the file has. An expressible filter belongs to exactly one element of the list, so it is
// never counted twice. The caller sets conditionCount to 0 first.
std::string ruleConditions(const std::vector<MailRuleFilter> &filters, int &conditionCount, bool debug) {
    std::string out;
    for (const char *element : kConditionOrder)
        MakeSpecificCondition(out, element, filters, conditionCount, debug);
    return out;
}

// Returns 0 only when a move or copy folder is not found. An unknown verb, an unusable importance
// or a forward without addresses returns 1 with an empty text, so a caller has to test both.
int MakeRuleAction(const FolderTable &folders, const MailRuleAction &action, std::string &out) {
    out.clear();
    const std::string element = actionElement(action.verb);
    const std::string &argument = action.argument;
    if (element == "MoveToFolder" || element == "CopyToFolder") {
        std::string inner;
        // Junk and deleted items are matched by the start of the argument and before the folder
        // table is searched, so "Junk E-mail" needs no entry there. Their distinguished ids hold
        // whatever the mailbox calls these folders.
        if (startsWithNoCase(argument, "junk") || startsWithNoCase(argument, "spam")) {
            inner = "<t:DistinguishedFolderId Id=\"junkemail\" />";
        } else if (startsWithNoCase(argument, "trash") || startsWithNoCase(argument, "deleted")) {
            inner = "<t:DistinguishedFolderId Id=\"deleteditems\" />";
        } else if (const folder_info *folder = folderByPath(folders, argument); folder && !folder->FolderId.empty()) {
            inner = "<t:FolderId Id=\"" + calendarEscaped(folder->FolderId) + "\" />";
        } else {
            com_Log(element == "MoveToFolder" ? "QP Info: move-to folder '%s' not found, action not implemented"
                                              : "QP Info: copy-to folder '%s' not found, action not implemented",
                    argument.c_str());
            return 0;
        }
        out = "<t:" + element + ">\n" + inner + "\n</t:" + element + ">\n";
    } else if (element == "MarkImportance") {
        const std::string name = importanceName(argument);
        if (name.empty())
            com_Log("QP Info: importance '%s' is not Low, Normal or High, action not implemented", argument.c_str());
        else
            out = "<t:MarkImportance>" + name + "</t:MarkImportance>\n";
    } else if (element == "MarkAsRead") {
        out = "<t:MarkAsRead>true</t:MarkAsRead>\n";
    } else if (element == "Delete") {
        out = "<t:Delete>true</t:Delete>\n";
    } else if (!element.empty()) {
        std::size_t length = 0;
        const std::string recipients = forwardRecipients(argument, length);
        if (!recipients.empty())
            out = "<t:" + element + ">\n" + recipients + "</t:" + element + ">\n";
    }
    return 1;
}

void MakeRuleActions(std::string &request, std::string_view element, const FolderTable &folders,
                     const std::vector<MailRuleAction> &actions, int &actionCount) {
    const bool forward = element == "ForwardToRecipients" || element == "ForwardAsAttachmentToRecipients";
    std::string recipients;
    std::size_t length = 0;
    for (const MailRuleAction &action : actions) {
        // An unknown verb gives "", which equals no element of kActionOrder, so such an action is
        // left out of the rule.
        if (actionElement(action.verb) != element)
            continue;
        if (forward) {
            // Forwards are gathered and not written at once, since one element has to hold the
            // recipients of all actions of this kind. length runs on between them, so the limit
            // applies to the whole element; the two kinds of forward each start from 0.
            recipients += forwardRecipients(action.argument, length);
            continue;
        }
        std::string text;
        // An action that gives no text does not use up the element: when the folder of a first
        // "move" is not found, a second "move" is still tried.
        if (MakeRuleAction(folders, action, text) && !text.empty()) {
            request += text;
            ++actionCount;
            return; // one element of a kind
        }
    }
    if (!recipients.empty()) {
        request += "<t:" + std::string(element) + ">\n" + recipients + "</t:" + std::string(element) + ">\n";
        // Adds 1 however many forward actions were merged, so this counts elements, unlike
        // conditionCount, which counts filters.
        ++actionCount;
    }
}

std::string ruleActions(const FolderTable &folders, const std::vector<MailRuleAction> &actions, int &actionCount) {
    std::string out;
    // Each kind is visited once in the schema's order, so the order of the actions in the file
    // matters only among actions of the same kind.
    for (const char *element : kActionOrder)
        MakeRuleActions(out, element, folders, actions, actionCount);
    return out;
}

// Only the name is escaped here. Conditions and actions must arrive as finished XML with their
// values already escaped; escaping them again would turn their tags into text. Each rule gets
// priority 1.
std::string createRuleBody(const std::string &name, bool enabled, const std::string &conditions,
                           const std::string &actions) {
    return "<RemoveOutlookRuleBlob>true</RemoveOutlookRuleBlob>\n<Operations>\n<t:CreateRuleOperation>\n<t:Rule>\n"
           "<t:DisplayName>" +
           calendarEscaped(name) + "</t:DisplayName>\n<t:Priority>1</t:Priority>\n<t:IsEnabled>" +
           (enabled ? "true" : "false") + "</t:IsEnabled>\n<t:Conditions>\n" + conditions +
           "</t:Conditions>\n<t:Actions>\n" + actions +
           "</t:Actions>\n</t:Rule>\n</t:CreateRuleOperation>\n</Operations>\n";
}

} // namespace qp::ews

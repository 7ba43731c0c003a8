// Filter documents for Gmail's filter creation.
#include "connectors/google/gmail_filter_documents.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "connectors/google/json_access.h"

namespace qp::google {
namespace {

using connector::JsonPointer;
using connector::NameMatch;

// Builds the JSON document, a "criteria" and an "action" object, from which a Gmail filter is
// created. filterDocumentFromRule translates a collected rule, gathering search terms and label
// ids along the way and setting them at the end. filterDocumentFromGmail copies chosen members of
// an existing Gmail filter and passes its label ids through the caller's labelId. Both hold the
// document in a JsonPointer, so a throw midway frees what was built, and both write members
// through setMember, so a name occurs once in its object.
constexpr std::size_t kShortText = 250;
// Limits for memberText: this one serves the two query members, kShortText the addresses and the
// subject, kComparisonText only sizeComparison.
constexpr std::size_t kQueryText = 500;
constexpr std::size_t kComparisonText = 200;

JsonPointer newObject() {
    JsonPointer object(cJSON_CreateObject());
    if (!object)
        throw std::bad_alloc();
    return object;
}

// Sets the member `name` of `object`, replacing one it has.
void setMember(cJSON *object, const char *name, cJSON *value) {
    // The callers pass a freshly created cJSON item straight in, so null here means that cJSON
    // could not allocate it.
    if (!value)
        throw std::bad_alloc();
    // Adding alone would append a second member of the same name. With the replacement the last
    // value wins: two "from" conditions leave the second one. The object owns the value
    // afterwards.
    if (cJSON_GetObjectItemCaseSensitive(object, name))
        (void)cJSON_ReplaceItemInObjectCaseSensitive(object, name, value);
    else
        (void)cJSON_AddItemToObject(object, name, value);
}

void setText(cJSON *object, const char *name, const std::string &text) {
    setMember(object, name, cJSON_CreateString(text.c_str()));
}

void addIds(cJSON *object, const char *name, const std::vector<std::string> &ids) {
    cJSON *array = cJSON_CreateArray();
    if (!array)
        throw std::bad_alloc();
    for (const std::string &id : ids)
        cJSON_AddItemToArray(array, cJSON_CreateString(id.c_str()));
    // Sets the whole array, so a second call for the same name replaces the earlier ids and does
    // not extend them.
    setMember(object, name, array);
}

void addOnce(std::vector<std::string> &ids, const std::string &id) {
    for (const std::string &known : ids)
        if (known == id)
            return;
    ids.push_back(id);
}

// A size in kilobytes as bytes, kept within Gmail's 32-bit field.
long long bytesOf(const std::string &kilobytes) {
    const long long value = std::strtoll(kilobytes.c_str(), nullptr, 10);
    // A text without leading digits reads as 0 and ends here too; text after the digits is
    // ignored, so "300 KB" gives 307200.
    if (value <= 0)
        return 0;
    // The comparison comes before the multiplication, so the product cannot overflow. INT_MAX /
    // 1024 is 2097151: that many kilobytes give 2147482624 bytes, and 2097152 already gives
    // INT_MAX.
    return value > INT_MAX / 1024 ? INT_MAX : value * 1024;
}

// The label of a copy or move folder: the folder path with "/" levels,
// "Junk E-mail" for any folder whose name begins "junk".
std::string folderLabel(const FolderList &folders, const std::string &value) {
    // The rule writes levels with "^", while the Name compared below keeps Gmail's "/":
    // "Work^Bills" is looked up as "Work/Bills". The first folder that matches without regard to
    // case gives the id; no match gives an empty text.
    std::string name = value;
    for (char &c : name)
        if (c == '^')
            c = '/';
    // The test sees the whole path, so "Junk^Old" also becomes "Junk E-mail".
    if (startsWithNoCase(name, "junk"))
        name = "Junk E-mail";
    for (const GoogleFolder &folder : folders.gFolders)
        if (equalsNoCase(folder.Name, name))
            return folder.GoogleId;
    return {};
}

// The address of a forward action: the value up to its first ';', without
// the "TO=" in front.
std::string forwardAddress(const std::string &value) {
    // Without a ';' find gives npos and the whole value is taken; "TO=ann;bob" gives "ann".
    std::string address = value.substr(0, value.find(';'));
    if (startsWithNoCase(address, "TO="))
        address.erase(0, 3);
    return address;
}

} // namespace

JsonPointer filterDocumentFromRule(const FolderList &folders, const CollectedRule &rule) {
    JsonPointer document = newObject();
    // Both pointers are borrowed from the document, which frees them; they must not be deleted on
    // their own.
    cJSON *criteria = cJSON_AddObjectToObject(document.get(), "criteria");
    cJSON *action = cJSON_AddObjectToObject(document.get(), "action");
    if (!criteria || !action)
        throw std::bad_alloc();
    std::string search;
    bool important = false;
    for (const RuleFilter &filter : rule.filters) {
        // The text conditions count only with "contains"; the size and importance branches do not
        // ask for it. A condition that fits no branch adds nothing to the document.
        const bool contains = equalsNoCase(filter.operation, "contains");
        const std::string &field = filter.field;
        if (contains &&
            (equalsNoCase(field, "sender") || equalsNoCase(field, "from") || equalsNoCase(field, "author"))) {
            setText(criteria, "from", filter.value);
        } else if (contains && (equalsNoCase(field, "subject") || equalsNoCase(field, "bodyorsubject"))) {
            setText(criteria, "subject", filter.value);
        } else if (contains && equalsNoCase(field, "to")) {
            setText(criteria, "to", filter.value);
        } else if (equalsNoCase(field, "size")) {
            setMember(criteria, "size", cJSON_CreateNumber(static_cast<double>(bytesOf(filter.value))));
            // Any operation other than "smaller" is written as "larger".
            setText(criteria, "sizeComparison", equalsNoCase(filter.operation, "smaller") ? "smaller" : "larger");
        } else if (equalsNoCase(field, "importance") && equalsNoCase(filter.value, "High")) {
            if (!important)
                search += "is:important ";
            important = true;
        } else if (contains && equalsNoCase(field, "message")) {
            // Terms from several conditions collect in one string, because the criteria have a
            // single "query". High importance and the message text invoice together give
            // is:important "invoice", with a blank after each term.
            search += "\"" + filter.value + "\" ";
        }
    }
    if (!search.empty())
        setText(criteria, "query", search);
    std::vector<std::string> labels;
    bool markedImportant = false, moved = false, forwarded = false;
    for (const RuleAction &entry : rule.actions) {
        const std::string &name = entry.name;
        if (equalsNoCase(name, "delete")) {
            addOnce(labels, "TRASH");
        } else if (equalsNoCase(name, "markimportance") && equalsNoCase(entry.value, "High")) {
            if (!markedImportant)
                addOnce(labels, "IMPORTANT");
            markedImportant = true;
        } else if (!moved && (equalsNoCase(name, "copy") || equalsNoCase(name, "move"))) {
            // moved is set only once a folder was found, so an unknown folder leaves the next copy
            // or move its chance. After the first hit, later ones are ignored.
            if (const std::string id = folderLabel(folders, entry.value); !id.empty()) {
                addOnce(labels, id);
                moved = true;
            }
        } else if (equalsNoCase(name, "markread")) {
            // Gmail has no read mark of its own; a message is read when it lacks the UNREAD label.
            addIds(action, "removeLabelIds", {"UNREAD"});
        } else if (!forwarded && (equalsNoCase(name, "SimpleForward") || equalsNoCase(name, "Forward"))) {
            // Only the first forward action counts, since "forward" holds one address.
            setText(action, "forward", forwardAddress(entry.value));
            forwarded = true;
        }
    }
    // Without labels the member is left out, so no empty array is sent.
    if (!labels.empty())
        addIds(action, "addLabelIds", labels);
    return document;
}

JsonPointer filterDocumentFromGmail(const cJSON *filter, const std::function<std::string(const std::string &)> &labelId,
                                    std::string &from, std::string &subject) {
    const cJSON *criteria = connector::jsonMember(filter, "criteria", NameMatch::AnyCase);
    const cJSON *given = connector::jsonMember(filter, "action", NameMatch::AnyCase);
    // from and subject are set before the check below, so the caller's strings are overwritten
    // even when the result is null.
    from = connector::memberText(criteria, "from", kShortText, NameMatch::AnyCase);
    subject = connector::memberText(criteria, "subject", kShortText, NameMatch::AnyCase);
    if (!cJSON_IsObject(criteria) || !cJSON_IsObject(given))
        return nullptr;
    // The copy starts empty and takes only the members named below; others, such as the filter's
    // own id, do not carry over. Names are matched in any case but written in the spelling given
    // here.
    JsonPointer document = newObject();
    cJSON *out = cJSON_AddObjectToObject(document.get(), "criteria");
    cJSON *action = cJSON_AddObjectToObject(document.get(), "action");
    if (!out || !action)
        throw std::bad_alloc();
    const auto copyText = [&](const char *name, std::size_t limit) {
        if (const std::string text = connector::memberText(criteria, name, limit, NameMatch::AnyCase); !text.empty())
            setText(out, name, text);
    };
    const auto flag = [&](const char *name) {
        // Accepts true or a non-zero number. A missing member gives null, for which both cJSON
        // tests answer false, so the flag is then left out of the copy.
        const cJSON *item = connector::jsonMember(criteria, name, NameMatch::AnyCase);
        return cJSON_IsTrue(item) || (cJSON_IsNumber(item) && item->valuedouble != 0);
    };
    copyText("from", kShortText);
    copyText("to", kShortText);
    copyText("subject", kShortText);
    copyText("query", kQueryText);
    copyText("negatedQuery", kQueryText);
    // A missing, zero or negative size is left out, and one above INT_MAX is written as INT_MAX,
    // the same ceiling that bytesOf keeps.
    if (const std::int64_t size = GetJsonInt("size", criteria); size > 0)
        setMember(out, "size", cJSON_CreateNumber(static_cast<double>(size > INT_MAX ? INT_MAX : size)));
    copyText("sizeComparison", kComparisonText);
    if (flag("excludeChats"))
        setMember(out, "excludeChats", cJSON_CreateTrue());
    if (flag("hasAttachment"))
        setMember(out, "hasAttachment", cJSON_CreateTrue());
    for (const char *member : {"removeLabelIds", "addLabelIds"}) {
        std::vector<std::string> ids;
        const cJSON *entry = nullptr;
        // A missing array makes no passes, and entries that are not strings are skipped. Ids of
        // user labels belong to one account, so what is written is labelId's answer and not the id
        // read.
        cJSON_ArrayForEach(entry, connector::jsonMember(given, member, NameMatch::AnyCase)) {
            if (cJSON_IsString(entry))
                ids.push_back(labelId(entry->valuestring));
        }
        if (!ids.empty())
            addIds(action, member, ids);
    }
    if (const std::string forward = connector::memberText(given, "forward", kShortText, NameMatch::AnyCase);
        !forward.empty())
        setText(action, "forward", forward);
    return document;
}

} // namespace qp::google

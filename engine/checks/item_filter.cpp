// The item filter: reading the keys of a filter text and testing an item.
#include "engine/checks/item_filter.h"

#include <optional>
#include <string>

#include "engine/log/job_log.h"
#include "engine/record/message_record.h"
#include "engine/utilities/string_utils.h"

namespace qp::engine {

namespace {

using qp::record::text;

// Decides whether an item passes the job's filter text. searchMessage reads the known keys through
// valueOf, hands the item to keepBetweenDomains when a domains key is present, and otherwise keeps
// it when at least one key matches, or drops it then if the filter is negated. FilterState only
// remembers that the domain test was announced, so the caller must pass the same one for each
// item.
constexpr std::size_t kMaxFilterValue = 250;

// With equal lengths, a match at position 0 covers the whole text.
bool equalsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && findText(a, b, false) == 0; }

bool containsNoCase(std::string_view text, std::string_view part) {
    return findText(text, part, false) != std::string_view::npos;
}

struct FilterValue {
    std::string text;
    bool negated = false;
};

// The value after `key`: up to the next ";" or the end, at most 250
// characters, a leading "!" taken off as the negation.
std::optional<FilterValue> valueOf(std::string_view filter, std::string_view key) {
    // A missing key gives nullopt, while a key with nothing after it gives an empty value.
    std::size_t at = findText(filter, key, false);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = filter.substr(at + key.size());
    rest = rest.substr(0, rest.find(';'));
    // The cut comes before the "!" is removed, so a negated value holds at most 249 characters.
    rest = rest.substr(0, kMaxFilterValue);
    FilterValue value;
    if (!rest.empty() && rest.front() == '!') {
        value.negated = true;
        rest.remove_prefix(1);
    }
    value.text = std::string(rest);
    return value;
}

bool keepBetweenDomains(FilterState &state, const MessageRecord &record, std::string_view filter, std::size_t at) {
    std::string_view rest = filter.substr(at + std::string_view("domains=").size());
    std::size_t comma = rest.find(',');
    std::string_view first = comma == std::string_view::npos ? rest : rest.substr(0, comma);
    std::string_view second = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // A filter without two domains keeps the item rather than dropping it.
    if (first.empty() || second.empty()) {
        logLine("QP Warning: invalid /FILTER domains syntax");
        return true;
    }
    if (!state.domainsAnnounced) {
        state.domainsAnnounced = true;
        logFormat("QP Info: testing for email between domains %s and %s", std::string(first).c_str(),
                  std::string(second).c_str());
    }
    std::string_view sender = text(record.Fields.SenderAddress);
    std::string_view other;
    // With "domains=one.example,two.example", a sender in one.example needs a recipient in
    // two.example, and the reverse. Matching is by substring, and every recipient slot is tried.
    if (containsNoCase(sender, first))
        other = second;
    else if (containsNoCase(sender, second))
        other = first;
    else
        return false;
    for (int i = 0; i < usedRecipientSlots(record); ++i)
        if (record.Recipients[i] && containsNoCase(text(record.Recipients[i]->Address), other))
            return true;
    return false;
}

} // namespace

bool searchMessage(FilterState &state, const MessageRecord &record, std::string_view filter) {
    if (filter.empty())
        return true;

    const auto senderName = valueOf(filter, "sendername=");
    const auto senderEmail = valueOf(filter, "senderemail=");
    const auto subject = valueOf(filter, "subject=");
    const auto recipientName = valueOf(filter, "recipientname=");
    const auto recipientEmail = valueOf(filter, "recipientemail=");
    const auto recur = valueOf(filter, "recur=");

    // One negation governs the whole filter: the last key present in this fixed list sets it,
    // whatever the order in the text.
    bool negated = false;
    for (const auto *value : {&senderName, &senderEmail, &subject, &recipientName, &recipientEmail, &recur})
        if (value->has_value())
            negated = (*value)->negated;

    std::size_t domains = findText(filter, "domains=", false);
    // The domain test decides alone; the other keys and the negation play no part.
    if (domains != std::string_view::npos)
        return keepBetweenDomains(state, record, filter, domains);

    const bool keep = !negated;
    const ItemFields &f = record.Fields;
    // A match settles the result at once, while a mismatch still lets the keys below match. Any
    // value not starting with T or t, even an empty one, asks for non-recurring items.
    if (recur) {
        const bool wantsRecurring = !recur->text.empty() && (recur->text[0] == 'T' || recur->text[0] == 't');
        if (wantsRecurring == (qp::record::get(f.RecurType) != 0))
            return keep;
    }

    // The recipient keys look at the first slot only, and cannot match when it is empty.
    const RecipientRecord *first = usedRecipientSlots(record) > 0 ? record.Recipients[0] : nullptr;
    bool matches = false;
    if (senderName && equalsNoCase(senderName->text, text(f.SenderName)))
        matches = true;
    if (senderEmail && equalsNoCase(senderEmail->text, text(f.SenderAddress)))
        matches = true;
    // Title is tried as well because calendar entries and tasks carry their heading there.
    if (subject) {
        const std::string wanted = removeQuotes(subject->text);
        if (equalsNoCase(wanted, text(f.Subject)) || equalsNoCase(wanted, text(f.Title)))
            matches = true;
    }
    if (recipientName && first && equalsNoCase(recipientName->text, text(first->Name)))
        matches = true;
    if (recipientEmail && first && equalsNoCase(recipientEmail->text, text(first->Address)))
        matches = true;
    // For "subject=!Lunch", keep is false: an item titled "lunch" is dropped and the others are
    // kept.
    return matches ? keep : !keep;
}

} // namespace qp::engine

// The rules file's blocks as Gmail filters give them and as filters are
// made from them.
#include "connectors/google/gmail_rules_file.h"

#include <cstdlib>
#include <string_view>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "base/text_lines.h"
#include "connectors/kit/json_reading.h"

namespace qp::google {
namespace {

// The most characters asked for of one line of the rules file.
constexpr std::size_t kLineLimit = 1999;
constexpr std::size_t kNameLimit = 250;
constexpr std::size_t kFieldLimit = 255;
constexpr std::size_t kValueLimit = 1023;
// The most filters, and separately the most actions, that one rule holds; further lines of that
// kind are dropped and the rule is kept.
constexpr std::size_t kRuleEntries = 10;
constexpr std::size_t kShortCriterion = 250; // from, subject, to
constexpr std::size_t kQueryLimit = 500;
constexpr std::size_t kComparisonLimit = 200;

using connector::NameMatch;

// The rules file is read line by line, so a line break inside a value would start a new line, and
// a "^" after it would end the rule. Each CR and LF becomes a blank, so CR LF gives two.
std::string oneLine(std::string text) {
    for (char &c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

void addLine(std::string &out, const std::string &line) {
    out += oneLine(line);
    out += "\r\n";
}

// Takes the number as a JSON number or as decimal text, so 2048 and "2048" give the same. A
// missing node or one of another type gives 0.
long long integerOf(const cJSON *node) {
    if (cJSON_IsNumber(node))
        return static_cast<long long>(node->valuedouble);
    if (cJSON_IsString(node))
        return std::strtoll(node->valuestring, nullptr, 10);
    return 0;
}

// The digit at position `at` of `text` (0 when there is none).
int digitAt(std::string_view text, std::size_t at) {
    return at < text.size() && text[at] >= '0' && text[at] <= '9' ? text[at] - '0' : 0;
}

} // namespace

// Without withAction the block stops after the filters and has no closing "^"; the caller then has
// to end it. Missing or empty criteria give no line.
std::string exportedFilterBlock(const cJSON *filter, int number, bool withAction,
                                const std::function<std::string(const std::string &)> &labelPath) {
    const cJSON *criteria = connector::jsonMember(filter, "criteria", NameMatch::AnyCase);
    std::string out;
    addLine(out, "Name=Gmail filter " + std::to_string(number));
    addLine(out, "Types=1 0 0");
    addLine(out, "Source=1 0");
    addLine(out, "Enabled=1");
    const auto text = [&](const char *name, std::size_t limit) {
        return connector::memberText(criteria, name, limit, NameMatch::AnyCase);
    };
    if (const std::string subject = text("subject", kShortCriterion); !subject.empty())
        addLine(out, "Filter=subject contains " + subject);
    if (const std::string from = text("from", kShortCriterion); !from.empty())
        addLine(out, "Filter=from contains " + from);
    if (const std::string to = text("to", kShortCriterion); !to.empty())
        addLine(out, "Filter=to contains " + to);
    if (const std::string query = text("query", kQueryLimit); !query.empty())
        addLine(out, "Filter=message contains " + query);
    if (const std::string comparison = text("sizeComparison", kComparisonLimit); !comparison.empty()) {
        const long long size = integerOf(connector::jsonMember(criteria, "size", NameMatch::AnyCase));
        // Whole kilobytes, rounded down: 5242880 bytes give 5120, and 1000 bytes give 0.
        addLine(out, "Filter=size " + comparison + " " + std::to_string(size / 1024));
    }
    if (!withAction)
        return out;
    const cJSON *action = connector::jsonMember(filter, "action", NameMatch::AnyCase);
    if (const std::string forward = connector::memberText(action, "forward", kShortCriterion, NameMatch::AnyCase);
        !forward.empty())
        addLine(out, "Action=SimpleForward TO=" + forward + ";");
    const cJSON *entry = nullptr;
    // An absent array is null here, and the cJSON loop then makes no pass.
    cJSON_ArrayForEach(entry, connector::jsonMember(action, "removeLabelIds", NameMatch::AnyCase)) {
        if (cJSON_IsString(entry) && equalsNoCase(entry->valuestring, "UNREAD"))
            addLine(out, "Action=markread");
    }
    const cJSON *added = connector::jsonMember(action, "addLabelIds", NameMatch::AnyCase);
    // addLabelIds is gone through three times, so the actions come out as delete, importance,
    // move, whatever the order of the labels.
    cJSON_ArrayForEach(entry, added) {
        if (cJSON_IsString(entry) && std::string_view(entry->valuestring) == "TRASH")
            addLine(out, "Action=Delete");
    }
    cJSON_ArrayForEach(entry, added) {
        if (cJSON_IsString(entry) && (std::string_view(entry->valuestring) == "STARRED" ||
                                      std::string_view(entry->valuestring) == "IMPORTANT")) {
            addLine(out, "Action=markimportance High");
            // One line is enough: a filter that adds both STARRED and IMPORTANT must not give the
            // action twice.
            break;
        }
    }
    cJSON_ArrayForEach(entry, added) {
        if (!cJSON_IsString(entry) || !startsWithNoCase(entry->valuestring, "Label_"))
            continue;
        // A label without a known path gives no move, as the action would have no target.
        if (const std::string path = labelPath(entry->valuestring); !path.empty())
            addLine(out, "Action=move " + path);
    }
    addLine(out, "^");
    return out;
}

// Collects lines into a rule and hands it to take at each line that begins with "^". A last block
// without that line is not handed over: its name is returned and endedInside is true.
std::string readRuleBlocks(std::istream &in, const std::function<void(const CollectedRule &)> &take,
                           bool &endedInside) {
    CollectedRule rule;
    rule.number = 1;
    bool started = false;
    std::string line;
    while (readLine(in, line, kLineLimit)) {
        if (!line.empty() && line[0] == '^') {
            take(rule);
            // Everything but the enabled state is reset, so a block without an "Enabled=" line has
            // the state of the block before it. The number goes on counting.
            const bool enabled = rule.enabled;
            const int next = rule.number + 1;
            rule = CollectedRule{};
            rule.enabled = enabled;
            rule.number = next;
            started = false;
            continue;
        }
        started = true;
        const std::string_view text(line);
        if (startsWithNoCase(text, "Name=")) {
            rule.name = cutUtf8(text.substr(5), kNameLimit);
        } else if (startsWithNoCase(text, "Types=")) {
            // Single digits with one character between them: in "Types=1 0 0" they stand at
            // positions 6, 8 and 10. A missing or other character gives 0.
            for (int i = 0; i < 3; ++i)
                rule.types[i] = digitAt(text, 6 + 2 * static_cast<std::size_t>(i));
        } else if (startsWithNoCase(text, "Source=")) {
            for (int i = 0; i < 2; ++i)
                rule.source[i] = digitAt(text, 7 + 2 * static_cast<std::size_t>(i));
        } else if (startsWithNoCase(text, "Enabled=")) {
            rule.enabled = std::atoi(line.c_str() + 8) != 0;
        } else if (startsWithNoCase(text, "Filter=")) {
            const std::string_view value = text.substr(7);
            // Split at the first two blanks, and the rest stays whole: "subject contains offer
            // today" gives "subject", "contains" and "offer today". With fewer than two blanks the
            // line is dropped.
            const std::size_t first = value.find(' ');
            const std::size_t second = first == std::string_view::npos ? first : value.find(' ', first + 1);
            if (second == std::string_view::npos || rule.filters.size() >= kRuleEntries)
                continue;
            rule.filters.push_back({cutUtf8(value.substr(0, first), kFieldLimit),
                                    cutUtf8(value.substr(first + 1, second - first - 1), kFieldLimit),
                                    cutUtf8(value.substr(second + 1), kValueLimit)});
        } else if (startsWithNoCase(text, "Action=")) {
            if (rule.actions.size() >= kRuleEntries)
                continue;
            const std::string_view value = text.substr(7);
            // Split at the first blank only. An action without one, such as "Delete", is all name
            // and has an empty value; the value is not cut to a limit of its own.
            const std::size_t blank = value.find(' ');
            rule.actions.push_back(
                {cutUtf8(value.substr(0, blank), kFieldLimit),
                 blank == std::string_view::npos ? std::string() : std::string(value.substr(blank + 1))});
        }
    }
    endedInside = started;
    return started ? rule.name : std::string();
}

} // namespace qp::google

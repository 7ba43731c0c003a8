// libFuzzer target of a Graph mail folder's listing page as the mail reader
// reads it: the answer parsed, its "value" and next link taken out, each
// element made the line of the message list and that line split back; and
// every line of the input split as a line of the list (a retry run's ids,
// or a list cut short). Checked: a line is one line ending in its line
// end, its texts keep their limits, and splitting it back gives the values
// it was written from (line ends made blanks, a "^" in the marker, the flag
// status or the conversation index made "?") whenever the id holds no "^".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/ews/fuzz/graph_page_input.h"
#include "connectors/ews/graph_message_list.h"
#include "connectors/ews/graph_page.h"
#include "platform/fuzz/fuzz_input.h"

namespace {

using qp::fuzz::fuzzCheck;

std::string written(std::string value, bool caret) {
    for (char &c : value) {
        if (c == '\r' || c == '\n')
            c = ' ';
        else if (!caret && c == '^')
            c = '?';
    }
    return value;
}

void checkElement(const cJSON *element) {
    const qp::ews::GraphMessageLine line = qp::ews::messageLineOf(element);
    fuzzCheck(line.id.size() <= 500, "an id keeps its limit");
    fuzzCheck(line.marker.size() <= 250 && line.flagStatus.size() <= 250 && line.conversationIndex.size() <= 250,
              "the property texts keep their limit");
    fuzzCheck(line.categories.size() <= 2047, "the categories keep their limit");
    const std::string text = qp::ews::messageLineText(line);
    fuzzCheck(!text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1, "one line, ended");
    fuzzCheck(text.find('\r') == std::string::npos, "no carriage return inside the line");
    const qp::ews::GraphMessageLine back = qp::ews::parseMessageLine(std::string_view(text).substr(0, text.size() - 1));
    if (line.id.find('^') != std::string::npos)
        return;
    fuzzCheck(back.id == written(line.id, true), "the id comes back");
    fuzzCheck(back.marker == written(line.marker, false), "the marker comes back");
    fuzzCheck(back.isRead == line.isRead, "the read state comes back");
    fuzzCheck(back.flagStatus == written(line.flagStatus, false), "the flag status comes back");
    fuzzCheck(back.categories == written(line.categories, true), "the categories come back");
    fuzzCheck(back.conversationIndex == written(line.conversationIndex, false), "the conversation index comes back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const qp::ews::GraphPage page = qp::ews::parseGraphPage(input);
    fuzzCheck(page.nextLink.size() <= 2047, "a next link keeps its limit");
    fuzzCheck(page.unreadable().empty() == (page.value() != nullptr), "a page is readable exactly with its value");
    qp::ews::fuzzing::forEachPageElement(page, checkElement);
    qp::ews::fuzzing::forEachLine(input, [](std::string_view text) {
        const qp::ews::GraphMessageLine line = qp::ews::parseMessageLine(text);
        fuzzCheck(line.id.size() <= text.size() && line.categories.size() <= text.size(), "fields lie in the line");
    });
    return 0;
}

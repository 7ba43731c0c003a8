// The IMAP connector's switches as one table of data: each row names a
// switch (or a bare token such as "IMAPEWSO"), whether it takes the next
// token as its value, and what it sets in the connector's settings or the
// toolkit's. A text value longer than its field is refused with a
// "QP Error:" line naming the switch, never cut.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/imap/imap_settings.h"
#include "connectors/kit/scrambled_text.h"
#include "toolkit/toolkit_settings.h"

namespace qp::imap {

// What a row's switch does with the token after it.
enum class SwitchValueRule {
    None,      // takes no value
    Any,       // takes the next token when there is one and it is not empty
    NotSwitch, // the same, but refuses a token that is itself a switch
};

struct SwitchTarget {
    ImapSettings &settings;
    toolkit::ToolkitSettings &toolkit;
};

struct SwitchRow {
    std::string_view name;
    SwitchValueRule value;
    // `value` is the token taken, or nullopt when the row takes none.
    void (*apply)(SwitchTarget &target, std::string_view name, std::optional<std::string_view> value);
};

std::span<const SwitchRow> switchTable();

// Applies the table to the job's parameter tokens in order; every token is
// compared exactly (the engine upper-cases switches), and a token taken as
// a value is compared again as a switch in its turn.
void readSwitches(SwitchTarget target, const std::vector<std::string> &tokens);

// "~"-and-hex texts are unscrambled by the kit.
using connector::UnscrambleHex;

} // namespace qp::imap

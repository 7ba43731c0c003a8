// A connector's switches as one declarative table: each row names a switch
// of the job's parameter list, how its name is matched, and what it sets.
// applySwitchTable walks the parameter list once and applies, for every
// token, the first row whose name it matches; the row gets the token after
// the switch as its value ("" when the list ends there). A target with a
// `switchName` member learns the name of the row being applied, so a row
// shared by several switches can name its switch in a message.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace qp::connector {

// How a switch name is matched: exactly as the table writes it (the
// engine's parameter list keeps switches upper-case), ignoring the case of
// its letters, as the exact beginning of the token ("/NOSUBFOLD" matches
// "/NOSUBFOLDER" and the same beginning with any other letters after it), or
// as the beginning of the token with its letters in any case.
enum class SwitchSpelling { Exact, AnyCase, Prefix, PrefixAnyCase };

template <typename Target>
struct SwitchRow {
    std::string_view name; // "/D204"
    void (*apply)(Target &target, std::string_view value);
    SwitchSpelling spelling = SwitchSpelling::Exact;
};

// A row's apply that sets a flag member of the target to `Value`.
template <auto Flag, bool Value = true, typename Target>
void setFlag(Target &target, std::string_view) {
    target.*Flag = Value;
}

template <typename Target>
bool matchesSwitch(const SwitchRow<Target> &row, std::string_view token) {
    switch (row.spelling) {
    case SwitchSpelling::AnyCase: return equalsNoCase(token, row.name);
    case SwitchSpelling::Prefix: return token.starts_with(row.name);
    case SwitchSpelling::PrefixAnyCase: return startsWithNoCase(token, row.name);
    case SwitchSpelling::Exact: break;
    }
    return token == row.name;
}

// Applies the table to the tokens of a parameter list, in list order.
template <typename Target>
void applySwitchTable(std::span<const SwitchRow<Target>> table, Target &target,
                      const std::vector<std::string> &tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view value = i + 1 < tokens.size() ? std::string_view(tokens[i + 1]) : std::string_view();
        for (const SwitchRow<Target> &row : table) {
            if (matchesSwitch(row, tokens[i])) {
                if constexpr (requires { target.switchName = row.name; })
                    target.switchName = row.name;
                row.apply(target, value);
                break;
            }
        }
    }
}

// The job's parameter list, token by token, read through com_GetParm.
std::vector<std::string> jobParameterTokens();

// A switch value's two parts around its first `separator` (else its first
// `fallback`): the whole text and nullopt when it holds neither.
std::pair<std::string, std::optional<std::string>> splitAt(std::string_view text, char separator, char fallback);

} // namespace qp::connector

// The control-word table: every control word the converter acts on, by
// name (exact case, without the backslash and the parameter), with its
// handler. One table serves every converter; it is built on first use and
// never changes. "ql", "qr", "qj", "qc", "pard", "cell", "row" and the
// hexadecimal escapes are the walker's own and are not in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/rtf/word.h"

namespace rtf {

class GenericConverter;

enum class DispatchResult {
    // The handler ended the walk of the current list: the rest of the
    // group is skipped.
    EndList = 0,
    Continue = 1,
    // The name is not in the table; the control word is ignored.
    NotInTable = 2,
};

// Calls the handler of `name` with the control word's place in its list
// (`position`, from which a handler reads the words that follow it) and its
// parameter.
DispatchResult dispatchControlWord(GenericConverter &converter, std::string_view name, const Word &position,
                                   bool hasParameter, std::int16_t parameter);

// How many names the table holds.
std::size_t controlWordCount();

} // namespace rtf

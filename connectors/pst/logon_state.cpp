// The logon state of this loaded library.
#include "connectors/pst/logon_state.h"

#include "base/text_buffer.h"
#include "qp/com_log.h"

namespace qp::pst {

PstLogonState &pstLogonState() {
    static PstLogonState state;
    return state;
}

std::string fitField(std::string text, std::size_t fieldSize, const char *what) {
    // Strictly less, as the NUL needs a byte: with a fieldSize of 256, 255 bytes pass whole and
    // 256 are cut.
    if (text.size() < fieldSize)
        return text;
    com_Log("QP Warning: %s is longer than %zu bytes and is cut: %s", what, fieldSize - 1, text.c_str());
    // Can keep fewer than fieldSize - 1 bytes, so no character is split.
    text.resize(utf8CutLength(text, fieldSize - 1));
    return text;
}

} // namespace qp::pst

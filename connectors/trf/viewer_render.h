// Rendering one stored item as an HTML page for the outside viewer: a
// heading block with the item's fields by kind, its recipients or members,
// links to its attachments (extracted into the caller's work folder) and
// its body. Every text taken from the file is HTML-escaped and the page
// forbids scripts, frames and remote loads: archived items come from
// outside and must not run in the viewer. The item is read into a record of
// the renderer's own, which lives with the extracted files until the
// clean-up call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qp/message_record.h"

namespace qp::trf {

struct SessionState;

// What the last rendering left: its record and the files it extracted.
struct RenderState {
    std::unique_ptr<MessageRecord> record;
    std::vector<std::string> extractedFiles; // in part order
    std::string workDir;                     // of the last rendering
};

// Frees the last rendering's record and deletes the files it extracted (at
// Logoff).
void freeRendering(RenderState &render);

// The size of FetchItemText's subject buffer, NUL included.
inline constexpr std::size_t SubjectTextBufferSize = 512;

// FetchItemText: renders row `row` of the selected list into the page at
// `htmlPath` with the item's parts in `workDir` (ends in "/"), and copies
// the subject (SubjectTextBufferSize bytes). Returns 1 when rendered, 0
// otherwise. Row -1 cleans up: frees the record, deletes the page and every
// extracted file, and returns 0.
int fetchItemText(SessionState &state, int row, const std::string &htmlPath, char *subject, const std::string &workDir,
                  int selector);

} // namespace qp::trf

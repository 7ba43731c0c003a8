// Fetching an attachment's data in chunks of 200,000 bytes
// (getAttachmentRequest with an offset and a length), each chunk answer's
// Base64 decoded straight into the part file, with keep-alive calls between
// chunks. Shared by the attachment reader and the attachments of embedded
// items.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "connectors/groupwise-ws/answer_substitution.h"

namespace qp::gws {

struct GwsState;

inline constexpr std::int64_t kAttachmentChunk = 200'000;

// The texts a task's answer carries for the task information text.
struct TaskTexts {
    std::string startDate, dueDate, assignedDate, subject, displayName, priority, taskPriority;
};

// What one chunk answer held.
struct ChunkAnswer {
    int code = 0;         // the answer's <gwt:code> before its part (0: none)
    bool hadPart = false; // a <gwm:part> element came
    std::int64_t decoded = 0, written = 0;
    bool broken = false, writeFailed = false;
};

// Reads a stored chunk answer: the status code, and the first part's data
// appended to `out`; with `task` the task's texts are kept (at most 250
// characters each).
ChunkAnswer readChunkAnswer(std::FILE *answer, std::FILE *out, bool plainTypography, TaskTexts *task);

// One attachment's fetch.
struct ChunkFetch {
    std::string method = "getAttachmentRequest";
    std::string id;
    std::string view;
    std::string answerPath;
    SubstitutedAnswer substitution = SubstitutedAnswer::Base64;
    bool embedded = false; // an embedded item's attachment (for the debug log line)
};

struct FetchOutcome {
    bool requestFailed = false; // a chunk not answered with status 200
    int httpStatus = 0;
    std::int64_t offset = 0; // where the fetch stopped
    ChunkAnswer last;        // the last answer read
    std::int64_t written = 0;
    bool broken = false, writeFailed = false;
    bool missingData = false; // an answer without data before the reported size was reached
};

// The request body of one chunk.
std::string chunkBody(const ChunkFetch &fetch, std::int64_t offset);

// Fetches chunks from offset 0 until one brings no part, the offset passes
// `size` (an attachment of unknown size, 0, until a chunk comes short) or a
// chunk fails; stops at the first code.
FetchOutcome fetchAttachmentChunks(GwsState &state, const ChunkFetch &fetch, std::int64_t size, std::FILE *out,
                                   bool plainTypography, TaskTexts *task);

// Sends the first request of `fetch` alone (an embedded item, which comes
// whole) and leaves its answer in the answer file. False (with the status
// in `httpStatus`) when it was not answered with status 200.
bool fetchWhole(GwsState &state, const ChunkFetch &fetch, int &httpStatus);

} // namespace qp::gws

// Gmail message downloads through the batch endpoint: up to 50
// messages.get (format=raw) requests in one multipart/mixed POST, whose
// answer streams into a work file and is split into one resource file per
// message with that part's own HTTP status. No message is held in memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "connectors/google/google_state.h"

namespace qp::google {

// The most messages of one batch.
inline constexpr std::size_t kBatchLimit = 50;
// The boundary of the batch requests the reader sends.
inline constexpr const char *kBatchBoundary = "batch_qpggl_messages";

// The request body of a batch of messages.get format=raw for `ids`, each
// part named "<item-N>" by its index.
std::string batchRequestBody(const std::vector<std::string> &ids);

// Splits the batch answer in `answer` (positioned at its start) into the
// files that `partPath(N)` names, one per part "<response-item-N>" (parts
// without a Content-ID take their place in the answer). `statuses` gets
// each part's HTTP status; a part the answer does not hold keeps 0 (and
// its file is not written). Returns false when the answer is not a
// multipart answer at all.
bool splitBatchAnswer(std::FILE *answer, std::size_t count, const std::function<std::string(std::size_t)> &partPath,
                      std::vector<int> &statuses);

// Downloads `ids` (at most kBatchLimit) in one batch: each message's
// resource into partPath(N), its status into the result (0 when the batch
// answer did not hold it or the batch failed).
std::vector<int> downloadBatch(GoogleState &state, const std::vector<std::string> &ids, const std::string &workDir,
                               const std::function<std::string(std::size_t)> &partPath);

// One message alone (a GET with DoGet's back-off on 429 and server
// errors), its resource into the file at `path`, created anew. Returns the
// status (0 when no answer came or the file cannot be created).
int downloadMessage(GoogleState &state, const std::string &id, const std::string &path);

} // namespace qp::google

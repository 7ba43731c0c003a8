// PostGraphCreate.
#include "connectors/ews/graph_create_attempts.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "connectors/ews/http_transport.h"
#include "connectors/ews/work_files.h"
#include "platform/clock.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Posts one Graph create until an answer settles it or the retries run out. PostGraphCreate puts
// the JSON in the body file, runs the loop in attempts and removes the file afterwards. Each pass
// posts once and takes the status from the transport; after a lost answer (0, or 500 and up) the
// request's lookUp decides whether the next pass may post again.
bool isLostAnswer(int status) { return status == 0 || status >= 500; }

void pause(const EwsSettings &s) {
    platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(s.SleepSeconds) * 1000U);
}

// One POST attempt: never repeated by the transport itself.
struct SingleAttempt {
    TransportState &t;
    // The flag lives on the shared transport, so it is raised for one scope only; a copy's
    // destructor would clear it while the attempt still runs, hence no copying.
    explicit SingleAttempt(TransportState &transport) : t(transport) { t.singleGraphPost = true; }
    ~SingleAttempt() { t.singleGraphPost = false; }
    SingleAttempt(const SingleAttempt &) = delete;
    SingleAttempt &operator=(const SingleAttempt &) = delete;
};

GraphCreateAttempts attempts(EwsState &state, const GraphCreateRequest &request) {
    const EwsSettings &s = state.settings;
    // The last create's own status: a look-up after it sets the
    // transport's status to its own answer.
    int status = 0;
    // True while the last answer was lost and no look-up has told whether the item is stored;
    // nothing is posted in that state.
    bool uncertain = false;
    for (int attempt = 0;; ++attempt) {
        if (uncertain) {
            std::string id;
            const StoredItem found = request.lookUp(id);
            if (found == StoredItem::Found) {
                request.foundAfterLostAnswer();
                return {GraphCreateAnswer::Found, status, id};
            }
            if (found == StoredItem::Unknown) {
                // Failed look-ups use up attempts too: with MaxPostRetries 3 and the first POST
                // lost, look-ups may fail at attempts 1, 2 and 3, and a failure at 4 gives up.
                if (attempt > s.MaxPostRetries) {
                    request.lostAndUnknown();
                    return {GraphCreateAnswer::Unknown, status};
                }
                pause(s);
                continue;
            }
            uncertain = false;
        }
        {
            SingleAttempt single(state.transport);
            if (request.beforeAttempt)
                request.beforeAttempt();
            (void)DoPostFileGraph(state, request.url, request.bodyPath, request.answerPath);
            status = state.transport.gHTTPResponse;
        }
        if (status == 201)
            return {GraphCreateAnswer::Created, status};
        const bool lost = isLostAnswer(status);
        if ((lost || status == 429) && attempt < s.MaxPostRetries) {
            request.retrying(status);
            removeWorkFile(request.answerPath);
            // A 429 leaves this false, so the next pass posts without a look-up.
            uncertain = lost;
            pause(s);
            continue;
        }
        if (!lost)
            return {GraphCreateAnswer::Refused, status};
        std::string id;
        const StoredItem found = request.lookUp(id);
        if (found == StoredItem::Found)
            return {GraphCreateAnswer::Found, status, id};
        // When the last POST itself was lost, an unknown outcome is reported as Refused with
        // lastLostUnknown set; lostAndUnknown is not called here.
        return {GraphCreateAnswer::Refused, status, "", found == StoredItem::Unknown};
    }
}

} // namespace

GraphCreateAttempts PostGraphCreate(EwsState &state, const GraphCreateRequest &request, const std::string &json) {
    if (!writeWorkFile(request.bodyPath, json)) {
        com_Log("QP Warning: cannot write work file %s", request.bodyPath.c_str());
        removeWorkFile(request.bodyPath);
        return {};
    }
    GraphCreateAttempts result = attempts(state, request);
    removeWorkFile(request.bodyPath);
    return result;
}

} // namespace qp::ews

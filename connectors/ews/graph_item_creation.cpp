// GraphItemCreation.
#include "connectors/ews/graph_item_creation.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "connectors/ews/graph_json.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/json_member.h"
#include "platform/clock.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

constexpr std::size_t kItemIdLimit = 1000;

void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

bool writeText(const std::string &path, const std::string &text) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    std::fclose(file);
    return written;
}

bool isLostAnswer(int status) { return status == 0 || status >= 500; }

void pause(const EwsSettings &s) {
    platform::clock().sleepMilliseconds(static_cast<std::uint32_t>(s.SleepSeconds) * 1000U);
}

// One POST attempt: never repeated by the transport itself.
struct SingleAttempt {
    TransportState &t;
    explicit SingleAttempt(TransportState &transport) : t(transport) { t.singleGraphPost = true; }
    ~SingleAttempt() { t.singleGraphPost = false; }
    SingleAttempt(const SingleAttempt &) = delete;
    SingleAttempt &operator=(const SingleAttempt &) = delete;
};

} // namespace

GraphItemCreation::~GraphItemCreation() {
    if (!keepNote_ && !target_.notePath.empty())
        removeGraphMessageNote(target_.notePath);
}

void GraphItemCreation::noteCreated(const std::string &id) {
    if (target_.notePath.empty())
        return;
    GraphMessageNote note = target_.note;
    note.createdId = id;
    (void)writeGraphMessageNote(target_.notePath, note);
}

// True when the item is to be created; false when the note settled it
// (`created` says how).
bool GraphItemCreation::settleEarlierRun(GraphItemCreated &created) {
    GraphMessageNote earlier;
    if (target_.notePath.empty() || !readGraphMessageNote(target_.notePath, earlier) ||
        !earlier.sameMessage(target_.note))
        return true;
    const char *what = target_.what.c_str();
    if (!earlier.createdId.empty() && target_.itemUrl) {
        const std::string answer = target_.answerPath + ".delete";
        (void)DoPostGraph(state_, target_.itemUrl(earlier.createdId), "", answer, "DELETE");
        removeFile(answer);
        const int status = state_.transport.gHTTPResponse;
        if (status != 204 && status != 200 && status != 404) {
            com_Log("QP Warning: %s was left unfinished by an earlier run and cannot be removed (error %d); it is not "
                    "created again",
                    what, status);
            created.outcome = GraphCreateOutcome::Unsettled;
            keepNote_ = true;
            return false;
        }
        com_Log("QP Info: %s was left unfinished by an earlier run; it is made again", what);
        return true;
    }
    if (!earlier.createdId.empty()) {
        com_Log("QP Info: %s is in %s already; it is not created again", what, target_.where.c_str());
        created = {GraphCreateOutcome::Created, 201, earlier.createdId, true};
        return false;
    }
    std::string id;
    const StoredItem found = target_.lookUp(id);
    if (found == StoredItem::Found) {
        com_Log("QP Info: %s is in %s already; it is not created again", what, target_.where.c_str());
        created = {GraphCreateOutcome::Created, 201, id, true};
        return false;
    }
    if (found == StoredItem::Unknown) {
        com_Log("QP Warning: %s was in flight when an earlier run ended and cannot be looked up; it is not created now",
                what);
        created.outcome = GraphCreateOutcome::Unsettled;
        keepNote_ = true;
        return false;
    }
    return true;
}

GraphItemCreated GraphItemCreation::create(const std::string &json) {
    GraphItemCreated created;
    if (settleEarlierRun(created)) {
        GraphMessageNote fresh = target_.note;
        fresh.createdId.clear();
        if (!target_.notePath.empty() && !writeGraphMessageNote(target_.notePath, fresh)) {
            created.outcome = GraphCreateOutcome::Unsettled;
            return created;
        }
        created = post(json);
    }
    // Found stored or answered, the item is whole only once the steps
    // after its create are done: a kill before then leaves its id noted.
    if (created.outcome == GraphCreateOutcome::Created && !created.id.empty() && target_.itemUrl)
        noteCreated(created.id);
    return created;
}

GraphItemCreated GraphItemCreation::post(const std::string &json) {
    const EwsSettings &s = state_.settings;
    const int &status = state_.transport.gHTTPResponse;
    const char *what = target_.what.c_str();
    GraphItemCreated created;
    if (!writeText(target_.bodyPath, json)) {
        com_Log("QP Warning: cannot write work file %s", target_.bodyPath.c_str());
        removeFile(target_.bodyPath);
        return created;
    }
    bool uncertain = false;
    for (int attempt = 0;; ++attempt) {
        if (uncertain) {
            std::string id;
            const StoredItem found = target_.lookUp(id);
            if (found == StoredItem::Found) {
                com_Log("QP Info: %s is in %s although its answer was lost", what, target_.where.c_str());
                created = {GraphCreateOutcome::Created, 201, id, true};
                break;
            }
            if (found == StoredItem::Unknown) {
                if (attempt > s.MaxPostRetries) {
                    com_Log("QP Warning: %s may or may not be in %s: its answer was lost and it could not be looked up",
                            what, target_.where.c_str());
                    keepNote_ = true;
                    removeFile(target_.bodyPath);
                    return created;
                }
                pause(s);
                continue;
            }
            uncertain = false;
        }
        {
            SingleAttempt single(state_.transport);
            (void)DoPostFileGraph(state_, target_.collectionUrl, target_.bodyPath, target_.answerPath);
        }
        if (status == 201) {
            created.outcome = GraphCreateOutcome::Created;
            created.status = 201;
            CjsonPointer parsed = readJsonAnswer(target_.answerPath);
            GetJsonMemberString(created.id, "id", kItemIdLimit, parsed.get());
            removeFile(target_.answerPath);
            break;
        }
        const bool lost = isLostAnswer(status);
        if ((lost || status == 429) && attempt < s.MaxPostRetries) {
            com_Log("QP Info: retrying %s, HTTP %d", what, status);
            removeFile(target_.answerPath);
            uncertain = lost;
            pause(s);
            continue;
        }
        if (lost) {
            std::string id;
            const StoredItem found = target_.lookUp(id);
            if (found == StoredItem::Found) {
                created = {GraphCreateOutcome::Created, 201, id, true};
                removeFile(target_.answerPath);
                break;
            }
            if (found == StoredItem::Unknown) {
                com_Log("QP Warning: %s may or may not be in %s: its answer was lost and it could not be looked up",
                        what, target_.where.c_str());
                keepNote_ = true;
                created.status = status;
                removeFile(target_.answerPath);
                break;
            }
        }
        created.outcome = GraphCreateOutcome::Refused;
        created.status = status;
        break;
    }
    removeFile(target_.bodyPath);
    return created;
}

} // namespace qp::ews

// Reading a fake server's request log.
#include "tests/servers/recorded_requests.h"

#include <cjson/cJSON.h>

#include <map>
#include <sstream>

#include "tests/support/test_support.h"

namespace qp::test {

namespace {

// Turns a JSON-lines log into RecordedRequest values, one pass from top to bottom. A line with a
// numeric "answer_to" makes no entry of its own but adds its error to the request with that "seq";
// other parsed lines become one entry each. Missing members and members of another type read as
// "", so logs of servers that write fewer members work too.
std::string stringMember(const cJSON *object, const char *name) {
    const cJSON *member = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(member) && member->valuestring ? member->valuestring : "";
}

} // namespace

std::vector<RecordedRequest> readRecordedRequests(const std::string &logFile) {
    std::vector<RecordedRequest> found;
    // Holds indexes, not pointers, because found moves its elements when it grows. With requests
    // of seq 7 and 8 it is {7: 0, 8: 1}, and an "answer_to" of 8 sets found[1].answerError.
    std::map<int, std::size_t> bySeq; // a request line's "seq" -> its index in `found`
    std::istringstream lines(readFile(logFile));
    std::string line;
    while (std::getline(lines, line)) {
        cJSON *entry = cJSON_Parse(line.c_str());
        // A line that does not parse, such as an empty or half-written one, is passed over.
        if (!entry)
            continue;
        const cJSON *answerTo = cJSON_GetObjectItemCaseSensitive(entry, "answer_to");
        if (cJSON_IsNumber(answerTo)) {
            const auto request = bySeq.find(answerTo->valueint);
            // An answer whose request has not been seen above it is dropped.
            if (request != bySeq.end())
                found[request->second].answerError = stringMember(entry, "answer_error");
            cJSON_Delete(entry);
            continue;
        }
        const cJSON *seq = cJSON_GetObjectItemCaseSensitive(entry, "seq");
        // Taken before the push_back below, so the size is the index this request is about to get.
        if (cJSON_IsNumber(seq))
            bySeq[seq->valueint] = found.size();
        RecordedRequest request;
        request.method = stringMember(entry, "method");
        request.path = stringMember(entry, "path");
        request.query = stringMember(entry, "query");
        request.body = stringMember(entry, "body");
        request.operation = stringMember(entry, "operation");
        request.schemaError = stringMember(entry, "schema_error");
        request.role = stringMember(entry, "role");
        request.mark = stringMember(entry, "mark");
        const cJSON *batch = cJSON_GetObjectItemCaseSensitive(entry, "batch");
        if (cJSON_IsNumber(batch))
            request.batchIndex = batch->valueint;
        const cJSON *headers = cJSON_GetObjectItemCaseSensitive(entry, "headers");
        const cJSON *header = nullptr;
        // Runs zero times when "headers" is missing. For a name that occurs twice the last value
        // stays.
        cJSON_ArrayForEach(header, headers) {
            if (cJSON_IsString(header) && header->string)
                request.headers[header->string] = header->valuestring;
        }
        found.push_back(std::move(request));
        // The request holds copies of the strings, so the parsed tree can go now.
        cJSON_Delete(entry);
    }
    return found;
}

} // namespace qp::test

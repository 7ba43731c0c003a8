// The requests a fake server got, read back from its JSON-lines log (one
// {"method", "path", "query", "headers", "body"} object a line, written
// before each answer).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qp::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers; // names as the client sent them
    std::string body;
};

// The requests logged in `logFile`, in order of arrival.
std::vector<RecordedRequest> readRecordedRequests(const std::string &logFile);

} // namespace qp::test

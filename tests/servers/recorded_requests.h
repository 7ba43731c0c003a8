// The requests a fake server got, read back from its JSON-lines log (one
// {"method", "path", "query", "headers", "body"} object a line, written
// before each answer; the fake EWS adds "operation" and "schema_error").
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
    std::string operation;   // the fake EWS: the SOAP Body child's name
    std::string schemaError; // the fake EWS: why the schema refused the request, "" when it did not
};

// The requests logged in `logFile`, in order of arrival.
std::vector<RecordedRequest> readRecordedRequests(const std::string &logFile);

} // namespace qp::test

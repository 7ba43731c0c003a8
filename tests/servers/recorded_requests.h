// The requests a fake server got, read back from its JSON-lines log (one
// {"method", "path", "query", "headers", "body"} object a line, written
// before each answer; the fake EWS adds "operation", "schema_error" and
// "seq", and with --check-answers a line {"answer_to", "answer_error"} for
// an answer the schema refuses; the fake Google service "role", "mark" and,
// for a batch's parts, "batch").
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
                             // (the fake Google service: why its discovery documents refused it)
    std::string answerError; // the fake EWS with --check-answers: why the schema refused its answer
    std::string role;        // the fake Google service: the listener's host role ("apis", "gmail", ...);
                             // operation is the discovery method id
    std::string mark;        // the fake Google service: "refused", "undescribed", "unserved" or ""
    int batchIndex = -1;     // the fake Google service: the part's index in its batch, -1 outside one
};

// The requests logged in `logFile`, in order of arrival.
std::vector<RecordedRequest> readRecordedRequests(const std::string &logFile);

} // namespace qp::test

// The scripted HTTPS server.
#include "tests/servers/fake_https_server.h"

#include <cjson/cJSON.h>

#include <sstream>

namespace qp::test {

namespace {

std::string stringMember(const cJSON *object, const char *name) {
    const cJSON *member = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(member) && member->valuestring ? member->valuestring : "";
}

} // namespace

FakeHttpsServer::FakeHttpsServer(const std::string &routesJson, Certificate certificate) {
    const TestCa &ca = testCa();
    if (!ca.ready()) {
        why_ = ca.why();
        return;
    }
    writeFile(folder_.file("routes.json"), routesJson);
    bool local = certificate == Certificate::Local;
    std::vector<std::string> argv = {python3(),     serversFolder() + "fake_https.py",
                                     "--cert",      local ? ca.serverCertificate() : ca.otherCertificate(),
                                     "--key",       local ? ca.serverKey() : ca.otherKey(),
                                     "--routes",    folder_.file("routes.json"),
                                     "--log",       folder_.file("requests.jsonl"),
                                     "--port-file", folder_.file("port")};
    if (!process_.start(argv, folder_.file("server.out"))) {
        why_ = "cannot start " + python3();
        return;
    }
    port_ = waitForPortFile(folder_.file("port"), process_);
    if (port_ == 0)
        why_ = "the fake server did not start: " + output();
}

std::string FakeHttpsServer::url(const std::string &path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
    std::vector<RecordedRequest> found;
    std::istringstream lines(readFile(folder_.file("requests.jsonl")));
    std::string line;
    while (std::getline(lines, line)) {
        cJSON *entry = cJSON_Parse(line.c_str());
        if (!entry)
            continue;
        RecordedRequest request;
        request.method = stringMember(entry, "method");
        request.path = stringMember(entry, "path");
        request.query = stringMember(entry, "query");
        request.body = stringMember(entry, "body");
        const cJSON *headers = cJSON_GetObjectItemCaseSensitive(entry, "headers");
        const cJSON *header = nullptr;
        cJSON_ArrayForEach(header, headers) {
            if (cJSON_IsString(header) && header->string)
                request.headers[header->string] = header->valuestring;
        }
        found.push_back(std::move(request));
        cJSON_Delete(entry);
    }
    return found;
}

} // namespace qp::test

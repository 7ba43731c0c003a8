// The agent simulator's handle.
#include "tests/servers/agent_simulator.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/servers/test_ca.h"

namespace qp::test {

namespace {

// Text of a JSON value, whatever its type. A number loses its fraction and is written without an
// exponent, a bool becomes true or false. Null, an object, an array or a missing member (cJSON's
// type checks accept a null pointer) gives an empty text.
std::string textOf(const cJSON *item) {
    if (cJSON_IsString(item) && item->valuestring)
        return item->valuestring;
    if (cJSON_IsNumber(item)) {
        std::ostringstream number;
        number << static_cast<long long>(item->valuedouble);
        return number.str();
    }
    if (cJSON_IsBool(item))
        return cJSON_IsTrue(item) ? "true" : "false";
    return "";
}

} // namespace

// Starts the simulator on folder_ and waits until it has written its port. A failure throws
// nothing here: it leaves the reason in why_.
AgentSimulator::AgentSimulator(AgentSimulatorOptions options) : options_(std::move(options)) {
    std::vector<std::string> argv = {python3(),     serversFolder() + "agent_simulator.py",
                                     "--listen",    options_.host + ":" + std::to_string(options_.port),
                                     "--port-file", folder_.file("port"),
                                     "--dir",       folder_.path(),
                                     "--name",      options_.name,
                                     "--build",     options_.build};
    // A negative number leaves the switch out; 0 is passed on as a real count.
    if (options_.runningJobs >= 0) {
        argv.push_back("--running");
        argv.push_back(std::to_string(options_.runningJobs));
    }
    if (!options_.runBinDir.empty()) {
        argv.push_back("--run");
        argv.push_back(options_.runBinDir);
    }
    for (const std::string &fault : options_.faults) {
        argv.push_back("--fault");
        argv.push_back(fault);
    }
    if (!process_.start(argv, folder_.file("simulator.out"))) {
        why_ = "cannot start " + python3();
        return;
    }
    // The port is taken from the file and not from the options. A 0 means that none arrived, and
    // the simulator's output then goes into the reason.
    port_ = waitForPortFile(folder_.file("port"), process_);
    if (port_ == 0)
        why_ = "the agent simulator did not start: " + output();
}

void AgentSimulator::serve(const std::string &name, const std::string &bytes) const {
    std::filesystem::create_directories(folder_.file("serve"));
    writeFile(folder_.file("serve/" + name), bytes);
}

std::string AgentSimulator::received(const std::string &name) const {
    return readFile(folder_.file("received/" + name));
}

// An empty file named after the job number, in the jobs folder below the simulator's --dir.
void AgentSimulator::hold(int number) const {
    std::filesystem::create_directories(folder_.file("jobs"));
    writeFile(folder_.file("jobs/" + std::to_string(number)), "");
}

std::vector<std::string> AgentSimulator::lines(const std::string &name) const {
    std::vector<std::string> lines;
    std::istringstream text(readFile(folder_.file(name)));
    for (std::string line; std::getline(text, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Reads the whole request log afresh on each call: one JSON object a line, in the order of the
// file.
std::vector<AgentRequest> AgentSimulator::requests() const {
    std::vector<AgentRequest> requests;
    std::istringstream lines(readFile(folder_.file("requests.jsonl")));
    for (std::string line; std::getline(lines, line);) {
        // A line that does not parse is passed over. This matters while waitForRequests polls,
        // since the last line may be only half written.
        cJSON *entry = cJSON_Parse(line.c_str());
        if (!entry)
            continue;
        AgentRequest request;
        // A missing member becomes an empty text, which atoi turns into 0.
        request.command = std::atoi(textOf(cJSON_GetObjectItemCaseSensitive(entry, "command")).c_str());
        request.acknowledgement = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(entry, "acknowledgement"));
        request.name = textOf(cJSON_GetObjectItemCaseSensitive(entry, "name"));
        const cJSON *length = cJSON_GetObjectItemCaseSensitive(entry, "length");
        if (cJSON_IsNumber(length))
            request.length = static_cast<long long>(length->valuedouble);
        request.sha256 = textOf(cJSON_GetObjectItemCaseSensitive(entry, "sha256"));
        request.reservedNonzero =
            std::atoi(textOf(cJSON_GetObjectItemCaseSensitive(entry, "reserved_nonzero")).c_str());
        const cJSON *fields = cJSON_GetObjectItemCaseSensitive(entry, "fields");
        // The loop runs over cJSON's linked list of members; a missing object gives no passes and
        // leaves the map empty.
        for (const cJSON *field = fields ? fields->child : nullptr; field; field = field->next)
            request.fields[field->string] = textOf(field);
        const cJSON *config = cJSON_GetObjectItemCaseSensitive(entry, "config");
        for (const cJSON *field = config ? config->child : nullptr; field; field = field->next)
            request.config[field->string] = textOf(field);
        requests.push_back(std::move(request));
        // Freed only now, because the lookups above point into the tree; the request holds its own
        // copies of the texts.
        cJSON_Delete(entry);
    }
    return requests;
}

// Polls up to 500 times at 10 ms, about five seconds. On a timeout it returns what has arrived,
// which can be fewer than count, so callers must check the size.
std::vector<AgentRequest> AgentSimulator::waitForRequests(std::size_t count) const {
    std::vector<AgentRequest> got = requests();
    for (int i = 0; i < 500 && got.size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = requests();
    }
    return got;
}

} // namespace qp::test

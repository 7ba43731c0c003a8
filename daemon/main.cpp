// qpcd, the console daemon: hands queued jobs to the agent hosts and
// collects their results. See daemon_service.h for its command line.
#include <string>
#include <vector>

#include "daemon/daemon_service.h"

int main(int argc, char **argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return qp::daemon::runQpcd(arguments);
}

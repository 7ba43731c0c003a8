// qpcmd: runs one migration job from its command line and job control file.
#include <string>
#include <vector>

#include "runner/job_setup.h"
#include "runner/runner_state.h"

int main(int argc, char **argv) {
    std::vector<std::string> args(argv, argv + argc);
    return qp::runner::runQpcmd(qp::runner::runnerState(), args);
}

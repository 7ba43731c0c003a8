// The sign-in tool oauthdesk (runner/oauthdesk_command.h).
#include <string>
#include <vector>

#include "runner/oauthdesk_command.h"

// With argc 0 there is no program name to skip, so the list stays empty.
int main(int argc, char **argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return qp::runner::oauthdeskMain(arguments);
}

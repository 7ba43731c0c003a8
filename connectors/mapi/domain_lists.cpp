// The /D294 domain and user lists.
#include "connectors/mapi/domain_lists.h"

#include <cstdio>

#include "platform/folders.h"
#include "qp/com_log.h"

namespace qp::exh {

// The session's users file and domain list are touched only once the domain file is open, so a
// refusal at the domain file leaves both as they were.
connector::Outcome openDomainLists(ExhState &state) {
    ExhSession &s = state.session;
    const std::string folder = platform::folders().dataFolder();
    const std::string domainFile = folder + "pstdomains.txt";
    const std::string usersFile = folder + "pstusers_unsorted.txt";
    std::unique_ptr<std::FILE, CloseFile> domains(std::fopen(domainFile.c_str(), "rb"));
    if (!domains) {
        com_Log("QP Error: unable to open domain file: %s", domainFile.c_str());
        return connector::Outcome::logonRefused(connector::LogonRefusal::Database, "domain file " + domainFile);
    }
    // Append mode keeps what the file already holds. The session owns this handle, so it stays
    // open after the return, while the domain file closes with the function.
    s.usersFile.reset(std::fopen(usersFile.c_str(), "ab"));
    if (!s.usersFile) {
        com_Log("QP Error: unable to open %s", usersFile.c_str());
        return connector::Outcome::logonRefused(connector::LogonRefusal::Database, "users file " + usersFile);
    }
    s.domains.clear();
    std::string line;
    bool cut = false;
    // Runs at each LF and once more after the loop, so a last line without LF still counts.
    // "example.com" is kept as "@example.com".
    auto keep = [&] {
        if (!line.empty() && s.domains.size() < kMaxDomains)
            s.domains.push_back(line[0] == '@' ? line : "@" + line);
        line.clear();
        cut = false;
    };
    for (int c = std::fgetc(domains.get()); c != EOF; c = std::fgetc(domains.get())) {
        if (c == '\n') {
            keep();
        } else if (c != '\r' && !cut) {
            // After 250 characters the rest is dropped up to the LF, so it cannot become a second
            // domain.
            if (line.size() < kDomainLineLimit)
                line += static_cast<char>(c);
            else
                cut = true;
        }
    }
    keep();
    com_Log("Domain names:");
    for (const std::string &domain : s.domains)
        com_Log("    %s", domain.c_str());
    return connector::Outcome::done();
}

} // namespace qp::exh

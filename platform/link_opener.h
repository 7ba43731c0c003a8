// Opening a link (a mailto link, a URL) in the user's programs: the program
// named by $QP_BROWSER when it is set (one program path, never split), else
// xdg-open from $PATH. The program is started with an argument vector
// (program, link) through posix_spawn, never through a shell, and is not
// waited for. Tests install a RecordingLinkOpener.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace qp::platform {

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Starts the opener for the link; fails when it cannot be started.
    virtual Status open(const std::string &link) = 0;
};

class SystemLinkOpener : public LinkOpener {
public:
    Status open(const std::string &link) override;
};

// Test double: keeps the links it was asked to open.
class RecordingLinkOpener : public LinkOpener {
public:
    Status open(const std::string &link) override {
        links_.push_back(link);
        return Status::success();
    }
    const std::vector<std::string> &links() const { return links_; }

private:
    std::vector<std::string> links_;
};

// The opener in use (SystemLinkOpener unless a test set its own).
LinkOpener &linkOpener();
// nullptr restores the system opener; the caller keeps ownership.
void setLinkOpener(LinkOpener *replacement);

} // namespace qp::platform

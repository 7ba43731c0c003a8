// libFuzzer target of the profile discovery: each input is a profiles.ini
// and a prefs.js (two sections), put into a home folder of the harness as
// "~/.thunderbird/profiles.ini" and "~/.thunderbird/p/prefs.js", and read
// as the logon dialog's default is found. Checked: the proposal is never
// empty, and the prefs.js path chosen is empty or ends in "/prefs.js".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/qpnet/profile_discovery.h"
#include "engine/fuzz/fuzz_job.h"
#include "platform/folders.h"

namespace {

using qp::fuzz::fuzzCheck;

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-profile-files");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("read-profile-files");
    static const std::string home = job.folder("home");
    static const std::string profiles = job.folder("home/.thunderbird");
    static const std::string profile = job.folder("home/.thunderbird/p");
    static qp::platform::FixedFolders folders(job.systemDir(), job.systemDir(), job.workDir(), home);
    qp::platform::setFolders(&folders);

    const auto sections = qp::fuzz::splitSections(std::string_view(reinterpret_cast<const char *>(data), size));
    qp::fuzz::writeFileBytes(profiles + "profiles.ini", sections[0]);
    qp::fuzz::writeFileBytes(profile + "prefs.js", sections.size() > 1 ? sections[1] : std::string_view());

    std::string root, prefsPath;
    fuzzCheck(qp::qpnet::GetDefaultNSDir(root, prefsPath) == 1, "the discovery always answers 1");
    fuzzCheck(!root.empty(), "a directory is always proposed");
    fuzzCheck(prefsPath.empty() || endsWith(prefsPath, "/prefs.js"), "the prefs path names a prefs.js");

    std::string name, value;
    for (std::string_view line : {sections[0], sections.size() > 1 ? sections[1] : std::string_view()})
        if (qp::qpnet::ParseUserPref(line, name, value) == 1)
            fuzzCheck(name.size() + value.size() + 4 <= line.size(), "a name and value lie inside their line");
    qp::platform::setFolders(nullptr);
    return 0;
}

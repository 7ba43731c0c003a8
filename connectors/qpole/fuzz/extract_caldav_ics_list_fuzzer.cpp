// libFuzzer target of the CalDAV listing page scan: each input is a whole
// downloaded page. Checked: the list file holds exactly the names a plain
// reading of the whole page in memory finds (each anchor, the next ".ics?"
// after it, the bytes after the last '/' before it up to the '?', at most
// 999 of them, names that would break the list's lines left out), one a
// line, and their number is the result.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/qpole/caldav_listing.h"
#include "engine/fuzz/fuzz_job.h"

using qp::fuzz::fuzzCheck;

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t findNoCase(std::string_view text, std::string_view what, std::size_t from) {
    for (std::size_t at = from; at + what.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < what.size() && lower(text[at + i]) == lower(what[i]))
            ++i;
        if (i == what.size())
            return at;
    }
    return std::string_view::npos;
}

std::vector<std::string> namesInMemory(std::string_view page) {
    std::vector<std::string> names;
    std::size_t from = 0;
    for (;;) {
        const std::size_t anchor = findNoCase(page, "a href=\"/sabre/caldav.php/calendars/", from);
        if (anchor == std::string_view::npos)
            break;
        const std::size_t end =
            findNoCase(page, ".ics?", anchor + std::string_view("a href=\"/sabre/caldav.php/calendars/").size());
        if (end == std::string_view::npos)
            break;
        const std::size_t slash = page.rfind('/', end);
        std::string name(page.substr(slash + 1, end + 4 - slash - 1));
        if (name.size() > qp::qpole::kMaxCalDavItemName)
            name.resize(qp::qpole::kMaxCalDavItemName);
        if (!name.empty() && name.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos)
            names.push_back(name);
        from = end + 5;
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("extract-caldav-ics-list");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("extract-caldav-ics-list");
    static const std::string page = job.folder("work") + "temp.vcs";
    static const std::string list = job.folder("work") + "icsfiles.tmp";
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    qp::fuzz::writeFileBytes(page, input);
    qp::fuzz::writeFileBytes(list, "");

    const int count = qp::qpole::ExtractCalDavIcsList(page, list);
    const std::vector<std::string> wanted = namesInMemory(input);
    fuzzCheck(count == static_cast<int>(wanted.size()), "as many names as the page in memory holds");
    std::string expected;
    for (const std::string &name : wanted)
        expected += name + "\n";
    fuzzCheck(qp::fuzz::readFileBytes(list) == expected, "the list holds those names, one a line");
    return 0;
}

// GetUserList.
#include "connectors/ews/user_list.h"

#include <cstdio>
#include <string_view>

#include "base/file_handle.h"
#include "platform/codepage.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// The most 16-bit units of one line kept; the rest of a longer line is
// passed over (no property of a listing comes near it).
constexpr std::size_t kLineUnitLimit = 1'000'000;

// The value two characters after the first ':' of `line` (the colon and
// the blank behind it), or nothing when the line holds no ':'.
bool valueOf(std::string_view line, std::string &value) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    value = colon + 2 <= line.size() ? std::string(line.substr(colon + 2)) : std::string();
    return true;
}

class ListingReader {
public:
    ListingReader(std::FILE *file, const std::string &path) : file_(file), path_(path) {}
    // The next line as UTF-8; false at the end of the listing.
    bool next(std::string &line) {
        std::u16string units;
        bool any = false, cut = false;
        for (;;) {
            const int low = std::getc(file_);
            if (low == EOF)
                break;
            const int high = std::getc(file_);
            if (high == EOF) {
                com_Log("QP Warning: the mailbox listing %s ends in half a character, its last byte is passed over",
                        path_.c_str());
                break;
            }
            any = true;
            const char16_t unit = static_cast<char16_t>(low | (high << 8));
            if (unit == u'\n')
                break;
            if (unit == u'\r')
                continue;
            if (units.size() < kLineUnitLimit)
                units.push_back(unit);
            else
                cut = true;
        }
        if (cut)
            com_Log(
                "QP Warning: a line of the mailbox listing %s is longer than %zu characters, its end is passed over",
                path_.c_str(), kLineUnitLimit);
        line = platform::utf16ToUtf8(units);
        return any;
    }

private:
    std::FILE *file_;
    const std::string &path_;
};

} // namespace

int GetUserList(const std::string &source, const std::string &listFile) {
    FileHandle in = openFile(source, "rb");
    if (!in)
        return 0;
    FileHandle out = openFile(listFile, "w");
    if (!out)
        return 0;
    ListingReader reader(in.get(), source);
    std::string line, name, address;
    while (reader.next(line)) {
        if (line.starts_with("DisplayName")) {
            (void)valueOf(line, name);
        } else if (line.starts_with("PrimarySmtpAddress") && valueOf(line, address)) {
            std::fprintf(out.get(), "%s;%s;%s\n", address.c_str(), address.c_str(), name.c_str());
            name.clear();
        }
    }
    if (!closeWritten(out))
        com_Log("QP Warning: cannot write the user list %s", listFile.c_str());
    return 1;
}

} // namespace qp::ews

// libFuzzer target of a drive folder's listing page as the drive export
// reads it: the answer parsed, each element made the line of the folder's
// file list and that line split back, each element read as a permission;
// and every line of the input split as a line of the file list and of the
// shared items' list. Checked: a file line is one line ending in its line
// end that fits the length the list is read back with, its texts keep
// their limits and come back as written (tabs and line ends made blanks);
// a permission's recipient has a status of 0 or 1 and bounded texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/ews/drive_file_list.h"
#include "connectors/ews/fuzz/graph_page_input.h"
#include "connectors/ews/graph_page.h"
#include "platform/fuzz/fuzz_input.h"

namespace {

using qp::fuzz::fuzzCheck;

std::string written(std::string value) {
    for (char &c : value)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return value;
}

void checkElement(const cJSON *element) {
    for (bool sharePoint : {false, true}) {
        const auto file = qp::ews::driveFileOf(element, sharePoint);
        if (!file)
            continue;
        fuzzCheck(file->id.size() <= qp::ews::kDownloadUrlLimit, "an id or URL keeps its limit");
        fuzzCheck(file->name.size() <= qp::ews::kDriveTextLimit && file->created.size() <= qp::ews::kDriveTextLimit,
                  "name and date keep their limit");
        const std::string line = qp::ews::driveFileLine(*file);
        fuzzCheck(line.back() == '\n' && line.find('\n') == line.size() - 1, "one line, ended");
        fuzzCheck(line.size() <= qp::ews::kDriveFileLineLimit, "the line is read back whole");
        const auto back = qp::ews::parseDriveFileLine(std::string_view(line).substr(0, line.size() - 1));
        fuzzCheck(back.has_value(), "a written line splits back");
        fuzzCheck(back->id == written(file->id) && back->name == written(file->name) &&
                      back->created == written(file->created),
                  "the texts come back");
    }
    if (const auto recipient = qp::ews::permissionRecipientOf(element)) {
        fuzzCheck(recipient->status == 0 || recipient->status == 1, "a status of 0 or 1");
        fuzzCheck(recipient->name.size() <= qp::ews::kDriveTextLimit &&
                      recipient->address.size() <= qp::ews::kDriveTextLimit,
                  "name and address keep their limit");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const qp::ews::GraphPage page = qp::ews::parseGraphPage(input);
    qp::ews::fuzzing::forEachPageElement(page, checkElement);
    qp::ews::fuzzing::forEachLine(input, [](std::string_view text) {
        if (const auto file = qp::ews::parseDriveFileLine(text))
            fuzzCheck(file->id.size() + file->name.size() + file->created.size() + 2 == text.size(),
                      "the fields are the line");
        if (const auto shared = qp::ews::parseSharedLine(text); shared && shared->named)
            fuzzCheck(shared->file.id.size() < text.size() && shared->file.name.size() < text.size(),
                      "the fields lie in the line");
    });
    return 0;
}

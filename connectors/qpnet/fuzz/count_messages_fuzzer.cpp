// libFuzzer target of message counting: each input is a settings byte and
// a whole mail file, counted by the block scan or the line scan (/OINV)
// with the delimiter a file chooses or one a switch gives. Checked: a count
// is never negative and never more than the file has lines, /NOINVENTORY
// counts nothing, and a file's own choice of delimiter is "From " or
// "From -".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/qpnet/message_separation.h"
#include "engine/fuzz/fuzz_job.h"

namespace {

using qp::fuzz::fuzzCheck;

// Delimiters a switch may give; index 0 leaves the choice to the file.
constexpr std::string_view kDelimiters[] = {"", "----", ".", ":msg:", "From "};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("count-messages");
    return 0;
}

// The settings byte: bit 0 the line scan, bit 1 /NOINVENTORY, bits 2 to 4
// the delimiter (kDelimiters, modulo its size).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("count-messages");
    static const std::string path = job.folder("mail") + "Inbox";
    static qp::toolkit::ToolkitState toolkit;
    if (size == 0)
        return 0;
    const std::uint8_t settings = data[0];
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    qp::fuzz::writeFileBytes(path, bytes);

    qp::qpnet::NetState state(toolkit);
    state.switches.oinv = (settings & 1) != 0;
    state.switches.noInventory = (settings & 2) != 0;
    const std::string_view delimiter = kDelimiters[(settings >> 2) % std::size(kDelimiters)];
    state.CustomDelimiter = !delimiter.empty();
    state.MessageDelimiter() = delimiter.empty() ? "From " : std::string(delimiter);

    const int count = qp::qpnet::CountMessages(state, path);
    fuzzCheck(count >= 0, "a count is never negative");
    if (state.switches.noInventory)
        fuzzCheck(count == 0, "/NOINVENTORY counts nothing");
    std::size_t lines = 1;
    for (char c : bytes)
        if (c == '\n' || c == '\r')
            ++lines;
    fuzzCheck(static_cast<std::size_t>(count) <= lines, "no more messages than lines");
    if (!state.CustomDelimiter)
        fuzzCheck(state.MessageDelimiter() == "From " || state.MessageDelimiter() == "From -",
                  "a file chooses \"From \" or \"From -\"");
    else
        fuzzCheck(state.MessageDelimiter() == delimiter, "a chosen delimiter stays");
    return 0;
}

// libFuzzer target of splitting a mail file into messages for conversion:
// each input is a settings byte and a whole mail file, split with the
// delimiter the file chooses or one a switch gives. Checked: every message
// ends with CR LF, no message is empty, there are no more messages than
// lines, the output grows by at most a line end per input byte, and when
// no line is long enough to be cut as a separator, the messages hold the
// file's bytes in order apart from the line ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/file_handle.h"
#include "connectors/qpnet/message_splitter.h"
#include "engine/fuzz/fuzz_job.h"

namespace {

using qp::fuzz::fuzzCheck;

// Delimiters a switch may give; index 0 leaves the choice to the file.
constexpr std::string_view kDelimiters[] = {"", "----", ".", ":msg:", "From "};

// A file removed when the object goes.
struct ScratchFile {
    std::string path;
    ~ScratchFile() { std::remove(path.c_str()); }
};

std::string withoutLineEnds(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("split-messages");
    return 0;
}

// The settings byte: bits 0 to 2 the delimiter (kDelimiters, modulo its
// size).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("split-messages");
    static const std::string path = job.folder("mail") + "Inbox";
    // The message file lives in a folder of this harness's own, not the
    // job's work folder, which the address-book harnesses replayed in the
    // same process expect to find empty; it goes at the end of each input.
    static const std::string messageFolder = job.folder("split-messages");
    static qp::toolkit::ToolkitState toolkit;
    if (size == 0)
        return 0;
    const ScratchFile messageFile{messageFolder + "temprfc.tmp"};
    const std::string &messagePath = messageFile.path;
    const std::string_view delimiter = kDelimiters[data[0] % std::size(kDelimiters)];
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    qp::fuzz::writeFileBytes(path, bytes);

    qp::qpnet::NetState state(toolkit);
    state.CustomDelimiter = !delimiter.empty();
    state.MessageDelimiter() = delimiter.empty() ? "From " : std::string(delimiter);

    std::size_t lines = 1, longestLine = 0, line = 0;
    for (char c : bytes) {
        line = c == '\n' || c == '\r' ? 0 : line + 1;
        longestLine = std::max(longestLine, line);
        if (c == '\n' || c == '\r')
            ++lines;
    }

    qp::FileHandle mail = qp::openFile(path, "rb");
    fuzzCheck(static_cast<bool>(mail), "the mail file opens");
    qp::qpnet::MessageSplitter splitter(state, mail.get());
    std::size_t messages = 0, total = 0;
    std::string joined;
    while (splitter.hasMessage()) {
        qp::FileHandle out = qp::openFile(messagePath, "w+b");
        fuzzCheck(static_cast<bool>(out), "the message file opens");
        const std::int64_t length = splitter.writeNextMessage(out.get());
        fuzzCheck(length > 0, "no message is empty");
        std::string message(static_cast<std::size_t>(length), '\0');
        std::rewind(out.get());
        fuzzCheck(std::fread(message.data(), 1, message.size(), out.get()) == message.size(),
                  "the message file holds what was written");
        fuzzCheck(message.size() >= 2 && message.compare(message.size() - 2, 2, "\r\n") == 0,
                  "a message ends with CR LF");
        ++messages;
        total += message.size();
        joined += message;
    }
    fuzzCheck(!splitter.readFailed(), "the file reads to its end");
    fuzzCheck(messages <= lines, "no more messages than lines");
    fuzzCheck(total <= 2 * bytes.size() + 2, "a line end per byte at most");
    if (longestLine < qp::qpnet::kSavedSeparatorLimit)
        fuzzCheck(withoutLineEnds(joined) == withoutLineEnds(bytes), "the messages hold the file's bytes");
    return 0;
}

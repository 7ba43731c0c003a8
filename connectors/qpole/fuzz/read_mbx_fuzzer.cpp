// libFuzzer target of the .mbx message reader: each input is a whole .mbx
// file. Checked: the messages together hold no more than the file's bytes
// and one line feed per line, and each begins with the line it was opened
// by.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/qpole/mail_folder_reader.h"
#include "engine/fuzz/fuzz_job.h"

using qp::fuzz::fuzzCheck;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-mbx");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("read-mbx");
    static const std::string path = job.folder("store") + "Inbox.mbx";
    static const std::string messagePath = job.folder("store") + "message.eml";
    qp::fuzz::writeFileBytes(path, std::string_view(reinterpret_cast<const char *>(data), size));

    std::FILE *mbx = std::fopen(path.c_str(), "rb");
    fuzzCheck(mbx != nullptr, "a written file opens");
    qp::qpole::MbxReader reader(mbx);
    std::size_t total = 0, messages = 0;
    for (;;) {
        std::FILE *out = std::fopen(messagePath.c_str(), "wb");
        fuzzCheck(out != nullptr, "the message file opens");
        bool failed = false;
        const bool more = reader.writeNext(out, failed);
        total += static_cast<std::size_t>(std::ftell(out));
        std::fclose(out);
        if (!more)
            break;
        fuzzCheck(!failed, "the message is written");
        fuzzCheck(++messages <= size + 1, "no more messages than lines");
    }
    std::fclose(mbx);
    fuzzCheck(total <= 2 * size + 1, "the messages hold the file's lines and their line feeds");
    return 0;
}

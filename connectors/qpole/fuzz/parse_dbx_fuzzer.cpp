// libFuzzer target of the .dbx block scan and the chain following: each
// input is a whole .dbx file; every message it holds is written out.
// Checked: every block lies inside the file, a message holds no more than
// its chain's blocks can give, and a chain never takes a block twice.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "connectors/qpole/dbx_blocks.h"
#include "engine/fuzz/fuzz_job.h"

using qp::fuzz::fuzzCheck;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("parse-dbx");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("parse-dbx");
    static const std::string path = job.folder("store") + "Inbox.dbx";
    static const std::string messagePath = job.folder("store") + "message.eml";
    static qp::qpole::OleState state;
    qp::fuzz::writeFileBytes(path, std::string_view(reinterpret_cast<const char *>(data), size));

    int count = -1;
    qp::qpole::DbxBlockList blocks;
    fuzzCheck(qp::qpole::ParseDBX(state, path, count, blocks, false) == 0, "a written file opens");
    fuzzCheck(count >= 0 && static_cast<std::size_t>(count) <= blocks.size(), "the count is of listed blocks");
    for (std::size_t i = 0; i < blocks.size(); ++i)
        fuzzCheck(blocks[i].Offset + qp::qpole::kDbxWindowSize <= size, "a block lies inside the file");
    std::FILE *dbx = std::fopen(path.c_str(), "rb");
    fuzzCheck(dbx != nullptr, "the file opens again");
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].IsFirst || blocks[i].Used)
            continue;
        std::size_t usedBefore = 0;
        for (std::size_t k = 0; k < blocks.size(); ++k)
            usedBefore += blocks[k].Used ? 1 : 0;
        std::FILE *out = std::fopen(messagePath.c_str(), "wb");
        fuzzCheck(out != nullptr, "the message file opens");
        fuzzCheck(qp::qpole::writeDbxMessage(dbx, blocks, i, out), "the message is written");
        const long written = std::ftell(out);
        std::fclose(out);
        std::size_t usedAfter = 0;
        for (std::size_t k = 0; k < blocks.size(); ++k)
            usedAfter += blocks[k].Used ? 1 : 0;
        fuzzCheck(static_cast<std::size_t>(written) <= 8 + (usedAfter - usedBefore + 1) * qp::qpole::kDbxBlockSize,
                  "a message holds at most its chain's blocks");
    }
    std::fclose(dbx);
    return 0;
}

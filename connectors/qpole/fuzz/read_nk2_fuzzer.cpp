// libFuzzer target of the nickname-cache (.nk2) reader: each input is a
// whole cache. Checked: reading it in one chunk and one byte at a time
// gives the same rows; at most 1,000 entries are kept, never more than the
// usable rows; no text is longer than 1,022 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/qpole/byte_stream.h"
#include "connectors/qpole/nk2_reader.h"
#include "engine/fuzz/fuzz_job.h"

using qp::fuzz::fuzzCheck;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-nk2");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    qp::qpole::ByteStream whole(qp::qpole::memoryChunks(bytes));
    const qp::qpole::Nk2Rows rows = qp::qpole::parseNk2Rows(whole, true);
    qp::qpole::ByteStream byByte(qp::qpole::memoryChunks(bytes), 1);
    const qp::qpole::Nk2Rows again = qp::qpole::parseNk2Rows(byByte, true);
    fuzzCheck(rows.usable == again.usable && rows.entries.size() == again.entries.size() &&
                  rows.truncated == again.truncated,
              "the same rows one byte at a time");
    fuzzCheck(rows.entries.size() <= qp::qpole::kMaxNk2Entries, "at most 1,000 entries are kept");
    fuzzCheck(rows.entries.size() <= static_cast<std::size_t>(rows.usable), "only usable rows are kept");
    for (std::size_t n = 0; n < rows.entries.size(); ++n) {
        fuzzCheck(rows.entries[n].name.size() <= qp::qpole::kNk2TextLimit, "a name holds at most 1,022 bytes");
        fuzzCheck(rows.entries[n].address.size() <= qp::qpole::kNk2TextLimit, "an address holds at most 1,022 bytes");
        fuzzCheck(rows.entries[n].name == again.entries[n].name && rows.entries[n].address == again.entries[n].address,
                  "the same entries one byte at a time");
    }
    return 0;
}

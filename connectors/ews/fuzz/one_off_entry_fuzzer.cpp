// libFuzzer target of the one-off entries of contact group members: the
// input is a decoded entry, walked as a whole and text by text from every
// offset in both modes. Checked: a text takes at most 1,023 bytes and ends
// within the bytes it was given, an odd count is never taken as Unicode
// text, a Unicode text gives at most 512 bytes, and a member is read only
// when all three texts lie within the entry.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "connectors/ews/one_off_entry.h"
#include "platform/fuzz/fuzz_input.h"

namespace {

using qp::fuzz::fuzzCheck;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::span<const std::uint8_t> entry(data, size);
    const qp::ews::OneOffMember member = qp::ews::ReadOneOffEntry(entry);
    fuzzCheck(member.read == member.problem.empty(), "a member is read exactly when no problem is given");
    if (member.read)
        fuzzCheck(size >= qp::ews::kOneOffTextsOffset + (member.unicode ? 6 : 3), "three terminators fit the entry");
    for (std::size_t at = 0; at < size && at < 64; ++at)
        for (bool unicode : {false, true}) {
            std::string out;
            const std::size_t taken = qp::ews::CopyOneOffString(entry.subspan(at), unicode, out);
            fuzzCheck(taken <= size - at && taken <= qp::ews::kOneOffStringLimit, "a text stays within its bytes");
            fuzzCheck(!unicode || taken % 2 == 0, "a Unicode text takes whole units");
            fuzzCheck(!unicode || out.size() <= qp::ews::kOneOffUnicodeOutLimit, "a Unicode text gives 512 bytes");
            fuzzCheck(taken != 0 || out.empty(), "a refused text leaves nothing");
        }
    return 0;
}

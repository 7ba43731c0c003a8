// libFuzzer target of address lists and mailboxes: the list splitter behind
// com_Extract_Adr and the mailbox splitter behind com_ExtractMIMEAddr, on
// each address the list gives. An input is byte 0 (bit 0: /D202) and the
// list text. Checked: each address moves the position on (so a list always
// ends), stays within the address limit, and the last one leaves the
// position at the end; a mailbox's name and address are trimmed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/fuzz/fuzz_job.h"
#include "engine/services/mime_address.h"
#include "engine/translation/address_list.h"

namespace {

using qp::fuzz::fuzzCheck;

bool trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    return text.empty() ||
           (blanks.find(text.front()) == std::string_view::npos && blanks.find(text.back()) == std::string_view::npos);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("split-mailbox-list");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view list(reinterpret_cast<const char *>(data) + 1, size - 1);
    qp::engine::MailboxOptions settings;
    settings.cutNameAtAt = !(data[0] & 1);

    std::size_t position = 0;
    bool more = true;
    while (more && position < list.size()) {
        const std::size_t before = position;
        const qp::engine::ListAddress taken = qp::engine::takeListAddress(list, position);
        fuzzCheck(position > before && position <= list.size(), "each address moves the position on");
        fuzzCheck(taken.address.size() <= qp::engine::kMaxListAddress, "an address keeps to its limit");
        fuzzCheck(taken.more || position == list.size(), "the last address leaves the position at the list's end");
        more = taken.more;
        const qp::engine::MailboxParts parts = qp::engine::splitMailbox(taken.address, settings);
        fuzzCheck(trimmed(parts.displayName) && trimmed(parts.address), "a mailbox's name and address are trimmed");
    }
    return 0;
}

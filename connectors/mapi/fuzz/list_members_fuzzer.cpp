// libFuzzer target of the distribution-list member decoding: an input's
// first byte chooses the code page of 8-bit members, the rest is read as a
// list stream, as one one-off entry (by its own flag and as UTF-16) and as
// texts of both kinds; every member found becomes a recipient. Checked:
// nothing is read outside the input (the sanitizers), a text's bytes used
// lie within it and its result fits the field, a stream yields no more
// members than its bytes can hold, every recipient stays in its width.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "connectors/mapi/list_members.h"
#include "engine/fuzz/fuzz_job.h"
#include "qp/com_record.h"

namespace {

using qp::fuzz::fuzzCheck;

constexpr int kCodePages[] = {28591, 1251, 1252, 932, 65001, 0, 20127, 12345};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("list-members");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string &workDir = qp::fuzz::fuzzJob("list-members").workDir();
    const int codePage = kCodePages[data[0] % std::size(kCodePages)];
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    for (const bool unicode : {false, true}) {
        std::string text;
        const std::size_t used = qp::exh::TextFromEntry(unicode, text, input);
        fuzzCheck(used <= input.size(), "a text used bytes beyond the input");
        fuzzCheck(text.size() < qp::exh::kEntryTextWidth, "a text wider than its field");
        fuzzCheck(used > 0 || text.empty(), "a text without terminator gave a result");
    }

    qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    com_ResetObject(record.get());
    const qp::exh::ListStreamMembers stream = qp::exh::ParseListStream(input);
    fuzzCheck(stream.members.size() * 40 <= input.size(), "more members than the stream can hold");
    for (const qp::exh::ListMember &member : stream.members)
        (void)qp::exh::AddListMember(*record, member, codePage);
    for (const bool forceUnicode : {false, true}) {
        qp::exh::ListMember member;
        if (qp::exh::ReadOneOffEntry(input, forceUnicode, member))
            (void)qp::exh::AddListMember(*record, member, codePage);
    }
    for (int i = 0; i < record->Fields.RecipientCount; ++i) {
        const RecipientRecord &recipient = *record->Recipients[i];
        fuzzCheck(recipient.Type == RecipTo, "a member of another type");
        fuzzCheck(qp::record::text(recipient.Name).size() < qp::exh::kMemberTextWidth, "a name wider than 255");
        fuzzCheck(qp::record::text(recipient.Address).size() < qp::exh::kMemberTextWidth, "an address wider than 255");
    }
    com_Deallocate_All(record.get(), workDir.c_str());
    return 0;
}

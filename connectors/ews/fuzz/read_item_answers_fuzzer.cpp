// libFuzzer target of the item readers of EWS answers: the input's first
// byte chooses how the rest, a server's answer, is cut into the blocks
// libcurl hands over; the stored answer goes through the listing reader
// (both modes), then item by item through the MIME content reader, the
// item's property text and every property, attendee and category reader.
// Checked: the stored layout is the same for every cut, every id read is
// a quoted text of at most 1,023 characters, an item's property text stays
// within its bound, and what the readers put in the record stays within
// its limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/file_handle.h"
#include "connectors/ews/attendee_lists.h"
#include "connectors/ews/base64_element.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/fuzz/answer_blocks.h"
#include "connectors/ews/item_id_reader.h"
#include "connectors/ews/item_properties.h"
#include "connectors/ews/xml_dates.h"
#include "engine/fuzz/fuzz_job.h"
#include "platform/fuzz/fuzz_input.h"
#include "qp/com_record.h"

namespace {

using qp::ews::fuzzing::layOutInBlocks;
using qp::fuzz::fuzzCheck;

void readListing(const std::string &path, bool createOnly) {
    qp::FileHandle file = qp::openFile(path, "rb");
    if (!file)
        return;
    std::string id, changeKey;
    for (int result; (result = qp::ews::ReadNextItemId(file.get(), id, changeKey, createOnly)) != 0;) {
        if (result == 1) {
            fuzzCheck(id.size() <= qp::ews::kItemIdLimit && id.find('"') == std::string::npos,
                      "an id is a quoted text within its bound");
            fuzzCheck(changeKey.size() <= qp::ews::kItemIdLimit, "a change key stays within its bound");
        }
    }
}

void readItems(const std::string &path, const std::string &workDir, MessageRecord *record) {
    qp::FileHandle file = qp::openFile(path, "rb");
    if (!file)
        return;
    qp::ews::EwsState state;
    state.logon.gEWSUser = "ann@contoso.example";
    const std::string mime = workDir + "message.eml";
    for (int item = 0; item < 64 && !std::feof(file.get()); ++item) {
        com_ResetObject(record);
        qp::ews::Base64ElementReport report;
        if (!qp::ews::ExtractBase64Element(file.get(), mime, "MimeContent", report))
            continue;
        qp::ews::ItemText text;
        (void)qp::ews::readItemText(file.get(), report.itemElement, text);
        fuzzCheck(text.properties.size() <= qp::ews::kItemPropertyLimit, "an item's text stays within its bound");
        fuzzCheck(text.id.size() <= qp::ews::kItemIdTextLimit, "an item's id stays within its bound");
        const qp::ews::MailProperties found = qp::ews::applyMailProperties(text.properties, *record);
        fuzzCheck(found.comment.size() <= 250, "the comment stays within its bound");
        fuzzCheck(qp::record::text(record->Fields.Categories).size() <= 256, "categories stay within their bound");
        (void)qp::ews::decodedSenderAddress(record->Fields.SenderAddress);
        (void)qp::ews::ReadOrganizer(text.properties, *record);
        for (auto list :
             {qp::ews::AttendeeList::Required, qp::ews::AttendeeList::Optional, qp::ews::AttendeeList::Resources})
            (void)qp::ews::ReadAttendees(state, list, text.properties, *record);
        std::string value;
        (void)qp::ews::ReadElementValue(text.properties, "City", value, 250, "Business");
        fuzzCheck(value.size() <= 250, "a value stays within its bound");
        (void)qp::ews::ReadElementValue(text.properties, "", value, 250, "EmailAddress1");
        (void)qp::ews::ReadElementValue(text.properties, "Start", value, 64);
        FILETIME date{};
        (void)qp::ews::ParseXmlDate(value, date, true);
        (void)qp::ews::ReadElementValue(text.properties, "DaysOfWeek", value, 250);
        int mask = 0;
        (void)qp::ews::ParseDaysOfWeek(value, mask);
        fuzzCheck(mask >= 0 && mask < 128, "a weekday mask has seven bits");
        fuzzCheck(qp::record::get(record->Fields.RecipientCount) <= RecordRecipientSlots, "recipients fit their slots");
        com_Deallocate_All(record, workDir.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)qp::fuzz::fuzzJob("ews-item-answers");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("ews-item-answers");
    static const qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    const std::string_view answer(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string stored = layOutInBlocks(answer, 0);
    fuzzCheck(layOutInBlocks(answer, data[0]) == stored, "the layout does not depend on the blocks");
    const std::string path = job.workDir() + "message.xml";
    {
        qp::FileHandle file = qp::openFile(path, "wb");
        if (!file || std::fwrite(stored.data(), 1, stored.size(), file.get()) != stored.size())
            return 0;
    }
    readListing(path, false);
    readListing(path, true);
    readItems(path, job.workDir(), record.get());
    return 0;
}

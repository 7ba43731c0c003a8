// libFuzzer target of the calendar reader's own parsers. The input holds
// two sections (platform/fuzz/fuzz_input.h): a recurrence rule element laid
// out a tag or a text run per line, read as the appointment parser reads
// it after "<gwt:rrule>", and an HTML body made plain by HtmlToText.
// Checked: the rule's kind is one the record knows (0 to 7), its end 0 to
// 2, its months 0 to 12, its weekdays within the seven bits; the plain
// text holds no NUL byte and every line feed in it ends a CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "connectors/groupwise-ws/html_to_text.h"
#include "connectors/groupwise-ws/recurrence_rule.h"
#include "connectors/kit/xml_line_layout.h"
#include "engine/fuzz/fuzz_job.h"
#include "qp/message_record.h"

namespace {

using qp::fuzz::fuzzCheck;

void readRule(std::string_view xml) {
    qp::connector::XmlLineLayout layout;
    std::string stored;
    layout.layOut(xml, stored);
    if (stored.empty())
        return;
    std::FILE *answer = fmemopen(stored.data(), stored.size(), "rb");
    if (!answer)
        return;
    static ItemFields fields;
    std::memset(&fields, 0, sizeof fields);
    qp::gws::readRecurrenceRule(answer, fields);
    std::fclose(answer);
    qp::gws::completeYearlyRule(fields);
    const int recurType = fields.RecurType, endType = fields.EndType, month = fields.Month, days = fields.DaysOfWeek;
    fuzzCheck(recurType >= 0 && recurType <= 7, "the rule's kind is one the record knows");
    fuzzCheck(endType >= 0 && endType <= 2, "the rule ends after a count, at a date or never");
    fuzzCheck(month >= 0 && month <= 12, "a month is 1 to 12, or none");
    fuzzCheck(days >= 0 && days <= 127, "the weekdays are seven bits");
}

void plainText(std::string_view html, const std::string &workDir) {
    const std::string path = workDir + "PRT00001.TMP";
    qp::fuzz::writeFileBytes(path, html);
    if (!qp::gws::HtmlToText(path, workDir))
        return;
    const std::string text = qp::fuzz::readFileBytes(path);
    fuzzCheck(text.find('\0') == std::string::npos, "no NUL byte is written");
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        fuzzCheck(at > 0 && text[at - 1] == '\r', "every line feed ends a CR LF");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    (void)qp::fuzz::fuzzJob("gws-read-calendar");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto &job = qp::fuzz::fuzzJob("gws-read-calendar");
    const auto sections = qp::fuzz::splitSections(std::string_view(reinterpret_cast<const char *>(data), size));
    readRule(sections[0]);
    if (sections.size() > 1)
        plainText(sections[1], job.workDir());
    return 0;
}

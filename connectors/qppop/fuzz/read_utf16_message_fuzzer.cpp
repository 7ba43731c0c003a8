// libFuzzer target of message files written in UTF-16: each input is a
// file's bytes after its byte-order mark (FF FE), which the harness writes
// in front. The file goes the way the mail folder loop takes it: a UTF-8
// copy, the parser on the copy, and the copy's "Delivery Time:" and
// "-----Attachment-----" lines into the record. Checked: the copy is
// well-formed UTF-8 and holds every character of the file (U+0000 left
// out; a lone surrogate or an odd last byte as U+FFFD).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "connectors/qppop/utf16_message.h"
#include "engine/fuzz/fuzz_job.h"
#include "qp/com_record.h"
#include "qp/com_time.h"
#include "toolkit/rfc822_parser.h"
#include "toolkit/toolkit_state.h"

namespace {

using qp::fuzz::fuzzCheck;

// The characters of well-formed UTF-8 text as UTF-16 code units; nothing
// when the text is not well-formed (overlong forms, surrogates and code
// points above U+10FFFF are not).
std::optional<std::u16string> strictUtf16(std::string_view text) {
    std::u16string units;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        char32_t c = byte(0);
        std::size_t length = c < 0x80                 ? 1
                             : c >= 0xC2 && c <= 0xDF ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
        if (length == 0 || i + length > text.size())
            return std::nullopt;
        if (length > 1)
            c &= 0x3F >> (length - 1);
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(k) & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (byte(k) & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return std::nullopt;
        if (c >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return units;
}

// What the copy must hold: the file's units without U+0000, a surrogate
// without its partner and an odd last byte as U+FFFD.
std::u16string expectedUnits(std::string_view bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    std::u16string expected;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit == 0)
            continue;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::size_t next = i + 1;
            while (next < units.size() && units[next] == 0)
                ++next; // zero units are dropped before the pairs are formed
            if (next < units.size() && units[next] >= 0xDC00 && units[next] <= 0xDFFF) {
                expected += unit;
                expected += units[next];
                i = next;
                continue;
            }
            expected += u'\uFFFD';
            continue;
        }
        expected += unit >= 0xDC00 && unit <= 0xDFFF ? u'\uFFFD' : unit;
    }
    if (bytes.size() % 2)
        expected += u'\uFFFD';
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qp::fuzz::fuzzJob("read-utf16-message");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const qp::fuzz::FuzzJob &job = qp::fuzz::fuzzJob("read-utf16-message");
    static const std::string folder = job.folder("message"), work = job.folder("parts"),
                             attachments = job.folder("attachments");
    static const qp::fuzz::RecordHandle record = qp::fuzz::newRecord();
    static const bool attachmentWritten = [] {
        qp::fuzz::writeFileBytes(attachments + "report.txt", "attached report\n");
        return true;
    }();
    (void)attachmentWritten;

    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::string source = folder + "message.eml", copy = folder + "message.utf8";
    qp::fuzz::writeFileBytes(source, "\xFF\xFE" + std::string(bytes));
    fuzzCheck(qp::qppop::writeUtf8Copy(source, copy).ok(), "a UTF-16 file can be copied");
    const std::optional<std::u16string> copied = strictUtf16(qp::fuzz::readFileBytes(copy));
    fuzzCheck(copied.has_value(), "the copy is well-formed UTF-8");
    fuzzCheck(*copied == expectedUnits(bytes), "the copy holds every character of the file");

    qp::toolkit::resetToolkitState();
    qp::toolkit::ToolkitSettings &settings = qp::toolkit::toolkitState().settings;
    settings.KeepTextOutsideParts = true;
    settings.DefaultCharset = "utf-8";
    settings.MailFilePath = source;
    std::FILE *file = std::fopen(copy.c_str(), "rb");
    fuzzCheck(file != nullptr, "the copy opens");
    com_ResetObject(record.get());
    char empty[1] = "";
    (void)qp::toolkit::Parse_RFC822_Msg(file, record.get(), work.c_str(), empty, 1);
    std::fclose(file);
    const FILETIME date = record->Fields.MessageDate;
    const bool dateWasNull = com_DateIsNull(&date) != 0 || record->Fields.DateDefaulted != 0;
    (void)qp::qppop::completeFromCopy(*record, copy, dateWasNull, attachments, work);
    com_Deallocate_All(record.get(), work.c_str());
    return 0;
}

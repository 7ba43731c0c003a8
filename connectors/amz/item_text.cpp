// The item text utilities.
#include "connectors/amz/item_text.h"

#include <cctype>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/ews/base64_element.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/item_id_reader.h"
#include "connectors/ews/response_lines.h"
#include "platform/filetime.h"
#include "qp/com_body.h"
#include "qp/com_utils.h"

namespace qp::amz {

namespace {

// Turns stored EWS answers into values a message record can take. Item lists are walked through an
// open file with ReadItemId, while a single answer is loaded whole by LoadItemText and then read
// by GetXmlValue, ReadCategories and NextLine. Finding elements and ids, decoding Base64 and
// unescaping are left to the ews routines; this code adds the clean-up of cut characters and
// no-break spaces. The functions share no state: the position lives in the caller's file or
// position argument.
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

void blankNoBreakSpaces(std::string &text) {
    for (std::size_t at = text.find(kNoBreakSpace); at != std::string::npos; at = text.find(kNoBreakSpace, at))
        text.replace(at, kNoBreakSpace.size(), " ");
}

// Drops an incomplete UTF-8 sequence at the end of `text` (a value cut at
// its length limit in the middle of a character).
void dropPartialUtf8Tail(std::string &text) {
    // Steps back over the continuation bytes to the lead byte, which tells how long the character
    // should be. A text ending in E2 82 has a lead that asks for 3 bytes where only 2 are present,
    // so both go; one ending in E2 82 AC is kept.
    std::size_t start = text.size();
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > 1 && text.size() - (start - 1) < length)
        text.resize(start - 1);
}

// The number that begins at `at` of `text` (digits only); false when none.
bool numberAt(std::string_view text, std::size_t at, int &value) {
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
        return false;
    value = 0;
    // No digit is taken once the value has reached 100,000, so it stays below 1,000,000 and a long
    // run of digits cannot overflow the int.
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && value < 100'000; ++at)
        value = value * 10 + (text[at] - '0');
    return true;
}

} // namespace

int ReadItemId(std::FILE *file, std::string &itemId, std::string &changeKey) {
    for (;;) {
        // Each line is read into copies, so a line that is passed over leaves the caller's id and
        // key as they were.
        std::string id, key = changeKey;
        const int found = ews::ReadNextItemId(file, id, key, false);
        if (found == 0)
            return 0;
        if (found == 1) {
            itemId = std::move(id);
            changeKey = std::move(key);
            return 1;
        }
    }
}

bool LoadItemText(const std::string &path, std::string &text) {
    text.clear();
    FileHandle file = openFile(path, "rb");
    if (!file)
        return false;
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;) {
        // Tested before the append, so the text never outgrows the limit. After a failure `text`
        // may hold the part read so far; callers must go by the result.
        if (text.size() + got > kItemTextLimit)
            return false;
        text.append(block, got);
    }
    return !std::ferror(file.get());
}

void WriteItemBody(MessageRecord &record, std::string_view body, const std::string &workDir) {
    if (body.empty())
        return;
    // com_WriteNotes is given a writable, NUL-terminated buffer, which a string_view does not
    // provide.
    std::vector<char> notes(body.begin(), body.end());
    notes.push_back('\0');
    (void)com_WriteNotes(&record, notes.data(), workDir.c_str());
}

int NextLine(std::string_view text, std::size_t &position, std::string &line) {
    line.clear();
    // A position equal to the size still gives a line, so a text that ends in a line feed yields
    // one last empty line before the 1.
    if (position > text.size())
        return 1;
    std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos)
        end = text.size();
    for (std::size_t i = position; i < end; ++i)
        if (text[i] != '\r')
            line += text[i];
    blankNoBreakSpaces(line);
    position = end + 1;
    return 0;
}

int GetXmlValue(std::string_view text, std::string_view name, std::string &out, std::size_t maxLength,
                std::string_view entryKey) {
    if (ews::ReadElementValue(text, name, out, maxLength, entryKey) != 1)
        return 0;
    dropPartialUtf8Tail(out);
    blankNoBreakSpaces(out);
    return 1;
}

int ParseXmlDateTime(std::string_view text, FILETIME &out) {
    SYSTEMTIME time{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // In "2024-05-01T09:30:00Z" the dashes are at 4 and 7, the T at 10 and the colons at 13 and
    // 16; each number is read from just after its mark. Without a first dash secondDash is npos
    // too, which fails the test below.
    const std::size_t firstDash = text.find('-');
    const std::size_t secondDash = firstDash == std::string_view::npos ? firstDash : text.find('-', firstDash + 1);
    if (!numberAt(text, 0, year) || secondDash == std::string_view::npos || !numberAt(text, firstDash + 1, month) ||
        !numberAt(text, secondDash + 1, day))
        return 0;
    std::size_t hourAt = text.find('T', secondDash + 1);
    if (hourAt == std::string_view::npos)
        hourAt = text.find('-', secondDash + 1);
    if (hourAt == std::string_view::npos || !numberAt(text, hourAt + 1, hour))
        return 0;
    const std::size_t minuteAt = text.find(':', hourAt + 1);
    if (minuteAt == std::string_view::npos || !numberAt(text, minuteAt + 1, minute))
        return 0;
    if (const std::size_t secondAt = text.find(':', minuteAt + 1); secondAt != std::string_view::npos)
        (void)numberAt(text, secondAt + 1, second);
    time.wYear = static_cast<std::uint16_t>(year);
    time.wMonth = static_cast<std::uint16_t>(month);
    time.wDay = static_cast<std::uint16_t>(day);
    time.wHour = static_cast<std::uint16_t>(hour);
    time.wMinute = static_cast<std::uint16_t>(minute);
    time.wSecond = static_cast<std::uint16_t>(second);
    FILETIME converted{};
    // The year is tested as an int because wYear has 16 bits: 67,560 would wrap to 2024 there and
    // convert without complaint.
    if (year > 30'827 || !platform::systemTimeToFileTime(time, &converted))
        return 0;
    out = converted;
    return 1;
}

int ReadCategories(std::string_view text, MessageRecord &record) {
    const std::size_t start = text.find("<t:Categories>");
    if (start == std::string_view::npos)
        return 0;
    std::size_t position = start;
    std::string line, joined;
    (void)NextLine(text, position, line); // the Categories line
    // A category's text stands on the line after its "<t:String>" line, so the flag carries that
    // fact into the next round. Two categories Red and Blue give "Red;Blue".
    bool valueNext = false;
    while (NextLine(text, position, line) == 0) {
        if (equalsNoCase(line, "</t:Categories>"))
            break;
        if (valueNext) {
            if (!joined.empty())
                joined += ';';
            joined += ews::unescapedText(line);
            if (joined.size() > kCategoriesJoinLimit)
                joined.resize(kCategoriesJoinLimit);
        }
        valueNext = line == "<t:String>";
    }
    (void)com_strncpy(record.Fields.Categories, joined.c_str(), kCategoriesFieldLimit);
    return 1;
}

int SaveBase64Element(const std::string &responsePath, const std::string &outputPath, std::string_view name,
                      int *isRead) {
    std::FILE *response = std::fopen(responsePath.c_str(), "rb");
    if (!response)
        return 0;
    ews::Base64ElementReport report;
    const int found = ews::ExtractBase64Element(response, outputPath, name, report);
    if (found != 1 || report.malformed || report.truncated || report.writeFailed) {
        std::fclose(response);
        return 0;
    }
    if (isRead) {
        // The extraction has moved the file position and IsRead may stand before the content, so
        // the search starts again at the top. Without an IsRead line the result stays 0.
        std::rewind(response);
        std::string line;
        bool valueNext = false;
        *isRead = 0;
        while (ews::readResponseLine(response, ews::kBase64ElementLineLimit, line)) {
            if (valueNext) {
                *isRead = startsWithNoCase(line, "true") ? 1 : 0;
                break;
            }
            valueNext = startsWithNoCase(line, "<t:IsRead>");
        }
    }
    std::fclose(response);
    return 1;
}

} // namespace qp::amz

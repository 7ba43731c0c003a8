// The contact and task item readers' shared steps.
#include "connectors/ews/item_answer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/file_handle.h"
#include "base/html_text.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/soap_request.h"
#include "qp/com_body.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

constexpr std::size_t kAnswerLimit = 16 * 1024 * 1024;

} // namespace

bool readItemAnswer(const std::string &path, std::string &text) {
    text.clear();
    FileHandle file = openFile(path, "rb");
    if (!file)
        return false;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        // The size is tested before the append, so the text never grows past the limit, and an
        // answer of exactly 16 MB still passes. After false the text may hold the part read so far
        // and must not be used as an answer.
        if (text.size() + got > kAnswerLimit)
            return false;
        text.append(buffer, got);
    }
    // A read of 0 bytes means either the end of the file or an error, and only ferror tells them
    // apart.
    return !std::ferror(file.get());
}

std::string firstItemIdOf(std::string_view text) {
    const std::size_t at = text.find("<t:ItemId");
    if (at == std::string_view::npos)
        return "";
    const std::size_t id = text.find("Id=", at + 9);
    if (id == std::string_view::npos || id + 4 > text.size())
        return "";
    // The 4 skips Id= and the opening quote. For Id="AB" found at 0, the value starts at 4, the
    // closing quote is at 6, and "AB" is returned.
    const std::size_t start = id + 4;
    const std::size_t end = text.find('"', start);
    return end == std::string_view::npos ? "" : std::string(text.substr(start, end - start));
}

void readTextBody(std::string_view text, MessageRecord &record, const std::string &workDir, std::size_t limit,
                  std::vector<std::string> &warnings) {
    // One character more than the limit is asked for, which is enough to tell a body that just
    // fits from one that must be cut.
    std::string body;
    (void)ReadElementValue(text, "Body BodyType=\"Text\"", body, limit + 1);
    if (body.size() > limit) {
        // The whole length, for the warning.
        std::string whole;
        (void)ReadElementValue(text, "Body BodyType=\"Text\"", whole, kAnswerLimit);
        // body[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves
        // back, so the whole character goes. With limit 5 and four ASCII letters followed by a
        // two-byte character, byte 5 is a continuation byte and byte 4 the lead byte, so cut
        // becomes 4.
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
            --cut;
        body.resize(cut);
        warnings.push_back("its body of " + std::to_string(whole.size()) + " characters is cut to " +
                           std::to_string(cut));
    }
    if (body.empty())
        return;
    // com_WriteNotes is handed a writable, NUL-terminated copy, which is why the string's own
    // buffer is not passed.
    std::vector<char> notes(body.begin(), body.end());
    notes.push_back('\0');
    (void)com_WriteNotes(&record, notes.data(), workDir.c_str());
}

bool deleteOwnItem(EwsState &state, const std::string &id, std::string_view extraAttributes, const char *what,
                   const std::string &workDir) {
    const std::string answer = workDir + "caldel.tmp";
    std::string attributes = "DeleteType=\"HardDelete\"";
    if (!extraAttributes.empty())
        attributes += " " + std::string(extraAttributes);
    const std::string body = "<ItemIds>\n<t:ItemId Id = \"" + htmlEscaped(id) + "\" />\n</ItemIds>\n";
    const int posted = SoapRequest(state, "DeleteItem", attributes, body, answer, "", "");
    bool deleted = false;
    // The request must have gone through and the status must be 200 before the answer file is
    // worth reading. The status is shared by all transfers of this state, so it has to be read
    // before another request is made.
    if (posted == 1 && state.transport.gHTTPResponse == 200) {
        std::string code;
        deleted = GetEwsResponseCode(answer, code) == 0;
        com_Log("QP Info: response from %s delete: %s", what, code.c_str());
    } else {
        com_Log("QP Warning: cannot delete %s item", what);
    }
    std::error_code ignored;
    std::filesystem::remove(answer, ignored);
    return deleted;
}

} // namespace qp::ews

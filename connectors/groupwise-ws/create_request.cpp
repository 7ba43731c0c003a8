// The pieces every item writer shares.
#include "connectors/groupwise-ws/create_request.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/groupwise-ws/answer_lines.h"
#include "connectors/groupwise-ws/attendee_list.h"
#include "connectors/groupwise-ws/base64_groups.h"
#include "connectors/groupwise-ws/logon.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/toolkit_state.h"

namespace qp::gws {
namespace {

// Lines of a createItem answer are read up to this many characters.
constexpr std::size_t kResultLineLimit = 250;

// The -1 keeps a missing file apart from an empty one. WriteAttachmentData then writes nothing,
// while WriteMessagePart announces a length of 0.
long long fileSize(const std::string &path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

// Writes the file as Base64 on one line: the server takes an element's
// value as one text. The toolkit's line breaks come back on afterwards.
void writeBase64(const std::string &path, std::FILE *request) {
    // The toolkit state is shared, so the setting is saved and put back. A return added between
    // the two would leave line breaks off for whatever uses the toolkit next.
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    const bool lineBreaks = toolkit.settings.Base64LineBreaks;
    keepBase64OnOneLine(toolkit.settings);
    (void)toolkit::writeFileAsBase64(toolkit, path, request);
    toolkit.settings.Base64LineBreaks = lineBreaks;
}

} // namespace

void writeValueElement(std::FILE *request, const char *name, const std::string &value) {
    std::fprintf(request, "<%s>%s</%s>\n", name, value.c_str(), name);
}

// Integer division counts the full groups of three: 9 bytes give 12 characters, 10 bytes give 4 *
// 3 + 4 = 16, and 0 bytes give 0. The figure holds only for text on one line, which is why
// writeBase64 switches line breaks off.
long long base64Length(long long n) { return 4 * (n / 3) + (n % 3 != 0 ? 4 : 0); }

std::string gwsDateText(FILETIME time) {
    SYSTEMTIME fields{};
    (void)platform::fileTimeToSystemTime(time, &fields);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", fields.wYear, fields.wMonth, fields.wDay,
                  fields.wHour, fields.wMinute, fields.wSecond);
    return text;
}

const char *priorityText(int value) {
    if (value == 2)
        return "High";
    if (value == 0)
        return "Low";
    return "Standard";
}

// Priority 1 with Importance 2 gives 2, which priorityText writes as High. Priority 0 or 2 stands,
// whatever Importance holds.
int entryPriority(const ItemFields &fields) {
    const int priority = record::get(fields.Priority);
    return priority == 1 ? record::get(fields.Importance) : priority;
}

void WriteMessagePart(const MessageRecord &record, const std::string &workDir, std::FILE *request) {
    const ItemFields &fields = record.Fields;
    const int count = record::get(fields.PartCount);
    for (int i = 0; i < count; ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part || part->Kind != PartText)
            continue;
        const std::string path = record::partFileName(workDir, record::get(fields.MessageNumber), i);
        // This must come before the size is taken: the attendee text becomes part of the file, and
        // the length attribute has to cover it.
        if (record::get(fields.RecipientCount) > 0)
            AppendAttendeeList(record, path);
        const long long size = fileSize(path);
        std::fprintf(request, "<message>\n<part contentType=\"text/plain\" length=\"%lld\">\n",
                     base64Length(size < 0 ? 0 : size));
        writeBase64(path, request);
        std::fputs("\n</part>\n</message>\n", request);
        // Only the first text part is sent as the body; later ones are passed over.
        return;
    }
}

void WriteAttachmentData(const std::string &partPath, std::FILE *request) {
    const long long size = fileSize(partPath);
    // Tested before anything is written, so an unreadable part leaves no half-finished element in
    // the request.
    if (size < 0)
        return;
    std::fprintf(request, "<size>%lld</size>\n<data>\n", base64Length(size));
    writeBase64(partPath, request);
    std::fputs("\n</data>", request);
}

int ReadGwsResultCode(const std::string &responsePath) {
    FileHandle answer = openFile(responsePath, "rb");
    if (!answer)
        return 1;
    std::string line;
    // The answer is read in pieces, the tag as one line and its value as the next. The first code
    // found decides and the rest of the answer is not read.
    while (readAnswerLine(answer.get(), kResultLineLimit, line)) {
        if (!equalsNoCase(line, "<gwt:code>"))
            continue;
        std::string value;
        (void)readAnswerLine(answer.get(), kResultLineLimit, value);
        return clampedInt(answerNumber(value));
    }
    return 0;
}

bool sendCreateRequest(GwsState &state, const std::string &requestPath, const std::string &responsePath) {
    FileHandle file = openFile(requestPath, "rb");
    if (!file)
        return false;
    std::string body;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        body.append(buffer, n);
    // fread returns 0 at the end of the file and on an error alike. Without this test a request
    // cut short by a read error would be sent as if it were whole.
    if (std::ferror(file.get()))
        return false;
    file.reset();
    (void)GwsSoapRequest(state, body, "createItemRequest", responsePath);
    return true;
}

void copyCreateForDebug(const GwsState &state, const char *prefix, const char *what, int &counter,
                        const std::string &request, const std::string &response) {
    // With a counter of 3 the answer goes to number 3 and the request to number 4, and the counter
    // is left at 4. The next create therefore writes its answer under 4 and its request under 5,
    // so the two files of one create differ by one.
    std::string copy = debugCopyPath(state, std::string(prefix) + "_out" + std::to_string(counter) + ".xml");
    (void)com_fcopy(response.c_str(), copy.c_str());
    com_Log("debug: copied create %s response to %s", what, copy.c_str());
    ++counter;
    copy = debugCopyPath(state, std::string(prefix) + "_in" + std::to_string(counter) + ".xml");
    (void)com_fcopy(request.c_str(), copy.c_str());
    com_Log("debug: copied create %s input to %s", what, copy.c_str());
}

} // namespace qp::gws

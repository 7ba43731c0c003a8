// Attachments of calendar entries.
#include "toolkit/ical_attachments.h"

#include <vector>

#include "base/ascii.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_utils.h"
#include "toolkit/part_files.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {
namespace {

constexpr std::size_t kRawLineLimit = 249;
// Base64 text is written in lines once more than this much is gathered.
constexpr std::size_t kBase64LineLength = 74;

// One physical line of at most kRawLineLimit characters without its line
// end; false at the end of the file.
bool readRawLine(std::FILE *file, std::string &out) {
    out.clear();
    int c = EOF;
    while (out.size() < kRawLineLimit && (c = std::getc(file)) != EOF) {
        if (c == '\n')
            break;
        out.push_back(static_cast<char>(c));
    }
    if (c == EOF && out.empty())
        return false;
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n'))
        out.pop_back();
    return true;
}

bool beginsWithBlank(std::string_view text) { return !text.empty() && (text[0] == ' ' || text[0] == '\t'); }

// A new part of `kind` at the end of the record's parts; null when the
// record has no room.
PartRecord *addPart(MessageRecord &record, int kind, std::string_view name) {
    if (com_AllocPart(&record) != 1)
        return nullptr;
    const int index = record.Fields.PartCount;
    PartRecord *part = record.Parts[index];
    if (!part)
        return nullptr;
    part->Kind = kind;
    part->Size = 0;
    (void)record::setText(part->Name, name);
    record.Fields.PartCount = index + 1;
    return part;
}

// "ATTACH:" with a file name or a link.
void readNamedFile(ToolkitState &state, const std::string &workDir, MessageRecord &record, std::string_view value) {
    const std::size_t slash = value.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? value : value.substr(slash + 1);
    // A URL is a link, never a file of this machine.
    if (value.find("://") != std::string_view::npos) {
        if (PartRecord *part = addPart(record, PartCloudLink, name.empty() ? value : name))
            (void)record::setText(part->ContentId, value);
        return;
    }
    if (name.empty() || name == "." || name == ".." || startsWithNoCase(name, "CID:"))
        return;
    const std::string &folder = state.settings.AttachmentFolder;
    if (folder.empty()) {
        // Files named by a calendar text are read only from the folder the
        // host names: a value could point anywhere on this machine.
        com_Log("QP Warning: calendar attachment %.*s not read: no attachment folder is set",
                static_cast<int>(value.size()), value.data());
        return;
    }
    std::string source = folder;
    if (source.back() != '/')
        source += '/';
    source += name;
    const std::string target = record::partFileName(workDir, record.Fields.MessageNumber, record.Fields.PartCount);
    if (com_fcopy(source.c_str(), target.c_str()) < 0 || fileLength(target) < 0) {
        com_Log("QP Warning: calendar attachment %s cannot be read", source.c_str());
        std::remove(target.c_str());
        return;
    }
    if (!addPart(record, PartAttachment, name))
        std::remove(target.c_str());
}

} // namespace

int ReadIcsAttachment(ToolkitState &state, const std::string &workDir, MessageRecord &record, std::FILE *file) {
    const std::string line = state.ScratchText;
    if (line.size() >= 7 && equalsNoCase(std::string_view(line).substr(0, 7), "ATTACH:")) {
        readNamedFile(state, workDir, record, std::string_view(line).substr(7));
        return 0;
    }

    // The parameters, joined over continuation lines until one holds ":".
    std::string parameters = line;
    std::size_t colon = parameters.find(':');
    std::string next;
    while (colon == std::string::npos && file && readRawLine(file, next)) {
        if (!beginsWithBlank(next))
            break;
        parameters += next.substr(1);
        colon = parameters.find(':');
    }
    if (colon == std::string::npos)
        return 0;
    const std::string data = parameters.substr(colon + 1);
    parameters.erase(colon);

    std::string name = "No Name";
    std::size_t at = findNoCase(parameters, "NAME=");
    std::size_t skip = 5;
    if (at == std::string::npos) {
        at = findNoCase(parameters, ";ID=");
        skip = 4;
    }
    if (at != std::string::npos) {
        std::string_view rest = std::string_view(parameters).substr(at + skip);
        name = withoutQuotes(rest.substr(0, rest.find_first_of(";:")));
    }
    if (!containsNoCase(parameters, "ENCODING=BASE64") || !file)
        return 0;

    const std::string path = record::partFileName(workDir, record.Fields.MessageNumber, record.Fields.PartCount);
    FileHandle output = openFile(path, "wb");
    if (!output)
        return 0;
    if (!addPart(record, PartAttachment, name)) {
        output.reset();
        std::remove(path.c_str());
        return 0;
    }
    std::string gathered = data;
    bool wroteLine = false;
    auto flush = [&](bool all) {
        if (gathered.size() > kBase64LineLength || (all && !gathered.empty())) {
            std::fputs(gathered.c_str(), output.get());
            std::fputs("\n", output.get());
            gathered.clear();
            wroteLine = true;
        }
    };
    flush(false);
    for (;;) {
        const long position = std::ftell(file);
        if (!readRawLine(file, next))
            break;
        bool isData = beginsWithBlank(next);
        // A line without a blank is data only before the first output line,
        // and never when it is a property line (base64 has no ":"): the
        // entry's next property, or its END line, must not be swallowed.
        if (!isData && !wroteLine && next.find(':') == std::string::npos && !next.empty())
            isData = true;
        if (!isData) {
            if (position >= 0)
                std::fseek(file, position, SEEK_SET);
            break;
        }
        gathered += beginsWithBlank(next) ? next.substr(1) : next;
        flush(false);
    }
    flush(true);
    if (!closeWritten(output))
        com_Log("QP Warning: calendar attachment %s could not be written", name.c_str());
    std::vector<char> pathBuffer(path.begin(), path.end());
    pathBuffer.push_back('\0');
    (void)com_convert_base64(pathBuffer.data(), workDir.c_str());
    return 0;
}

} // namespace qp::toolkit

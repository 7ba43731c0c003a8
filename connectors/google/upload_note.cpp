// The note of the upload in flight.
#include "connectors/google/upload_note.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "base/file_handle.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/job_notes.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/text_helpers.h"
#include "qp/message_record.h"

namespace qp::google {

namespace {

constexpr std::size_t kNoteLineLimit = 64 * 1024;

// "drive:<part>:<size>:<id>"; nothing for a field of another form.
std::optional<DriveNote> driveNoteOf(const std::string &field) {
    // `used` stays 0 unless sscanf gets past the last colon, since %n is not counted in its
    // result. "drive:2:1500:abc" gives part 2, size 1500, used 13 and the id "abc"; "drive:2:1500"
    // leaves used at 0 and is refused. An empty id after the last colon is accepted.
    unsigned part = 0;
    unsigned long long size = 0;
    int used = 0;
    if (field.rfind("drive:", 0) != 0 || std::sscanf(field.c_str(), "drive:%u:%llu:%n", &part, &size, &used) != 2 ||
        used == 0 || part >= RecordPartSlots)
        return std::nullopt;
    return DriveNote{static_cast<int>(part), static_cast<long long>(size), field.substr(used)};
}

} // namespace

std::string uploadNotePath(const GoogleState &state) { return jobNotePath(state, "gmail-upload.txt"); }

std::vector<UploadNote> readUploadNotes(const std::string &path) {
    std::vector<UploadNote> notes;
    for (const std::vector<std::string> &fields : readWholeNoteLines(path, kNoteLineLimit)) {
        // A line needs both a label id and a Message-ID; without either it names no upload and is
        // dropped.
        if (fields.size() < 2 || fields[0].empty() || fields[1].empty())
            continue;
        UploadNote note{fields[0], fields[1], {}};
        // Fields from the third on are optional. One that is no Drive note is skipped, and the
        // rest of the line still counts.
        for (std::size_t i = 2; i < fields.size(); ++i)
            if (std::optional<DriveNote> drive = driveNoteOf(fields[i]))
                note.driveFiles.push_back(*drive);
        notes.push_back(std::move(note));
    }
    return notes;
}

bool writeUploadNotes(const std::string &path, const std::vector<UploadNote> &notes) {
    if (notes.empty()) {
        (void)std::remove(path.c_str());
        return true;
    }
    FileHandle file = createNoteFile(path);
    if (!file)
        return false;
    for (const UploadNote &note : notes) {
        // Tabs part the fields and a newline ends the note, so no value written here may contain
        // either.
        std::fprintf(file.get(), "%s\t%s", note.labelId.c_str(), note.messageId.c_str());
        for (const DriveNote &drive : note.driveFiles)
            std::fprintf(file.get(), "\tdrive:%d:%lld:%s", drive.part, drive.size, drive.fileId.c_str());
        std::fputc('\n', file.get());
    }
    return closeWritten(file);
}

// The characters are dropped wherever they stand, not only at the ends: "< ab c >" becomes "abc".
std::string bareMessageId(std::string_view messageId) {
    std::string out;
    for (char c : messageId)
        if (c != '<' && c != '>' && c != ' ' && c != '\t' && c != '\r' && c != '\n')
            out += c;
    return out;
}

HeldInLabel messageHeldInLabel(GoogleState &state, const std::string &labelId, const std::string &messageId) {
    // An empty label or id would make the search mean something else, so no request is sent.
    if (labelId.empty() || messageId.empty())
        return HeldInLabel::Unknown;
    const std::string url =
        googleUrl(GoogleHost::Apis, "gmail/v1/users/me/messages?includeSpamTrash=true&labelIds=" + urlEscaped(labelId) +
                                        "&q=" + urlEscaped("rfc822msgid:" + messageId));
    (void)DoGet(state, url);
    if (state.transport.gResponse != 200)
        return HeldInLabel::Unknown;
    // A 200 whose body is not JSON is no answer either. unique_ptr frees the tree on each return
    // below.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> answer(cJSON_Parse(pageText(state).data()), cJSON_Delete);
    if (!answer)
        return HeldInLabel::Unknown;
    const cJSON *messages = cJSON_GetObjectItemCaseSensitive(answer.get(), "messages");
    // A parsed answer without a "messages" array counts as an empty result, hence No and not
    // Unknown.
    return cJSON_IsArray(messages) && cJSON_GetArraySize(messages) > 0 ? HeldInLabel::Yes : HeldInLabel::No;
}

} // namespace qp::google

// LongSubjectToBody.
#include "toolkit/long_subject.h"

#include "qp/com_record.h"
#include "toolkit/part_files.h"

namespace qp::toolkit {

namespace {

// Turns an overlong subject into the text body of a message that has none. longSubjectToBody looks
// for the record's last text part, wraps the subject, and writes it either over that empty part or
// into a newly allocated one. A new part is counted only after its file is written, so a failure
// leaves PartCount as it was.
constexpr std::size_t kWrapColumn = 65;
constexpr std::size_t kBodyLimit = 4095;

// The subject wrapped: a blank met when more than kWrapColumn characters
// stand on the current line becomes a line break, and the blanks after it
// are skipped.
std::string wrapSubject(std::string_view subject) {
    std::string text;
    std::size_t column = 0;
    for (std::size_t i = 0; i < subject.size() && text.size() < kBodyLimit; ++i) {
        char c = subject[i];
        // With 65 characters on the line a blank is still copied; with 66 it becomes the break. A
        // stretch without blanks is not broken, however long.
        if (c == ' ' && column > kWrapColumn) {
            text += '\n';
            column = 0;
            while (i + 1 < subject.size() && subject[i + 1] == ' ')
                ++i;
            continue;
        }
        text += c;
        ++column;
    }
    return text;
}

bool writeWithCrLf(const std::string &path, std::string_view text) {
    FileHandle out = openFile(path, "wb");
    if (!out)
        return false;
    for (char c : text) {
        if (c == '\n')
            std::fputc('\r', out.get());
        std::fputc(c, out.get());
    }
    // The carriage returns and this final line end come on top of kBodyLimit, so the file can be
    // longer than 4095 bytes.
    std::fputs("\r\n", out.get());
    return closeWritten(out);
}

} // namespace

bool longSubjectToBody(MessageRecord &record, const std::string &workDir, std::string_view subject) {
    if (subject.size() < kLongSubjectLength)
        return false;
    int count = qp::record::get(record.Fields.PartCount);
    int lastText = -1;
    for (int i = 0; i < count && i < RecordPartSlots; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartText)
            lastText = i;
    // Only the last text part is tested; an earlier one with data does not prevent the write.
    if (lastText >= 0 && record.Parts[lastText]->Size != 0)
        return false;

    const std::string text = wrapSubject(subject);
    if (lastText >= 0)
        return writeWithCrLf(partFilePath(workDir, record, lastText), text);

    // The new part is expected at index count, the first slot past those in use, so a full record
    // must be turned away before the allocation.
    if (count >= RecordPartSlots || com_AllocPart(&record) != 1 || !record.Parts[count])
        return false;
    const std::string path = partFilePath(workDir, record, count);
    if (!writeWithCrLf(path, text))
        return false; // the part stays uncounted
    PartRecord &part = *record.Parts[count];
    part.Kind = PartText;
    qp::record::setText(part.Name, "Message Text");
    part.Size = sizeField(fileLength(path));
    record.Fields.PartCount = count + 1;
    return true;
}

int LongSubjectToBody(MessageRecord *record, const char *workDir, const char *subject) {
    if (!record || !workDir || !subject)
        return 0;
    return longSubjectToBody(*record, workDir, subject) ? 1 : 0;
}

} // namespace qp::toolkit

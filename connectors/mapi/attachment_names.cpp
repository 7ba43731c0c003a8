// Attachment names.
#include "connectors/mapi/attachment_names.h"

#include <vector>

#include "base/ascii.h"
#include "qp/com_encoding.h"
#include "qp/com_utils.h"

namespace qp::exh {

namespace {

// Picks a name for an attachment from ranked sources and makes it unique within the record.
// attachmentName starts from the opened attachment's properties, lets the table row's columns
// override them, fills in a default by MIME tag, and passes the result to uniquePartName. That
// function compares against the parts already counted in the record, so a part has to be added
// before the next attachment is named.
constexpr int kUtf8CodePage = 65001;
// com_CodepageToWindows converts in place in a buffer of this size.
constexpr std::size_t kConversionBuffer = 64000;

bool present(const std::optional<std::string> &value) { return value && !value->empty(); }

// An 8-bit column: at most 256 characters, converted to UTF-8 under
// /NOUNICODE.
std::string eightBitColumn(const std::string &value, const MessageRecord &record, bool noUnicode) {
    std::string text = value.substr(0, kEightBitNameLimit);
    const int codePage = record.Fields.CodePage;
    if (!noUnicode || codePage == 0 || codePage == kUtf8CodePage)
        return text;
    // The buffer is filled with zeros and the text is at most 256 bytes, so the copy is terminated
    // and leaves room for the conversion to grow it in place.
    std::vector<char> buffer(kConversionBuffer, '\0');
    text.copy(buffer.data(), text.size());
    if (com_CodepageToWindows(buffer.data(), codePage, kUtf8CodePage) == 0)
        return text;
    return std::string(buffer.data());
}

// Only slots below PartCount are looked at, so a part that is allocated but not yet counted does
// not clash with its own name.
bool partNamed(const MessageRecord &record, const std::string &name) {
    const int count = record.Fields.PartCount;
    for (int i = 0; i < count && i < RecordMaxParts; ++i)
        if (record.Parts[i] && equalsNoCase(record::text(record.Parts[i]->Name), name))
            return true;
    return false;
}

} // namespace

AttachmentName attachmentName(const AttachmentNameSources &s, const MessageRecord &record, bool noUnicode) {
    AttachmentName result;
    std::string &name = result.name;
    if (present(s.displayName))
        name = *s.displayName;
    else if (present(s.longFileName))
        name = *s.longFileName;
    else if (present(s.fileName))
        name = *s.fileName;
    // This second chain is independent of the first: a filled column replaces the name found
    // above, and when all four are empty that name stays.
    if (!noUnicode && present(s.rowLongFileNameW))
        name = *s.rowLongFileNameW;
    else if (!noUnicode && present(s.rowFileNameW))
        name = *s.rowFileNameW;
    else if (present(s.rowLongFileNameA))
        name = eightBitColumn(*s.rowLongFileNameA, record, noUnicode);
    else if (present(s.rowFileNameA))
        name = eightBitColumn(*s.rowFileNameA, record, noUnicode);
    if (name.empty()) {
        name = "attach.dat";
        if (s.mimeTag) {
            if (startsWithNoCase(*s.mimeTag, "multipart")) {
                name = "message.eml";
                result.messageFile = true;
            } else if (startsWithNoCase(*s.mimeTag, "image/jpeg")) {
                name = "image.jpg";
            } else if (startsWithNoCase(*s.mimeTag, "image/gif")) {
                name = "image.gif";
            }
        }
    }
    if (s.rowDisplayName && equalsNoCase(*s.rowDisplayName, "Picture (Metafile)"))
        name = "Image.wmf";
    name = uniquePartName(name, record);
    return result;
}

std::string uniquePartName(const std::string &name, const MessageRecord &record) {
    std::string unique = name;
    if (partNamed(record, unique)) {
        std::vector<char> base(name.size() + 1, '\0'), extension(name.size() + 1, '\0');
        (void)com_ExtractFileParts(name.c_str(), base.data(), extension.data());
        const std::string baseText(base.data()), extensionText(extension.data());
        // Counting starts at 2 because the bare name stands for the first: with "a.txt" and
        // "a2.txt" taken, the result is "a3.txt".
        for (int number = 2; partNamed(record, unique); ++number) {
            // A name without extension gets no "." after its number.
            unique = baseText + std::to_string(number) + (extensionText.empty() ? "" : "." + extensionText);
        }
    }
    char field[sizeof(PartRecord::Name)];
    (void)record::setText(field, unique);
    return std::string(record::text(field));
}

} // namespace qp::exh

// Item description files.
#include "tests/connectors/file_reader/item_file.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qp/com_record.h"

namespace qp::testconnector {

namespace {

Status lineFault(const std::string &path, int line, const std::string &what) {
    return Status::failure(path + " line " + std::to_string(line) + ": " + what);
}

std::optional<std::string> readWholeFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream data;
    // Inserting the buffer of an empty file marks the stream as failed, but str() still gives "".
    // An empty part file is therefore told apart from an unreadable one, which gives no value.
    data << file.rdbuf();
    return data.str();
}

// Keeps the closing slash, so a name can be appended directly: "store/a/1.item" gives "store/a/".
// A path without a slash gives "", which leaves the name relative to the current directory.
std::string folderOf(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// An absent attribute counts as success and leaves the field as it was; false means only that a
// given value was not accepted.
template <std::size_t N>
bool setText(char (&field)[N], const std::optional<std::string> &value) {
    return !value || record::setText(field, *value);
}

// A missing date and one that cannot be parsed both become 0, so a mistyped date does not fail the
// item.
std::uint64_t dateOr0(const std::optional<std::string> &value) { return value ? parseDate(*value).value_or(0) : 0; }

} // namespace

Result<ItemDescription> readItemFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Result<ItemDescription>::failure("cannot read " + path);
    ItemDescription item;
    std::string line;
    int lineNumber = 0;
    // The main loop and the part data loop both read through this, so they share `line` and
    // `lineNumber` and a fault after a long part still names the right line. One trailing carriage
    // return is removed, which lets files with either line ending be read.
    auto next = [&] {
        bool ok = static_cast<bool>(std::getline(file, line));
        if (ok) {
            ++lineNumber;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
        }
        return ok;
    };
    while (next()) {
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            return lineFault(path, lineNumber, "no \"Name: value\"");
        std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // Only leading spaces go; trailing ones belong to the value. If there is nothing but
        // spaces, the search gives npos and the erase empties the value.
        value.erase(0, value.find_first_not_of(' '));

        if (key == "ObjectType") {
            auto code = objectTypeCode(value);
            if (!code)
                return lineFault(path, lineNumber, "unknown item kind " + value);
            item.objectType = *code;
        } else if (key == "Recipient") {
            item.recipients.push_back(parseAttributes(value));
        } else if (key == "Breakout") {
            item.breakouts.push_back(parseAttributes(value));
        } else if (key == "Part") {
            ItemPart part{parseAttributes(value), {}};
            // With a "file" attribute the data comes from that file and no inline lines follow.
            // Without it, the lines after "Part:" are the data.
            if (auto name = attribute(part.attributes, "file")) {
                auto data = readWholeFile(folderOf(path) + *name);
                if (!data)
                    return lineFault(path, lineNumber, "cannot read the part file " + *name);
                part.data = std::move(*data);
            } else {
                // The part's lines up to a line ".", a leading "." doubled.
                bool closed = false;
                while (next()) {
                    // The end mark is tested before the doubled dot is undone, so a data line "."
                    // has to be written as "..". That becomes "." below, and "..." becomes "..".
                    if (line == ".") {
                        closed = true;
                        break;
                    }
                    // Each inline line gets a "\n" whatever ending the description uses, so
                    // non-empty inline data ends in a line feed. Content that must match byte for
                    // byte needs "file=".
                    part.data += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\n";
                }
                if (!closed)
                    return lineFault(path, lineNumber, "part data without its closing \".\"");
            }
            item.parts.push_back(std::move(part));
        } else if (const FieldInfo *field = findField(key)) {
            // The structural keys are tested first; only other names are looked up as record
            // fields. The text is kept with its field entry and is converted later, in fillRecord.
            item.fields.emplace_back(field, unescapeValue(value));
        } else {
            return lineFault(path, lineNumber, "unknown field " + key);
        }
    }
    return item;
}

Status fillRecord(const ItemDescription &item, MessageRecord &record, const std::string &workDir) {
    ItemFields &fields = record.Fields;
    fields.ObjectType = item.objectType;
    for (const auto &[field, value] : item.fields)
        if (!setFieldText(fields, *field, value))
            return Status::failure("the value of " + std::string(field->name) + " does not fit: " + value);

    for (const Attributes &a : item.recipients) {
        if (!com_AllocRecip(&record))
            return Status::failure("the record takes no more recipients");
        // The count before it is raised is the index of the new slot: with two recipients present,
        // slot 2 is filled and the count becomes 3. Parts and breakouts work the same way.
        int index = fields.RecipientCount;
        RecipientRecord &r = *record.Recipients[index];
        // A missing type and an unknown one both end as a To recipient, so a misspelt type is not
        // reported.
        auto type = recipientTypeCode(attribute(a, "type").value_or("To"));
        r.Type = type.value_or(RecipTo);
        r.Status = std::atoi(attribute(a, "status").value_or("0").c_str());
        if (!setText(r.Name, attribute(a, "name")) || !setText(r.Address, attribute(a, "address")))
            return Status::failure("a recipient's name or address does not fit");
        fields.RecipientCount = index + 1;
    }

    // The part file names below are formed from this number and the part's index, so the record
    // must already carry its message number when it is filled.
    int messageNumber = fields.MessageNumber;
    for (const ItemPart &part : item.parts) {
        if (!com_AllocPart(&record))
            return Status::failure("the record takes no more parts");
        int index = fields.PartCount;
        PartRecord &p = *record.Parts[index];
        const Attributes &a = part.attributes;
        p.Kind = partKindCode(attribute(a, "kind").value_or("Attachment")).value_or(PartAttachment);
        // The size is that of the data as read, after doubled dots are undone, and not a value
        // taken from the description.
        p.Size = static_cast<std::uint32_t>(part.data.size());
        p.Created = record::fileTime(dateOr0(attribute(a, "created")));
        p.Modified = record::fileTime(dateOr0(attribute(a, "modified")));
        // The part is counted before its texts are checked, so one whose name does not fit is
        // still part of the record when the failure is returned.
        fields.PartCount = index + 1;
        if (!setText(p.Name, attribute(a, "name")) || !setText(p.Charset, attribute(a, "charset")) ||
            !setText(p.ContentId, attribute(a, "cid")))
            return Status::failure("a part's name, charset or content id does not fit");
        // An embedded part gets its entry in the record but no part file.
        if (p.Kind == PartEmbedded)
            continue;
        std::string partPath = record::partFileName(workDir, messageNumber, index);
        std::ofstream out(partPath, std::ios::binary | std::ios::trunc);
        out.write(part.data.data(), static_cast<std::streamsize>(part.data.size()));
        // One check covers both a file that did not open and a failed write, since writing to a
        // stream that is not open leaves it failed.
        if (!out)
            return Status::failure("cannot write the part file " + partPath);
    }

    for (const Attributes &a : item.breakouts) {
        if (!com_AllocBreakout(&record))
            return Status::failure("the record takes no more breakouts");
        int index = fields.BreakoutCount;
        BreakoutRecord &b = *record.Breakouts[index];
        b.Deleted = std::atoi(attribute(a, "deleted").value_or("0").c_str());
        b.OriginalDate = record::fileTime(dateOr0(attribute(a, "original")));
        b.Start = record::fileTime(dateOr0(attribute(a, "start")));
        b.End = record::fileTime(dateOr0(attribute(a, "end")));
        fields.BreakoutCount = index + 1;
        if (!setText(b.Subject, attribute(a, "subject")) || !setText(b.Location, attribute(a, "location")))
            return Status::failure("a breakout's subject or location does not fit");
    }
    return Status::success();
}

} // namespace qp::testconnector

// Digests of items for the duplicate store and of meetings.
#include "engine/checks/item_digest.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/log/job_log.h"
#include "engine/record/message_record.h"
#include "engine/utilities/file_utils.h"
#include "platform/filetime.h"
#include "qp/codes.h"

namespace qp::engine {

namespace {

using qp::record::get;
using qp::record::text;

// Turns an item into an MD5 digest by which a repeated item can be recognised. itemDigest gathers
// the field texts picked by the digest letters, then the sorted recipients, then the parts, and
// feeds them through FramedDigest; a recurring calendar entry under D127 takes a shorter path and
// returns early. Inputs and their order must stay stable, because digests persist in the store
// file between jobs: after a change of order or date format, the stored ones would no longer
// match. meetingDigest stands apart, using plain Md5 on its own fixed fields, so its values cannot
// be compared with those of itemDigest.
constexpr std::size_t kDataBlock = 1024;

// Orders texts without regard to ASCII case, ties by their bytes, so that
// the order never depends on where equal-looking texts stood.
bool lessNoCase(const std::string &a, const std::string &b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // As unsigned values, bytes from 0x80 up sort after ASCII whether or not char is signed on
        // the platform.
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    // Reached only when the texts differ at most in ASCII case. "Ann" and "ann" fold alike, and
    // byte order then puts "Ann" first (0x41 before 0x61), so two different texts never count as
    // equal.
    return a < b;
}

// MD5 over inputs that each end with their length (8 bytes, little-endian).
class FramedDigest {
public:
    void add(std::string_view input) {
        md5_.update(input);
        endInput(input.size());
    }
    // An input that arrives in pieces: update() each piece, then endInput()
    // with the total.
    void update(const void *bytes, std::size_t length) { md5_.update(bytes, length); }
    // Shifting, rather than copying the integer's memory, gives the same bytes on every host:
    // length 300 (0x012C) goes in as 2C 01 and six zero bytes. An empty input still adds eight
    // zero bytes, so an empty field differs from one that was not added.
    void endInput(std::uint64_t length) {
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(length >> (8 * i));
        md5_.update(bytes, sizeof bytes);
    }
    Md5Digest finish() { return md5_.finish(); }

private:
    Md5 md5_;
};

bool hasLetter(const std::string &letters, char letter) { return letters.find(letter) != std::string::npos; }

// The inputs of the letters N, S, D, F, U and X, in that order.
std::vector<std::string> fieldInputs(const ItemFields &f, std::string_view folder, const std::string &letters) {
    // The sequence of checks below fixes the order, so the letters "SN" and "NS" give the same
    // inputs. Letters match in upper case only.
    std::vector<std::string> inputs;
    // Copies the value, because some views refer to temporaries such as the text returned by
    // digestDateText.
    auto add = [&](std::string_view value) { inputs.emplace_back(value); };
    const int kind = get(f.ObjectType);
    if (hasLetter(letters, 'N')) {
        if (kind == ObjectContact) {
            for (std::string_view value :
                 {text(f.FirstName), text(f.MiddleName), text(f.LastName), text(f.BusinessPhone), text(f.HomePhone),
                  text(f.EmailAddress), text(f.EmailAddress2), text(f.EmailAddress3), text(f.Company)})
                add(value);
        } else if (kind == ObjectCalendar) {
            add(text(f.OrganizerName));
            add(text(f.OrganizerAddress));
        } else {
            add(text(f.SenderName));
            add(text(f.SenderAddress));
        }
    }
    // For contacts, S and D add no input at all, not even an empty one.
    if (hasLetter(letters, 'S')) {
        if (kind == ObjectCalendar || kind == ObjectTask) {
            add(text(f.Title));
            add(text(f.Location));
        } else if (kind != ObjectContact) {
            add(text(f.Subject));
        }
    }
    if (hasLetter(letters, 'D')) {
        if (kind == ObjectCalendar || kind == ObjectTask) {
            add(digestDateText(f.StartDate));
            add(digestDateText(f.EndDate));
            if (kind == ObjectTask) {
                add(digestDateText(f.CompletedDate));
                // Both numbers form one input: priority 1 at 50 percent gives "1:50".
                add(std::to_string(get(f.Priority)) + ":" + std::to_string(get(f.PercentComplete)));
            }
        } else if (kind != ObjectContact) {
            // A date the reader stood in for a missing one (DateDefaulted)
            // is not the item's: it may differ on the next run, and the
            // item must still be found there.
            add(get(f.DateDefaulted) != 0 ? std::string() : digestDateText(f.MessageDate));
        }
    }
    if (hasLetter(letters, 'F')) {
        std::string value(folder);
        // The match is six characters long and starts at the second backslash of a long-path
        // prefix, so "\\?\UNC\server\share" becomes "\\server\share" and both spellings of a
        // folder give the same input.
        std::size_t at = value.find("\\?\\UNC");
        if (at != std::string::npos)
            value.erase(at, 6);
        add(value);
    }
    // Adds exactly one input, empty when the item has neither id.
    if (hasLetter(letters, 'U'))
        add(text(f.MessageId).empty() ? text(f.UID) : text(f.MessageId));
    if (hasLetter(letters, 'X'))
        add(text(f.UID).empty() ? text(f.MessageId) : text(f.UID));
    return inputs;
}

// Serves the trace lines only: here the inputs run together without boundaries, while the digest
// receives them one by one.
std::string joined(const std::vector<std::string> &inputs) {
    std::string all;
    for (const auto &input : inputs)
        all += input;
    return all;
}

// Adds a part file's bytes as one input; a missing file adds nothing.
void addFileData(FramedDigest &digest, const std::string &path, bool trace) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return;
    // The block size does not affect the digest, since MD5 continues across updates: a 2500-byte
    // file is read as 1024, 1024 and 452 bytes, then framed once with 2500.
    char block[kDataBlock];
    std::uint64_t total = 0;
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
        if (trace)
            logFormat("debug: MD5 buffer len=%d", static_cast<int>(n));
        digest.update(block, n);
        total += n;
    }
    std::fclose(file);
    // The length is the count of bytes read, not the part's Size. An empty file gets here and adds
    // eight zero bytes, unlike a missing one.
    digest.endInput(total);
}

void addParts(FramedDigest &digest, MessageRecord &record, std::string_view workDir, const std::string &letters,
              bool trace) {
    // The slot number is part of the part's file name, so empty slots are skipped but still
    // counted.
    for (int i = 0; i < usedPartSlots(record); ++i) {
        PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        if (part->Kind == PartEmbedded) {
            // The recursion adds the nested record's parts under the same letters, but not its
            // fields or recipients. Their file names use the nested record's own MessageNumber.
            if (part->SubMessage)
                addParts(digest, *part->SubMessage, workDir, letters, trace);
            continue;
        }
        const std::string path = qp::record::partFileName(workDir, record.Fields.MessageNumber, i);
        // Size must be settled before the H line below, which hashes it. A length beyond 32 bits
        // is stored as 4294967295 instead of wrapping, and one that cannot be read leaves Size at
        // 0.
        if (part->Size == 0) {
            auto size = fileSize(path);
            if (size.ok())
                part->Size = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(size.value(), std::numeric_limits<std::uint32_t>::max()));
        }
        const std::string name(text(part->Name));
        if (trace)
            logFormat("debug: part %s (%s) type=%d, len=%lu", name.c_str(), path.c_str(), part->Kind,
                      static_cast<unsigned long>(part->Size));
        bool data;
        if (part->Kind == PartAttachment) {
            if (hasLetter(letters, 'H')) {
                const std::string line = name + ";" + std::to_string(part->Size);
                if (trace)
                    logFormat("debug: MD5 input (4): %s", line.c_str());
                digest.add(line);
            }
            data = hasLetter(letters, 'A');
        } else {
            const bool textBody = part->Kind == PartText, htmlBody = part->Kind == PartHtml;
            // The conditions are joined with "or", so a text body selected by both B and T is
            // still added once.
            data = (hasLetter(letters, 'B') && (textBody || htmlBody)) || (hasLetter(letters, 'T') && textBody) ||
                   (hasLetter(letters, 'M') && htmlBody) || (hasLetter(letters, 'I') && part->Kind == PartHeaders);
        }
        if (data)
            addFileData(digest, path, trace);
    }
}

} // namespace

std::string digestDateText(FILETIME date) {
    SYSTEMTIME st{};
    // A failed conversion resets every field, giving "0/0/0 0:0:0" whatever the call left in st.
    if (!platform::fileTimeToSystemTime(date, &st))
        st = SYSTEMTIME{};
    char buffer[64];
    // 7:05:00 on 9 March 2021 gives "3/9/2021 7:5:0". Fractions of a second are dropped, so times
    // within the same second give equal texts. Six 16-bit numbers and five separators need at most
    // 35 characters, well within the buffer.
    std::snprintf(buffer, sizeof buffer, "%d/%d/%d %d:%d:%d", st.wMonth, st.wDay, st.wYear, st.wHour, st.wMinute,
                  st.wSecond);
    return buffer;
}

Md5Digest itemDigest(MessageRecord &record, std::string_view workDir, std::string_view folder,
                     const EngineSwitches &switches) {
    const ItemFields &f = record.Fields;
    const std::string &letters = switches.digestFields;
    const bool trace = switches.traceMd5;
    const bool recurring = get(f.RecurType) != 0;
    if (trace)
        logFormat("debug: at MD5Init: gMD5Fields=%s, ObjectType=%d, UniqueID=%s, gTrueRecurring=%d, MsgFolder=%s, "
                  "msgno=%d",
                  letters.c_str(), get(f.ObjectType), std::string(text(f.UID)).c_str(), recurring ? 1 : 0,
                  std::string(folder).c_str(), get(f.SourceItemNumber));
    FramedDigest digest;

    // This path returns before recipients and parts are looked at, so it fills in no part sizes.
    // Without a UID the entry takes the general path.
    if (switches.d127 && get(f.ObjectType) == ObjectCalendar && recurring && !text(f.UID).empty()) {
        std::string_view uid = text(f.UID);
        // "abc-timestamp123" becomes "abc"; without the marker, find returns npos and the whole
        // UID stays. Start and end then tell the occurrences of one series apart.
        uid = uid.substr(0, uid.find("-timestamp"));
        std::vector<std::string> inputs{std::string(uid)};
        if (hasLetter(letters, 'F'))
            for (auto &input : fieldInputs(f, folder, "F"))
                inputs.push_back(std::move(input));
        inputs.push_back(digestDateText(f.StartDate));
        inputs.push_back(digestDateText(f.EndDate));
        if (trace)
            logFormat("debug: MD5 input (1): %s", joined(inputs).c_str());
        for (const auto &input : inputs)
            digest.add(input);
        return digest.finish();
    }

    const std::vector<std::string> inputs = fieldInputs(f, folder, letters);
    if (trace)
        logFormat("debug: MD5 input (2): %s", joined(inputs).c_str());
    for (const auto &input : inputs)
        digest.add(input);

    if (hasLetter(letters, 'R')) {
        // A sorted copy: the item keeps the order in which it will be written.
        std::vector<std::pair<std::string, std::string>> recipients;
        for (int i = 0; i < usedRecipientSlots(record); ++i)
            if (const RecipientRecord *r = record.Recipients[i])
                recipients.emplace_back(std::string(text(r->Name)),
                                        std::string(text(r->Name)) + "," + std::string(text(r->Address)));
        std::sort(recipients.begin(), recipients.end(), [](const auto &a, const auto &b) {
            // True unless the names are identical byte for byte; only then does the address
            // decide. Entries that still tie are identical, so the result does not depend on how
            // std::sort places equal elements.
            if (lessNoCase(a.first, b.first) || lessNoCase(b.first, a.first))
                return lessNoCase(a.first, b.first);
            return a.second < b.second;
        });
        for (const auto &recipient : recipients) {
            if (trace)
                logFormat("debug: MD5 input (3): %s", recipient.second.c_str());
            digest.add(recipient.second);
        }
    }

    addParts(digest, record, workDir, letters, trace);
    return digest.finish();
}

// Joins its fields with ";" and adds no lengths, so the separators and the order of the updates
// are part of the result.
Md5Digest meetingDigest(const MessageRecord &record) {
    const ItemFields &f = record.Fields;
    Md5 md5;
    md5.update(std::string(text(f.Title)) + ";" + std::string(text(f.Location)) + ";" +
               std::string(text(f.OrganizerName)));
    md5.update(digestDateText(f.StartDate) + ";" + digestDateText(f.EndDate));
    std::vector<std::string> attendees;
    // The limit counts attendees taken, not slots, so empty slots do not use it up. The choice is
    // made in slot order before sorting: with twelve recipients, the last two have no influence.
    for (int i = 0; i < usedRecipientSlots(record) && attendees.size() < 10; ++i)
        if (const RecipientRecord *r = record.Recipients[i])
            attendees.push_back(std::string(text(r->Name)) + " (" + std::string(text(r->Address)) + ")");
    std::sort(attendees.begin(), attendees.end(), lessNoCase);
    for (const auto &attendee : attendees)
        md5.update(attendee);
    return md5.finish();
}

} // namespace qp::engine

// The LDIF address-book reader of the Thunderbird connector.
#include "connectors/qpnet/ldif_address_book.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/qpnet/address_book_items.h"
#include "connectors/qpnet/ldif_attributes.h"
#include "qp/codes.h"
#include "qp/com_attach.h"
#include "qp/com_body.h"
#include "qp/com_checks.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"

namespace qp::qpnet {

namespace {

// The folder text of the duplicate test.
constexpr const char *kDuplicateFolder = "AddressBook";
// com_Decode_iso's buffer: the text it decodes is cut to kDecodeInputLimit
// bytes first, so even a conversion that triples every byte fits.
constexpr std::size_t kDecodeBuffer = 4800;
// Tripled, 1500 bytes come to 4500, which leaves room in the 4800 bytes of kDecodeBuffer for the
// terminator. The two limits have to change together.
constexpr std::size_t kDecodeInputLimit = 1500;
constexpr std::size_t kRecipientTextLimit = 255;

// The XML member patterns of a group, in the order their members are added.
constexpr std::string_view kXmlMemberPatterns[] = {"<GroupExMember>", "<GroupGALMember>"};

std::string cut(std::string_view value, std::size_t limit = kLdifValueLimit) { return cutUtf8(value, limit); }

template <std::size_t N>
std::string_view textOf(const char (&field)[N]) {
    return record::text(field);
}

// Text with no leading number gives 0, which endEntry takes as "no year given". Text after the
// digits is ignored, so "1970 ca." gives 1970.
long numberOf(const std::string &value) { return std::strtol(value.c_str(), nullptr, 10); }

// Nothing is padded or range-checked: 3, 7 and 1970 give "3/7/1970", and a month that was never
// read shows as 0.
std::string dateText(long month, long day, long year) {
    return std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year);
}

// "%" with two hexadecimal digits gives that byte, "+" a blank.
std::string percentDecoded(std::string_view text) {
    // A "%" without two hexadecimal digits after it stays as it is, also at the end of the text.
    // "a%5Eb+c" gives "a^b c", so an encoded "^" separates fields in ParsePabGroupXml just as a
    // plain one does.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
                   hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// `text` with its encoded words decoded, and the code page found.
std::string decodedWords(std::string_view text, int &codePage) {
    // com_Decode_iso works in place, hence the writable copy, which is larger than the text put
    // into it.
    std::vector<char> buffer(kDecodeBuffer, '\0');
    (void)copyToBuffer(buffer.data(), buffer.size(), cut(text, kDecodeInputLimit));
    // A result of 0 leaves codePage alone, so a code page found in a name is not lost when the
    // address decoded after it has none.
    const int found = com_Decode_iso(buffer.data(), 0);
    if (found != 0)
        codePage = found;
    return std::string(buffer.data(), boundedLength(buffer.data(), buffer.size()));
}

// A member found through its "MemberofPABGroup:" or "MemberofPIGroup:" line.
struct LinkedMember {
    std::string name, address;
};
using MemberIndex = std::map<std::string, std::vector<LinkedMember>, std::less<>>;

// One pass over the whole book: every entry that names groups by their
// unique names, in file order, under each name it gives.
MemberIndex indexLinkedMembers(const std::string &path, const NetSwitches &switches) {
    // The pass uses a file handle of its own, so the position of the reader that is in the middle
    // of a group entry does not move. A book that cannot be opened gives an empty index, and
    // groups then get no linked members.
    MemberIndex index;
    FileHandle file = openFile(path, "rb");
    if (!file)
        return index;
    LdifLineReader reader(file.get(), switches.d201);
    std::string displayName, givenName, lastName, address, line, value;
    std::vector<std::string> groups;
    // Runs at each empty line and once more at the end of the file, because the last entry may
    // have no empty line after it. Several empty lines in a row do no harm: the group list is
    // already empty, so nothing is added.
    auto finishEntry = [&] {
        if (!groups.empty()) {
            std::string name = displayName;
            // The blank goes in only between two names: "Ann" and "Lee" give "Ann Lee", while
            // "Lee" alone stays "Lee".
            if (name.empty())
                name = givenName.empty() || lastName.empty() ? givenName + lastName : givenName + " " + lastName;
            for (const std::string &group : groups)
                index[group].push_back({name, address});
        }
        for (std::string *text : {&displayName, &givenName, &lastName, &address})
            text->clear();
        groups.clear();
    };
    for (;;) {
        if (!reader.next(line)) {
            finishEntry();
            break;
        }
        if (line.empty()) {
            finishEntry();
            continue;
        }
        ParseLdifAttribute(line, value);
        if (startsWithNoCase(line, "MemberofPABGroup:") || startsWithNoCase(line, "MemberofPIGroup:")) {
            std::string group = cut(value);
            // An entry that names the same group twice is still one member of it.
            bool known = false;
            for (const std::string &seen : groups)
                known = known || seen == group;
            if (!known)
                groups.push_back(std::move(group));
        } else if (startsWithNoCase(line, "displayName:")) {
            displayName = cut(value);
        } else if (startsWithNoCase(line, "givenName:")) {
            givenName = cut(value);
        } else if (startsWithNoCase(line, "sn:")) {
            lastName = cut(value);
        } else if (address.empty() && (startsWithNoCase(line, "mail:") || startsWithNoCase(line, "piEmail1:"))) {
            // The first non-empty address wins; later mail lines of the entry no longer get here.
            address = cut(switches.d163 ? angleAddress(value) : value);
        }
    }
    return index;
}

// What the reader keeps of the entry it is reading.
struct EntryState {
    std::string displayName;
    std::string lastEmail;
    // The parts come on separate lines, in any order, and endEntry joins them. A year of 0 means
    // no such date, and a month or day read without a year is dropped.
    long birthYear = 0, birthMonth = 0, birthDay = 0;
    long anniversaryYear = 0, anniversaryMonth = 0, anniversaryDay = 0;
    bool deleted = false;
    bool contact = false;        // a person kind was named
    bool list = false;           // groupOfNames
    bool titled = false;         // its list title was set
    bool classLookedFor = false; // a "member:" line looked ahead for groupOfNames
    std::string uniqueName;
    std::string xmlData;
};

// Turns the logical lines of one open book into records for the writer. run() feeds readLine,
// which collects an entry partly in the caller's record and partly in entry_, so both have to be
// cleared between entries. A contact or groupOfNames list is finished by endEntry at its empty
// line, a pab or pi group by readGroupEntry, which reads its own remaining lines; both pass
// through handOver. The request, its record and the file are borrowed and must outlive the reader.
class LdifBookReader {
public:
    // The record is dereferenced here, so it must not be null; ReadLdifAddressBook checks that
    // first. The work folder is copied with its terminator because the writer is given a pointer
    // to mutable characters.
    LdifBookReader(NetState &state, const LdifBookRequest &request, std::FILE *file)
        : state_(state), request_(request), record_(*request.record), reader_(file, state.switches.d201),
          workDirBuffer_(request.workDir.c_str(), request.workDir.c_str() + request.workDir.size() + 1) {}

    // Stopping is tested between lines, but the flags and the count change only where an entry is
    // finished, so no half-read entry is lost by it. An ItemLimit of 0 reads nothing.
    void run() {
        clearRecord();
        bool inEntry = false;
        std::string line;
        while (!stopped()) {
            // A book may end without a closing empty line; the entry still open is then finished
            // here.
            if (!reader_.next(line)) {
                if (inEntry)
                    endEntry();
                break;
            }
            if (line.empty()) {
                if (inEntry)
                    endEntry();
                inEntry = false;
                continue;
            }
            // False after a group entry, whose closing empty line is already consumed; true here
            // would make the next empty line finish an entry that does not exist.
            inEntry = readLine(line);
        }
        // Releases what the last entry left in the record, so the caller gets it back empty.
        clearRecord();
    }

    // Counts more than the entries written: deleted ones, duplicates, refused ones and contacts
    // without name or address are included.
    int count() const { return count_; }
    // True when the writer answered WriteMsgStopFolder. A stop asked for through the status
    // callback ends the reading too but does not set this.
    bool aborted() const { return aborted_; }

private:
    const NetSwitches &switches() const { return state_.switches; }
    ItemFields &fields() { return record_.Fields; }
    int recipientLimit() const { return state_.toolkit.settings.RecipientLimit; }
    bool stopped() const { return aborted_ || stopAsked_ || count_ >= state_.ItemLimit; }

    // The order matters: what the record refers to is released before the reset wipes the record.
    void clearRecord() {
        (void)com_Deallocate_All(&record_, request_.workDir.c_str());
        (void)com_ResetObject(&record_);
    }
    void clearEntry() {
        clearRecord();
        entry_ = EntryState{};
    }

    // One non-empty logical line. False when it ended the entry (a group
    // entry reads the rest of its entry itself).
    bool readLine(std::string &line) {
        std::string value;
        ParseLdifAttribute(line, value);
        if (startsWithNoCase(line, "dn:")) {
            // The name in the "dn:" line is a first proposal; a display name line further down
            // replaces it.
            entry_.displayName = withoutPlaceholder(cut(dnValue(value, "cn"), kLdifDisplayNameLimit));
            return true;
        }
        switch (ldifObjectClass(line)) {
        case LdifClass::Group: readGroupEntry(); return false;
        case LdifClass::List:
            // An entry can name its class on several lines; the title is taken at the first of
            // them, and a repeated class line must not overwrite it.
            if (!entry_.titled) {
                entry_.list = entry_.titled = true;
                (void)copyToBuffer(fields().Title, entry_.displayName);
                fields().EntryType = 1;
            }
            return true;
        case LdifClass::Contact: entry_.contact = true; return true;
        case LdifClass::None: break;
        }
        if (const LdifAttributeRow *row = findLdifAttribute(line))
            apply(*row, value);
        return true;
    }

    // Stores one attribute as its table row says: some go straight into the record, others wait in
    // entry_ until endEntry can see the whole entry.
    void apply(const LdifAttributeRow &row, const std::string &value) {
        switch (row.use) {
        case LdifUse::Field: row.set(fields(), cut(value)); break;
        case LdifUse::Name: row.set(fields(), withoutPlaceholder(cut(cleanLdifName(value)))); break;
        case LdifUse::Email: {
            const std::string address = withoutPlaceholder(cut(cleanLdifAddress(value, switches().d163)));
            // Noted even when no slot is free. Of four addresses the first three fill
            // EmailAddress, EmailAddress2 and EmailAddress3, and the fourth remains only as the
            // last one read.
            noteEmail(address);
            if (textOf(fields().EmailAddress).empty())
                (void)copyToBuffer(fields().EmailAddress, address);
            else if (textOf(fields().EmailAddress2).empty())
                (void)copyToBuffer(fields().EmailAddress2, address);
            else if (textOf(fields().EmailAddress3).empty())
                (void)copyToBuffer(fields().EmailAddress3, address);
            break;
        }
        case LdifUse::EmailField: {
            const std::string address = withoutPlaceholder(cut(cleanLdifAddress(value, switches().d163)));
            noteEmail(address);
            row.set(fields(), address);
            break;
        }
        case LdifUse::SecondEmail:
            // Not passed to noteEmail, so this address never stands in for a missing primary one.
            row.set(fields(), withoutPlaceholder(cut(switches().d163 ? angleAddress(value) : value)));
            break;
        case LdifUse::BusinessStreet:
        case LdifUse::HomeStreet: {
            const bool business = row.use == LdifUse::BusinessStreet;
            const StreetLines lines = splitLdifStreet(value, switches().d26);
            (void)copyToBuffer(business ? fields().BusinessStreet : fields().HomeStreet, lines.street);
            if (!lines.second.empty())
                (void)copyToBuffer(business ? fields().BusinessStreet2 : fields().HomeStreet2, lines.second);
            // The rest of a street can follow on lines of its own, which would otherwise reach
            // readLine as if they were attributes.
            SkipAddressContinuation(reader_);
            break;
        }
        case LdifUse::Description: addDescription(value); break;
        case LdifUse::DateOfBirth:
        case LdifUse::AnniversaryDate:
            // An empty date text leaves the field as it was. A date given in parts replaces this
            // one in endEntry when its year is not 0.
            if (const std::string date = ldifDateText(value); !date.empty())
                (void)copyToBuffer(row.use == LdifUse::DateOfBirth ? fields().Birthday : fields().Anniversary, date);
            break;
        case LdifUse::BirthYear: entry_.birthYear = numberOf(value); break;
        case LdifUse::BirthMonth: entry_.birthMonth = numberOf(value); break;
        case LdifUse::BirthDay: entry_.birthDay = numberOf(value); break;
        case LdifUse::AnniversaryYear: entry_.anniversaryYear = numberOf(value); break;
        case LdifUse::AnniversaryMonth: entry_.anniversaryMonth = numberOf(value); break;
        case LdifUse::AnniversaryDay: entry_.anniversaryDay = numberOf(value); break;
        // Under the undelete switch the mark is ignored and the entry goes to the writer like any
        // other.
        case LdifUse::Deleted: entry_.deleted = !switches().undelete; break;
        case LdifUse::DisplayName: entry_.displayName = withoutPlaceholder(cut(value, kLdifDisplayNameLimit)); break;
        case LdifUse::UniqueName: entry_.uniqueName = cut(value); break;
        case LdifUse::XmlMembers:
            // Data from several lines is joined. It is used when a later class line makes this a
            // group entry, since readGroupEntry starts from it.
            entry_.xmlData += value;
            continueAfterXmlData();
            break;
        // Nothing to store in the contact itself: indexLinkedMembers collects these lines in its
        // own pass when a group asks for its members.
        case LdifUse::MemberOf: break;
        case LdifUse::Member: readMember(value); break;
        }
    }

    // An empty address does not erase the one noted before it.
    void noteEmail(const std::string &address) {
        if (!address.empty())
            entry_.lastEmail = address;
    }

    // A description becomes a plain-text body part (an HTML one when it
    // begins "<htm").
    void addDescription(const std::string &value) {
        std::vector<char> text(value.begin(), value.end());
        text.resize(value.size() + 3, '\0'); // an empty text becomes CR LF in place
        if (com_WriteNotes(&record_, text.data(), request_.workDir.c_str()) != 1)
            com_Log("QP Warning: the description of an LDIF entry could not be stored");
    }

    // XML member data may go on after one empty line: that line ends the
    // entry only when the line after it holds "piEntryID=" (the next
    // entry's name) or the book ends there.
    void continueAfterXmlData() {
        // Reading ahead always ends in a seek. If the next line is not empty, or the empty line
        // ends the entry, the position goes back to here and the caller reads that line itself.
        // Otherwise it goes just past the empty line: with "", "cn: Staff" the empty line vanishes
        // and "cn: Staff" still belongs to this entry.
        const long at = reader_.position();
        std::string next;
        if (!reader_.next(next) || !next.empty()) {
            reader_.seek(at);
            return;
        }
        const long afterEmpty = reader_.position();
        if (reader_.next(next) && findNoCase(next, "piEntryID=") == std::string::npos) {
            reader_.seek(afterEmpty);
            return;
        }
        reader_.seek(at);
    }

    // A "member:" line. An entry not yet known as a list becomes one when
    // its own later lines name groupOfNames; in any other entry the line
    // means nothing to a contact and is passed over.
    void readMember(const std::string &value) {
        if (!entry_.list && entry_.classLookedFor)
            return;
        if (!entry_.list) {
            // A look-ahead that found no class line holds for every later
            // "member:" line of the entry, so it is made once.
            entry_.classLookedFor = true;
            // The look-ahead stops at the entry's empty line, so a class named by the next entry
            // does not count. The seek back comes before the result is tested, because the lines
            // passed over have yet to be read in the normal way in either case.
            const long at = reader_.position();
            std::string ahead, aheadValue;
            bool found = false;
            while (!found && reader_.next(ahead) && !ahead.empty()) {
                ParseLdifAttribute(ahead, aheadValue);
                found = ldifObjectClass(ahead) == LdifClass::List;
            }
            reader_.seek(at);
            if (!found)
                return;
            entry_.list = true;
        }
        // A line whose dn has no "cn" gets the part of the address before "@" as its name, or the
        // whole address when it has no "@". A line with neither name nor address adds no member.
        const std::string address = cut(dnValue(value, "mail"), kRecipientTextLimit);
        std::string name = withoutPlaceholder(cut(dnValue(value, "cn"), kRecipientTextLimit));
        if (name.empty())
            name = address.substr(0, address.find('@'));
        if (!name.empty() || !address.empty())
            (void)addMemberRecipient(record_, recipientLimit(), RecipTo, name, address);
        fields().EmailAddress[0] = '\0';
        fields().LastName[0] = '\0';
        entry_.displayName.clear();
    }

    // The rest of a group entry: its unique name, name and XML members;
    // handed over as a list with its XML members and then the entries
    // that name it as their group.
    void readGroupEntry() {
        // Starts from what the lines above the class line gave, because the attributes of an entry
        // may come in any order; lines below it replace the names and add to the XML data.
        std::string name = entry_.displayName, uniqueName = entry_.uniqueName, xml = entry_.xmlData, line, value;
        while (reader_.next(line) && !line.empty()) {
            ParseLdifAttribute(line, value);
            if (startsWithNoCase(line, "un:") || startsWithNoCase(line, "piEntryID:")) {
                uniqueName = cut(value);
            } else if (startsWithNoCase(line, "cn:") || startsWithNoCase(line, "displayname:")) {
                name = cut(value);
            } else if (startsWithNoCase(line, "pipEntryXMLData:")) {
                xml += value;
                continueAfterXmlData();
            }
        }
        // A group without a name is dropped: it is neither reported nor counted.
        if (!name.empty()) {
            const bool deleted = entry_.deleted;
            // Lines above the class line may already have filled contact fields. They are emptied
            // so that the list starts with nothing but its title and members.
            clearRecord();
            (void)copyToBuffer(fields().Title, name);
            fields().EntryType = 1;
            for (std::string_view pattern : kXmlMemberPatterns)
                (void)ParsePabGroupXml(record_, recipientLimit(), xml, pattern);
            if (!uniqueName.empty())
                addLinkedMembers(uniqueName);
            entry_.deleted = deleted;
            handOver(true);
        }
        clearEntry();
    }

    // The names match exactly. Both sides are cut to the same limit, here in readGroupEntry and
    // there in indexLinkedMembers, so an overlong unique name still finds its members.
    void addLinkedMembers(const std::string &uniqueName) {
        // The index is built for the first group that needs it and kept: a book with 100 groups
        // costs one extra pass, a book with none costs nothing. Being optional, an index that came
        // out empty is not built again.
        if (!linkedMembers_)
            linkedMembers_ = indexLinkedMembers(request_.path, switches());
        const auto found = linkedMembers_->find(uniqueName);
        if (found == linkedMembers_->end())
            return;
        for (const LinkedMember &member : found->second)
            (void)AddDecodedRecipient(record_, recipientLimit(), RecipTo, member.name, member.address, true);
    }

    // The end of a contact or list entry.
    void endEntry() {
        ItemFields &f = fields();
        if (!entry_.list) {
            // Copies, because the fields are written further down while the tests there still need
            // the names as they were read.
            const std::string first(textOf(f.FirstName)), last(textOf(f.LastName));
            if (entry_.displayName.empty() && (!first.empty() || !last.empty()))
                entry_.displayName = cut(first + " " + last, kLdifDisplayNameLimit);
            if (first.empty() && last.empty() && entry_.displayName.empty()) {
                // An entry of no person kind is passed over silently.
                if (!entry_.contact) {
                    clearEntry();
                    return;
                }
                // A contact with neither name nor address is reported as not written and counted,
                // but the writer never sees it. With an address, the address becomes the last
                // name.
                if (textOf(f.EmailAddress).empty()) {
                    com_Log("Skipped - no name or email");
                    if (reportItemStatus(request_.statusCallback, record_, StatusNotWritten))
                        stopAsked_ = true;
                    ++count_;
                    clearEntry();
                    return;
                }
                (void)copyToBuffer(f.LastName, textOf(f.EmailAddress));
            }
            // The last address read stands in for a missing primary one; an
            // address already there is never replaced.
            if ((first.empty() || last.empty()) && !entry_.lastEmail.empty() && textOf(f.EmailAddress).empty())
                (void)copyToBuffer(f.EmailAddress, entry_.lastEmail);
            // A contact known only by its display name gets the whole of it as last name; it is
            // not split into first and last.
            if (textOf(f.FirstName).empty() && textOf(f.LastName).empty())
                (void)copyToBuffer(f.LastName, entry_.displayName);
        } else if (textOf(f.Title).empty()) {
            (void)copyToBuffer(f.Title, entry_.displayName);
        }
        if (entry_.birthYear != 0)
            (void)copyToBuffer(f.Birthday, dateText(entry_.birthMonth, entry_.birthDay, entry_.birthYear));
        if (entry_.anniversaryYear != 0)
            (void)copyToBuffer(f.Anniversary,
                               dateText(entry_.anniversaryMonth, entry_.anniversaryDay, entry_.anniversaryYear));
        // An entry that named neither a person kind nor a list is cleared without being reported
        // or counted, even if it has a name.
        if (entry_.contact || entry_.list)
            handOver(false);
        clearEntry();
    }

    // Checks and writes the entry in the record, reports it and counts it.
    // Under /LSUB a pab or pi group entry is logged with its member count;
    // every other entry, a groupOfNames list too, with its name and address.
    void handOver(bool pabGroup) {
        ItemFields &f = fields();
        f.ObjectType = ObjectContact;
        // Tested before writing but recorded only after the writer has taken the item, so an entry
        // that was refused does not make a later equal one a duplicate.
        const int duplicate = com_MsgIsDuplicate(&record_, request_.workDir.c_str(), DuplicateTest, kDuplicateFolder);
        (void)com_AttachSize(&record_, request_.workDir.c_str(), 0, switches().maxAttachSize);
        (void)com_AddressTranslate(&record_);
        int reason = StatusWritten;
        // The deleted mark goes before the duplicate result: an entry that is both is reported as
        // deleted.
        if (entry_.deleted) {
            reason = StatusSkippedDeleted;
        } else if (duplicate == 1) {
            reason = StatusDuplicate;
        } else {
            if (switches().lsub && pabGroup)
                com_Log("%d: (Distribution list) %s, member count: %d", count_ + 1,
                        std::string(textOf(f.Title)).c_str(), static_cast<int>(f.RecipientCount));
            else if (switches().lsub)
                com_Log("%d: (Contact) %s <%s>", count_ + 1, entry_.displayName.c_str(),
                        std::string(textOf(f.EmailAddress)).c_str());
            // The item number is count_ before it is raised, so it starts at 0 and has gaps where
            // entries were skipped; the log shows it plus one.
            const int answer = writeBookItem(request_.writeMsg, record_, workDirBuffer_.data(), count_, request_.path);
            // Even the item that stops the book is still reported and counted below.
            if (answer == WriteMsgStopFolder)
                aborted_ = true;
            if (writerRefused(answer))
                reason = StatusNotWritten;
            else
                (void)com_MsgIsDuplicate(&record_, request_.workDir.c_str(), DuplicateRecord, kDuplicateFolder);
        }
        if (reportItemStatus(request_.statusCallback, record_, reason))
            stopAsked_ = true;
        ++count_;
    }

    NetState &state_;
    const LdifBookRequest &request_;
    MessageRecord &record_;
    LdifLineReader reader_;
    std::vector<char> workDirBuffer_;
    EntryState entry_;
    // Empty until addLinkedMembers first needs it.
    std::optional<MemberIndex> linkedMembers_;
    int count_ = 0;
    bool stopAsked_ = false, aborted_ = false;
};

} // namespace

// Gives -1 when the recipient was not added, otherwise the code page found, where 0 means none.
// Callers therefore have to test for >= 0, not for non-zero.
int AddDecodedRecipient(MessageRecord &record, int recipientLimit, int type, std::string_view name,
                        std::string_view address, bool decode) {
    int codePage = 0;
    std::string decodedName(name), decodedAddress(address);
    if (decode) {
        decodedName = decodedWords(name, codePage);
        // Decoded after the name, so its code page wins when both have one. The cut to the
        // recipient limit follows the decoding, which may change the length.
        decodedAddress = decodedWords(address, codePage);
    }
    if (!addMemberRecipient(record, recipientLimit, type, cut(decodedName, kRecipientTextLimit),
                            cut(decodedAddress, kRecipientTextLimit)))
        return -1;
    return codePage;
}

// Gives the number of members really added. After the pattern comes a text split at "^", of which
// the first part is the name and the third the address: "<GroupExMember>Ann+Lee^x^ann^y<" gives
// the name "Ann Lee" and the address "ann". With fewer than two "^" the address stays empty.
int ParsePabGroupXml(MessageRecord &record, int recipientLimit, std::string_view xml, std::string_view pattern) {
    int added = 0;
    // An empty pattern would be found at every position, so it ends the loop at once and nothing
    // is added.
    for (std::size_t at = xml.find(pattern); at != std::string_view::npos && !pattern.empty();
         at = xml.find(pattern, at + pattern.size())) {
        const std::size_t open = xml.find('>', at);
        if (open == std::string_view::npos)
            break;
        std::string_view text = xml.substr(open + 1);
        // The text runs to the next "<", or to the end of the data without one. The limit applies
        // to the still encoded text, so a cut can fall inside a "%" sequence, whose remains are
        // then kept literally.
        text = text.substr(0, text.find('<')).substr(0, kXmlMemberTextLimit);
        const std::string decoded = percentDecoded(text);
        const std::size_t first = decoded.find('^');
        const std::string name = decoded.substr(0, first);
        std::string address;
        if (first != std::string::npos) {
            const std::size_t second = decoded.find('^', first + 1);
            if (second != std::string::npos) {
                const std::string_view rest = std::string_view(decoded).substr(second + 1);
                address = std::string(rest.substr(0, rest.find('^')));
            }
        }
        if (name.empty() && address.empty())
            continue;
        if (AddDecodedRecipient(record, recipientLimit, RecipTo, name, address, true) >= 0)
            ++added;
    }
    return added;
}

// Leaves the reader in front of the first line that is not a continuation. After a street, "Suite
// 4" and "Block B" are passed and "l: Paris" is read again by the caller. An empty line has to
// stay unread as well, since it ends the entry. The limit is on all passed lines together; the
// line that would exceed it is left to the caller.
void SkipAddressContinuation(LdifLineReader &reader) {
    std::size_t passed = 0;
    std::string line;
    for (;;) {
        const long at = reader.position();
        if (!reader.next(line) || line.empty() || line.find_first_of(":=") != std::string::npos ||
            passed + line.size() > kAddressContinuationLimit) {
            reader.seek(at);
            return;
        }
        passed += line.size();
    }
}

// The result is 1 when the book cannot be opened. Entries that were refused or skipped do not make
// it fail here.
LdifBookResult ReadLdifAddressBook(NetState &state, const LdifBookRequest &request) {
    LdifBookResult out;
    com_Log("Processing LDIF file %s, entry count=%d", request.path.c_str(),
            CountLdifEntries(request.path, state.switches.d201));
    FileHandle file = openFile(request.path, "rb");
    if (!file) {
        com_Log("QP Warning: Unable to open %s", request.path.c_str());
        out.result = 1;
        return out;
    }
    // Without a record or a writer nothing is converted; the call has then only logged the entry
    // count and found that the book opens.
    if (!request.record || !request.writeMsg)
        return out;
    // The reader borrows the file, which is declared before it and so is closed after the reader
    // is gone.
    LdifBookReader reader(state, request, file.get());
    reader.run();
    takeReaderOutcome(out, reader);
    return out;
}

} // namespace qp::qpnet

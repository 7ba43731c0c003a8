// The address book reader: "<contact" ... "</contact>" items and
// "<group>" ... "</group>" lists of AddrBook.mrk.
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/file_handle.h"
#include "connectors/imap/worldclient_items.h"
#include "connectors/imap/worldclient_xml.h"
#include "qp/codes.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_translate.h"

namespace qp::imap {
namespace {

// The first two limits are passed along when an element's text is read; the third is applied by
// memberText, after decoding.
constexpr std::size_t kContactTextLimit = 127;
constexpr std::size_t kFaxLimit = 63;
constexpr std::size_t kMemberTextLimit = 255;

// Turns a field known at compile time into a plain function, so that kContactElements can hold one
// pointer type for all its rows. Each field used gets its own instantiation.
template <auto Field>
void setField(ItemFields &fields, const std::string &value) {
    record::setText(fields.*Field, value);
}

// One element of a contact and the field its text fills.
struct ContactElement {
    std::string_view tag;
    std::size_t limit;
    void (*set)(ItemFields &, const std::string &);
};

// Scanned from the top by contactLine, which stops at the first tag that fits. The tags include
// their closing '>', so none is a prefix of another and the order of rows does not matter. Letter
// case does count: the home row is spelled "Zipcode" and the business row "ZipCode".
constexpr ContactElement kContactElements[] = {
    {"<firstName>", kContactTextLimit, setField<&ItemFields::FirstName>},
    {"<lastName>", kContactTextLimit, setField<&ItemFields::LastName>},
    {"<middleName>", kContactTextLimit, setField<&ItemFields::MiddleName>},
    {"<busPhone>", kContactTextLimit, setField<&ItemFields::BusinessPhone>},
    {"<homePhone>", kContactTextLimit, setField<&ItemFields::HomePhone>},
    {"<busCompany>", kContactTextLimit, setField<&ItemFields::Company>},
    {"<homeAddress>", kContactTextLimit, setField<&ItemFields::HomeStreet>},
    {"<homeCity>", kContactTextLimit, setField<&ItemFields::HomeCity>},
    {"<homeState>", kContactTextLimit, setField<&ItemFields::HomeState>},
    {"<homeZipcode>", kContactTextLimit, setField<&ItemFields::HomePostalCode>},
    {"<homeCountry>", kContactTextLimit, setField<&ItemFields::HomeCountry>},
    {"<homeFax>", kFaxLimit, setField<&ItemFields::HomeFax>},
    {"<homeMobile>", kContactTextLimit, setField<&ItemFields::MobilePhone>},
    {"<homeWebAddress>", kContactTextLimit, setField<&ItemFields::HomePage>},
    {"<busAddress>", kContactTextLimit, setField<&ItemFields::BusinessStreet>},
    {"<busCity>", kContactTextLimit, setField<&ItemFields::BusinessCity>},
    {"<busState>", kContactTextLimit, setField<&ItemFields::BusinessState>},
    {"<busZipCode>", kContactTextLimit, setField<&ItemFields::BusinessPostalCode>},
    {"<busCountry>", kContactTextLimit, setField<&ItemFields::BusinessCountry>},
    {"<busTitle>", kContactTextLimit, setField<&ItemFields::Title>},
    {"<busDepartment>", kContactTextLimit, setField<&ItemFields::Department>},
    {"<busFax>", kContactTextLimit, setField<&ItemFields::BusinessFax>},
    {"<busIPPhone>", kContactTextLimit, setField<&ItemFields::OtherPhone>},
    {"<busWebAddress>", kContactTextLimit, setField<&ItemFields::WebPage>},
    {"<busPager>", kContactTextLimit, setField<&ItemFields::Pager>},
};

// substr cuts its count to what the line holds, so a line shorter than the tag compares unequal
// instead of throwing. The comparison is case-sensitive.
bool begins(std::string_view line, std::string_view tag) { return line.substr(0, tag.size()) == tag; }

// "YYYY-MM-DD" as "MM/DD/YYYY"; any other text as it is.
std::string birthdayText(const std::string &text) {
    int year = 0, month = 0, day = 0;
    char rest = '\0';
    // The trailing %c detects text after the day: "1970-03-05" converts three values and becomes
    // "03/05/1970", while "1970-03-05T00" converts four and is returned unchanged.
    if (std::sscanf(text.c_str(), "%d-%d-%d%c", &year, &month, &day, &rest) != 3)
        return text;
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%02d/%02d/%d", month, day, year);
    return formatted;
}

// A member's text decoded (RFC 2047 words) and cut to 255 characters.
std::string memberText(const std::string &text) {
    std::vector<char> buffer(4800, '\0');
    // At most 4799 characters are copied, so the last zero of the buffer stays as the terminator
    // that the string built from it relies on.
    std::copy_n(text.begin(), std::min(text.size(), buffer.size() - 1), buffer.begin());
    (void)com_Decode_iso(buffer.data(), 0);
    std::string decoded(buffer.data());
    // The cut follows the decoding because an encoded word is longer than its text; cutting first
    // could break a word in the middle and leave it undecodable.
    if (decoded.size() > kMemberTextLimit)
        decoded.resize(kMemberTextLimit);
    return decoded;
}

// A line-driven state machine with two modes, chosen by inGroup_: contactLine fills the record
// from a single contact, groupLine collects the members of a list. Both modes fill the same
// request record, which report resets after each item, so one item must be finished before the
// next begins.
class ContactReader {
public:
    ContactReader(const WorldClientRequest &request, std::FILE *file) : items_(request, "Contacts"), file_(file) {}

    // Returns the number of items written, not the number read. An item is handed on only at its
    // end tag, so one that the end of the file cuts off is neither written nor reported. A false
    // result from either line handler ends the loop.
    int read() {
        std::string whole;
        while (!items_.ended && readWorldClientLine(file_, whole)) {
            // Must come before the line is handled, since the texts are converted according to the
            // encoding known at that moment.
            items_.noteEncoding(whole);
            // This is a view into whole, valid only until the next line is read into it; handlers
            // must copy what they want to keep.
            const std::string_view line = withoutLeadingTabs(whole);
            if (inGroup_) {
                // On an empty or all-blank line find_first_not_of gives npos; the min turns that
                // into the line's size, because substr throws when its start lies past the end.
                if (!groupLine(line.substr(std::min(line.size(), line.find_first_not_of(' ')))))
                    break;
            } else if (!contactLine(line)) {
                break;
            }
        }
        return items_.itemsOut;
    }

private:
    // Handles a line outside a group and returns false only when endContact says to stop. Elements
    // in the table go straight into the record, while full name, e-mails and birthday wait in
    // members until the end tag. A line with an unknown tag, including the opening "<contact"
    // line, is passed over.
    bool contactLine(std::string_view line) {
        ItemFields &fields = items_.record().Fields;
        // From the next line on, read sends everything to groupLine, so contacts inside the group
        // become members instead of items.
        if (begins(line, "<group>")) {
            inGroup_ = true;
            groupNamed_ = false;
            memberName_.clear();
            memberAddress_.clear();
            return true;
        }
        if (begins(line, "</contact>"))
            return endContact();
        if (begins(line, "<fullName>")) {
            fullName_ = items_.text(line, kContactTextLimit, file_);
        } else if (begins(line, "<email>")) {
            email_ = items_.text(line, kContactTextLimit, file_);
        } else if (begins(line, "<email2>")) {
            email2_ = items_.text(line, kContactTextLimit, file_);
        } else if (begins(line, "<birthday>")) {
            birthday_ = items_.text(line, kContactTextLimit, file_);
        } else if (begins(line, "<comment>")) {
            items_.notes = items_.text(line, kNoTextLimit, file_);
        } else {
            for (const ContactElement &element : kContactElements)
                if (begins(line, element.tag)) {
                    element.set(fields, items_.text(line, element.limit, file_));
                    break;
                }
        }
        return true;
    }

    bool endContact() {
        MessageRecord &record = items_.record();
        ItemFields &fields = record.Fields;
        // This can be decided only at the end tag, when it is certain that neither name element
        // has filled its field. A contact with just a last name skips the conversion.
        if (fields.FirstName[0] == '\0' && fields.LastName[0] == '\0' && !fullName_.empty()) {
            char first[QP_NAME_BUFFER] = "", last[QP_NAME_BUFFER] = "", address[QP_NAME_BUFFER] = "";
            (void)com_NameConvert(fullName_.c_str(), "/NQ", first, last, address, &record);
        }
        record::setText(fields.DisplayName, fullName_);
        fields.EntryType = 0;
        record::setText(fields.EmailAddress, email_);
        record::setText(fields.EmailAddress2, email2_);
        if (!birthday_.empty())
            record::setText(fields.Birthday, birthdayText(birthday_));
        // These members are not part of the record, so resetting the record does not empty them.
        // Without this, a contact that has no e-mail would take over the one before it.
        fullName_.clear();
        email_.clear();
        email2_.clear();
        birthday_.clear();

        items_.storeNotes();
        fields.ObjectType = ObjectContact;
        int reason = StatusDuplicate;
        // The reason starts as duplicate and changes only as the steps proceed: a duplicate is
        // never prepared or written, and a failed preparation is reported as not written. report
        // is called in every case, because it also frees and resets the record.
        if (!items_.isDuplicate()) {
            reason = StatusNotWritten;
            if (items_.prepareAttachments()) {
                (void)com_AddressTranslate(&record);
                reason = items_.write();
            }
        }
        return items_.report(reason);
    }

    // Handles a line inside a group. Here "</contact>" closes a member, and only "</group>"
    // finishes the item.
    bool groupLine(std::string_view line) {
        MessageRecord &record = items_.record();
        if (begins(line, "</group>")) {
            inGroup_ = false;
            return endGroup();
        }
        if (begins(line, "<fullName>")) {
            const std::string name = items_.text(line, kContactTextLimit, file_);
            // The first full name after "<group>" is the group's own and later ones belong to
            // members. With the names Team, Ann, Bob in that order, Team becomes the title and Ann
            // and Bob are member names.
            if (!groupNamed_) {
                groupNamed_ = true;
                record::setText(record.Fields.Title, name);
                record::setText(record.Fields.DisplayName, name);
            } else {
                memberName_ = name;
            }
        } else if (begins(line, "<email>")) {
            memberAddress_ = items_.text(line, kContactTextLimit, file_);
        } else if (begins(line, "</contact>")) {
            addMember();
        }
        return true;
    }

    // Adds the collected member to the record's recipients. A member with neither name nor address
    // is skipped, and one with only an address keeps an empty name.
    void addMember() {
        MessageRecord &record = items_.record();
        std::string name = memberName_, address = memberAddress_;
        // Cleared before any early return, so a skipped member leaves nothing behind for the next
        // one.
        memberName_.clear();
        memberAddress_.clear();
        if (name.empty() && address.empty())
            return;
        if (address.empty() && !name.empty()) {
            // The name as the address, as the engine's name conversion makes it.
            char first[QP_NAME_BUFFER] = "", last[QP_NAME_BUFFER] = "", made[QP_NAME_BUFFER] = "";
            (void)com_NameConvert(name.c_str(), "/NQ", first, last, made, nullptr);
            address = made;
        }
        // The count is also the index of the new slot, and is raised only once the slot is filled.
        // With a cap of 3, a fourth member finds count at 3 and is dropped, while the group itself
        // goes on.
        const int count = record.Fields.RecipientCount;
        if (count >= items_.request().recipientCap || com_AllocRecip(&record) == 0)
            return;
        RecipientRecord &recipient = *record.Recipients[count];
        recipient.Type = RecipTo;
        record::setText(recipient.Name, memberText(name));
        record::setText(recipient.Address, memberText(address));
        record.Fields.RecipientCount = count + 1;
    }

    // Follows the same steps as endContact, but with EntryType 1 where a contact has 0, and
    // without storing notes, since groupLine collects none.
    bool endGroup() {
        MessageRecord &record = items_.record();
        record.Fields.EntryType = 1;
        record.Fields.ObjectType = ObjectContact;
        int reason = StatusDuplicate;
        if (!items_.isDuplicate()) {
            reason = StatusNotWritten;
            if (items_.prepareAttachments()) {
                (void)com_AddressTranslate(&record);
                reason = items_.write();
            }
        }
        return items_.report(reason);
    }

    // Keeps a reference to the request, which must therefore outlive the reader.
    WorldClientItems items_;
    // Borrowed: the handle in ReadWorldClientContacts keeps it open for as long as the reader
    // runs.
    std::FILE *file_;
    std::string fullName_, email_, email2_, birthday_;
    // groupNamed_ has meaning only while inGroup_ is true; each "<group>" line sets it back to
    // false.
    bool inGroup_ = false, groupNamed_ = false;
    std::string memberName_, memberAddress_;
};

} // namespace

// Returns 1 only when the file cannot be opened, with itemsOut at 0. A run that was stopped early
// still returns 0, and itemsOut then tells how many items were written.
int ReadWorldClientContacts(const WorldClientRequest &request, int &itemsOut) {
    itemsOut = 0;
    FileHandle file = openFile(request.path, "rb");
    if (!file) {
        com_Log("QP Warning: cannot open the WorldClient address book %s", request.path.c_str());
        return 1;
    }
    ContactReader reader(request, file.get());
    itemsOut = reader.read();
    return 0;
}

} // namespace qp::imap

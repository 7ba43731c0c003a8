// What the PST connector's contact, calendar and task loops hand the
// writer, as the tests look at it: a writer and a StatusCallback that keep
// each record's fields, recipients and parts, and builders of the raw
// values (one-off entries, multi-valued binaries) the tests store.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qp/codes.h"
#include "qp/message_record.h"
#include "tests/support/hex_text.h"
#include "tests/support/test_support.h"

namespace qp::pst::test {

// Keeps plain copies of what the connector hands its writer and its status callback, so a test can
// compare them after the call. keepPimItem copies each record through capturePimItem and answers
// with a scripted result, and keepPimReason notes each reason and can ask for a stop. Both
// callbacks find their results through the global heardItems, which a test must point at a
// HeardPimItems before it converts. The remaining functions build raw property values as hex for
// generated stores.
struct PimItem {
    int objectType = 0;
    int entryType = 0;
    int codePage = 0;
    int apptType = 0;
    int busyStatus = 0;
    int reminderSet = 0;
    int reminderPeriod = 0;
    int isPrivate = 0;
    int recurType = 0;
    int interval = 0;
    int daysOfWeek = 0;
    int endType = 0;
    int breakouts = 0;
    int taskStatus = 0;
    int percentComplete = 0;
    int priority = 0;
    std::uint64_t startDate = 0;
    std::uint64_t endDate = 0;
    std::uint64_t completedDate = 0;
    std::uint64_t reminderTime = 0;
    std::map<std::string, std::string> text; // the text fields by name
    std::vector<std::string> recipients;     // "name <address>"
    std::vector<int> recipientTypes;
    std::vector<std::string> parts; // "kind:name=data"
};

// Copies all texts into strings of its own, so the item stays valid when the record is reset or
// reused. It reads part files too, so it has to run while they are still in the work folder.
inline PimItem capturePimItem(const MessageRecord &record, const std::string &workDir) {
    const ItemFields &f = record.Fields;
    PimItem item;
    item.objectType = record::get(f.ObjectType);
    item.entryType = record::get(f.EntryType);
    item.codePage = record::get(f.CodePage);
    item.apptType = record::get(f.ApptType);
    item.busyStatus = record::get(f.BusyStatus);
    item.reminderSet = record::get(f.ReminderSet);
    item.reminderPeriod = record::get(f.ReminderPeriod);
    item.isPrivate = record::get(f.Private);
    item.recurType = record::get(f.RecurType);
    item.interval = record::get(f.Interval);
    item.daysOfWeek = record::get(f.DaysOfWeek);
    item.endType = record::get(f.EndType);
    item.breakouts = record::get(f.BreakoutCount);
    item.taskStatus = record::get(f.TaskStatus);
    item.percentComplete = record::get(f.PercentComplete);
    item.priority = record::get(f.Priority);
    item.startDate = record::ticks(f.StartDate);
    item.endDate = record::ticks(f.EndDate);
    item.completedDate = record::ticks(f.CompletedDate);
    item.reminderTime = record::ticks(f.ReminderTime);
// The field's name is also the map key: QP_KEEP_TEXT(Title) stores f.Title under "Title". A
// misspelt field therefore fails to compile instead of giving an empty entry.
#define QP_KEEP_TEXT(field) item.text[#field] = std::string(record::text(f.field))
    QP_KEEP_TEXT(FirstName);
    QP_KEEP_TEXT(LastName);
    QP_KEEP_TEXT(MiddleName);
    QP_KEEP_TEXT(NamePrefix);
    QP_KEEP_TEXT(Suffix);
    QP_KEEP_TEXT(NickName);
    QP_KEEP_TEXT(DisplayName);
    QP_KEEP_TEXT(Title);
    QP_KEEP_TEXT(Location);
    QP_KEEP_TEXT(Company);
    QP_KEEP_TEXT(Department);
    QP_KEEP_TEXT(ManagerName);
    QP_KEEP_TEXT(AssistantName);
    QP_KEEP_TEXT(AssistantPhone);
    QP_KEEP_TEXT(Spouse);
    QP_KEEP_TEXT(Pager);
    QP_KEEP_TEXT(WebPage);
    QP_KEEP_TEXT(BusinessPhone);
    QP_KEEP_TEXT(BusinessPhone2);
    QP_KEEP_TEXT(BusinessFax);
    QP_KEEP_TEXT(HomePhone);
    QP_KEEP_TEXT(HomeFax);
    QP_KEEP_TEXT(MobilePhone);
    QP_KEEP_TEXT(EmailAddress);
    QP_KEEP_TEXT(EmailAddress2);
    QP_KEEP_TEXT(EmailAddress3);
    QP_KEEP_TEXT(BusinessStreet);
    QP_KEEP_TEXT(BusinessStreet2);
    QP_KEEP_TEXT(BusinessCity);
    QP_KEEP_TEXT(BusinessState);
    QP_KEEP_TEXT(BusinessPostalCode);
    QP_KEEP_TEXT(BusinessCountry);
    QP_KEEP_TEXT(HomeStreet);
    QP_KEEP_TEXT(HomeStreet2);
    QP_KEEP_TEXT(HomeCity);
    QP_KEEP_TEXT(HomeState);
    QP_KEEP_TEXT(HomePostalCode);
    QP_KEEP_TEXT(HomeCountry);
    QP_KEEP_TEXT(Birthday);
    QP_KEEP_TEXT(AddressBookName);
    QP_KEEP_TEXT(OrganizerName);
#undef QP_KEEP_TEXT
    // Empty slots are skipped, so fewer recipients than RecipientCount may be kept. Names and
    // types are added in the same turn, so both lists share their indexes.
    for (int i = 0; i < record::get(f.RecipientCount); ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (!r)
            continue;
        item.recipients.push_back(std::string(record::text(r->Name)) + " <" + std::string(record::text(r->Address)) +
                                  ">");
        item.recipientTypes.push_back(r->Type);
    }
    // The loop index is the part's slot and goes into its file name below, so it must keep
    // counting over empty slots.
    for (int i = 0; i < record::get(f.PartCount); ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        // An embedded message is held as a nested record, so no part file is read for it.
        if (part->Kind == PartEmbedded) {
            // a nested record: its subject stands for it
            item.parts.push_back(std::to_string(part->Kind) + ":" + std::string(record::text(part->Name)) + "=" +
                                 (part->SubMessage ? std::string(record::text(part->SubMessage->Fields.Subject))
                                                   : std::string("(no record)")));
            continue;
        }
        item.parts.push_back(std::to_string(part->Kind) + ":" + std::string(record::text(part->Name)) + "=" +
                             qp::test::readFile(record::partFileName(workDir, record.Fields.MessageNumber, i)));
    }
    return item;
}

// What the writer and the StatusCallback heard.
struct HeardPimItems {
    std::vector<PimItem> items; // each record handed to the writer
    std::vector<int> itemNumbers;
    std::vector<int> reasons;
    std::map<std::string, int> writerResults; // by the text of `subjectField`; 0 when not listed
    std::string subjectField = "Title";
    int stopAfter = -1; // the callback asks to stop after this many reports
};
// The callbacks have no parameter for a test's own data, so they reach it through this pointer.
// They use it without a check, so it must be set first.
inline HeardPimItems *heardItems = nullptr;

inline int keepPimItem(MessageRecord *record, char *, char *workDir, int itemNumber) {
    heardItems->items.push_back(capturePimItem(*record, workDir));
    heardItems->itemNumbers.push_back(itemNumber);
    // The item just added is looked up by the text of subjectField, which lets a test choose the
    // writer's answer per item. An item not listed counts as written.
    const auto scripted = heardItems->writerResults.find(heardItems->items.back().text[heardItems->subjectField]);
    return scripted == heardItems->writerResults.end() ? WriteMsgWritten : scripted->second;
}

inline int keepPimReason(MessageRecord *, char *, int reason, int *, int *, int *stop) {
    heardItems->reasons.push_back(reason);
    // The present report is already in the list, so stopAfter 2 sets the stop flag at the second
    // report. A negative value leaves the flag untouched.
    if (heardItems->stopAfter >= 0 && static_cast<int>(heardItems->reasons.size()) >= heardItems->stopAfter)
        *stop = 1;
    return 0;
}

// Lowest byte first: 0x1234 in 4 bytes gives 34 12 00 00. Bytes above the given width are dropped,
// and the width may be at most 8, since a wider shift is undefined.
inline std::string littleEndianHex(std::uint64_t value, int bytes) {
    std::string raw;
    for (int i = 0; i < bytes; ++i)
        raw += static_cast<char>((value >> (8 * i)) & 0xFF);
    return qp::test::toHex(raw);
}

// A one-off entry identifier: Unicode texts (UTF-16) when `unicode`,
// else Windows-1252 texts (the UTF-8 given is converted; Latin-1 letters
// only).
inline std::string oneOffHex(const std::string &name, const std::string &type, const std::string &address,
                             bool unicode) {
    std::string raw(4, '\0');
    // The explicit length is needed here and below because the bytes contain zeros, at which a
    // plain literal would end.
    raw += std::string("\x81\x2b\x1f\xa4\xbe\xa3\x10\x19\x9d\x6e\x00\xdd\x01\x0f\x54\x02", 16);
    raw += std::string("\0\0", 2);
    // These two bytes tell a reader which text form follows, so they must agree with how the
    // lambda below writes the characters and terminators.
    raw += unicode ? std::string("\x01\x90", 2) : std::string("\x01\x10", 2);
    auto text = [&](const std::string &utf8) {
        // UTF-8 of Latin-1 letters to code points
        std::vector<unsigned> points;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(utf8[i]);
            // Joins a two-byte sequence and steps over its second byte: C3 A9 gives 3 shifted by
            // 6, or 0xC0, plus 0x29, which is 0xE9.
            if (c >= 0xC0 && i + 1 < utf8.size()) {
                points.push_back(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
            } else {
                points.push_back(c);
            }
        }
        for (unsigned p : points) {
            // The low byte alone is the 8-bit form; the Unicode form adds the high byte, so 0xE9
            // is written as E9 or as E9 00.
            raw += static_cast<char>(p & 0xFF);
            if (unicode)
                raw += static_cast<char>(p >> 8);
        }
        // The terminator is as wide as one character, two zero bytes or one; with a wrong width
        // the next text would start at the wrong byte.
        raw += unicode ? std::string("\0\0", 2) : std::string("\0", 1);
    };
    text(name);
    text(type);
    text(address);
    return qp::test::toHex(raw);
}

// A multi-valued binary value: the count, the offsets, the items (hex).
inline std::string multiBinaryHex(const std::vector<std::string> &itemsHex) {
    std::string out = littleEndianHex(itemsHex.size(), 4);
    // Offsets count from the start of the value, so the first item begins after the count and the
    // offset list. With two items that is 4 + 8 = 12, and if the first has 3 bytes the second is
    // at 15.
    std::uint64_t offset = 4 + 4 * itemsHex.size();
    for (const std::string &item : itemsHex) {
        out += littleEndianHex(offset, 4);
        // The items are hex, two digits to a byte, so half the text length is the size in bytes.
        offset += item.size() / 2;
    }
    for (const std::string &item : itemsHex)
        out += item;
    return out;
}

} // namespace qp::pst::test

// The contacts reader of the Outlook and Exchange connector.
#include "connectors/mapi/contacts_reader.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "connectors/kit/item_loop.h"
#include "connectors/mapi/attachments.h"
#include "connectors/mapi/date_texts.h"
#include "connectors/mapi/item_folder_reading.h"
#include "connectors/mapi/list_reader.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/named_values.h"
#include "platform/codepage.h"
#include "platform/com/stream.h"
#include "platform/filetime.h"
#include "platform/mapi/property_sets.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_body.h"
#include "qp/com_encoding.h"
#include "qp/com_log.h"
#include "qp/com_record.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"

namespace qp::exh {

namespace {

using com::ComPtr;

// A property tag holds the id in its upper 16 bits and the type in its lower 16, so id 0x3A06
// becomes 0x3A06001F here and would be 0x3A06001E as 8-bit text.
constexpr ULONG unicodeTag(ULONG id) { return mapi::PROP_TAG(mapi::PT_UNICODE, id); }
constexpr ULONG eightBitTag(ULONG id) { return mapi::PROP_TAG(mapi::PT_STRING8, id); }

// The reader's 44 columns, in their order.
enum Column : std::size_t {
    ColEntryId,
    ColSubject,
    ColGivenName,
    ColSurname,
    ColBusinessPhone,
    ColBusinessFax,
    ColTitle,
    ColStreet,
    ColCompany,
    ColLocality,
    ColCountry,
    ColState,
    ColPostalCode,
    ColMessageClass,
    ColHomePhone,
    ColMobilePhone,
    ColHomeCity,
    ColHomeState,
    ColHomePostalCode,
    ColHomeCountry,
    ColHomeStreet,
    ColBodyA,
    ColMiddleName,
    ColNamePrefix,
    ColGeneration,
    ColPager,
    ColWebPage,
    ColHomeFax,
    ColDepartment,
    ColSpouse,
    ColManager,
    ColAssistant,
    ColBirthday,
    ColHasAttach,
    ColCodePage,
    ColBusinessPhone2,
    ColAssistantPhone,
    ColBodyW,
    ColNickname,
    ColDisplayName,
    ColStreet2,
    ColOtherPhone,
    ColComment,
    ColOffice,
    ColumnCount
};

// Matched to the Column names by position alone: a new column needs its tag at the same place
// here, and an entry in the tag list of read().
constexpr ULONG kColumns[ColumnCount] = {
    mapi::PR_ENTRYID,   unicodeTag(0x0037),  unicodeTag(0x3A06),  unicodeTag(0x3A11),  unicodeTag(0x3A08),
    unicodeTag(0x3A24), unicodeTag(0x3A17),  unicodeTag(0x3A29),  unicodeTag(0x3A16),  unicodeTag(0x3A27),
    unicodeTag(0x3A26), unicodeTag(0x3A28),  unicodeTag(0x3A2A),  eightBitTag(0x001A), unicodeTag(0x3A09),
    unicodeTag(0x3A1C), unicodeTag(0x3A59),  unicodeTag(0x3A5C),  unicodeTag(0x3A5B),  unicodeTag(0x3A5A),
    unicodeTag(0x3A5D), eightBitTag(0x1000), unicodeTag(0x3A44),  unicodeTag(0x3A45),  unicodeTag(0x3A05),
    unicodeTag(0x3A21), eightBitTag(0x3A51), unicodeTag(0x3A25),  unicodeTag(0x3A18),  unicodeTag(0x3A48),
    unicodeTag(0x3A4E), unicodeTag(0x3A30),  mapi::PR_BIRTHDAY,   mapi::PR_HASATTACH,  mapi::PR_INTERNET_CPID,
    unicodeTag(0x3A1B), unicodeTag(0x3A2E),  unicodeTag(0x1000),  unicodeTag(0x3A4F),  unicodeTag(0x3001),
    unicodeTag(0x3A29), unicodeTag(0x3A1F),  eightBitTag(0x3004), unicodeTag(0x3A19),
};

// The text columns that go into a field as they are.
struct ColumnField {
    Column column;
    // A plain function pointer; the lambdas of the table below capture nothing and so convert to
    // it, each with its field name fixed by the macro.
    void (*set)(ItemFields &, const std::string &);
};
#define QP_COLUMN_FIELD(column, field)                                                                                 \
    ColumnField {                                                                                                      \
        column, [](ItemFields &f, const std::string &v) { (void)record::setText(f.field, v); }                         \
    }
const ColumnField kColumnFields[] = {
    QP_COLUMN_FIELD(ColGivenName, FirstName),
    QP_COLUMN_FIELD(ColSurname, LastName),
    QP_COLUMN_FIELD(ColMiddleName, MiddleName),
    QP_COLUMN_FIELD(ColNamePrefix, NamePrefix),
    QP_COLUMN_FIELD(ColGeneration, Suffix),
    QP_COLUMN_FIELD(ColNickname, NickName),
    QP_COLUMN_FIELD(ColDisplayName, DisplayName),
    QP_COLUMN_FIELD(ColTitle, Title),
    QP_COLUMN_FIELD(ColCompany, Company),
    QP_COLUMN_FIELD(ColDepartment, Department),
    QP_COLUMN_FIELD(ColOffice, Location),
    QP_COLUMN_FIELD(ColManager, ManagerName),
    QP_COLUMN_FIELD(ColAssistant, AssistantName),
    QP_COLUMN_FIELD(ColSpouse, Spouse),
    QP_COLUMN_FIELD(ColBusinessPhone, BusinessPhone),
    QP_COLUMN_FIELD(ColBusinessPhone2, BusinessPhone2),
    QP_COLUMN_FIELD(ColHomePhone, HomePhone),
    QP_COLUMN_FIELD(ColOtherPhone, OtherPhone),
    QP_COLUMN_FIELD(ColMobilePhone, MobilePhone),
    QP_COLUMN_FIELD(ColPager, Pager),
    QP_COLUMN_FIELD(ColAssistantPhone, AssistantPhone),
    QP_COLUMN_FIELD(ColBusinessFax, BusinessFax),
    QP_COLUMN_FIELD(ColHomeFax, HomeFax),
    QP_COLUMN_FIELD(ColHomeStreet, HomeStreet),
    QP_COLUMN_FIELD(ColHomeCity, HomeCity),
    QP_COLUMN_FIELD(ColHomeState, HomeState),
    QP_COLUMN_FIELD(ColHomePostalCode, HomePostalCode),
    QP_COLUMN_FIELD(ColHomeCountry, HomeCountry),
};
#undef QP_COLUMN_FIELD

constexpr const char *kListClass = "IPM.DistList";
constexpr const char *kContactClassPrefix = "IPM.Contact";
constexpr const char *kDuplicateFolder = "AddressBook";
constexpr int kUsAsciiCodePage = 20127;
constexpr int kUtf8CodePage = 65001;
// These limits count bytes of UTF-8, not characters; cutText keeps a cut from splitting a
// character.
constexpr std::size_t kShortTextLimit = 127;
constexpr std::size_t kAddressReadLimit = 250;
// The low 16 bits, 0x000B, are the boolean type, which is why readList fills Value.b.
constexpr ULONG kEditFlag = 0x3016000B; // PR_CONVERSATION_INDEX_TRACKING

// PSETID_Address ids.
constexpr LONG kEmail1Address = 0x8083, kEmail1DisplayName = 0x8084;
constexpr LONG kEmail2DisplayName = 0x8094, kEmail2Address = 0x8093, kEmail3Address = 0x80A3;
constexpr LONG kInstantMessaging = 0x8062;
constexpr LONG kWorkStreet = 0x8045, kWorkCity = 0x8046, kWorkState = 0x8047, kWorkCountry = 0x8049,
               kWorkPostalCode = 0x8048;

// Goes through the 32-bit unsigned type first so that a negative HRESULT is not sign-extended
// where long is wider: 0x8004010F is logged as 2147746063.
unsigned long bitsOf(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

// Cuts to at most `limit` bytes without leaving half a UTF-8 character. If the first byte to be
// dropped is a continuation byte (10xxxxxx), the cut moves back to the lead byte. With a limit of
// 127 and a two-byte character at bytes 126 and 127, the result has 126 bytes.
std::string cutText(std::string text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

// A row without the column gives empty text, so callers can set a field without testing for the
// value first.
std::string columnText(const mapi::SRow &row, Column column) {
    const mapi::SPropValue *value = valueIn(row, kColumns[column]);
    return value ? textOf(*value) : std::string();
}

std::string namedText(const NamedValues &values, std::size_t i) {
    const mapi::SPropValue *value = values.at(i);
    return value ? textOf(*value) : std::string();
}

// Two lower-case digits per byte, high half first: the byte 0x0A gives "0a". An empty input gives
// an empty text.
std::string hexOf(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A street of two lines: the text before the first CR, and the text after
// the CR and the character that follows it.
std::pair<std::string, std::string> splitStreet(const std::string &street) {
    const std::size_t cr = street.find('\r');
    if (cr == std::string::npos)
        return {street, ""};
    // "12 Main St\r\nFloor 2" gives "12 Main St" and "Floor 2". The character after the CR is
    // dropped whatever it is. The size test covers a CR at the very end, where substr would
    // otherwise start past the end and throw.
    return {street.substr(0, cr), cr + 2 <= street.size() ? street.substr(cr + 2) : std::string()};
}

// Latin-1 text (each byte its own code point) as UTF-8.
std::string latin1ToUtf8(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // The top two bits go into the lead byte and the low six into the second: 0xE9 becomes
            // 0xC3 0xA9. Two bytes are enough, as no value here is above 0xFF.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The contacts reader's item checks: lists pass every check; contacts get
// the own-item selection of /VIAQP and the duplicate test against the
// "AddressBook" store. The writer's 1234 and 1235 leave the item unrecorded
// with reason 6 and the folder goes on; the writer always sees item 0.
class ContactChecks : public connector::ItemChecks {
public:
    explicit ContactChecks(const ExhState &state) : state_(state) {}

    // Both flags describe the current row. readRow sets them for each item before finishItem is
    // called, since the checks have no other way to know the item's kind.
    bool list = false;
    bool ownItem = false;

    connector::ItemVerdict checkItem(MessageRecord &record, const connector::FolderRun &run, bool) override {
        if (list)
            return connector::ItemVerdict::write();
        // The duplicate test is an argument and so runs for own items too; ownItemSelection then
        // turns its result and the own-item flag into the final status.
        const int status =
            ownItemSelection(state_, ownItem, isDuplicate(record, run) ? StatusDuplicate : StatusWritten);
        return status != StatusWritten ? connector::ItemVerdict::report(status) : connector::ItemVerdict::write();
    }
    bool stopsFolderAfterRefusal() const override { return false; }
    int writerItemNumber(int, int) const override { return 0; }

private:
    const ExhState &state_;
};

// Reads one contacts folder. run() walks the contents table, and each row passes through readRow,
// which fills the shared record from the columns, opens the item for what the columns lack, and
// hands over to readContact or readList. The loop object frames every item: beginItem first, then
// either finishItem or abandonItem on every way out. The object serves a single folder, as its
// counters and body buffer are never reset.
class ContactsFolderRead {
public:
    ContactsFolderRead(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder, int storeNumber)
        : state_(state), request_(request), folder_(folder), storeNumber_(storeNumber),
          workDir_(request.workDir ? request.workDir : ""), checks_(state),
          loop_(itemFolderRun(state, request, workDir_, kDuplicateFolder, emptyText_), checks_) {}

    // The body buffer belongs to this object from the moment the contents table is opened, and is
    // freed here however the walk ended. Copying is deleted because two copies would free it
    // twice.
    ~ContactsFolderRead() {
        if (bodyBuffer_)
            (void)state_.mapi.MAPIFreeBuffer(bodyBuffer_);
    }
    ContactsFolderRead(const ContactsFolderRead &) = delete;
    ContactsFolderRead &operator=(const ContactsFolderRead &) = delete;

    int run() {
        const int result = read();
        // The count is handed out after a failed read too; it is then the number of items reached
        // before the failure, or 0.
        if (request_.itemsOut)
            *request_.itemsOut = items_;
        return result;
    }

private:
    // The folder's result: 0 when its rows were read, else the step that
    // failed (2 folder, 3 contents table, 5 body buffer, 6 columns, 7 rows).
    int read() {
        store_ = folderStore(state_, folder_);
        // Lists all 44 tags one by one; a column left out here is not asked of the table and would
        // read as missing in every row.
        const TagList columns{kColumns[0],  kColumns[1],  kColumns[2],  kColumns[3],  kColumns[4],  kColumns[5],
                              kColumns[6],  kColumns[7],  kColumns[8],  kColumns[9],  kColumns[10], kColumns[11],
                              kColumns[12], kColumns[13], kColumns[14], kColumns[15], kColumns[16], kColumns[17],
                              kColumns[18], kColumns[19], kColumns[20], kColumns[21], kColumns[22], kColumns[23],
                              kColumns[24], kColumns[25], kColumns[26], kColumns[27], kColumns[28], kColumns[29],
                              kColumns[30], kColumns[31], kColumns[32], kColumns[33], kColumns[34], kColumns[35],
                              kColumns[36], kColumns[37], kColumns[38], kColumns[39], kColumns[40], kColumns[41],
                              kColumns[42], kColumns[43]};
        // Called with the row count once the table is open, so no buffer is allocated for a folder
        // that cannot be opened. Returning false ends the walk as Refused, which becomes result 5.
        const auto opened = [this](ULONG rows) {
            com_Log("Contacts count: %ld", static_cast<long>(rows));
            if (com::FAILED(state_.mapi.MAPIAllocateBuffer(ULONG(kContactBodyBuffer), &bodyBuffer_)) || !bodyBuffer_) {
                // Cleared so that the destructor does not free a pointer left by a failed
                // allocation.
                bodyBuffer_ = nullptr;
                return false;
            }
            return true;
        };
        // readRow answers true to stop while the walk expects true to go on, hence the negation.
        switch (walkContents(state_, store_, folder_.entryId, columns, kContactRowsPerQuery, opened,
                             [this](const mapi::SRow &row) { return !readRow(row); })) {
        case ContentsWalkEnd::RowsEnded:
        // A stop asked for by readRow, at the item limit or by request, is a normal end and not an
        // error.
        case ContentsWalkEnd::Stopped: return 0;
        case ContentsWalkEnd::NoFolder: return 2;
        case ContentsWalkEnd::NoTable: return 3;
        case ContentsWalkEnd::Refused: return 5;
        case ContentsWalkEnd::NoColumns: return 6;
        case ContentsWalkEnd::NoRows: return 7;
        }
        return 0;
    }

    // One row; true when the folder stops after it.
    bool readRow(const mapi::SRow &row) {
        MessageRecord &record = *request_.record;
        ItemFields &f = record.Fields;
        loop_.beginItem();
        // Every item starts at Latin-1 for its 8-bit members.
        int memberCodePage = kDefaultMemberCodePage;
        if (const mapi::SPropValue *cpid = valueIn(row, kColumns[ColCodePage])) {
            f.CodePage = cpid->Value.l;
            // US-ASCII (20127) is read with the default member code page instead, which also
            // covers bytes above 0x7F; other code pages are used as they stand.
            memberCodePage = cpid->Value.l == kUsAsciiCodePage ? kDefaultMemberCodePage : cpid->Value.l;
        }
        const std::string messageClass = columnText(row, ColMessageClass);
        const bool list = messageClass == kListClass;
        // Contacts match by prefix, so "IPM.Contact.Custom" is read, while a list must have
        // exactly the class "IPM.DistList". Both tests are case-sensitive. Any other item is
        // abandoned and the folder goes on.
        if (!list && messageClass.compare(0, std::strlen(kContactClassPrefix), kContactClassPrefix) != 0) {
            loop_.abandonItem();
            return false;
        }
        // The writer tells lists from contacts by this value: writeContact takes 1 or more as a
        // list.
        f.EntryType = list ? 1 : 0;
        // Must be set before fillColumns, which uses it to decide where the subject goes.
        checks_.list = list;
        checks_.ownItem = equalsNoCase(columnText(row, ColComment), MigratedMarkerComment);
        fillColumns(row, record);

        const mapi::SPropValue *entryId = valueIn(row, kColumns[ColEntryId]);
        const std::string id = entryId ? bytesOf(*entryId) : std::string();
        // An item that cannot be opened costs only itself: it is abandoned and the next row is
        // read.
        ComPtr<mapi::IMessage> item = openItem(id);
        if (!item) {
            loop_.abandonItem();
            return false;
        }
        readCategories(item.get(), record);
        const mapi::SPropValue *hasAttach = valueIn(row, kColumns[ColHasAttach]);
        if (hasAttach && hasAttach->Value.b) {
            AttachmentReadMode mode;
            mode.nested = false;
            readAttachments(state_, record, item.get(), workDir_, mode);
        }
        if (list)
            return readList(row, item.get(), record, memberCodePage);
        return readContact(item.get(), record);
    }

    // Copies what the table row already holds, without opening the item. Fields with a rule of
    // their own follow the plain table: the web page is cut, the entry id becomes the hexadecimal
    // UID, and the birthday becomes a date text.
    void fillColumns(const mapi::SRow &row, MessageRecord &record) {
        ItemFields &f = record.Fields;
        for (const ColumnField &field : kColumnFields)
            field.set(f, columnText(row, field.column));
        (void)record::setText(f.WebPage, cutText(columnText(row, ColWebPage), kShortTextLimit));
        const mapi::SPropValue *entryId = valueIn(row, kColumns[ColEntryId]);
        (void)record::setText(f.UID, hexOf(entryId ? bytesOf(*entryId) : std::string()));
        if (state_.switches.lsub)
            com_Log("Exchange contact display name: %s", columnText(row, ColSubject).c_str());
        if (const mapi::SPropValue *birthday = valueIn(row, kColumns[ColBirthday]);
            birthday && !com_DateIsNull(&birthday->Value.ft)) {
            SYSTEMTIME date{};
            // The time is moved to local time before the day is taken, since a birthday stored as
            // local midnight can fall on the neighbouring day in UTC. 5 March 1980 becomes
            // "03/05/1980", the month/day/year order that contactDateTicks reads.
            if (platform::fileTimeToSystemTime(localTimeOf(birthday->Value.ft), &date)) {
                char text[32];
                std::snprintf(text, sizeof text, "%02d/%02d/%04d", date.wMonth, date.wDay, date.wYear);
                (void)record::setText(f.Birthday, text);
            }
        }
        // For a list the title is its name, which writeContact uses for every slice. This has to
        // come after the table above, which has put the job title column into the same field.
        if (checks_.list)
            (void)record::setText(f.Title, columnText(row, ColSubject));
    }

    ComPtr<mapi::IMessage> openItem(const std::string &entryId) {
        ComPtr<mapi::IUnknown> opened;
        ULONG type = 0;
        // Best access asks for write access where the store grants it; readList needs that to save
        // its edit flag.
        const HRESULT result =
            store_->OpenEntry(ULONG(entryId.size()), reinterpret_cast<const mapi::ENTRYID *>(entryId.data()), nullptr,
                              mapi::MAPI_BEST_ACCESS, &type, reinterpret_cast<mapi::IUnknown **>(opened.receive()));
        if (com::FAILED(result) || !opened) {
            com_Log("QP Info: error %lu on OpenEntry, snum=%d", bitsOf(result), storeNumber_);
            return {};
        }
        // The reference passes from one pointer to the other: detach gives it up and adopt takes
        // it over, so it is released once.
        return ComPtr<mapi::IMessage>::adopt(static_cast<mapi::IMessage *>(opened.detach()));
    }

    // Reads the multi-valued "Keywords" property, which is named by a string and not by a number,
    // and joins its values into the categories text. An item without it keeps the field as it was.
    void readCategories(mapi::IMessage *item, MessageRecord &record) {
        static char16_t keywords[] = u"Keywords";
        std::vector<mapi::MAPINAMEID> names(1);
        names[0].lpguid = const_cast<com::GUID *>(&mapi::PS_PUBLIC_STRINGS);
        names[0].ulKind = mapi::MNID_STRING;
        names[0].Kind.lpwstrName = keywords;
        NamedValues values(state_);
        const HRESULT resolved = values.resolve(item, names, {mapi::PT_MV_STRING8});
        if (com::FAILED(resolved)) {
            com_Log("QP Info: GetIDsFromNames failure (3): %lu", bitsOf(resolved));
        } else if (const HRESULT got = values.get(item); com::FAILED(got) && got != mapi::MAPI_W_ERRORS_RETURNED) {
            com_Log("QP Info: Cannot obtain keywords named properties: %lu", bitsOf(got));
            return;
        }
        const mapi::SPropValue *value = values.at(0);
        // A property that could not be read can come back with an error type in its tag. Its value
        // must not then be taken for a list of strings.
        if (!value || mapi::PROP_TYPE(value->ulPropTag) != mapi::PT_MV_STRING8)
            return;
        std::string joined;
        // Each value is followed by a semicolon, the last one too: "Red" and "Blue" give
        // "Red;Blue;". A null entry adds only its semicolon.
        for (ULONG i = 0; i < value->Value.MVszA.cValues; ++i)
            joined += std::string(value->Value.MVszA.lppszA[i] ? value->Value.MVszA.lppszA[i] : "") + ";";
        // Cut before the conversion to UTF-8, while each character is still one byte, so a plain
        // resize cannot split one.
        if (joined.size() > kShortTextLimit)
            joined.resize(kShortTextLimit);
        (void)record::setText(record.Fields.Categories, latin1ToUtf8(joined));
    }

    // The body: the whole Unicode text up to its first zero character.
    // False when the stream fails other than by being missing.
    bool readBody(mapi::IMessage *item, MessageRecord &record) {
        ComPtr<com::IStream> stream;
        const HRESULT opened = item->OpenProperty(mapi::PR_BODY_W, &com::IID_IStream, 0, mapi::MAPI_DEFERRED_ERRORS,
                                                  reinterpret_cast<mapi::IUnknown **>(stream.receive()));
        // A contact without a body is complete, so this counts as success; any other failure makes
        // readContact abandon the item.
        if (opened == mapi::MAPI_E_NOT_FOUND)
            return true;
        if (opened != com::S_OK || !stream) {
            com_Log("QP Info: Error %lu on OpenProperty (F)", bitsOf(opened) & 0xFFFF);
            return false;
        }
        std::u16string units;
        std::string pending; // an odd byte between two reads
        bool ended = false;
        auto *buffer = static_cast<char *>(bodyBuffer_);
        // Each read is added to what the last one left over, and whole two-byte units are taken
        // from the front. A read of 5 bytes gives two units and leaves one byte, which becomes the
        // first half of the next unit.
        while (!ended) {
            ULONG read = 0;
            if (com::FAILED(stream->Read(buffer, ULONG(kContactBodyBuffer), &read)) || read == 0)
                break;
            pending.append(buffer, read);
            std::size_t at = 0;
            for (; at + 1 < pending.size(); at += 2) {
                // Units are little-endian: the bytes 0xE9 0x00 give U+00E9. The casts to unsigned
                // char keep bytes above 0x7F from being sign-extended into the other half.
                const auto unit = static_cast<char16_t>(static_cast<unsigned char>(pending[at]) |
                                                        static_cast<unsigned char>(pending[at + 1]) << 8);
                if (unit == 0) {
                    ended = true;
                    break;
                }
                units.push_back(unit);
            }
            pending.erase(0, at);
        }
        std::string text = platform::utf16ToUtf8(units);
        // A body of nothing but a line break counts as empty, and no notes are written for it.
        if (text.size() == 2 && text[0] == '\r')
            text.clear();
        if (text.empty())
            return true;
        // com_WriteNotes gets a zero-terminated copy of its own to work on. It returns 0 on
        // failure, which is logged but does not stop the contact from being written.
        std::vector<char> notes(text.begin(), text.end());
        notes.push_back('\0');
        if (com_WriteNotes(&record, notes.data(), workDir_.c_str()) == 0)
            com_Log("QP Warning: contact %s: its notes part cannot be written",
                    std::string(record::text(record.Fields.DisplayName)).c_str());
        return true;
    }

    // Fills the three e-mail fields and the instant messaging address, which goes into BlogSite.
    // The indexes passed to namedText follow the order of each `names` list, so the two must
    // change together.
    void readEmail(mapi::IMessage *item, MessageRecord &record) {
        ItemFields &f = record.Fields;
        {
            std::vector<mapi::MAPINAMEID> names{idName(mapi::PSETID_Address, kEmail1Address),
                                                idName(mapi::PSETID_Address, kEmail1DisplayName)};
            NamedValues values(state_);
            if (com::FAILED(values.read(item, names, {mapi::PT_STRING8, mapi::PT_STRING8}))) {
                com_Log("QP Info: Primary email address failure");
            } else {
                std::string address = cutText(namedText(values, 0), kAddressReadLimit);
                // An address without "@", such as a directory name like "/o=Org/cn=user", is no
                // use as an Internet address, so the display name is taken in its place. The test
                // runs on up to 250 bytes, and only the result is cut to 127.
                if (address.find('@') == std::string::npos)
                    address = namedText(values, 1);
                (void)record::setText(f.EmailAddress, cutText(address, kShortTextLimit));
            }
        }
        std::vector<mapi::MAPINAMEID> names{
            idName(mapi::PSETID_Address, kEmail2DisplayName), idName(mapi::PSETID_Address, kEmail2Address),
            idName(mapi::PSETID_Address, kEmail3Address), idName(mapi::PSETID_Address, kInstantMessaging)};
        NamedValues values(state_);
        if (com::FAILED(
                values.read(item, names, {mapi::PT_STRING8, mapi::PT_STRING8, mapi::PT_STRING8, mapi::PT_STRING8}))) {
            com_Log("QP Info: Secondary email address failure");
            return;
        }
        // The second address is tried the other way round: the display name first, and the address
        // property only when the name holds no "@".
        std::string second = cutText(namedText(values, 0), kShortTextLimit);
        if (second.find('@') == std::string::npos)
            second = cutText(namedText(values, 1), kAddressReadLimit);
        (void)record::setText(f.EmailAddress2, second);
        (void)record::setText(f.EmailAddress3, cutText(namedText(values, 2), kShortTextLimit));
        // A contact whose first address is empty gets the second one there as well, so the main
        // field is filled whenever either was found.
        if (record::text(f.EmailAddress).empty())
            (void)record::setText(f.EmailAddress, std::string(record::text(f.EmailAddress2)));
        (void)record::setText(f.BlogSite, cutText(namedText(values, 3), kShortTextLimit));
    }

    void readBusinessAddress(mapi::IMessage *item, MessageRecord &record) {
        ItemFields &f = record.Fields;
        // The order is street, city, state, country, postal code; the indexes 0 to 4 below depend
        // on it.
        std::vector<mapi::MAPINAMEID> names{
            idName(mapi::PSETID_Address, kWorkStreet), idName(mapi::PSETID_Address, kWorkCity),
            idName(mapi::PSETID_Address, kWorkState), idName(mapi::PSETID_Address, kWorkCountry),
            idName(mapi::PSETID_Address, kWorkPostalCode)};
        NamedValues values(state_);
        const std::vector<ULONG> types(names.size(), mapi::PT_UNICODE);
        if (const HRESULT resolved = values.resolve(item, names, types); com::FAILED(resolved)) {
            com_Log("QP Info: return from Business Adr GetIDsFromNames: %lu", bitsOf(resolved));
            return;
        }
        // A partial result is a MAPI warning and not a failure, so the parts that exist are still
        // stored and the missing ones become empty.
        if (const HRESULT got = values.get(item); com::FAILED(got)) {
            com_Log("QP Info: Cannot obtain business adr named properties: %lu", bitsOf(got));
            return;
        }
        (void)record::setText(f.BusinessStreet, namedText(values, 0));
        (void)record::setText(f.BusinessCity, namedText(values, 1));
        (void)record::setText(f.BusinessState, namedText(values, 2));
        (void)record::setText(f.BusinessCountry, namedText(values, 3));
        (void)record::setText(f.BusinessPostalCode, namedText(values, 4));
    }

    // Completes and hands over one contact. The body comes first because it alone can make the
    // item be abandoned; failures in the e-mail or address steps are logged and leave their fields
    // as they are.
    bool readContact(mapi::IMessage *item, MessageRecord &record) {
        ItemFields &f = record.Fields;
        if (!readBody(item, record)) {
            loop_.abandonItem();
            return false;
        }
        readEmail(item, record);
        readBusinessAddress(item, record);
        // Only possible after readBusinessAddress, which brings the street in as one text; the
        // home street has been there since fillColumns.
        const auto [business, business2] = splitStreet(std::string(record::text(f.BusinessStreet)));
        (void)record::setText(f.BusinessStreet, business);
        (void)record::setText(f.BusinessStreet2, business2);
        const auto [home, home2] = splitStreet(std::string(record::text(f.HomeStreet)));
        (void)record::setText(f.HomeStreet, home);
        (void)record::setText(f.HomeStreet2, home2);
        if (state_.switches.d182) {
            // A copy is needed, since FirstName is overwritten before its old text reaches
            // LastName.
            const std::string first(record::text(f.FirstName));
            (void)record::setText(f.FirstName, std::string(record::text(f.LastName)));
            (void)record::setText(f.LastName, first);
        }
        // Counted before finishItem and whatever it answers, so a contact that the checks refuse
        // still counts towards the limit.
        ++items_;
        ++contacts_;
        f.ObjectType = ObjectContact;
        (void)loop_.finishItem();
        // With a limit of 5 the fifth contact is still handed over, and the walk ends after it.
        return contacts_ >= sessionItemLimit(state_) || loop_.stopAsked();
    }

    // Completes one distribution list. It always returns false: lists do not count towards the
    // item limit and do not end the walk.
    bool readList(const mapi::SRow &, mapi::IMessage *item, MessageRecord &record, int memberCodePage) {
        ItemFields &f = record.Fields;
        // The one-off members are read only when the list stream gave nothing, and the list is
        // abandoned only when both sources fail.
        if (ReadListStream(state_, item, record, workDir_, memberCodePage) == 0 &&
            !ReadOneOffMembers(state_, item, record, memberCodePage)) {
            loop_.abandonItem();
            return false;
        }
        f.ObjectType = ObjectContact;
        // Copied before finishItem is handed the record, so the log line below does not depend on
        // what happens to the record there.
        const std::string displayName(record::text(f.DisplayName));
        (void)loop_.finishItem();
        ++items_;
        if (state_.switches.d221) {
            com_Log("Updating edit flag for list: %s", displayName.c_str());
            mapi::SPropValue flag{};
            flag.ulPropTag = kEditFlag;
            flag.Value.b = 1;
            // This changes the source item itself. SetProps alone does not make the change
            // lasting; SaveChanges commits it, and is left out when setting the flag failed.
            const HRESULT set = item->SetProps(1, &flag, nullptr);
            if (com::FAILED(set))
                com_Log("QP Warning: cannot update edit flag, error=%lu", bitsOf(set));
            else
                (void)item->SaveChanges(mapi::FORCE_SAVE);
        }
        return false;
    }

    ExhState &state_;
    const ConvertFolderRequest &request_;
    const FolderEntry &folder_;
    int storeNumber_;
    // Members are built in the order they are declared. loop_ is given workDir_, emptyText_ and
    // checks_, so these must stay above it.
    std::string workDir_;
    char emptyText_[1] = "";
    ContactChecks checks_;
    connector::ItemLoop loop_;
    mapi::IMsgStore *store_ = nullptr;
    void *bodyBuffer_ = nullptr;
    int items_ = 0;
    // Counts contacts only, for the item limit, while items_ also counts lists and is the number
    // reported to the caller.
    int contacts_ = 0;
};

} // namespace

int ConvertContactsFolder(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder,
                          int storeNumber) {
    // A request that is not to be started ends with 0, the same result as a folder read to its
    // end, and nothing is opened.
    if (!startFolderRequest(request))
        return 0;
    ContactsFolderRead read(state, request, folder, storeNumber);
    return read.run();
}

} // namespace qp::exh

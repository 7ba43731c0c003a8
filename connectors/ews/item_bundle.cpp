// WriteMimeItemToBundle and the item XML.
#include "connectors/ews/item_bundle.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "connectors/ews/body_routines.h"
#include "connectors/ews/bundle_journal.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/drive_attachments.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/migrated_marker.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/message_builder.h"
#include "toolkit/toolkit_state.h"

namespace qp::ews {

namespace {

// 2000-01-01 12:00:00 UTC as a FILETIME: the time stamp of every
// conversation index the writer makes.
constexpr std::uint64_t kConversationEpoch = 0x01BF544FBAA22000ULL;

} // namespace

std::string xmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input character is looked at once, so the ampersands of the replacements are not
    // escaped again. Text that is already escaped would be escaped a second time, so callers pass
    // raw text. Bytes of multi-byte UTF-8 characters pass unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// The error number is a parameter so that a caller can save errno before later calls overwrite it.
std::string pathReason(const std::string &path, int error) { return path + ": " + std::strerror(error); }

} // namespace

// The value is inserted as it stands. Callers escape free text with xmlText first; numbers, times
// and Base64 need no escaping.
std::string extendedPropertyXml(const char *tag, const char *type, const std::string &value) {
    return std::string("<t:ExtendedProperty>\n<t:ExtendedFieldURI PropertyTag=\"") + tag + "\" PropertyType=\"" + type +
           "\"/>\n<t:Value>" + value + "</t:Value>\n</t:ExtendedProperty>\n";
}

std::string categoriesXml(std::string_view categories, bool commasAsBlanks) {
    std::string strings;
    std::size_t from = 0;
    // With commas as blanks, "Red; Blue,Green;" gives the entries "Red" and "Blue Green"; the
    // empty piece after the last semicolon is dropped. There `from` equals the size, which substr
    // still accepts, and the missing next semicolon ends the loop.
    while (from <= categories.size()) {
        const std::size_t cut = categories.find(';', from);
        std::string entry(categories.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from));
        // Only leading blanks are removed, and an entry of nothing but blanks becomes empty.
        // Trailing blanks stay part of the category name.
        entry.erase(0, entry.find_first_not_of(' ') == std::string::npos ? entry.size() : entry.find_first_not_of(' '));
        if (commasAsBlanks)
            for (char &c : entry)
                if (c == ',')
                    c = ' ';
        if (!entry.empty())
            strings += "<t:String>" + xmlText(entry) + "</t:String>\n";
        if (cut == std::string_view::npos)
            break;
        from = cut + 1;
    }
    return strings.empty() ? "" : "<t:Categories>\n" + strings + "</t:Categories>\n";
}

std::string ewsUtcTime(const FILETIME &date) {
    SYSTEMTIME utc{};
    // A date that cannot be converted becomes the start of the FILETIME range, so the caller still
    // gets a well-formed time. Fractions of a second are dropped in every case.
    if (!platform::fileTimeToSystemTime(date, &utc))
        return "1601-01-01T00:00:00Z";
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
                  utc.wMinute, utc.wSecond);
    return text;
}

std::string Base64EncodeToText(const unsigned char *bytes, std::size_t length) {
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    // The encoder state is shared by the toolkit, so bytes left from earlier use are cleared here.
    // For the same reason this function must not be called while another Base64 run is under way.
    toolkit.base64 = {};
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        toolkit.base64.group[toolkit.base64.pending++] = bytes[i];
        if (toolkit.base64.pending == 3)
            Base64PutGroupUnwrapped(out);
    }
    // The loop writes only full groups of three. The 22 bytes of a conversation index make seven
    // groups with one byte left over, which this call writes.
    Base64PutGroupUnwrapped(out);
    // Line breaks are on after this call whatever they were before, so a caller that has switched
    // them off must set them again.
    toolkit.settings.Base64LineBreaks = true;
    return out;
}

std::string MakeConversationIndex(const char (&field)[256]) {
    // The layout is one byte 0x01, five time bytes and 16 bytes of the field, 22 in all. The rest
    // of the array starts as zeros, which supplies the padding for a short field.
    unsigned char index[22] = {0x01};
    // The shifts run from 48 down to 16, so the bytes BF 54 4F BA A2 follow the 01, which is also
    // the time's top byte. The two lowest bytes of the time are left out.
    for (int i = 0; i < 5; ++i)
        index[1 + i] = static_cast<unsigned char>(kConversationEpoch >> (8 * (6 - i)));
    // The field's first 16 bytes, NUL bytes included after a shorter text.
    std::size_t length = 0;
    // Only the first 16 bytes count, so two fields that agree in them give the same index. With
    // the fixed time, the result depends on the field alone, and items with equal fields get equal
    // values.
    while (length < 16 && field[length] != '\0')
        ++length;
    std::memcpy(index + 6, field, length);
    return Base64EncodeToText(index, sizeof index);
}

// The returned text ends with the closing tag of the Message element that WriteMimeItemToBundle
// opens, so it has to be the last thing written for an item. The record is not const because an
// out-of-range flag status is corrected in it.
std::string itemPropertiesXml(MessageRecord *record, const WriterTarget &target, const FILETIME &date) {
    ItemFields &f = record->Fields;
    std::string xml = categoriesXml(record::text(f.Categories), true);
    const int unread = f.MsgUnRead;
    // The two parts add up: an item with MsgUnRead 0 gives 1, a drafts target adds 8, so both
    // together give 9 and neither gives 0.
    xml += extendedPropertyXml("0x0E07", "Integer",
                               std::to_string((unread == 0 ? 1 : 0) + (target.gDraftsTarget == 1 ? 8 : 0)));
    xml += extendedPropertyXml("0x3004", "String", xmlText(MigratedMarkerComment));
    const int replied = f.Replied, forwarded = f.Forwarded;
    // When an item was both replied to and forwarded, the reply wins and 261 is written.
    if (replied == 1 || forwarded == 1)
        xml += extendedPropertyXml("0x1080", "Integer", replied == 1 ? "261" : "262");
    const int priority = f.Priority;
    // Only 0 and 2 are written; with any other priority the property is left out.
    if (priority == 0 || priority == 2)
        xml += extendedPropertyXml("0x0017", "Integer", std::to_string(priority));
    if (target.gNotesTarget == 1)
        xml += extendedPropertyXml("0x001A", "String", "IPM.StickyNote");
    if (f.ConversationIndex[0] != '\0')
        xml += extendedPropertyXml("0x0071", "Binary", MakeConversationIndex(f.ConversationIndex));
    // One time text serves all three date properties, so they cannot differ from each other.
    const std::string when = ewsUtcTime(date);
    xml += extendedPropertyXml("0x3007", "SystemTime", when);
    xml += extendedPropertyXml("0x0E06", "SystemTime", when);
    xml += extendedPropertyXml("0x0039", "SystemTime", when);
    int flagStatus = f.FlagStatus;
    if (flagStatus != 0) {
        // A status above 2 is written as 2 and also stored in the record, so code that reads the
        // record later sees the same value as the server.
        if (flagStatus > 2) {
            flagStatus = 2;
            f.FlagStatus = 2;
        }
        xml += extendedPropertyXml("0x1090", "Integer", std::to_string(flagStatus));
    }
    return xml + "</t:Message>\n";
}

// The steps are: build the MIME file from the record, check its size against the bundle's cap,
// then stream it as Base64 followed by the item's properties. With `reuse` the build is skipped
// and the "temprfc.tmp" left by an earlier call is taken, so no other item may have been built in
// that directory in between.
BundleAppend WriteMimeItemToBundle(EwsState &state, MessageRecord *record, const std::string &workDir, bool reuse,
                                   std::FILE *bundle, std::string *messageId) {
    const EwsSettings &s = state.settings;
    MailWriterValues &writer = state.mailWriter;
    const std::string mimePath = workDir + "temprfc.tmp";
    FILETIME savedDate = record->Fields.MessageDate;
    // An item without a date gets the current time. It goes into the record as well, so that the
    // message builder and the properties start from the same date.
    if (com_DateIsNull(&savedDate)) {
        savedDate = platform::fromTicks(platform::clock().nowTicks());
        record->Fields.MessageDate = savedDate;
    }
    std::error_code ignored;
    std::uintmax_t size = 0;
    if (!reuse) {
        const int partCount = record->Fields.PartCount;
        // The name is compared whole and in any case. The change is made in the record itself,
        // before the message is built from it, and stays there after the call.
        for (int i = 0; i < partCount; ++i)
            if (PartRecord *part = record->Parts[i]; part && equalsNoCase(record::text(part->Name), "winmail.dat"))
                record::setText(part->Name, "winmail.bin");
        DetachAttachmentsToDrive(state, record, workDir);
        std::FILE *mime = std::fopen(mimePath.c_str(), "w+b");
        if (!mime) {
            com_Log("QP Warning: cannot create work file %s", pathReason(mimePath, errno).c_str());
            return BundleNoFile;
        }
        toolkit::ToolkitSettings &toolkit = toolkit::toolkitState().settings;
        toolkit.Base64LineBreaks = true;
        toolkit.HtmlAsBase64 = true;
        toolkit::Write_RFC822_Msg(record, mime, MigratedMarkerBoundary "/00", workDir.c_str(), "");
        // The builder's writes are judged here in one go, by the flush and the stream's error
        // flag. errno is saved on the next line because fclose may change it.
        const bool written = std::fflush(mime) == 0 && !std::ferror(mime);
        const int writeError = errno;
        std::fclose(mime);
        if (!written) {
            com_Log("QP Warning: cannot write work file %s", pathReason(mimePath, writeError).c_str());
            // An incomplete file must not stay behind, or a later call with `reuse` would send it.
            std::filesystem::remove(mimePath, ignored);
            return BundleNoFile;
        }
        if (s.mailDebug) {
            const std::string copy = debugFolder(state) + "msg-in" + std::to_string(writer.debugCopies) + ".txt";
            std::filesystem::create_directories(debugFolder(state), ignored);
            std::filesystem::copy_file(mimePath, copy, std::filesystem::copy_options::overwrite_existing, ignored);
            com_Log("debug: writing inbound eml to %s", copy.c_str());
        }
    }
    // The call sets the error code afresh, so a failed debug copy above does not count here. With
    // `reuse` this is also where a missing MIME file is noticed.
    size = std::filesystem::file_size(mimePath, ignored);
    if (ignored) {
        com_Log("QP Warning: cannot read work file %s", pathReason(mimePath, ignored.value()).c_str());
        return BundleNoFile;
    }
    // This is the Base64 size of the full three-byte groups: 1000 bytes give 333 * 4 = 1332. A
    // last partial group is not counted.
    const std::uint64_t itemBytes = size / 3 * 4;
    // With d251 at 1 or below there is no cap. Otherwise, with d304 at 10000 and 9000 bytes in the
    // bundle, an item of 1332 is over, while one of exactly 1000 still fits. Nothing has been
    // written or counted yet, so the item can go into another bundle unchanged.
    if (s.d251 > 1 && writer.gBundleBytes + itemBytes > static_cast<std::uint64_t>(s.d304))
        return BundleOverCap; // the MIME file stays for the item's next call
    writer.gBundleBytes += static_cast<std::uint32_t>(itemBytes);
    record->Fields.MessageDate = savedDate;

    // The file is test-opened before the first byte goes into the bundle, so a file that cannot be
    // opened leaves the bundle as it was.
    if (std::FILE *check = std::fopen(mimePath.c_str(), "rb"))
        std::fclose(check);
    else {
        com_Log("QP Warning: cannot read work file %s", pathReason(mimePath, errno).c_str());
        return BundleNoFile;
    }
    // The id is read from the MIME file, so this has to come before the file is removed below.
    // Callers that do not need it pass null.
    if (messageId)
        *messageId = mimeMessageId(mimePath);
    toolkit::ToolkitState &toolkit = toolkit::toolkitState();
    std::fputs("<t:Message>\n<t:MimeContent CharacterSet=\"UTF-8\">", bundle);
    // The breaks are off only for this one stream and come back on at once, before anything else
    // uses the toolkit.
    toolkit.settings.Base64LineBreaks = false;
    const bool read = toolkit::writeFileAsBase64(toolkit, mimePath, bundle);
    toolkit.settings.Base64LineBreaks = true;
    std::filesystem::remove(mimePath, ignored);
    if (!read) {
        com_Log("QP Warning: cannot read work file %s", mimePath.c_str());
        return BundleNoFile;
    }
    std::fputs("</t:MimeContent>\n", bundle);
    std::fputs(itemPropertiesXml(record, state.target, savedDate).c_str(), bundle);
    return BundleAppended;
}

} // namespace qp::ews

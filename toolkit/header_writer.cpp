// The message builder's header lines.
#include "toolkit/header_writer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/html_text.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/com_encoding.h"
#include "qp/com_time.h"
#include "qp/com_translate.h"
#include "qp/migrated_marker.h"
#include "toolkit/part_files.h"
#include "toolkit/text_scan.h"

namespace qp::toolkit {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kRecipientLineWidth = 150;
constexpr std::size_t kEncodedWordBytes = 45; // 60 base64 characters: words of 72
constexpr std::uint64_t kTicksPerMinute = 600000000ULL;
constexpr const char *kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool hasHighByte(std::string_view text) { return std::any_of(text.begin(), text.end(), isHighByte); }

std::string twoDigits(int value) {
    std::string out = std::to_string(value);
    return out.size() < 2 ? "0" + out : out;
}

// The text in double quotes unless it holds one or begins with "<".
std::string quotedUnlessMarked(std::string text) {
    if (text.find('"') == std::string::npos && (text.empty() || text.front() != '<'))
        return "\"" + text + "\"";
    return text;
}

// The name as a quoted string: its double quotes and backslashes escaped,
// so "Cy "C"" stays one name and not a name and a stray word.
std::string quotedName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A display name as the phrase of a mailbox: quoted when it is ASCII,
// encoded words when it holds 8-bit bytes.
std::string phraseText(std::string_view name) {
    if (hasHighByte(name))
        return encodedPhrase(name);
    return quotedName(name);
}

// A name holding a whole mailbox ("Ann <ann@example.com>") is written as
// that mailbox when it names the address or there is no address beside it;
// a name such as "Bob <Ray> & Co" beside an address of its own stays a name,
// or the address would be lost.
bool nameIsMailbox(const std::string &name, const std::string &address) {
    const std::size_t open = name.rfind('<');
    const std::size_t close = open == std::string::npos ? open : name.find('>', open);
    if (close == std::string::npos || name.find('@', open) > close)
        return false;
    return address.find('@') == std::string::npos || containsNoCase(name, address);
}

// The address that com_NameConvert builds from the display name.
std::string convertedName(std::string_view name, const std::string &pattern) {
    std::string displayName(name);
    std::vector<char> first(QP_NAME_BUFFER, '\0'), last(QP_NAME_BUFFER, '\0'), address(QP_NAME_BUFFER, '\0');
    com_NameConvert(displayName.c_str(), pattern.c_str(), first.data(), last.data(), address.data(), nullptr);
    return headerValueText(address.data());
}

// UTF-8 text converted into the charset `charset` names (unchanged for
// UTF-8, an empty name or a conversion that fails).
std::string inCharset(std::string_view text, const std::string &charset) {
    if (charset.empty() || isPlainAscii(text))
        return std::string(text);
    std::vector<char> name(std::max<std::size_t>(charset.size() + 32, 64), '\0');
    std::copy(charset.begin(), charset.end(), name.begin());
    int codePage = com_iso_codepage(0, name.data());
    if (codePage == 65001)
        return std::string(text);
    std::vector<char> buffer(text.size() * 4 + 64, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    if (com_CodepageToWindows(buffer.data(), 65001, codePage) == 0)
        return std::string(text);
    return buffer.data();
}

void put(std::FILE *output, std::string_view text) {
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), output);
}

std::string digestHex(const ItemFields &fields) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : fields.ItemDigest) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

bool isThreadHeader(std::string_view line) {
    for (std::string_view name : {"Thread-Topic:", "Thread-Index:", "References:", "In-Reply-To:"})
        if (startsWithNoCase(line, name))
            return true;
    return false;
}

// The first header-text part of the record, or -1.
int headerPartIndex(const MessageRecord &record) {
    int count = std::min<int>(record::get(record.Fields.PartCount), RecordPartSlots);
    for (int i = 0; i < count; ++i)
        if (record.Parts[i] && record.Parts[i]->Kind == PartHeaders)
            return i;
    return -1;
}

} // namespace

std::string encodedHeaderText(std::string_view text, int codePage, std::string &charset) {
    // The engine writes its answer over the text: room for the longest
    // answer it gives, of which only the text and its end are set here
    // (clearing the rest cost more than the encoding of a short header).
    const std::size_t room = std::max<std::size_t>(text.size() * 3 + 64, 4200);
    auto buffer = std::make_unique_for_overwrite<char[]>(room);
    std::copy(text.begin(), text.end(), buffer.get());
    buffer[text.size()] = '\0';
    auto name = std::make_unique_for_overwrite<char[]>(1024);
    name[0] = '\0';
    com_Encode_iso(buffer.get(), codePage, name.get());
    charset = name.get();
    return buffer.get();
}

std::string headerValueText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F)
            continue;
        out += c;
    }
    return out;
}

std::string encodedPhrase(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        std::size_t n = std::min(text.size(), kEncodedWordBytes);
        // Never split a UTF-8 character between two words.
        while (n < text.size() && n > 1 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
        std::vector<char> base64((n + 2) / 3 * 4 + 1, '\0');
        com_Base64Encode(reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(n), base64.data(), 0);
        if (!out.empty())
            out += ' ';
        out += "=?UTF-8?B?";
        out += base64.data();
        out += "?=";
        text.remove_prefix(n);
    }
    return out;
}

std::string mailboxHeaderText(const ToolkitSettings &settings, std::string_view rawName, std::string_view rawAddress,
                              const std::string &pattern, int codePage) {
    const std::string name = headerValueText(rawName);
    const std::string address = headerValueText(rawAddress);
    const bool addressHasAt = address.find('@') != std::string::npos;
    std::string text;
    bool mailbox = false; // text is "name" <address> (or "name" alone)
    std::string shownAddress;
    if (settings.PlainAddresses) {
        text = name.find('@') == std::string::npos ? quotedName(name) : name;
    } else if (!addressHasAt && !settings.GroupRecipients && !pattern.empty()) {
        text = convertedName(name, pattern);
    } else if (nameIsMailbox(name, address)) {
        // Its phrase quoted (or encoded words), the address outside: quotes
        // around the whole would hide the address from readers.
        std::size_t angle = name.rfind('<');
        std::string phrase = withoutQuotes(trimTrailingBlanks(skipBlanks(std::string_view(name).substr(0, angle))));
        std::string rest = name.substr(angle);
        return phrase.empty() ? rest : phraseText(phrase) + " " + rest;
    } else {
        shownAddress = address;
        if (!settings.PlaceholderAddress.empty() && !addressHasAt)
            shownAddress = headerValueText(settings.PlaceholderAddress);
        text = shownAddress.empty() ? quotedName(name) : quotedName(name) + " <" + shownAddress + ">";
        mailbox = true;
    }
    if (!hasHighByte(text)) {
        std::string charset;
        return encodedHeaderText(quotedUnlessMarked(text), codePage, charset);
    }
    // One encoded word around the quotes would swallow the address: the
    // name becomes encoded words of its own, the address stays outside.
    if (mailbox)
        return shownAddress.empty() ? phraseText(name) : phraseText(name) + " <" + shownAddress + ">";
    std::size_t angle = text.rfind('<');
    if (angle == std::string::npos)
        return phraseText(withoutQuotes(trimTrailingBlanks(skipBlanks(text))));
    std::string phrase = withoutQuotes(trimTrailingBlanks(skipBlanks(std::string_view(text).substr(0, angle))));
    std::string rest = text.substr(angle);
    return phrase.empty() ? rest : phraseText(phrase) + " " + rest;
}

LocalDate localDateOf(FILETIME utc) {
    if (com_DateIsNull(&utc))
        utc = platform::clock().now();
    LocalDate out;
    out.local = utc;
    com_TimeToLocal(&out.local);
    auto difference = static_cast<std::int64_t>(record::ticks(out.local) - record::ticks(utc));
    out.offsetMinutes = static_cast<int>(difference / static_cast<std::int64_t>(kTicksPerMinute));
    return out;
}

std::string englishDateText(FILETIME local, bool withWeekday) {
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(local, &st))
        return {};
    std::string out;
    if (withWeekday)
        out += std::string(kWeekdays[st.wDayOfWeek % 7]) + ", ";
    out += twoDigits(st.wDay) + " " + kMonths[(st.wMonth + 11) % 12] + " " + std::to_string(st.wYear);
    return out;
}

std::string zoneOffsetText(int offsetMinutes) {
    int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return (offsetMinutes < 0 ? "-" : "+") + twoDigits(magnitude / 60) + twoDigits(magnitude % 60);
}

namespace {

std::string timeText(FILETIME local, bool withSeconds) {
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(local, &st);
    std::string out = twoDigits(st.wHour) + ":" + twoDigits(st.wMinute);
    if (withSeconds)
        out += ":" + twoDigits(st.wSecond);
    return out;
}

} // namespace

std::string writeGeneratedHeaders(ToolkitState &state, MessageRecord &record, std::FILE *output,
                                  const std::string &workDir, const std::string &pattern) {
    const ToolkitSettings &settings = state.settings;
    ItemFields &f = record.Fields;
    const int codePage = f.CodePage;
    std::string out;

    // a, b: the sender, and the principal it acts for.
    const std::string principal(record::text(f.SenderPrincipal));
    if (!principal.empty())
        record::setText(f.SenderName, std::string(record::text(f.SenderName)) + " (" + principal + ")");
    // A record without a sender gets no From and no Sender line: an empty
    // quoted name is no address (a host that needs a sender puts its
    // placeholder into the record, or names one in PlaceholderAddress).
    const bool hasSender = !headerValueText(record::text(f.SenderName)).empty() ||
                           !headerValueText(record::text(f.SenderAddress)).empty() ||
                           !settings.PlaceholderAddress.empty();
    if (hasSender) {
        std::string sender =
            mailboxHeaderText(settings, record::text(f.SenderName), record::text(f.SenderAddress), pattern, codePage);
        out.append("From: ").append(sender).append(kLineEnd);
        out.append("Sender: ").append(sender).append(kLineEnd);
    }
    if (!principal.empty()) {
        std::string text = headerValueText(principal);
        std::string charset;
        text = hasHighByte(text) ? encodedPhrase(text) : encodedHeaderText(quotedUnlessMarked(text), codePage, charset);
        out.append("Original-Sender: ").append(text).append(kLineEnd);
    }

    // c: the recipients, one field for each of To, cc and bcc (RFC 5322
    // allows one of each; readers and IMAP envelopes see only the first of
    // several), in the order of their first recipient; each further
    // recipient on a folded line of its own.
    const int count = std::min<int>(record::get(f.RecipientCount), RecordRecipientSlots);
    struct Field {
        const char *label;
        std::string text;
    };
    std::vector<Field> fields;
    for (int i = 0; i < count; ++i) {
        RecipientRecord *r = record.Recipients[i];
        if (!r)
            continue;
        if (record::text(r->Name).empty())
            record::setText(r->Name, record::text(r->Address));
        std::string text =
            mailboxHeaderText(settings, record::text(r->Name), record::text(r->Address), pattern, codePage);
        const char *label = r->Type == RecipCc ? "cc: " : r->Type == RecipBcc ? "bcc: " : "To: ";
        auto field = std::find_if(fields.begin(), fields.end(),
                                  [&](const Field &x) { return std::string_view(x.label) == label; });
        if (field == fields.end())
            fields.push_back({label, text});
        else
            field->text.append(",\r\n\t").append(text);
    }
    for (const Field &field : fields)
        out.append(field.label).append(field.text).append(kLineEnd);

    // d to g: priority, importance, read mark, the marker.
    if (f.Priority == 0)
        out.append("Priority: Low\r\nX-Priority: 5\r\n");
    else if (f.Priority == 2)
        out.append("Priority: Urgent\r\nX-Priority: 1\r\n");
    if (f.Importance == 2)
        out.append("Importance: High\r\n");
    else if (f.Importance == 0)
        out.append("Importance: Low\r\n");
    if (f.MsgUnRead == 0)
        out.append("X-Mozilla-Status: 0001\r\n");
    out.append(MigratedMarkerHeader).append(kLineEnd);

    // h to j: subject (which chooses the header charset), MIME version,
    // Message-ID.
    std::string charset;
    std::string subject = encodedHeaderText(headerValueText(record::text(f.Subject)), codePage, charset);
    if (!settings.ForcedCharset.empty())
        charset = settings.ForcedCharset;
    out.append("Subject: ").append(subject).append(kLineEnd);
    out.append("MIME-Version: 1.0\r\n");
    std::string messageId = headerValueText(record::text(f.MessageId));
    if (messageId.empty() && settings.DigestMessageId)
        messageId = digestHex(f);
    if (!messageId.empty()) {
        if (messageId.find('<') != std::string::npos)
            out.append("Message-ID: ").append(messageId).append(kLineEnd);
        else
            out.append("Message-ID: <").append(messageId).append(">\r\n");
    }
    put(output, out);
    out.clear();

    // k: the thread headers of the item's own header lines.
    int headerPart = headerPartIndex(record);
    if (headerPart >= 0) {
        FileHandle input = openFile(partFilePath(workDir, record, headerPart), "rb");
        while (input && readFileLine(input.get(), state.BuilderHeaderLine, kHeaderPartLineLimit))
            if (isThreadHeader(state.BuilderHeaderLine))
                copyHeaderWithContinuations(state, input.get(), output);
    }

    // l: the date in local time, with the offset of that date.
    LocalDate date = localDateOf(f.MessageDate);
    f.MessageDate = date.local;
    if (settings.PlainAddresses)
        out.append("Date: ").append(englishDateText(date.local, false)).append(" ").append(timeText(date.local, false));
    else
        out.append("Date: ")
            .append(englishDateText(date.local, true))
            .append(" ")
            .append(timeText(date.local, true))
            .append(" ")
            .append(zoneOffsetText(date.offsetMinutes));
    out.append(kLineEnd);
    put(output, out);
    return charset;
}

std::string writeReusedHeaders(ToolkitState &state, const MessageRecord &record, std::FILE *output,
                               const std::string &headerPartPath) {
    FileHandle input = openFile(headerPartPath, "rb");
    std::string &line = state.BuilderHeaderLine;
    while (input && readFileLine(input.get(), line, kHeaderLineLimit)) {
        if (line.empty() || line.front() == '\r' || startsWithNoCase(line, "Content-Type:") ||
            containsNoCase(line, "boundary="))
            continue;
        put(output, headerValueText(line));
        put(output, kLineEnd);
    }
    std::string charset;
    encodedHeaderText("", record.Fields.CodePage, charset);
    return charset;
}

bool readFileLine(std::FILE *file, std::string &line, std::size_t limit) {
    line.clear();
    int c = std::getc(file);
    if (c == EOF)
        return false;
    while (c != EOF && c != '\n') {
        if (line.size() < limit)
            line += static_cast<char>(c);
        c = std::getc(file);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void copyHeaderWithContinuations(ToolkitState &state, std::FILE *input, std::FILE *output) {
    put(output, headerValueText(state.BuilderHeaderLine));
    put(output, kLineEnd);
    long back = std::ftell(input);
    std::string line;
    while (readFileLine(input, line, kHeaderPartLineLimit) && !line.empty() && isBlankOrTab(line.front())) {
        put(output, headerValueText(line));
        put(output, kLineEnd);
    }
    if (back >= 0)
        std::fseek(input, back, SEEK_SET);
}

std::string recipientBlockLines(const MessageRecord &record, int type, bool html, const std::string &charset) {
    const char *label = type == RecipCc ? "cc:" : type == RecipBcc ? "bcc:" : "To:";
    const std::string lineEnd = html ? "<br>\r\n" : "\r\n";
    const std::string indent = html ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "    ";
    std::string out;
    std::string line = html ? std::string("<strong>") + label + "</strong>" : std::string(label);
    bool any = false, pending = false;
    const int count = std::min<int>(record::get(record.Fields.RecipientCount), RecordRecipientSlots);
    for (int i = 0; i < count; ++i) {
        const RecipientRecord *r = record.Recipients[i];
        if (!r || r->Type != type)
            continue;
        std::string name = inCharset(headerValueText(record::text(r->Name)), charset);
        std::string address = inCharset(headerValueText(record::text(r->Address)), charset);
        if (html)
            line += " " + htmlEscaped(name) + " &lt;" + htmlEscaped(address) + "&gt;;";
        else
            line += " " + name + " <" + address + ">;";
        any = pending = true;
        if (line.size() > kRecipientLineWidth) {
            out += line + lineEnd;
            line = indent;
            pending = false;
        }
    }
    if (!any)
        return {};
    if (pending)
        out += line + lineEnd;
    return out;
}

std::string headerBlockText(const MessageRecord &record, bool html, const std::string &charset) {
    const ItemFields &f = record.Fields;
    auto value = [&](std::string_view text) {
        std::string converted = inCharset(headerValueText(text), charset);
        return html ? htmlEscaped(converted) : converted;
    };
    auto line = [&](std::string_view name, const std::string &text) {
        return html ? "<strong>" + std::string(name) + ":</strong> " + text + "<br>\r\n"
                    : std::string(name) + ": " + text + "\r\n";
    };
    std::string out;
    out += line("From", value(record::text(f.SenderName)) + (html ? " &lt;" : " <") +
                            value(record::text(f.SenderAddress)) + (html ? "&gt;" : ">"));
    out += line("Subject", value(record::text(f.Subject)));
    LocalDate date = localDateOf(f.MessageDate);
    out += line("Date", englishDateText(date.local, true) + " " + timeText(date.local, true));
    if (f.Private)
        out += line("Sensitivity", "High");
    if (f.Priority == 2 || f.Priority == 0)
        out += line("Priority", f.Priority == 2 ? "High" : "Low");
    if (f.Importance == 2 || f.Importance == 0)
        out += line("Importance", f.Importance == 2 ? "High" : "Low");
    for (int type : {RecipTo, RecipCc, RecipBcc})
        out += recipientBlockLines(record, type, html, charset);
    const int count = std::min<int>(record::get(f.PartCount), RecordPartSlots);
    for (int i = 0; i < count; ++i) {
        const PartRecord *part = record.Parts[i];
        if (part && part->Kind == PartAttachment && record::text(part->ContentId).empty())
            out += line("Attachment", value(record::text(part->Name)));
    }
    out += html ? "<hr><br>\r\n" : "\r\n";
    return out;
}

int CopyHeaderWithContinuations(std::FILE *input, std::FILE *output) {
    if (input && output)
        copyHeaderWithContinuations(toolkitState(), input, output);
    return 0;
}

int WriteRecipientLines(MessageRecord *record, int type, std::FILE *output, int html, const char *charset) {
    if (record && output)
        put(output, recipientBlockLines(*record, type, html != 0, charset ? charset : ""));
    return 0;
}

} // namespace qp::toolkit

// The toolkit's settings: what the host connector sets from its own switches
// before it calls a toolkit routine (at logon, and per folder or per item
// where noted). Every setting is off, 0 or empty until the host sets it,
// except the few whose default is stated. The toolkit reads them at every
// call, so the host may change them between items.
//
// Each connector that compiles the toolkit in has its own copy (it lives in
// ToolkitState, toolkit/toolkit_state.h), so two connectors of one job never
// see each other's choices.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qp::toolkit {

// Size of the host's ContactNoteText buffer.
inline constexpr std::size_t kContactNoteTextSize = 16384;

// Addresses that the parser leaves out of recipient lists.
struct RecipientExclusion {
    bool on = false;                    // also makes "#R" header lines Cc lists
    std::vector<std::string> addresses; // compared without regard to case
};

struct ToolkitSettings {
    // ---- RFC-822/MIME parser ----
    bool KeepDeletedMessages = false;       // parse messages X-Mozilla-Status marks deleted
    bool SkipSpamMessages = false;          // skip messages marked as spam
    bool LogSubjects = false;               // log each subject and test it against the skip-subjects list
    int HostItemNumber = 0;                 // number shown in the subject log line (per item); 0: none
    bool SubjectLogOnly = false;            // with LogSubjects: the line without the number, and no
                                            // skip-subjects test
    int RawMessageCopy = 0;                 // nonzero: a top-level message gets a "RAWRFC.dat" part
    bool RawCopyAddCR = false;              // the raw copy ends every line with CR LF
    bool DropCalendarParts = false;         // skip text/calendar messages, drop text/calendar parts
    bool NhsMode = false;                   // every inline text/plain part becomes an attachment
    std::string DefaultCharset;             // charset of a message that names none
    std::string AttachmentFolder;           // folder ("/" at the end) of files named by "Attachment:"
                                            // and "FileID:" headers; empty: those are plain headers
    std::string MailFilePath;               // path of the message's mail file (companion and
                                            // "X-Becky-Include:" files beside it); empty: none
    std::string MessageSeparator = "From "; // mailbox separator line; "=====" turns off the
                                            // copying of listed attachment files
    int RecipientLimit = 0;                 // no recipient is added once RecipientCount equals it
    RecipientExclusion RecipientExclusionList;
    bool KeepTextOutsideParts = false; // a multipart body without a leading delimiter is one
                                       // part; text after the closing delimiter a text part
    int IncludeNameCodePage = 850;     // code page of the file names in "X-Becky-Include:"

    // ---- Message line and part-body readers ----
    bool QpUmlautLatin1 = false;    // a quoted-printable German letter makes the part Latin-1
    bool FindUuencodedText = false; // look for a uuencoded file in the first text body
    bool DropBrokenHtml = false;    // an HTML part with a "????" line is dropped
    bool HtmlMetaCharset = true;    // an HTML part takes its charset from its meta tag

    // ---- Calendar and contact readers ----
    bool SourceIsUtf8 = false;            // calendar and card lines are UTF-8, not Latin-1
    bool IcsInputCp850 = false;           // calendar lines are converted from code page 850
    bool ToolkitDebug = false;            // the calendar reader writes its debug lines
    bool ConfidentialIsPrivate = false;   // CLASS:CONFIDENTIAL marks an entry private
    bool IndividualAttendeesOnly = false; // only CUTYPE=INDIVIDUAL attendees are read
    std::string LoggedOnUserAddress;      // the mailbox owner, for the organizer test
    bool DoubleQuotedPrintable = false;   // quoted-printable property values are decoded twice
    int LocalBias = 0;                    // minutes: UTC = local time + LocalBias ...
    int LocalDaylightBias = 0;            // ... + LocalDaylightBias in daylight time
    char *ContactNoteText = nullptr;      // the host's buffer of kContactNoteTextSize bytes that
                                          // receives a card's NOTE (emptied at each card); null:
                                          // notes are not kept

    // ---- Message builder ----
    bool GroupRecipients = false;     // display names are not converted by pattern (recipients
                                      // of one type share one header field in any case)
    bool KeepHeaderPart = false;      // the item's header-text part is used
    bool ReuseHeaderPart = false;     // with KeepHeaderPart: its lines replace the headers
    bool DigestMessageId = false;     // a missing Message-ID is made from the item digest
    bool HeadersOnly = false;         // only header lines are written
    bool TextWithHtml = false;        // text bodies are written beside an HTML body
    bool HtmlAsBase64 = false;        // the HTML body is written in base64
    bool PlainAddresses = false;      // display names as they are; Date without seconds and zone
    std::string ForcedCharset;        // replaces the charset chosen for the header-text part
    bool Base64LfOnly = false;        // base64 lines end in LF alone
    bool Base64LineBreaks = true;     // base64 output is broken into lines
    std::string ZoneText;             // numeric zone of the local time ("+0100"); the Date line
                                      // carries the offset of its own date instead
    bool HeaderBlockMode = false;     // the only generated headers are MIME-Version and the
                                      // marker; each copied body starts with the item's
                                      // header block (sender, subject, date, recipients)
    std::string PlaceholderAddress;   // stands in for a sender or recipient address that is
                                      // empty or has no "@"; empty: none
    bool LeaveOutAttachments = false; // ordinary attachments (no content id, not empty) are
                                      // not written; bodies, inline images, cloud links and
                                      // embedded messages are, and the top-level type stays
};

} // namespace qp::toolkit

// The vCard parser: fills contact records, and distribution lists with
// their members, from vCard 2.1, 3.0 and 4.0 text.
//
// Each ParseVCard call reads the next card of the caller's open file: it
// resets the record, fills its contact fields (names, organisation,
// phones, e-mail addresses, the home, business and other addresses,
// dates, categories, web page, the card's UID as MessageId) and the host's
// ContactNoteText, or for a group its name (Title) and members (recipients
// of type To). Quoted-printable values with soft line breaks, folded lines,
// backslash escapes, TYPE= and bare type parameters, "itemN." grouped
// lines, and several group forms are read: VGROUP blocks, KIND:group (also
// X-KIND), X-DL lists with X-DL-ITEM entries, and MEMBER / X-MEMBER lines.
//
// Unknown or malformed lines are passed over. A value that finds its field
// already taken (a sixth e-mail address, a second mobile number, a second
// home address) is not stored and is logged as dropped.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qp/message_record.h"
#include "toolkit/file_view.h"
#include "toolkit/toolkit_state.h"

namespace qp::toolkit {

// Most recipients (group members) that one record takes.
inline constexpr int kVCardMemberLimit = 5000;

// Reads the next card of `file` into `record`. Returns 1 when the file
// ends (before any "BEGIN:", or inside a card), else 0: a card was read to
// its "END:VCARD" or "END:VGROUP" line. `groupFlag` is set to 1 for a group
// and 0 for a person once a card began; it is left alone when the file
// ends before any "BEGIN:". The caller sets ObjectType (and EntryType 1 for
// a group), frees the record's recipients after the item, and calls again
// for the next card.
int parseVCard(ToolkitState &state, MessageRecord &record, std::FILE *file, int &groupFlag);
// The same through the caller's view of the file, which it keeps from one
// card to the next: the view stands at the next card when this returns, and
// the file itself is set there only when the view syncs it (or ends), so
// that a file of many cards is read ahead once and never set back between
// them.
int parseVCard(ToolkitState &state, MessageRecord &record, FileView &view, int &groupFlag);

// The entry points on the toolkit's own state.
int ParseVCard(MessageRecord *record, std::FILE *file, int *groupFlag);
int ParseVCard(MessageRecord *record, FileView &view, int *groupFlag);

// A name and address text split: "Ann Lee <ann@example.org>" gives the
// address between the angle brackets and the name before them (surrounding
// quotes removed, cut at any remaining double quote). A text without "<"
// is the address, with no name. `hadBrackets` tells which.
struct NameAndAddress {
    std::string name;
    std::string address;
    bool hadBrackets = false;
};
NameAndAddress SplitNameAddress(std::string_view text);

// One address group of the record (home, business or other).
struct AddressFields {
    char (&street)[512];
    char (&street2)[512];
    char (&city)[512];
    char (&state)[512];
    char (&postalCode)[512];
    char (&country)[512];
};

// Fills an address group from an ADR value ("box;extended;street;city;
// region;code;country"): street, city, state, postal code and country;
// with a post-office box the box becomes the street and the street the
// second street; the extended address is added to the second street.
void ReadVCardAddress(std::string_view value, AddressFields fields);

} // namespace qp::toolkit

// The contacts of one contacts folder that a contact group may name as
// members: the reader lists every person it reads (so that a group's
// member resource names become names and addresses), the writer every
// contact it creates (so that a list's member addresses become resource
// names). At most kContactListLimit entries; look-ups by resource name and
// by address go through indexes and give the first entries listed, as a
// scan from the start would.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qp::google {

// The most entries the list takes; later persons are not listed.
inline constexpr std::size_t kContactListLimit = 9999;

struct ContactListEntry {
    std::string name;         // the list text (at most 511 bytes)
    std::string address;      // EmailAddress (at most 255 bytes)
    std::string resourceName; // "people/<id>" (at most 255 bytes)
};

class ContactList {
public:
    // Appends an entry (its texts cut to their sizes); false when the list
    // is full and nothing was added.
    bool add(std::string_view name, std::string_view address, std::string_view resourceName);
    // Every entry whose resource name is `resourceName`, in list order.
    std::vector<const ContactListEntry *> withResourceName(std::string_view resourceName) const;
    // The first entry whose address is `address` exactly; null when none.
    const ContactListEntry *firstWithAddress(std::string_view address) const;
    std::size_t size() const { return entries_.size(); }
    void clear();

private:
    std::vector<ContactListEntry> entries_;
    std::unordered_map<std::string, std::vector<std::size_t>> byResourceName_;
    std::unordered_map<std::string, std::size_t> byAddress_;
};

// What the contacts writer keeps from InitConvertContact to
// CloseConvertContact (and the debug numbering for the whole logon).
struct ContactsWriterState {
    std::string gGroupFilePath;      // "<work>groupdata.tmp"
    std::FILE *gGroupFile = nullptr; // open for writing between the two
    ContactList gContactList;        // the contacts created in this folder
    int gContactDebugCount = 0;      // numbers "contact_in%d.js" and "contact_err%d.js"
    bool open = false;               // InitConvertContact ran and CloseConvertContact did not
    // The contact an earlier run had in flight when it stopped (its identity,
    // as the note "google-contact.txt" keeps it), until that contact comes again.
    std::string strayContact;
    bool noteRead = false;
};

} // namespace qp::google

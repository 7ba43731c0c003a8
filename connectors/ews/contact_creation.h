// The one CreateItem of a contact or distribution list, shared by the
// contact writer's forms (contact_writer.h, dist_list_writer.h): the
// request file goes out once per attempt with the item noted in the job's
// folder (contact_journal.h) until its answer is read; an answer that was
// lost, and an item a killed run left noted, is looked up in the target
// folder (FindStoredContact) before it is created again, so no contact or
// list is stored twice. A refused item (a response code other than
// NoError, or no answer that says it is there) is not created.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/stored_item_lookup.h"

namespace qp::ews {

// The three forms of item the writer makes.
inline constexpr const char *kContactForm = "contact";     // a Contact
inline constexpr const char *kListMembersForm = "list";    // a DistributionList with Members (the own-item mark)
inline constexpr const char *kListPropsForm = "listprops"; // a list as PSETID_Address properties (no mark)

struct ContactCreate {
    std::string form;    // one of the forms above
    std::string name;    // names the item in log lines
    std::string subject; // a contact's FileAs text, a list's name
    std::string address; // a contact's first e-mail address ("" for a list)
    std::string requestPath, answerPath;
    std::string attributes;  // the CreateItem attributes
    std::string refusedLine; // the first "QP Warning:" line of a refused item
    // Called after each answer came (true: NoError), before the answer is
    // read and removed: the /CONDEBUG copies.
    std::function<void(bool)> afterAnswer;
};

struct ContactCreated {
    bool created = false;      // the item is in the target folder
    std::string id, changeKey; // the new item's, when its answer named them
};

// The look-up's conditions for an item of the form (none when there is
// nothing to tell it by).
std::vector<LookupCondition> contactLookupConditions(const std::string &form, const std::string &subject,
                                                     const std::string &address);

// "ews-contact.txt" in the job's folder.
std::string contactNotePath(const EwsState &state);

// Sends the request file of `create` into gTargetFolderId.
ContactCreated CreateContactItem(EwsState &state, const ContactCreate &create);

} // namespace qp::ews

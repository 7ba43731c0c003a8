"""The folders the Graph fake's mailbox (graph_mailbox.py) lets a client
create beside mail and drive folders: calendars (POST users/<u>/calendars,
a name in use refused with 409 ErrorFolderExists, as Graph does) and
contact folders (POST users/<u>/contactFolders/<id>/childFolders, under a
contact folder or the mailbox's top folder). Bodies are checked
(graph_body_check.py) before they come here; each answer is (status, JSON
value, type text) as graph_mailbox.py's routes give it, or None when the
request is not one of these."""
import graph_mailbox

FOLDER_EXISTS = {"error": {"code": "ErrorFolderExists", "message": "A folder with the specified name already exists."}}


def serve(mailbox, request, rest):
    names = graph_mailbox.lower(rest)
    if request.method != "POST":
        return None
    if names == ["calendars"]:
        return create_calendar(mailbox, request)
    if len(rest) == 3 and names[0] == "contactfolders" and names[2] == "childfolders":
        return create_contact_folder(mailbox, request, rest[1])
    return None


def create_calendar(mailbox, request):
    name = str((request.body or {}).get("name", ""))
    if not name:
        return 400, graph_mailbox.bad_request("A calendar needs a name."), None
    if any(calendar.name.lower() == name.lower() for calendar in mailbox.calendars):
        return 409, FOLDER_EXISTS, None
    calendar = graph_mailbox.Resource(mailbox, "calendar", None, name)
    calendar.default = False
    mailbox.calendars.append(calendar)
    return 201, mailbox.calendar_value(calendar), "graph:calendar"


def create_contact_folder(mailbox, request, parent_id):
    top = mailbox.root.id
    if parent_id != top and not any(folder.id == parent_id for folder in mailbox.contact_folders):
        return graph_mailbox.not_found("contact folder")
    name = str((request.body or {}).get("displayName", ""))
    if not name:
        return 400, graph_mailbox.bad_request("A contact folder needs a displayName."), None
    if any(getattr(folder, "parent_id", top) == parent_id and folder.name.lower() == name.lower()
           for folder in mailbox.contact_folders):
        return 409, FOLDER_EXISTS, None
    folder = graph_mailbox.Resource(mailbox, "contacts", None, name)
    folder.default = False
    folder.parent_id = parent_id
    mailbox.contact_folders.append(folder)
    return 201, mailbox.contact_folder_value(folder), "graph:contactFolder"

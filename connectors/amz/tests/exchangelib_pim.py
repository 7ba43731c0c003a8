#!/usr/bin/python3
"""Lists a mailbox's calendar entries and contacts on the EWS fake in its
WorkMail mode with a real EWS client (Debian's python3-exchangelib), one
line per item, sorted, tab-separated:

    calendar  subject, start and end (UTC), required and optional
              attendees ("address status", sorted, joined by ",")
    contact   surname, given name, company, first e-mail address

    exchangelib_pim.py --url URL --ca CA.pem --user ADDRESS
        --password TEXT --servers DIR

Exit 0 after the listing, 1 when the client fails."""
import datetime
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import exchangelib_client  # noqa: E402

STATUSES = {"Accept": 1, "Decline": 2, "Tentative": 3}


def main():
    args = exchangelib_client.arguments(__doc__)
    account = exchangelib_client.account(args, basic=True)
    from exchangelib.items import Contact

    def utc(moment):
        return exchangelib_client.utc(moment, "%Y-%m-%d %H:%M")

    def people(attendees):
        return ",".join(sorted("%s %d" % ((attendee.mailbox.email_address or "").lower(),
                                          STATUSES.get(attendee.response_type, 0)) for attendee in attendees or []))

    lines = []
    # Attendees come with the whole entry (the fake gives them with its body).
    found = list(account.calendar.all().only("id", "changekey"))
    for item in account.fetch(ids=found, only_fields=["subject", "body", "start", "end", "required_attendees",
                                                       "optional_attendees"]):
        start, end = utc(item.start), utc(item.end)
        if not isinstance(item.start, datetime.datetime):
            # The client gives an all-day entry's last day as its end.
            start, end = "%s 00:00" % item.start, "%s 00:00" % (item.end + datetime.timedelta(days=1))
        lines.append("\t".join(("calendar", item.subject or "", start, end,
                                people(item.required_attendees), people(item.optional_attendees))))
    contacts = account.msg_folder_root / "Contacts"
    # The listing gives plain items; GetItem gives contacts and lists.
    found = list(contacts.all().only("id", "changekey"))
    for item in account.fetch(ids=found):
        if not isinstance(item, Contact):
            continue
        emails = {entry.label: entry.email for entry in item.email_addresses or []}
        lines.append("\t".join(("contact", item.surname or "", item.given_name or "", item.company_name or "",
                                emails.get("EmailAddress1", ""))))
    for line in sorted(lines):
        print(line)
    return 0


if __name__ == "__main__":
    exchangelib_client.run(main)

#!/usr/bin/python3
"""Lists the entries of a mailbox's calendar on the fake EWS server with a
real EWS client (Debian's python3-exchangelib): one line per entry, sorted,
with its subject, start and end (UTC) and its required and optional
attendees and resources (addresses, sorted, joined by ","), tab-separated.

    exchangelib_calendar.py --url URL --ca CA.pem --user ADDRESS
        --password TEXT --servers DIR

Exit 0 after the listing, 1 when the client fails."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import exchangelib_client  # noqa: E402


def main():
    args = exchangelib_client.arguments(__doc__)
    import ews_client_check  # noqa: E402  the MD4 the NTLM client needs
    ews_client_check.provide_md4()
    account = exchangelib_client.account(args)

    def utc(moment):
        return exchangelib_client.utc(moment, "%Y-%m-%dT%H:%M:%SZ")

    def people(attendees):
        return ",".join(sorted((attendee.mailbox.email_address or "").lower() for attendee in attendees or []))

    lines = []
    # FindItem gives no attendees: each entry is fetched (GetItem).
    found = list(account.calendar.all().only("id", "changekey"))
    for item in account.fetch(ids=found, only_fields=["subject", "body", "start", "end", "required_attendees",
                                                       "optional_attendees", "resources"]):
        lines.append("\t".join((item.subject or "", utc(item.start), utc(item.end), people(item.required_attendees),
                                people(item.optional_attendees), people(item.resources))))
    for line in sorted(lines):
        print(line)
    return 0


if __name__ == "__main__":
    exchangelib_client.run(main)

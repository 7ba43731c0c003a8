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
import argparse
import datetime
import sys

STATUSES = {"Accept": 1, "Decline": 2, "Tentative": 3}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--servers"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.servers)
    import requests.adapters
    from exchangelib import BASIC, Account, Build, Configuration, Credentials, DELEGATE, Version
    from exchangelib.items import Contact
    from exchangelib.protocol import BaseProtocol

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    # A MeetingTimeZone names its zone by TimeZoneName, which this client
    # does not read: such a zone is taken as UTC (it is not listed).
    from exchangelib.ewsdatetime import EWSTimeZone
    from_ms_id = EWSTimeZone.from_ms_id.__func__
    EWSTimeZone.from_ms_id = classmethod(lambda cls, ms_id: cls("UTC") if ms_id is None else from_ms_id(cls, ms_id))
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           auth_type=BASIC, version=Version(build=Build(15, 1, 2507, 6)), max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE)

    def utc(moment):
        if isinstance(moment, datetime.datetime):
            return datetime.datetime.fromtimestamp(moment.timestamp(), datetime.timezone.utc).strftime(
                "%Y-%m-%d %H:%M")
        return str(moment)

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
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        import traceback
        traceback.print_exc()
        print("exchangelib failed: %s" % problem, file=sys.stderr)
        sys.exit(1)

#!/usr/bin/python3
"""Lists the entries of a mailbox's calendar on the fake EWS server with a
real EWS client (Debian's python3-exchangelib): one line per entry, sorted,
with its subject, start and end (UTC) and its required and optional
attendees and resources (addresses, sorted, joined by ","), tab-separated.

    exchangelib_calendar.py --url URL --ca CA.pem --user ADDRESS
        --password TEXT --servers DIR

Exit 0 after the listing, 1 when the client fails."""
import argparse
import datetime
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--servers"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.servers)
    import ews_client_check  # noqa: E402  the MD4 the NTLM client needs
    ews_client_check.provide_md4()
    import requests.adapters
    from exchangelib import Account, Build, Configuration, Credentials, DELEGATE, Version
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
                           version=Version(build=Build(15, 1, 2507, 6)), max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE)

    def utc(moment):
        if isinstance(moment, datetime.datetime):
            return datetime.datetime.fromtimestamp(moment.timestamp(), datetime.timezone.utc).strftime(
                "%Y-%m-%dT%H:%M:%SZ")
        return str(moment)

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
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        import traceback
        traceback.print_exc()
        print("exchangelib failed: %s" % problem, file=sys.stderr)
        sys.exit(1)

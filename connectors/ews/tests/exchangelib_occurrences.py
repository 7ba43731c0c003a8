#!/usr/bin/python3
"""Reads the occurrences of one series of a mailbox's calendar on the fake
EWS server with a real EWS client (Debian's python3-exchangelib), each by
its instance index (GetItem of an OccurrenceItemId, as exchangelib's
CalendarItem.occurrence(n).refresh() asks for it): one line per index, the
index, then the occurrence's start and end (UTC) and subject, or the
server's error for it (a deleted occurrence's, one past the end's),
tab-separated. With --prefix every series whose subject begins with
--subject is read, and each line begins with the series' subject.

    exchangelib_occurrences.py --url URL --ca CA.pem --user ADDRESS
        --password TEXT --servers DIR --subject TEXT --count N [--prefix]

Exit 0 after the listing, 1 when the client fails or no entry has the
subject."""
import argparse
import datetime
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--servers", "--subject", "--count"):
        parser.add_argument(name, required=True)
    parser.add_argument("--prefix", action="store_true")
    args = parser.parse_args()
    sys.path.insert(0, args.servers)
    import ews_client_check  # noqa: E402  the MD4 the NTLM client needs
    ews_client_check.provide_md4()
    import requests.adapters
    from exchangelib import Account, Build, Configuration, Credentials, DELEGATE, Version
    from exchangelib.errors import ErrorCalendarOccurrenceIsDeletedFromRecurrence, \
        ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange
    from exchangelib.protocol import BaseProtocol

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           version=Version(build=Build(15, 1, 2507, 6)), max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE)

    def utc(moment):
        return datetime.datetime.fromtimestamp(moment.timestamp(), datetime.timezone.utc).strftime(
            "%Y-%m-%dT%H:%M:%SZ")

    masters = sorted((item for item in account.calendar.all().only("id", "changekey", "subject")
                      if item.subject == args.subject or args.prefix and item.subject.startswith(args.subject)),
                     key=lambda item: item.subject)
    if not masters or len(masters) > 1 and not args.prefix:
        print("%d entries have the subject %r" % (len(masters), args.subject), file=sys.stderr)
        return 1
    for master in masters:
        lead = master.subject + "\t" if args.prefix else ""
        for index in range(1, int(args.count) + 1):
            occurrence = master.occurrence(index)
            try:
                occurrence.refresh()
            except (ErrorCalendarOccurrenceIsDeletedFromRecurrence,
                    ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange) as refused:
                print("%s%d\t%s" % (lead, index, type(refused).__name__))
                continue
            print("%s%d\t%s\t%s\t%s" % (lead, index, utc(occurrence.start), utc(occurrence.end),
                                          occurrence.subject))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        import traceback
        traceback.print_exc()
        print("exchangelib failed: %s" % problem, file=sys.stderr)
        sys.exit(1)

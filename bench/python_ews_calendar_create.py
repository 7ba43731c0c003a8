#!/usr/bin/python3
"""The exchangelib side of bench/ews_calendar_writer.py: a real EWS client
(Debian's python3-exchangelib) logs on with NTLM, as qpcmd does, and
creates every entry of a folder of .ics files (calendar_seed.py's layout)
in the mailbox's calendar as a migration tool built on it would: subject,
body, start, end, organizer's attendees, the series' recurrence (weekly
with a count), in exchangelib's CreateItem batches (bulk_create,
SendToNone).

    python_ews_calendar_create.py --url URL --ca CA.pem --user ADDRESS
        --password TEXT --folder FOLDER --out FILE [--chunk 100] [--basic]

With --basic it logs on with Basic authentication instead (an Amazon
WorkMail endpoint, bench/amz_calendar_writer.py). Writes "items N" to FILE, and its errors to FILE too."""
import argparse
import glob
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "servers"))
from ews_client_check import provide_md4  # noqa: E402  (ntlm_auth's MD4, which OpenSSL 3 leaves out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--folder", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--chunk", type=int, default=100)
    parser.add_argument("--basic", action="store_true")
    args = parser.parse_args()
    sys.stdout = sys.stderr = open(args.out, "w")
    provide_md4()
    import requests.adapters
    from icalendar import Calendar
    from exchangelib import (Account, Attendee, Build, CalendarItem, Configuration, Credentials, DELEGATE, EWSDateTime,
                             EWSTimeZone, Mailbox, NTLM, Version)
    from exchangelib.transport import BASIC
    from exchangelib.protocol import BaseProtocol
    from exchangelib.recurrence import NumberedPattern, Recurrence, WeeklyPattern

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           auth_type=BASIC if args.basic else NTLM, version=Version(build=Build(15, 1, 2507, 6)), max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE)
    utc = EWSTimeZone("UTC")
    days = {"MO": 1, "TU": 2, "WE": 3, "TH": 4, "FR": 5, "SA": 6, "SU": 7}
    batch, items = [], 0
    for path in sorted(glob.glob(os.path.join(args.folder, "*.ics"))):
        with open(path, "rb") as source:
            calendar = Calendar.from_ical(source.read())
        for event in calendar.walk("VEVENT"):
            if event.get("RECURRENCE-ID") is not None:
                continue
            start = EWSDateTime.from_datetime(event.get("DTSTART").dt).astimezone(utc)
            end = EWSDateTime.from_datetime(event.get("DTEND").dt).astimezone(utc)
            attendees = event.get("ATTENDEE")
            attendees = attendees if isinstance(attendees, list) else [attendees] if attendees else []
            entry = CalendarItem(account=account, folder=account.calendar, subject=str(event.get("SUMMARY", "")),
                                 body=str(event.get("DESCRIPTION", "")), start=start, end=end,
                                 required_attendees=[Attendee(mailbox=Mailbox(email_address=str(a)[7:]),
                                                              response_type="Accept") for a in attendees])
            rule = event.get("RRULE")
            if rule:
                weekday = days[start.strftime("%a").upper()[:2]]
                entry.recurrence = Recurrence(pattern=WeeklyPattern(interval=1, weekdays=[weekday]),
                                              boundary=NumberedPattern(start=start.date(),
                                                                       number=int(rule["COUNT"][0])))
            batch.append(entry)
        if len(batch) >= args.chunk:
            items += sum(1 for result in account.bulk_create(folder=account.calendar, items=batch,
                                                             send_meeting_invitations="SendToNone")
                         if not isinstance(result, Exception))
            batch = []
    if batch:
        items += sum(1 for result in account.bulk_create(folder=account.calendar, items=batch,
                                                         send_meeting_invitations="SendToNone")
                     if not isinstance(result, Exception))
    print("items %d" % items)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        import traceback
        traceback.print_exc()
        print("exchangelib failed: %s" % problem)
        sys.exit(1)

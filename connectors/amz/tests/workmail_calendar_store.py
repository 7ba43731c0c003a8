#!/usr/bin/python3
"""Makes a Kerio user store with one calendar folder, "Calendar", for the
WorkMail calendar writer's jobs, and its entries as one iCalendar file:

    workmail_calendar_store.py STORE ICS_COPY [--private]

The entries: "Weekly review", a weekly series on Mondays (eight from
2024-01-08 14:00 UTC) organised by ann@example.org with two attendees,
whose second occurrence is moved to the Tuesday and whose fourth is moved
later that day; "Holiday", an all-day entry on 2024-02-14. The dates lie
in winter, so that no zone of the tests changes its offset inside the
series. With --private the series' seventh occurrence is deleted as
well, and "Board meeting", a private meeting with one attendee on
2024-02-20, joins them. ICS_COPY receives the calendar as the store holds
it, for the comparison (workmail_calendar_compare.py)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "qppop", "tests"))
import make_kerio_store  # noqa: E402

CALENDAR = (b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//workmail tests//EN\r\n"
            b"BEGIN:VEVENT\r\nUID:weekly-1@example.org\r\nSUMMARY:Weekly review\r\nLOCATION:Room 4\r\n"
            b"DTSTART:20240108T140000Z\r\nDTEND:20240108T150000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=8\r\n"
            b"ORGANIZER;CN=Ann:mailto:ann@example.org\r\n"
            b"ATTENDEE;CN=Bob;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:bob@example.org\r\n"
            b"ATTENDEE;CN=Cy;ROLE=OPT-PARTICIPANT;PARTSTAT=TENTATIVE:mailto:cy@example.org\r\n"
            b"END:VEVENT\r\n"
            b"BEGIN:VEVENT\r\nUID:weekly-1@example.org\r\nRECURRENCE-ID:20240115T140000Z\r\n"
            b"SUMMARY:Weekly review\r\nDTSTART:20240116T160000Z\r\nDTEND:20240116T170000Z\r\nEND:VEVENT\r\n"
            b"BEGIN:VEVENT\r\nUID:weekly-1@example.org\r\nRECURRENCE-ID:20240129T140000Z\r\n"
            b"SUMMARY:Weekly review\r\nDTSTART:20240129T180000Z\r\nDTEND:20240129T190000Z\r\nEND:VEVENT\r\n"
            b"BEGIN:VEVENT\r\nUID:holiday-1@example.org\r\nSUMMARY:Holiday\r\n"
            b"DTSTART;VALUE=DATE:20240214\r\nDTEND;VALUE=DATE:20240215\r\nEND:VEVENT\r\n"
            b"END:VCALENDAR\r\n")


PRIVATE_MEETING = (b"BEGIN:VEVENT\r\nUID:board-1@example.org\r\nSUMMARY:Board meeting\r\nLOCATION:Room 9\r\n"
                   b"CLASS:PRIVATE\r\nDTSTART:20240220T100000Z\r\nDTEND:20240220T110000Z\r\n"
                   b"ORGANIZER;CN=Ann:mailto:ann@example.org\r\n"
                   b"ATTENDEE;CN=Dee;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:dee@example.org\r\n"
                   b"END:VEVENT\r\n")


def main(store, copy, private=False):
    global CALENDAR
    if private:
        CALENDAR = CALENDAR.replace(b"RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=8\r\n",
                                    b"RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=8\r\nEXDATE:20240219T140000Z\r\n")
        CALENDAR = CALENDAR.replace(b"END:VCALENDAR\r\n", PRIVATE_MEETING + b"END:VCALENDAR\r\n")
    make_kerio_store.folder(store, "Calendar", "WIPF.Appointment",
                            [("00000100.eml", make_kerio_store.calendar_message(CALENDAR, 0, b""))])
    with open(copy, "wb") as out:
        out.write(CALENDAR)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], "--private" in sys.argv[3:])

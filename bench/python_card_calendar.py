#!/usr/bin/python3
"""Python's readers on the card and calendar benchmark inputs, doing the
work the toolkit's readers do: every card parsed by python3-vobject and
the fields a contact record takes read from it (names, organisation,
title, e-mail addresses, telephones, addresses, birthday, categories, web
page, UID, note, photo), or every event parsed by python3-icalendar and
the fields a calendar record takes read (UID, summary, location,
description, start and end in their zones, class, priority, transparency,
organizer, attendees with their parameters, recurrence rule, exception
dates, recurrence id, alarm trigger). Timed inside this process, so the
interpreter's start is not counted. Prints the seconds of the fastest pass
on the first line, then the items read and this process's peak memory in
KiB.

    python_card_calendar.py vcard|ical PASSES FILE
"""
import resource
import sys
import time


def read_cards(path):
    import vobject
    with open(path, encoding="ascii") as handle:
        text = handle.read()
    count = 0
    for card in vobject.readComponents(text, allowQP=True):
        fields = []
        for name in ("n", "fn", "org", "title", "bday", "categories", "url", "uid", "note", "photo"):
            child = getattr(card, name, None) if name in card.contents else None
            if child is not None:
                fields.append(child.value)
        for name in ("email", "tel", "adr"):
            for child in card.contents.get(name, []):
                fields.append((child.value, child.params.get("TYPE")))
        count += 1
    return count


def read_events(path):
    import icalendar
    with open(path, "rb") as handle:
        calendar = icalendar.Calendar.from_ical(handle.read())
    count = 0
    for event in calendar.walk("VEVENT"):
        fields = [str(event.get("uid", "")), str(event.get("summary", "")), str(event.get("location", "")),
                  str(event.get("description", "")), event.get("class"), event.get("priority"), event.get("transp")]
        for name in ("dtstart", "dtend", "recurrence-id"):
            if name in event:
                fields.append(event.decoded(name))
        organizer = event.get("organizer")
        if organizer is not None:
            fields.append((str(organizer), organizer.params.get("CN")))
        attendees = event.get("attendee", [])
        if not isinstance(attendees, list):
            attendees = [attendees]
        for attendee in attendees:
            fields.append((str(attendee), attendee.params.get("CN"), attendee.params.get("ROLE"),
                           attendee.params.get("PARTSTAT")))
        if "rrule" in event:
            fields.append(event.decoded("rrule"))
        exdates = event.get("exdate", [])
        for exdate in exdates if isinstance(exdates, list) else [exdates]:
            fields.append([d.dt for d in exdate.dts])
        for alarm in event.walk("VALARM"):
            fields.append(alarm.decoded("trigger"))
        count += 1
    return count


def main():
    kind, passes, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    reader = read_cards if kind == "vcard" else read_events
    best = None
    count = 0
    for _ in range(passes):
        start = time.perf_counter()
        count = reader(path)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print("%.6f" % best)
    print(count, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)


if __name__ == "__main__":
    main()

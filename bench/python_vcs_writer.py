#!/usr/bin/python3
"""The peer of bench/vcs_writer.py: the same item files of the test file
reader (tests/connectors/README.md) written as one iCalendar file by
python3-icalendar: each entry a VEVENT with its attendees, description and
rule, deleted instances as EXDATE, changed ones as VEVENTs with
RECURRENCE-ID.

    python_vcs_writer.py FOLDER OUTPUT

Prints the number of entries written.
"""
import datetime
import glob
import os
import sys

import icalendar

UTC = datetime.timezone.utc
DAYS = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"]


def unescape(text):
    out, at = [], 0
    while at < len(text):
        c = text[at]
        if c == "\\" and at + 1 < len(text):
            at += 1
            out.append({"n": "\n", "r": "\r", ";": ";", "\\": "\\"}.get(text[at], text[at]))
        else:
            out.append(c)
        at += 1
    return "".join(out)


def attributes(text):
    values, part, at = {}, [], 0
    pieces = []
    while at < len(text):
        if text[at] == "\\" and at + 1 < len(text):
            part.append(text[at:at + 2])
            at += 2
            continue
        if text[at] == ";":
            pieces.append("".join(part))
            part = []
        else:
            part.append(text[at])
        at += 1
    pieces.append("".join(part))
    for piece in pieces:
        name, _, value = piece.strip().partition("=")
        values[name] = unescape(value)
    return values


def read_item(path):
    fields, recipients, breakouts, body = {}, [], [], None
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().split("\n")
    at = 0
    while at < len(lines):
        line = lines[at]
        at += 1
        if not line or line.startswith("#"):
            continue
        name, _, value = line.partition(": ")
        if name == "Recipient":
            recipients.append(attributes(value))
        elif name == "Breakout":
            breakouts.append(attributes(value))
        elif name == "Part":
            part = attributes(value)
            data = []
            while "file" not in part and at < len(lines) and lines[at] != ".":
                data.append(lines[at][1:] if lines[at].startswith("..") else lines[at])
                at += 1
            at += 1
            if part.get("kind") == "Text" and body is None:
                body = "\n".join(data) + "\n"
        else:
            fields[name] = unescape(value)
    return fields, recipients, breakouts, body


def utc(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S").replace(tzinfo=UTC)


def main():
    folder, output = sys.argv[1], sys.argv[2]
    calendar = icalendar.Calendar()
    calendar.add("prodid", "-//bench//python-icalendar//EN")
    calendar.add("version", "2.0")
    count = 0
    for path in sorted(glob.glob(os.path.join(folder, "*.item"))):
        fields, recipients, breakouts, body = read_item(path)
        uid = os.path.basename(path)
        event = icalendar.Event()
        event.add("uid", uid)
        event.add("summary", fields.get("Title", ""))
        event.add("location", fields.get("Location", ""))
        event.add("dtstart", utc(fields["StartDate"]))
        event.add("dtend", utc(fields["EndDate"]))
        for r in recipients:
            attendee = icalendar.vCalAddress("mailto:" + r.get("address", ""))
            attendee.params["cn"] = icalendar.vText(r.get("name", ""))
            attendee.params["partstat"] = icalendar.vText("ACCEPTED")
            event.add("attendee", attendee, encode=0)
        if body is not None:
            event.add("description", body)
        if fields.get("RecurType") == "5":
            mask = int(fields["DaysOfWeek"])
            event.add("rrule", {"freq": "weekly", "count": int(fields["Occurrences"]),
                                "interval": int(fields.get("Interval", "1")),
                                "byday": [d for n, d in enumerate(DAYS) if mask & (1 << n)]})
            for b in breakouts:
                if b.get("deleted") == "1":
                    event.add("exdate", utc(b["original"]))
        event.add("sequence", 0)
        calendar.add_component(event)
        for n, b in enumerate(breakouts):
            if b.get("deleted") == "1":
                continue
            changed = icalendar.Event()
            changed.add("uid", uid)
            changed.add("summary", b.get("subject") or fields.get("Title", ""))
            changed.add("recurrence-id", utc(b["original"]))
            changed.add("dtstart", utc(b["start"]))
            changed.add("dtend", utc(b["end"]))
            changed.add("sequence", n + 1)
            calendar.add_component(changed)
        count += 1
    with open(output, "wb") as handle:
        handle.write(calendar.to_ical())
    print(count)


if __name__ == "__main__":
    main()

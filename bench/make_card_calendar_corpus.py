#!/usr/bin/python3
"""Generates the contacts and calendar inputs of the card and calendar
benchmarks: the same bytes for the same count and seed.

    make_card_calendar_corpus.py --items N [--seed S] FOLDER

writes into FOLDER:

- contacts.vcf: N vCards (3.0 and 2.1 mixed). Each has N and FN, an
  organisation and title, two or three e-mail addresses, three to five
  telephone numbers of several types, a home, a business and sometimes an
  other address, a birthday, categories, a web page and a UID; a note,
  quoted-printable, in one of three code pages (ISO-8859-1, ISO-8859-2,
  UTF-8, named by its CHARSET parameter); one card in three a photo as
  Base64 (2 to 6 KB of image bytes, folded at 75 characters).
- calendar.ics: one VCALENDAR with three VTIMEZONEs (America/New_York,
  Europe/Berlin, Asia/Kolkata) and N VEVENTs in those zones. Each has a
  UID, SUMMARY, LOCATION, a folded DESCRIPTION, DTSTART and DTEND with a
  TZID, an ORGANIZER, two to five ATTENDEEs with CN, ROLE and PARTSTAT, a
  VALARM with a TRIGGER, CLASS, PRIORITY and TRANSP; one in three
  recurs (RRULE weekly, daily, monthly or yearly, with COUNT or UNTIL) and
  has one or two EXDATEs, and one in four of those is followed by a changed
  instance (RECURRENCE-ID), which counts as one of the N.
- contacts.eml and calendar.eml: the same texts as a Kerio store keeps a
  contact and an appointment (a few header lines, then the text), for the
  qpcmd jobs.

Every file is ASCII apart from nothing: the 8-bit text of the notes is
quoted-printable, so Python's readers take the files as they stand.
"""
import argparse
import base64
import os
import quopri
import random

FIRST = ["Ann", "Bob", "Cy", "Dana", "Emil", "Fatima", "Gustav", "Hana", "Ivo", "Jana", "Karl", "Lena", "Milos",
         "Nora", "Otto", "Petra", "Quentin", "Rosa", "Stefan", "Tereza"]
LAST = ["Lee", "Roe", "Doe", "Novak", "Schmidt", "Dvorak", "Keller", "Moreau", "Rossi", "Svoboda", "Horvat",
        "Kowalski", "Fischer", "Weber", "Marek", "Laine"]
CITIES = [("Berlin", "BE", "10115", "Germany"), ("Prague", "", "110 00", "Czech Republic"),
          ("Boston", "MA", "02108", "USA"), ("Lyon", "", "69001", "France"), ("Pune", "MH", "411001", "India")]
STREETS = ["Main Street", "Hauptstrasse", "Rue de la Paix", "Old Road", "Station Square", "Park Lane"]
COMPANIES = ["Example Ltd", "Acme Widgets", "Northwind Traders", "Contoso", "Fabrikam Inc"]
# Note texts in three code pages: (charset, text).
NOTES = [
    ("ISO-8859-1", "Rencontr\u00e9 \u00e0 la foire, caf\u00e9 au lait. M\u00fcller & S\u00f6hne, Gr\u00fc\u00dfe."),
    ("ISO-8859-2", "Schuzka v Brn\u011b, p\u0159\u00ed\u0161t\u011b \u010dtvrtek. \u017dlu\u0165ou\u010dk\u00fd k\u016f\u0148."),
    ("UTF-8", "Met at the fair \u2013 call in May \u2022 \u65e5\u672c\u8a9e \u00e9t\u00e9 \u20ac 10."),
]
WORDS = ("the of and to a in is it you that he was for on are with as his they be at one have this from or had by "
         "agenda review budget plan quarter release meeting notes room call project team").split()
ZONES = ["America/New_York", "Europe/Berlin", "Asia/Kolkata"]
VTIMEZONES = (
    "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nTZNAME:EDT\r\nDTSTART:19700308T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nTZNAME:EST\r\nDTSTART:19701101T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Asia/Kolkata\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0530\r\nTZOFFSETTO:+0530\r\nTZNAME:IST\r\nDTSTART:19700101T000000\r\n"
    "END:STANDARD\r\nEND:VTIMEZONE\r\n")


def fold(line, width=75):
    """An iCalendar/vCard 3.0 content line folded at `width` octets."""
    out = [line[:width]]
    line = line[width:]
    while line:
        out.append(" " + line[:width - 1])
        line = line[width - 1:]
    return "\r\n".join(out) + "\r\n"


def sentence(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words)).capitalize() + "."


def card(rng, number):
    first, last = rng.choice(FIRST), rng.choice(LAST)
    version = "2.1" if number % 4 == 3 else "3.0"
    lines = ["BEGIN:VCARD", "VERSION:" + version, "N:%s;%s;;;" % (last, first), "FN:%s %s" % (first, last)]
    company = rng.choice(COMPANIES)
    lines.append("ORG:%s;Department %d" % (company, rng.randrange(1, 20)))
    lines.append("TITLE:" + rng.choice(["Engineer", "Manager", "Director", "Analyst", "Consultant"]))
    domain = company.split()[0].lower() + ".example"
    for k in range(rng.randrange(2, 4)):
        kind = ["INTERNET", "WORK", "HOME"][k]
        lines.append("EMAIL;TYPE=%s:%s.%s%d@%s" % (kind, first.lower(), last.lower(), number, domain))
    phones = [("WORK,VOICE", "+1 555 %04d"), ("HOME,VOICE", "+49 30 %06d"), ("CELL", "+420 602 %06d"),
              ("WORK,FAX", "+1 555 9%03d"), ("PAGER", "+1 555 7%03d")]
    for kind, pattern in phones[:rng.randrange(3, 6)]:
        lines.append("TEL;TYPE=%s:%s" % (kind, pattern % rng.randrange(1000)))
    for kind in ["HOME", "WORK"] + (["OTHER"] if number % 3 == 0 else []):
        city, region, code, country = rng.choice(CITIES)
        box = "P.O. Box %d" % rng.randrange(100, 999) if rng.random() < 0.2 else ""
        extended = "Suite %d" % rng.randrange(1, 50) if rng.random() < 0.3 else ""
        lines.append("ADR;TYPE=%s:%s;%s;%d %s;%s;%s;%s;%s" % (kind, box, extended, rng.randrange(1, 200),
                                                               rng.choice(STREETS), city, region, code, country))
    lines.append("BDAY:%04d-%02d-%02d" % (rng.randrange(1950, 2000), rng.randrange(1, 13), rng.randrange(1, 29)))
    lines.append("CATEGORIES:" + ",".join(rng.sample(["Business", "Friends", "Customers", "Suppliers"], 2)))
    lines.append("URL:https://www.%s/~%s" % (domain, first.lower()))
    lines.append("UID:card-%06d@bench.example" % number)
    charset, note = NOTES[number % 3]
    encoded = quopri.encodestring((note + " " + sentence(rng, 12)).encode(charset.lower())).decode("ascii")
    # quopri breaks long lines with "=" soft breaks on CRLF-less lines.
    encoded = encoded.replace("=\n", "=\r\n")
    lines.append("NOTE;CHARSET=%s;ENCODING=QUOTED-PRINTABLE:%s" % (charset, encoded))
    text = "".join(line + "\r\n" for line in lines)
    if number % 3 == 1:
        photo = base64.b64encode(rng.randbytes(rng.randrange(2048, 6144))).decode("ascii")
        if version == "3.0":
            text += fold("PHOTO;ENCODING=b;TYPE=JPEG:" + photo)
        else:
            text += "PHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n" + "".join(
                " " + photo[i:i + 74] + "\r\n" for i in range(0, len(photo), 74)) + "\r\n"
    return text + "END:VCARD\r\n"


def stamp(day, hour, minute=0):
    """A local date-time text of 2024 counted from 1 January."""
    import datetime
    moment = datetime.datetime(2024, 1, 1) + datetime.timedelta(days=day, hours=hour, minutes=minute)
    return moment.strftime("%Y%m%dT%H%M%S")


def event(rng, number, recurrence=None):
    zone = ZONES[number % 3]
    day, hour = rng.randrange(0, 330), rng.randrange(7, 19)
    uid = "event-%06d@bench.example" % number if recurrence is None else recurrence[0]
    lines = ["BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:20240101T000000Z", "CREATED:20231215T120000Z"]
    if recurrence is not None:
        day, hour = recurrence[1], recurrence[2]
        lines.append("RECURRENCE-ID;TZID=%s:%s" % (zone, stamp(day, hour)))
        hour += 2
    lines.append("SUMMARY:%s %d" % (sentence(rng, 4)[:-1], number))
    lines.append("LOCATION:Room %d\\, building %s" % (rng.randrange(1, 400), rng.choice("ABCDE")))
    lines.append("DTSTART;TZID=%s:%s" % (zone, stamp(day, hour)))
    lines.append("DTEND;TZID=%s:%s" % (zone, stamp(day, hour, rng.choice([30, 60, 90]))))
    lines.append("CLASS:" + rng.choice(["PUBLIC", "PRIVATE", "CONFIDENTIAL"]))
    lines.append("PRIORITY:%d" % rng.randrange(0, 10))
    lines.append("TRANSP:" + rng.choice(["OPAQUE", "TRANSPARENT"]))
    organizer = rng.choice(FIRST)
    lines.append("ORGANIZER;CN=%s %s:mailto:%s@bench.example" % (organizer, rng.choice(LAST), organizer.lower()))
    for _ in range(rng.randrange(2, 6)):
        name = rng.choice(FIRST)
        lines.append("ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=%s;PARTSTAT=%s;RSVP=TRUE;CN=%s %s:mailto:%s.%d@bench.example" % (
            rng.choice(["REQ-PARTICIPANT", "OPT-PARTICIPANT"]), rng.choice(["ACCEPTED", "DECLINED", "TENTATIVE",
                                                                            "NEEDS-ACTION"]),
            name, rng.choice(LAST), name.lower(), rng.randrange(100)))
    description = " ".join(sentence(rng, 10) for _ in range(rng.randrange(1, 5))).replace(". ", ".\\n")
    text = "".join(line + "\r\n" for line in lines) + fold("DESCRIPTION:" + description)
    recurs = recurrence is None and number % 3 == 0
    if recurs:
        rule = rng.choice(["FREQ=WEEKLY;BYDAY=MO,WE;COUNT=20", "FREQ=DAILY;INTERVAL=2;COUNT=30",
                           "FREQ=MONTHLY;BYMONTHDAY=%d;UNTIL=20251231T000000Z" % (day % 28 + 1),
                           "FREQ=YEARLY;COUNT=5", "FREQ=WEEKLY;INTERVAL=2;BYDAY=FR;UNTIL=20250630T000000Z"])
        text += "RRULE:%s\r\n" % rule
        for k in range(rng.randrange(1, 3)):
            text += "EXDATE;TZID=%s:%s\r\n" % (zone, stamp(day + 14 * (k + 1), hour))
    text += ("BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT%dM\r\nEND:VALARM\r\n"
             % rng.choice([5, 10, 15, 30, 60]))
    text += "END:VEVENT\r\n"
    changed = (uid, day + 7, hour) if recurs and number % 4 == 0 else None
    return text, changed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--items", type=int, required=True)
    parser.add_argument("--seed", type=int, default=177)
    parser.add_argument("folder")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    rng = random.Random(args.seed)
    cards = "".join(card(rng, number) for number in range(args.items))
    entries = []
    number = 0
    while len(entries) < args.items:
        text, changed = event(rng, number)
        entries.append(text)
        number += 1
        if changed and len(entries) < args.items:
            entries.append(event(rng, number, changed)[0])
            number += 1
    calendar = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//card and calendar corpus//EN\r\n" + VTIMEZONES +
                "".join(entries) + "END:VCALENDAR\r\n")
    for name, text in (("contacts.vcf", cards), ("calendar.ics", calendar)):
        with open(os.path.join(args.folder, name), "w", encoding="ascii", newline="") as out:
            out.write(text)
    # As Kerio keeps them: the contact message names no charset, so its
    # lines are read as ISO-8859-1 and converted.
    with open(os.path.join(args.folder, "contacts.eml"), "w", encoding="ascii", newline="") as out:
        out.write("Subject: Contacts\r\nContent-Type: text/x-vcard\r\n\r\n" + cards)
    with open(os.path.join(args.folder, "calendar.eml"), "w", encoding="ascii", newline="") as out:
        out.write("Subject: Calendar\r\nContent-Type: text/calendar; method=PUBLISH; component=vevent\r\n\r\n" +
                  calendar)


if __name__ == "__main__":
    main()

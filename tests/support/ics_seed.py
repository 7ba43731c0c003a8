"""The pieces the EWS fake's calendar seeds are built of (python3-icalendar):
times in one fixed zone, events, attendees, and .ics files with their
"<name>.ics.json" sidecars (tests/servers/ews_calendar_items.py).

Imported by the seed scripts of the connectors' tests:

    sys.path.insert(0, <source tree>/tests/support)
    import ics_seed"""
import datetime
import json
import os

import pytz  # python3-tz, which python3-icalendar uses
from icalendar import Calendar, Event, vCalAddress, vText

ZONE = pytz.timezone("America/New_York")
STAMP = datetime.datetime(2024, 2, 1, 8, 0, tzinfo=pytz.utc)


def local(year, month, day, hour=9, minute=0):
    return ZONE.localize(datetime.datetime(year, month, day, hour, minute))


def event(uid, summary, start, hours=1, rule=None, description=""):
    entry = Event()
    entry.add("UID", uid)
    entry.add("SUMMARY", summary)
    entry.add("DTSTART", start)
    entry.add("DTEND", start + datetime.timedelta(hours=hours))
    entry.add("DTSTAMP", STAMP)
    if rule:
        entry.add("RRULE", rule)
    if description:
        entry.add("DESCRIPTION", description)
    return entry


def person(address, name, **params):
    value = vCalAddress("mailto:" + address)
    value.params["CN"] = vText(name)
    for key, text in params.items():
        value.params[key.replace("_", "-")] = vText(text)
    return value


def write_ics(product, folder, name, components, extra=None):
    """Writes FOLDER/NAME.ics of `components` with the PRODID
    "-//<product>//EN", and its sidecar of `extra` when given."""
    calendar = Calendar()
    calendar.add("PRODID", "-//%s//EN" % product)
    calendar.add("VERSION", "2.0")
    for component in components:
        calendar.add_component(component)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".ics")
    with open(path, "wb") as out:
        out.write(calendar.to_ical())
    if extra:
        with open(path + ".json", "w", encoding="utf-8") as out:
            json.dump(extra, out)

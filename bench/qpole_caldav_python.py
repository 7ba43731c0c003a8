#!/usr/bin/python3
"""python3-caldav's side of bench/qpole_caldav.py: reads every event of the
calendar collection URL (user, password) with its data, as
Calendar.events() asks for it, and parses each item's VEVENT. Prints the
number of events and the seconds it took inside the process."""
import sys
import time

import caldav


def main():
    url, user, password = sys.argv[1:4]
    started = time.time()
    client = caldav.DAVClient(url, username=user, password=password)
    calendar = caldav.Calendar(client=client, url=url)
    events = 0
    for event in calendar.events():
        component = event.icalendar_instance
        for item in component.walk("VEVENT"):
            _ = (item.get("SUMMARY"), item.decoded("DTSTART"), item.decoded("DTEND"), item.get("LOCATION"))
            events += 1
    print(events, "%.3f" % (time.time() - started))


if __name__ == "__main__":
    main()

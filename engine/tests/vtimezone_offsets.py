#!/usr/bin/python3
"""UTC offsets that python3-icalendar reads from VTIMEZONE blocks
(engine/tests/time_zone_oracle_test.cpp).

Input (standard input), per zone:
  ZONE <id>
  BEGIN:VTIMEZONE ... END:VTIMEZONE   the block as the engine wrote it
  AT <unixSeconds> <unixSeconds> ...
Output, one line per instant:
  O <id> <unixSeconds> <offsetMinutes>
A block that icalendar refuses ends the run with the reason on standard
error and exit code 1.
"""
import sys
from datetime import datetime, timezone

import icalendar


def offsets(zone_id, block, instants):
    text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Quorvane//zone check//EN\n" + block + "END:VCALENDAR\n"
    calendar = icalendar.Calendar.from_ical(text)
    zones = calendar.walk("VTIMEZONE")
    if len(zones) != 1 or str(zones[0]["TZID"]) != zone_id:
        raise ValueError("expected one VTIMEZONE with TZID %r" % zone_id)
    tz = zones[0].to_tz()
    for t in instants:
        local = datetime.fromtimestamp(t, timezone.utc).astimezone(tz)
        yield t, int(local.utcoffset().total_seconds()) // 60


def main():
    lines = sys.stdin.read().split("\n")
    out = []
    i = 0
    while i < len(lines):
        if not lines[i].startswith("ZONE "):
            i += 1
            continue
        zone_id = lines[i][5:]
        block = []
        i += 1
        while i < len(lines) and not lines[i].startswith("AT"):
            block.append(lines[i] + "\n")
            i += 1
        instants = [int(x) for x in lines[i].split()[1:]] if i < len(lines) else []
        try:
            for t, minutes in offsets(zone_id, "".join(block), instants):
                out.append("O %s %d %d" % (zone_id, t, minutes))
        except Exception as error:  # report which block failed and why
            sys.stderr.write("%s: %s: %s\n" % (zone_id, type(error).__name__, error))
            sys.exit(1)
        i += 1
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

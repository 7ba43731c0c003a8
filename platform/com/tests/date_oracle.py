#!/usr/bin/python3
"""Expected OLE dates and DOS words from Python's datetime, for
platform/com/tests/ole_date_test.cpp.

Usage, one output line per argument:
  date_oracle.py time "YYYY-MM-DD hh:mm:ss"...
      "DATE DOSDATE DOSTIME YYYY-MM-DD hh:mm:ss WEEKDAY": the OLE date (days
      since 1899-12-30, the fraction running forward from midnight even
      before that day), the DOS words in hex and the time they hold (seconds
      halved) with its Windows weekday (0 Sunday); or "DATE refused" when
      the DOS words cannot hold the time (before 1980, after 2107)
  date_oracle.py date VALUE...
      "YYYY-MM-DD hh:mm:ss WEEKDAY": the OLE date read back, to the nearest
      second
"""

import math
import sys
from datetime import datetime, timedelta

EPOCH = datetime(1899, 12, 30)


def weekday(dt):
    return (dt.weekday() + 1) % 7


def ole_date(dt):
    days = (dt.date() - EPOCH.date()).days
    fraction = (dt.hour * 3600 + dt.minute * 60 + dt.second) / 86400
    return days + fraction if days >= 0 else days - fraction


def text(dt):
    return "%04d-%02d-%02d %02d:%02d:%02d" % (dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second)


def time_line(arg):
    dt = datetime.strptime(arg, "%Y-%m-%d %H:%M:%S")
    date = "%.10f" % ole_date(dt)
    if not 1980 <= dt.year <= 2107:
        return date + " refused"
    dos_date = (dt.year - 1980) << 9 | dt.month << 5 | dt.day
    dos_time = dt.hour << 11 | dt.minute << 5 | dt.second // 2
    back = dt.replace(second=dt.second // 2 * 2)
    return "%s %04X %04X %s %d" % (date, dos_date, dos_time, text(back), weekday(back))


def date_line(arg):
    value = float(arg)
    whole = math.trunc(value)
    seconds = round(abs(value - whole) * 86400)
    dt = EPOCH + timedelta(days=whole, seconds=seconds)
    return "%s %d" % (text(dt), weekday(dt))


def main(argv):
    line = {"time": time_line, "date": date_line}[argv[1]]
    for arg in argv[2:]:
        print(line(arg))


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/python3
"""Expected FILETIME/SYSTEMTIME conversions from Python's datetime, for
platform/tests/filetime_test.cpp.

Prints one case per line:
  C year month day hour minute second ms dayOfWeek ticks   a calendar time and its FILETIME
  T ticks year month day hour minute second ms dayOfWeek   a FILETIME (with sub-ms ticks) and its SYSTEMTIME
  U unixSeconds ticks                                     Unix seconds and FILETIME
dayOfWeek is Windows' (0 Sunday). Random cases use a fixed seed.
"""
import random
from datetime import datetime, timedelta

BASE = datetime(1601, 1, 1)
UNIX = datetime(1970, 1, 1)
TICK_US = 10  # ticks per microsecond


def ticks_of(dt):
    delta = dt - BASE
    return ((delta.days * 86400 + delta.seconds) * 1_000_000 + delta.microseconds) * TICK_US


def weekday(dt):
    return (dt.weekday() + 1) % 7  # Python: Monday 0; Windows: Sunday 0


def calendar(dt):
    return "%d %d %d %d %d %d %d %d" % (dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second,
                                        dt.microsecond // 1000, weekday(dt))


def main():
    rng = random.Random(20240229)
    dates = [
        datetime(1601, 1, 1), datetime(1601, 1, 1, 0, 0, 0, 1000), datetime(1601, 12, 31, 23, 59, 59, 999000),
        datetime(9999, 12, 31, 23, 59, 59, 999000), datetime(1970, 1, 1), datetime(1969, 12, 31, 23, 59, 59),
        datetime(2038, 1, 19, 3, 14, 8), datetime(2106, 2, 7, 6, 28, 16),
    ]
    for year in (1604, 1700, 1752, 1800, 1900, 1996, 2000, 2004, 2100, 2400, 9996):
        for month, day in ((2, 28), (3, 1), (12, 31), (1, 1)):
            dates.append(datetime(year, month, day, 12, 30, 45, 500000))
        if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0):
            dates.append(datetime(year, 2, 29, 23, 59, 59, 999000))
    lo, hi = ticks_of(datetime(1601, 1, 1)), ticks_of(datetime(9999, 12, 31, 23, 59, 59, 999000))
    for _ in range(3000):
        us = rng.randrange(lo // TICK_US, hi // TICK_US)
        dates.append(BASE + timedelta(microseconds=us - us % 1000))
    for dt in dates:
        print("C %s %d" % (calendar(dt), ticks_of(dt)))

    # FILETIME -> SYSTEMTIME with remainders below a millisecond (truncated).
    for _ in range(2000):
        ticks = rng.randrange(lo, hi)
        dt = BASE + timedelta(microseconds=ticks // TICK_US)
        print("T %d %s" % (ticks, calendar(dt)))

    for seconds in [0, 1, -1, -11644473600, 2**31 - 1, -2**31, 253402300799] + \
            [rng.randrange(-11644473600, 253402300800) for _ in range(500)]:
        dt = UNIX + timedelta(seconds=seconds)
        print("U %d %d" % (seconds, ticks_of(dt)))


if __name__ == "__main__":
    main()

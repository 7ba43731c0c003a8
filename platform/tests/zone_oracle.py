#!/usr/bin/python3
"""Expected UTC offsets and daylight flags of one zone from Python's zoneinfo,
for platform/tests/timezone_test.cpp.

Usage: zone_oracle.py ZONE START END   (Unix seconds, END exclusive)

Prints one case per line:
  X unixSeconds offsetBefore offsetAfter       a transition Python found
  U unixSeconds offsetMinutes daylight         a UTC instant: offset and daylight (0/1)
  L localSeconds unixSeconds                   a wall-clock time read with fold=0
local seconds count a naive wall clock from 1970-01-01 00:00.

UTC instants are every 3 hours, plus 1 s and 60 s either side of each
transition. Wall-clock times are those of the instants plus 30 minutes either
side of each transition in both offsets, so the skipped and repeated hours
are covered; fold=0 reads a skipped time with the offset before the
transition and a repeated time as the first (daylight) one, as the system
does. "daylight" is Windows' notion: the season with the larger offset.
Python's dst() is negative in Europe/Dublin's winter (tzdata's "negative
daylight saving"), so there daylight is dst() == 0.
"""
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)
NAIVE_EPOCH = datetime(1970, 1, 1)


def main():
    zone = ZoneInfo(sys.argv[1])
    start, end = int(sys.argv[2]), int(sys.argv[3])

    def state(t):
        dt = (EPOCH + timedelta(seconds=t)).astimezone(zone)
        return int(dt.utcoffset().total_seconds()), dt.dst().total_seconds()

    transitions = []
    t = start
    while t < end:
        nxt = min(t + 3600, end)
        if state(t) != state(nxt):
            lo, hi = t, nxt  # state(lo) old, state(hi) new
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if state(mid) == state(lo):
                    lo = mid
                else:
                    hi = mid
            transitions.append(hi)
        t = nxt

    instants = set(range(start, end, 3 * 3600))
    for t in transitions:
        instants.update(x for x in (t - 60, t - 1, t, t + 60) if start <= x < end)
    negative = any(state(t)[1] < 0 for t in sorted(instants))

    locals_ = set()
    for t in transitions:
        before, after = state(t - 1)[0], state(t)[0]
        print("X %d %d %d" % (t, before // 60, after // 60))
        for offset in (before, after):
            locals_.update((t + offset - 1800, t + offset + 1800))
    for t in sorted(instants):
        offset, dst = state(t)
        daylight = (dst == 0) if negative else (dst > 0)
        print("U %d %d %d" % (t, offset // 60, 1 if daylight else 0))
        locals_.add(t + offset)
    for local in sorted(locals_):
        wall = (NAIVE_EPOCH + timedelta(seconds=local)).replace(tzinfo=zone, fold=0)
        print("L %d %d" % (local, (wall - EPOCH) // timedelta(seconds=1)))


if __name__ == "__main__":
    main()

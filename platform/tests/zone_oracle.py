#!/usr/bin/python3
"""Expected UTC offsets and daylight flags of zones from Python's zoneinfo,
for platform/tests/timezone_test.cpp. zoneinfo reads the machine's own zone
files, the same ones the platform reads, so the two agree on any machine.

Usage: zone_oracle.py [--every HOURS] START END ZONE...
       (Unix seconds, END exclusive; HOURS between UTC instants, default 3)

Prints, for each zone, one line "Z zone" and then one case per line:
  X unixSeconds offsetBefore offsetAfter       a transition Python found
  U unixSeconds offsetMinutes daylight         a UTC instant: offset and daylight (0/1)
  L localSeconds unixSeconds                   a wall-clock time read with fold=0
local seconds count a naive wall clock from 1970-01-01 00:00.

UTC instants are every HOURS hours, plus 1 s and 60 s either side of each
transition (found by looking every 6 hours and halving: no zone changes twice
within 6 hours). Wall-clock times are those of the instants plus 30 minutes either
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


def cases(name, start, end, every, out):
    zone = ZoneInfo(name)

    def state(t):
        dt = (EPOCH + timedelta(seconds=t)).astimezone(zone)
        return int(dt.utcoffset().total_seconds()), dt.dst().total_seconds()

    transitions = []
    t = start
    while t < end:
        nxt = min(t + 6 * 3600, end)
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

    instants = set(range(start, end, every * 3600))
    for t in transitions:
        instants.update(x for x in (t - 60, t - 1, t, t + 60) if start <= x < end)
    negative = any(state(t)[1] < 0 for t in sorted(instants))

    out.append("Z %s" % name)
    locals_ = set()
    for t in transitions:
        before, after = state(t - 1)[0], state(t)[0]
        out.append("X %d %d %d" % (t, before // 60, after // 60))
        for offset in (before, after):
            locals_.update((t + offset - 1800, t + offset + 1800))
    for t in sorted(instants):
        offset, dst = state(t)
        daylight = (dst == 0) if negative else (dst > 0)
        out.append("U %d %d %d" % (t, offset // 60, 1 if daylight else 0))
        locals_.add(t + offset)
    for local in sorted(locals_):
        wall = (NAIVE_EPOCH + timedelta(seconds=local)).replace(tzinfo=zone, fold=0)
        out.append("L %d %d" % (local, (wall - EPOCH) // timedelta(seconds=1)))


def main():
    args = sys.argv[1:]
    every = 3
    if args[:1] == ["--every"]:
        every, args = int(args[1]), args[2:]
    start, end = int(args[0]), int(args[1])
    out = []
    for name in args[2:]:
        cases(name, start, end, every, out)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

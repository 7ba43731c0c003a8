#!/usr/bin/python3
"""Cases for the engine's time conversions and daylight tests, from Python's
zoneinfo (engine/tests/time_zone_oracle_test.cpp).

Usage: zone_cases.py FIRST_YEAR LAST_YEAR ZONE...

For each zone, the years of FIRST_YEAR..LAST_YEAR in which the zone's
current yearly rule holds, and in those years UTC instants at and around
every transition and in the middle of every month, and wall-clock times
around every transition.

The current rule is what the zone does in most years of the far future
(2100..2127, a whole 28-year cycle of calendars, where zoneinfo follows the
zone's recurring rule): for each transition of the year its month, weekday,
wall-clock time and offsets, and the occurrence of the weekday in the month
(n-th, or last) that holds in most of those years, as a Windows-style rule
names it. A year counts when its transitions follow that rule exactly and
its offsets are those of the rule.

Output, one line each:
  Z zone standardOffset hemisphere     hemisphere N (daylight time inside the
                                       calendar year), S (around the new year)
                                       or - (no daylight time)
  Y zone year                          a year that follows the rule
  U unixSeconds offsetMinutes daylight a UTC instant; daylight is 1 in the
                                       season with the larger offset
  L localSeconds unixSeconds           a wall-clock time (seconds from
                                       1970-01-01 00:00 as a naive clock) read
                                       with fold=0: a skipped time with the
                                       offset before the change, a repeated
                                       time as the first (daylight) one
"""
import calendar
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)
NAIVE_EPOCH = datetime(1970, 1, 1)
REFERENCE_YEARS = range(2100, 2128)
WEEK = 7 * 86400


def year_start(year):
    return calendar.timegm((year, 1, 1, 0, 0, 0))


class Zone:
    def __init__(self, name):
        self.zone = ZoneInfo(name)

    def offset(self, t):
        """Seconds east of UTC at Unix second t."""
        return int((EPOCH + timedelta(seconds=t)).astimezone(self.zone).utcoffset().total_seconds())

    def transitions(self, year):
        """(t, offsetBefore, offsetAfter) of every change in the calendar year
        (of UTC), found week by week and then by halving."""
        found = []
        t, end = year_start(year), year_start(year + 1)
        before = self.offset(t - 1)
        if self.offset(t) != before:
            found.append((t, before, self.offset(t)))
        while t < end:
            nxt = min(t + WEEK, end)
            lo, hi = t, nxt
            if self.offset(lo) != self.offset(hi):
                while hi - lo > 1:
                    mid = (lo + hi) // 2
                    if self.offset(mid) == self.offset(lo):
                        lo = mid
                    else:
                        hi = mid
                if hi < end:
                    found.append((hi, self.offset(lo), self.offset(hi)))
            t = nxt
        return found


def describe(t, before, after):
    """A transition as (month, weekday, wall time, offsets) and its day."""
    wall = NAIVE_EPOCH + timedelta(seconds=t + before)
    weekday = (wall.weekday() + 1) % 7  # Sunday 0
    seconds = wall.hour * 3600 + wall.minute * 60 + wall.second
    return (wall.month, weekday, seconds, before, after), wall.year, wall.day


def occurrences(year, month, day):
    """The Windows occurrences (1..4, 5 = last) that name this day."""
    names = {(day - 1) // 7 + 1}
    if day + 7 > calendar.monthrange(year, month)[1]:
        names.add(5)
    return names


def rule_day(year, month, weekday, occurrence):
    first_weekday = (calendar.weekday(year, month, 1) + 1) % 7
    day = 1 + (weekday - first_weekday) % 7 + 7 * (occurrence - 1)
    while day > calendar.monthrange(year, month)[1]:
        day -= 7
    return day


def current_rule(zone):
    """([(shape, occurrence)] per transition of the year, offsets): the
    transitions and offsets of most reference years, each with the
    occurrence that names its day in most of them; None when no pattern
    holds in most years."""
    years = []
    for year in REFERENCE_YEARS:
        described = [describe(*x) for x in zone.transitions(year)]
        offsets = frozenset({zone.offset(year_start(year))} | {shape[4] for shape, _, _ in described})
        years.append((tuple(shape for shape, _, _ in described), offsets, described))
    patterns = {}
    for shapes, offsets, _ in years:
        patterns[(shapes, offsets)] = patterns.get((shapes, offsets), 0) + 1
    (shapes, offsets), count = max(patterns.items(), key=lambda item: item[1])
    if 2 * count <= len(years):
        return None
    counts = [dict() for _ in shapes]
    for year_shapes, year_offsets, described in years:
        if (year_shapes, year_offsets) != (shapes, offsets):
            continue
        for i, (shape, wall_year, day) in enumerate(described):
            for occurrence in occurrences(wall_year, shape[0], day):
                counts[i][occurrence] = counts[i].get(occurrence, 0) + 1
    rule = [(shape, max(sorted(c), key=lambda o: c[o])) for shape, c in zip(shapes, counts)]
    return rule, set(offsets)


def follows(zone, year, rule, offsets):
    described = [describe(*x) for x in zone.transitions(year)]
    if len(described) != len(rule):
        return False
    if ({zone.offset(year_start(year))} | {shape[4] for shape, _, _ in described}) != offsets:
        return False
    for (shape, wall_year, day), (rule_shape, occurrence) in zip(described, rule):
        if shape != rule_shape or day != rule_day(wall_year, shape[0], shape[1], occurrence):
            return False
    return True


def main():
    first, last = int(sys.argv[1]), int(sys.argv[2])
    out = []
    for name in sys.argv[3:]:
        zone = Zone(name)
        found = current_rule(zone)
        if found is None:
            out.append("Z %s 0 ?" % name)
            continue
        rule, offsets = found
        standard = min(offsets)
        hemisphere = "-"
        if rule:
            # Daylight starts with the change to the larger offset.
            starts_first = rule[0][0][4] > rule[0][0][3]
            hemisphere = "N" if starts_first else "S"
        out.append("Z %s %d %s" % (name, standard // 60, hemisphere))
        for year in range(first, last + 1):
            if not follows(zone, year, rule, offsets):
                continue
            out.append("Y %s %d" % (name, year))
            instants, walls = set(), set()
            for t, before, after in zone.transitions(year):
                instants.update(t + d for d in (-3600, -61, 0, 1, 60, 3600))
                for offset in (before, after):
                    walls.update((t + offset - 1800, t + offset + 1800))
            for month in range(1, 13):
                instants.add(calendar.timegm((year, month, 15, 12, 0, 0)))
            for t in sorted(instants):
                offset = zone.offset(t)
                out.append("U %d %d %d" % (t, offset // 60, 1 if offset > standard else 0))
                walls.add(t + offset)
            for local in sorted(walls):
                wall = (NAIVE_EPOCH + timedelta(seconds=local)).replace(tzinfo=zone.zone, fold=0)
                out.append("L %d %d" % (local, (wall - EPOCH) // timedelta(seconds=1)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

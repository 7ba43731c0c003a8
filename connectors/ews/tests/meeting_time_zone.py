#!/usr/bin/python3
"""The oracle of the connector's zone texts, from Python's zoneinfo (which
reads the same installed zone files as the platform):

    meeting_time_zone.py ZONE YEAR UTC-SECONDS...

prints the EWS 2007 MeetingTimeZone element of ZONE as the connector
writes it (the yearly transitions found in YEAR), then one line per
instant: its offset as "+HHMM" and "+HH:MM"."""
import calendar
import datetime
import sys
import zoneinfo

DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
WEEKS = ["First", "Second", "Third", "Fourth", "Fifth"]


def duration(minutes):
    sign = "-" if minutes < 0 else ""
    minutes = abs(minutes)
    text = "%sPT%dH" % (sign, minutes // 60)
    return text + ("%dM" % (minutes % 60) if minutes % 60 else "")


def offset_minutes(zone, instant):
    return int(instant.astimezone(zone).utcoffset().total_seconds() // 60)


def transitions(zone, year):
    """(UTC instant, offset before, offset after) of each change in the year."""
    found = []
    start = datetime.datetime(year, 1, 1, tzinfo=datetime.timezone.utc)
    previous = offset_minutes(zone, start)
    step = datetime.timedelta(minutes=15)
    instant = start
    while instant.year == year:
        instant += step
        current = offset_minutes(zone, instant)
        if current != previous:
            found.append((instant, previous, current))
            previous = current
    return found


def block(name, bias, wall):
    days_in_month = calendar.monthrange(wall.year, wall.month)[1]
    week = 5 if wall.day + 7 > days_in_month else (wall.day - 1) // 7 + 1
    return ("<t:%s>\n<t:Offset>%s</t:Offset>\n<t:RelativeYearlyRecurrence>\n<t:DaysOfWeek>%s</t:DaysOfWeek>\n"
            "<t:DayOfWeekIndex>%s</t:DayOfWeekIndex>\n<t:Month>%s</t:Month>\n</t:RelativeYearlyRecurrence>\n"
            "<t:Time>%02d:%02d:00</t:Time>\n</t:%s>\n"
            % (name, duration(bias), DAYS[wall.weekday()], WEEKS[week - 1], calendar.month_name[wall.month],
               wall.hour, wall.minute, name))


def main():
    zone = zoneinfo.ZoneInfo(sys.argv[1])
    year = int(sys.argv[2])
    changes = transitions(zone, year)
    standard = min([after for _, _, after in changes] or
                   [offset_minutes(zone, datetime.datetime(year, 1, 1, tzinfo=datetime.timezone.utc))])
    out = "<t:MeetingTimeZone>\n<t:BaseOffset>%s</t:BaseOffset>\n" % duration(-standard)
    if changes:
        into_daylight = next(change for change in changes if change[2] > change[1])
        into_standard = next(change for change in changes if change[2] < change[1])
        out += block("Standard", 0, into_standard[0] + datetime.timedelta(minutes=into_standard[1]))
        out += block("Daylight", standard - into_daylight[2],
                     into_daylight[0] + datetime.timedelta(minutes=into_daylight[1]))
    out += "</t:MeetingTimeZone>\n"
    sys.stdout.write(out)
    for seconds in sys.argv[3:]:
        minutes = offset_minutes(zone, datetime.datetime.fromtimestamp(int(seconds), datetime.timezone.utc))
        sign = "-" if minutes < 0 else "+"
        print("%s%02d%02d %s%02d:%02d" % (sign, abs(minutes) // 60, abs(minutes) % 60, sign, abs(minutes) // 60,
                                          abs(minutes) % 60))


if __name__ == "__main__":
    main()

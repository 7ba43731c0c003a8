#!/usr/bin/python3
"""Fills a CalDAV calendar collection on a server such as radicale, with
Debian's Python (standard library and python3-icalendar):

    radicale_seed.py files COLLECTION_URL USER PASSWORD FILE...
        MKCALENDAR the collection, then PUT each UID of each calendar file
        (its components with the file's VTIMEZONEs) as one item
    radicale_seed.py events COLLECTION_URL USER PASSWORD COUNT
        MKCALENDAR, then PUT COUNT one-hour events ("Event <n>", a day
        apart from 2024-01-01 09:00 UTC, UIDs "event-<n>")

Prints the number of items stored. Items are PUT over one connection.
"""
import base64
import http.client
import sys
import urllib.parse

import icalendar


class Collection:
    def __init__(self, url, user, password):
        parts = urllib.parse.urlsplit(url)
        self.path = parts.path if parts.path.endswith("/") else parts.path + "/"
        self.connection = http.client.HTTPConnection(parts.hostname, parts.port)
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        self.headers = {"Authorization": "Basic " + token}

    def request(self, method, path, body=None, content_type=None):
        headers = dict(self.headers)
        if content_type:
            headers["Content-Type"] = content_type
        self.connection.request(method, path, body=body, headers=headers)
        answer = self.connection.getresponse()
        answer.read()
        return answer.status

    def create(self):
        status = self.request("MKCALENDAR", urllib.parse.quote(self.path))
        if status not in (201, 405):
            raise SystemExit("MKCALENDAR %s: %d" % (self.path, status))

    def put(self, name, text):
        status = self.request("PUT", urllib.parse.quote(self.path + name), text.encode("utf-8"),
                              "text/calendar; charset=utf-8")
        if status not in (200, 201, 204):
            raise SystemExit("PUT %s%s: %d" % (self.path, name, status))


def items_of(path):
    with open(path, "rb") as source:
        calendar = icalendar.Calendar.from_ical(source.read())
    zones = [c for c in calendar.subcomponents if c.name == "VTIMEZONE"]
    by_uid = {}
    order = []
    for component in calendar.subcomponents:
        if component.name not in ("VEVENT", "VTODO"):
            continue
        uid = str(component.get("UID"))
        if uid not in by_uid:
            by_uid[uid] = []
            order.append(uid)
        by_uid[uid].append(component)
    for uid in order:
        item = icalendar.Calendar()
        item.add("PRODID", "-//radicale_seed//EN")
        item.add("VERSION", "2.0")
        for zone in zones:
            item.add_component(zone)
        for component in by_uid[uid]:
            item.add_component(component)
        yield uid, item.to_ical().decode("utf-8")


def event(number):
    day = 1 + number
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//radicale_seed//EN\r\nBEGIN:VEVENT\r\n"
            "UID:event-%d\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Event %d\r\n"
            "DTSTART:%sT090000Z\r\nDTEND:%sT100000Z\r\nLOCATION:Room %d\r\n"
            "DESCRIPTION:The %d. event of the benchmark calendar.\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
            % (number, number, date_of(day), date_of(day), number % 50, number))


def date_of(day):
    import datetime
    return (datetime.date(2024, 1, 1) + datetime.timedelta(days=day - 1)).strftime("%Y%m%d")


def main():
    mode, url, user, password = sys.argv[1:5]
    collection = Collection(url, user, password)
    collection.create()
    stored = 0
    if mode == "files":
        for index, path in enumerate(sys.argv[5:]):
            for number, (uid, text) in enumerate(items_of(path)):
                collection.put("f%d-%d.ics" % (index, number), text)
                stored += 1
    else:
        for number in range(int(sys.argv[5])):
            collection.put("event-%d.ics" % number, event(number))
            stored += 1
    print(stored)


if __name__ == "__main__":
    main()

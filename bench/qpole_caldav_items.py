#!/usr/bin/python3
"""The per-item side of bench/qpole_caldav.py, in Python: the same
requests the connector makes (the listing page, then a GET of each item it
names, over one kept connection), each item parsed by python3-icalendar.
It shows what the server costs per item, apart from the reader:

    qpole_caldav_items.py COLLECTION_URL USER PASSWORD

Prints the number of events and the seconds it took inside the process."""
import base64
import html
import http.client
import re
import sys
import time
import urllib.parse

import icalendar


def main():
    url, user, password = sys.argv[1:4]
    started = time.time()
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port)
    headers = {"Authorization": "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()}

    def get(path):
        connection.request("GET", path, headers=headers)
        answer = connection.getresponse()
        body = answer.read()
        if answer.status != 200:
            raise SystemExit("GET %s: %d" % (path, answer.status))
        return body

    page = get(parts.path).decode("utf-8", "replace")
    names = re.findall(r'href="[^"]*/([^/"?]+\.ics)(?:\?[^"]*)?"', page)
    base = parts.path if parts.path.endswith("/") else parts.path + "/"
    events = 0
    for name in names:
        calendar = icalendar.Calendar.from_ical(get(base + urllib.parse.quote(html.unescape(name))))
        for item in calendar.walk("VEVENT"):
            _ = (item.get("SUMMARY"), item.decoded("DTSTART"), item.decoded("DTEND"), item.get("LOCATION"))
            events += 1
    print(events, "%.3f" % (time.time() - started))


if __name__ == "__main__":
    main()

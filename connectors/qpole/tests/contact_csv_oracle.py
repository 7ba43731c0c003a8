#!/usr/bin/python3
"""The contacts a CSV file holds, as Python's csv module reads it, for the
columns the contact reader knows: the expected values of a qpole contact
job.

  contact_csv_oracle.py FILE [utf8] [columns=E,F,L]

With "columns=E,F,L" the file has no header: e-mail, first and last name
are in the 1-based columns E, F and L (as a label file gives them).

The file is decoded as the reader decodes it: UTF-8 after a UTF-8 mark,
UTF-16 after a UTF-16 mark, else Latin-1 (UTF-8 with "utf8", as /UTF8
asks). The separator is ';' when the header line holds one. Values lose
their CRs (the reader passes over every CR) and, as the engine's
com_Remove_Quotes does, leading blanks, tabs and line ends and pairs of
surrounding quotes; they are cut to their field's length in UTF-8 bytes.

Output, one line each, values with "\\", CR, LF and TAB escaped:
  unknown<TAB>title          a header title the reader does not know
  refused                    the header names none of e-mail, company,
                             dlist, first or last name: nothing is read
  record<TAB>n               the n-th record (from 0) begins
  <Field><TAB>value          a known column's value (not empty)
"""
import csv
import io
import sys

# (record field, titles, length): the reader's table, in its order.
TABLE = [
    ("EmailAddress", ["e-mail address", "E-mail", "email", "EmailAddress"], 128),
    ("FirstName", ["first name", "firstName"], 63),
    ("LastName", ["last name", "lastName"], 63),
    ("FullName", ["name", "fullName"], 127),
    ("BusinessPhone", ["business phone", "companyPhone", "workPhone", "BusinessPhone"], 63),
    ("BusinessFax", ["business fax", "BusinessFax"], 63),
    ("Company", ["company"], 63),
    ("Title", ["job title", "jobTitle"], 63),
    ("BusinessStreet", ["business street", "workStreet", "BusinessStreet"], 63),
    (None, ["business street 2"], 0),
    (None, ["business street 3"], 0),
    ("BusinessCity", ["business city", "workCity", "BusinessCity"], 63),
    ("BusinessState", ["business state", "workState", "BusinessState"], 63),
    ("BusinessPostalCode", ["business postal code", "workPostalCode", "BusinessPostalCode"], 63),
    ("BusinessCountry", ["business country", "workCountry", "BusinessCountry"], 63),
    ("MobilePhone", ["mobile phone", "mobilePhone"], 63),
    ("Notes", ["notes"], 18431),
    ("HomePhone", ["home phone", "homePhone"], 63),
    ("HomeStreet", ["Home Street", "homeStreet"], 63),
    ("HomeCity", ["Home City", "homeCity"], 63),
    ("HomePostalCode", ["Home Postal Code", "homePostalCode"], 63),
    ("HomeState", ["Home State", "homeState"], 63),
    ("HomeCountry", ["Home Country", "homeCountry"], 63),
    ("Department", ["Department"], 63),
    ("Suffix", ["Suffix"], 7),
    ("NamePrefix", ["Title"], 7),
    ("MiddleName", ["Middle Name", "middleName"], 63),
    ("Birthday", ["Birthday"], 63),
    ("EmailAddress2", ["e-mail 2 address", "Email2Address"], 128),
    ("EmailAddress3", ["e-mail 3 address", "Email3Address"], 128),
    (None, ["dlist", "nickname", "type"], 0),
]


def decode(raw, utf8):
    if raw.startswith(b"\xef\xbb\xbf"):
        return raw[3:].decode("utf-8", "replace")
    if raw[:2] in (b"\xff\xfe", b"\xfe\xff"):
        return raw.decode("utf-16")
    return raw.decode("utf-8" if utf8 else "latin-1", "replace")


def remove_quotes(text):
    text = text.lstrip(" \t\r\n")
    while text and text[0] in "\"'" and text[-1] == text[0]:
        text = text[1:-1] if len(text) > 1 else ""
    return text


def cut(text, length):
    return text.encode("utf-8")[:length].decode("utf-8", "ignore")


def escape(text):
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t")


def main():
    options = sys.argv[2:]
    text = decode(open(sys.argv[1], "rb").read(), "utf8" in options)
    header_line = text.split("\n", 1)[0]
    separator = ";" if ";" in header_line else ","
    numbered = [o[len("columns="):] for o in options if o.startswith("columns=")]
    if numbered:
        separator = ","
    rows = [row for row in csv.reader(io.StringIO(text, newline=""), delimiter=separator) if row]
    columns = {}
    if numbered:
        records = rows
        for field, number in zip(("EmailAddress", "FirstName", "LastName"), numbered[0].split(",")):
            columns[field] = (int(number) - 1, 128 if field == "EmailAddress" else 63)
    else:
        header, records = rows[0], rows[1:]
        usable = False
        for position, raw in enumerate(header):
            title = raw.strip(" ")
            known = False
            for field, titles, length in TABLE:
                if any(title.lower() == t.lower() for t in titles):
                    known = True
                    if field:
                        columns[field] = (position, length)
                    usable = usable or field in ("EmailAddress", "Company", "FirstName", "LastName") or (
                        title.lower() == "dlist")
            if not known and title:
                print("unknown\t" + escape(title))
        if not usable:
            print("refused")
            return
    for n, record in enumerate(records):
        print("record\t%d" % n)
        for field, (position, length) in columns.items():
            if position < len(record):
                value = cut(remove_quotes(record[position].replace("\r", "")), length)
                if value:
                    print(field + "\t" + escape(value))


if __name__ == "__main__":
    main()

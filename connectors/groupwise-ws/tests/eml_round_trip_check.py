#!/usr/bin/python3
"""Compares message files that went to GroupWise and back with the
originals they came from, with Python's email package.

    eml_round_trip_check.py ORIGINALS OUTPUT

Every .eml file under ORIGINALS is matched by its subject with one file
under OUTPUT; each pair must agree on the subject, the sender's address,
the To and Cc addresses (Bcc is not carried), the date, the importance,
the text body (the copy may end with the writer's "Attendees:" text), the
HTML body (blanks at its ends aside) and the attachments' names and bytes.
Prints one line per message ("ok <subject>" or what differs) and "items: N"
(the output's message count); exits 1 when anything differs.
"""
import email
import email.policy
import email.utils
import os
import re
import sys


def messages(folder):
    found = []
    for top, _, names in os.walk(folder):
        for name in sorted(names):
            with open(os.path.join(top, name), "rb") as source:
                found.append(email.message_from_binary_file(source, policy=email.policy.default))
    return found


def addresses(message, header):
    return sorted(address.lower() for _, address in email.utils.getaddresses(
        [str(value) for value in message.get_all(header, [])]) if address)


def importance(message):
    value = str(message.get("Importance") or "").strip().lower()
    if value in ("high", "low"):
        return value
    priority = str(message.get("X-Priority") or "").strip()[:1]
    return {"1": "high", "2": "high", "4": "low", "5": "low"}.get(priority, "normal")


def text_of(part):
    if part is None:
        return ""
    try:
        text = part.get_content()
    except (LookupError, UnicodeError):
        text = part.get_payload(decode=True).decode("latin-1")
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    return text.replace("\r\n", "\n")


def html_text(part):
    """An HTML body without the character-set META line and the html
    element that the reader adds around a body, and without blanks at its
    ends."""
    text = re.sub(r"<meta\s+http-equiv=[^>]*>", "", text_of(part), flags=re.IGNORECASE)
    text = re.sub(r"</?html>", "", text, flags=re.IGNORECASE)
    return text.strip()


def attachments(message):
    files = []
    for part in message.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        if not name or name == "text.htm":
            continue
        files.append((name, part.get_payload(decode=True) or b""))
    return sorted(files)


def compare(original, copy):
    problems = []
    for what, mine, theirs in (
            ("subject", str(original["Subject"]), str(copy["Subject"])),
            ("sender", addresses(original, "From"), addresses(copy, "From")),
            ("to", addresses(original, "To"), addresses(copy, "To")),
            ("cc", addresses(original, "Cc"), addresses(copy, "Cc")),
            ("date", email.utils.parsedate_to_datetime(original["Date"]).timestamp(),
             email.utils.parsedate_to_datetime(copy["Date"]).timestamp()),
            ("importance", importance(original), importance(copy)),
            ("attachments", attachments(original), attachments(copy))):
        if mine != theirs:
            problems.append("%s %r != %r" % (what, mine, theirs))
    if problems and addresses(original, "From") != addresses(copy, "From"):
        problems.append("copied From header %r" % str(copy.get("From", "")))
    text = text_of(original.get_body(("plain",))).rstrip()
    copied = text_of(copy.get_body(("plain",)))
    if not copied.startswith(text) or (copied[len(text):].strip() and "Attendees:" not in copied[len(text):]):
        problems.append("text %r != %r" % (text[:200], copied[:200]))
    html = html_text(original.get_body(("html",)))
    copied_html = html_text(copy.get_body(("html",)))
    if html != copied_html:
        problems.append("html %r != %r" % (html[:200], copied_html[:200]))
    return problems


def main():
    originals = messages(sys.argv[1])
    copies = {}
    output = messages(sys.argv[2])
    for message in output:
        copies.setdefault(str(message["Subject"]), []).append(message)
    failed = False
    for original in originals:
        subject = str(original["Subject"])
        found = copies.get(subject, [])
        if len(found) != 1:
            print("%d copies of %s" % (len(found), subject))
            failed = True
            continue
        problems = compare(original, found[0])
        failed |= bool(problems)
        print(("ok %s" % subject) if not problems else "%s: %s" % (subject, "; ".join(problems)))
    print("items: %d" % len(output))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

"""What a Google contacts reader must give for the vCards of a seed folder,
read with python3-vobject: one tab-separated line per card that vobject
reads, in file-name order, with the record fields the reader fills from
the names, the first two e-mail addresses, the birthday and the
organization ("lastName", "firstName", "middleName", "emailAddress",
"emailAddress2", "birthday", "company", "department", "title"), and the
card's phone numbers, streets and web addresses, each as the sorted set of
its values joined by "|" ("phones", "streets", "urls": which record field
takes which follows the Google types, so a reader is checked on the values
it keeps, wherever it puts them); a card vobject cannot read gives no line
(the fake leaves it out as well).

    contacts_oracle.py FOLDER
"""
import logging
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "servers"))
import google_people  # noqa: E402  (for splitting files into cards only)

logging.getLogger("vobject").setLevel(logging.CRITICAL)

FIELDS = ["lastName", "firstName", "middleName", "emailAddress", "emailAddress2", "birthday", "company",
          "department", "title", "phones", "streets", "urls"]


def joined(value):
    if isinstance(value, (list, tuple)):
        return " ".join(str(v) for v in value if v)
    return str(value or "")


def expected(card):
    out = dict.fromkeys(FIELDS, "")
    if hasattr(card, "n"):
        out["lastName"] = joined(card.n.value.family)
        out["firstName"] = joined(card.n.value.given)
        out["middleName"] = joined(card.n.value.additional)
    emails = [line.value.strip() for line in card.contents.get("email", []) if line.value]
    out["emailAddress"] = emails[0] if emails else ""
    out["emailAddress2"] = emails[1] if len(emails) > 1 else ""
    if hasattr(card, "bday") and card.bday.value:
        digits = card.bday.value.replace("-", "")[:8]
        if len(digits) == 8 and digits.isdigit() and int(digits[:4]) > 1900:
            out["birthday"] = "%d/%d/%d" % (int(digits[4:6]), int(digits[6:8]), int(digits[:4]))
    if hasattr(card, "org") and card.org.value:
        parts = card.org.value if isinstance(card.org.value, list) else [card.org.value]
        out["company"] = joined(parts[0]) if parts else ""
        out["department"] = joined(parts[1]) if len(parts) > 1 else ""
    if hasattr(card, "title"):
        out["title"] = joined(card.title.value)
    out["phones"] = value_set(line.value.strip() for line in card.contents.get("tel", []) if line.value)
    out["streets"] = value_set(joined(line.value.street) for line in card.contents.get("adr", []))
    out["urls"] = value_set(line.value.strip() for line in card.contents.get("url", []) if line.value)
    return out


def value_set(values):
    return "|".join(sorted({value for value in values if value}))


def main():
    folder = sys.argv[1]
    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith(".vcf"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as source:
            for card in google_people.read_cards(source.read()):
                if card is not None:
                    values = expected(card)
                    print("\t".join(["card", "file=" + name] + ["%s=%s" % (key, values[key].replace("\t", " ").replace(
                        "\n", " ")) for key in FIELDS]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

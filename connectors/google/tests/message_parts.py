#!/usr/bin/python3
"""Lists the attachments and Drive links of every message file below a
folder, as Python's email reads them, for the Gmail writer's detach tests:

    message_parts.py FOLDER

One line per message file ("message <Message-ID>"), then one per
attachment ("attachment <file name> <size> <sha1 of its bytes>") and one
per link to a moved attachment ("link <address>"), each message's lines
sorted.
"""
import email
import email.policy
import hashlib
import os
import re
import sys

LINK = re.compile(r'Your attachment has been moved here: <A HREF="([^"]+)">', re.IGNORECASE)


def main():
    out = []
    for root, folders, files in os.walk(sys.argv[1]):
        folders.sort()
        for name in sorted(files):
            with open(os.path.join(root, name), "rb") as source:
                message = email.message_from_binary_file(source, policy=email.policy.default)
            lines = []
            for part in message.walk():
                if part.is_multipart():
                    continue
                data = part.get_payload(decode=True) or b""
                if part.get_content_type() == "text/html":
                    for link in LINK.findall(data.decode("utf-8", "replace")):
                        lines.append("link " + link.replace("&amp;", "&"))
                        break
                    else:
                        if part.get_filename():
                            lines.append("attachment %s %d %s" % (part.get_filename(), len(data),
                                                                  hashlib.sha1(data).hexdigest()))
                elif part.get_filename():
                    lines.append("attachment %s %d %s" % (part.get_filename(), len(data),
                                                          hashlib.sha1(data).hexdigest()))
            out.append("message " + str(message.get("Message-ID", "")).strip())
            out += sorted(lines)
    print("\n".join(out))


if __name__ == "__main__":
    sys.exit(main())

"""MIME structure of messages as an IMAP server and as Python's email see it.

    imap_structure.py HOST PORT USER PASSWORD FILE...

Appends each file to INBOX, fetches its BODYSTRUCTURE, and prints for each
file three lines:
    file PATH
    server TREE
    email TREE
A TREE is the MIME structure written the same way from both readings:
"multipart/<subtype>(<child>,<child>...)", "message/rfc822(<tree>)", or a
leaf "<type>/<subtype>:<transfer encoding>", all in lower case.
"""
import email
import email.policy
import imaplib
import re
import sys


def tokens(data):
    """The tokens of an IMAP response: "(", ")", strings (quoted or
    literal), NIL as None, and atoms."""
    i = 0
    n = len(data)
    while i < n:
        c = data[i:i + 1]
        if c in (b" ", b"\r", b"\n"):
            i += 1
        elif c in (b"(", b")"):
            yield c.decode()
            i += 1
        elif c == b'"':
            j = i + 1
            out = bytearray()
            while data[j:j + 1] != b'"':
                if data[j:j + 1] == b"\\":
                    j += 1
                out += data[j:j + 1]
                j += 1
            yield bytes(out)
            i = j + 1
        elif c == b"{":
            m = re.match(rb"\{(\d+)\}(\r\n)?", data[i:])
            size = int(m.group(1))
            start = i + m.end()
            yield data[start:start + size]
            i = start + size
        else:
            m = re.match(rb"[^\s()]+", data[i:])
            atom = m.group(0)
            yield None if atom.upper() == b"NIL" else atom
            i += m.end()


def parse_list(stream):
    out = []
    for token in stream:
        if token == "(":
            out.append(parse_list(stream))
        elif token == ")":
            return out
        else:
            out.append(token)
    return out


def text(value):
    return (value or b"").decode("utf-8", "replace").lower()


def server_tree(body):
    if isinstance(body[0], list):
        # The child bodies come first, then the subtype and the extension
        # data (whose parameter list is a list too).
        count = next(i for i, b in enumerate(body) if not isinstance(b, list))
        children, subtype = body[:count], body[count]
        return "multipart/%s(%s)" % (text(subtype), ",".join(server_tree(c) for c in children))
    kind = "%s/%s" % (text(body[0]), text(body[1]))
    if kind == "message/rfc822":
        return "%s(%s)" % (kind, server_tree(body[8]))
    return "%s:%s" % (kind, text(body[5]))


def email_tree(part):
    kind = part.get_content_type()
    if part.is_multipart():
        if kind == "message/rfc822":
            return "%s(%s)" % (kind, email_tree(part.get_payload()[0]))
        return "%s(%s)" % (kind, ",".join(email_tree(p) for p in part.get_payload()))
    encoding = (part.get("Content-Transfer-Encoding") or "7bit").strip().lower()
    return "%s:%s" % (kind, encoding)


def fetched_bytes(response):
    """One FETCH response as bytes, literals put back in place."""
    out = b""
    for item in response:
        if isinstance(item, tuple):
            out += item[0] + item[1]
        elif item is not None:
            out += item
    return out


def main():
    host, port, user, password = sys.argv[1:5]
    imap = imaplib.IMAP4(host, int(port))
    imap.login(user, password)
    imap.select("INBOX")
    for path in sys.argv[5:]:
        with open(path, "rb") as handle:
            data = handle.read()
        status, answer = imap.append("INBOX", None, None, data)
        if status != "OK":
            raise SystemExit("APPEND %s: %s" % (path, answer))
        uid = re.search(rb"APPENDUID \d+ (\d+)", answer[0]).group(1).decode()
        status, response = imap.uid("FETCH", uid, "(BODYSTRUCTURE)")
        raw = fetched_bytes(response)
        start = raw.upper().index(b"BODYSTRUCTURE") + len(b"BODYSTRUCTURE")
        body = parse_list(iter(list(tokens(raw[start:]))))[0]
        message = email.message_from_bytes(data, policy=email.policy.compat32)
        print("file", path)
        print("server", server_tree(body))
        print("email", email_tree(message))
    imap.logout()


if __name__ == "__main__":
    main()

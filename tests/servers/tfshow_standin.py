#!/usr/bin/python3
"""A stand-in for the viewer program "tfshow" in its sign-in role, for
tests that put it (or a link to it) into the program folder:

    tfshow /browse URL CODEFILE

The URL comes with every "%" written "^". It signs in at the fake Google
service (fake_google.py) as $QP_TEST_SIGNIN_AS, or refuses for "cancel",
catches the redirect to the redirect page as an embedded browser would,
writes the code and a line end to CODEFILE (mode 0600) and exits 0; on a
refusal it writes nothing and exits 1. Its arguments are appended to
$QP_TEST_SIGNIN_LOG, one a line, when that is set. The test CA
($QP_TEST_CA_FILE) is the only one it trusts.
"""
import http.client
import os
import ssl
import sys
import urllib.parse


def main():
    log = os.environ.get("QP_TEST_SIGNIN_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as out:
            out.write("\n".join(sys.argv[1:]) + "\n")
    if len(sys.argv) != 4 or sys.argv[1] != "/browse":
        print("usage: tfshow /browse URL CODEFILE", file=sys.stderr)
        return 2
    url, code_file = sys.argv[2].replace("^", "%"), sys.argv[3]
    account = os.environ.get("QP_TEST_SIGNIN_AS", "")
    extra = {"fake_cancel": "1"} if account == "cancel" else {"fake_login": account}
    parts = urllib.parse.urlsplit(url + "&" + urllib.parse.urlencode(extra))
    context = ssl.create_default_context(cafile=os.environ.get("QP_TEST_CA_FILE"))
    connection = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=30)
    connection.request("GET", parts.path + "?" + parts.query)
    answer = connection.getresponse()
    location = answer.getheader("Location", "")
    answer.read()
    code = urllib.parse.parse_qs(urllib.parse.urlsplit(location).query).get("code")
    if answer.status != 302 or not code:
        print("tfshow: no code (%d %s)" % (answer.status, location), file=sys.stderr)
        return 1
    descriptor = os.open(code_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, "w", encoding="ascii") as out:
        out.write(code[0] + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

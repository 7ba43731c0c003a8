#!/usr/bin/python3
"""The "user" of a browser sign-in, for tests that set $QP_BROWSER to this
script: the engine opens the authorize URL with it and waits until it exits.

    signin_user.py URL

It signs in at the fake identity server (fake_identity.py) as the account
named by $QP_TEST_SIGNIN_AS, or refuses the sign-in when that is "cancel",
follows the redirect to the fake redirect page (which leaves the code in the
relay) and exits 0 when that page answered, 1 otherwise. The URL it was
given is appended to $QP_TEST_SIGNIN_LOG when that is set. The test CA
($QP_TEST_CA_FILE) is the only one it trusts.
"""
import os
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request


def main():
    url = sys.argv[1]
    log = os.environ.get("QP_TEST_SIGNIN_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as out:
            out.write(url + "\n")
    account = os.environ.get("QP_TEST_SIGNIN_AS", "")
    extra = {"fake_cancel": "1"} if account == "cancel" else {"fake_login": account}
    context = ssl.create_default_context(cafile=os.environ.get("QP_TEST_CA_FILE"))
    opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=context))
    try:
        with opener.open(url + "&" + urllib.parse.urlencode(extra), timeout=30) as answer:
            print("signin_user: %d %s" % (answer.status, answer.read().decode("utf-8", "replace")))
            return 0 if answer.status == 200 else 1
    except urllib.error.HTTPError as error:
        print("signin_user: %d %s" % (error.code, error.read().decode("utf-8", "replace")), file=sys.stderr)
    except OSError as error:
        print("signin_user: %s" % error, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())

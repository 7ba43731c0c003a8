#!/usr/bin/python3
"""Lists every task of a mailbox on the fake EWS server with a real EWS
client (Debian's python3-exchangelib): one line per task of each tasks
folder (IPF.Task), tab-separated name=value fields: subject, status,
start and due dates (as dates in UTC), completion time, percent
complete, sensitivity, importance, categories, reminder flag and time,
owner, body type and body, attachment names.

    exchangelib_tasks.py --url URL --ca CA.pem --user ADDRESS
        --password TEXT --servers DIR

Exit 0 after the listing, 1 when the client fails."""
import argparse
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--servers"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.servers)
    import ews_client_check  # noqa: E402  the MD4 the NTLM client needs
    ews_client_check.provide_md4()
    import requests.adapters
    from exchangelib import Account, Build, Configuration, Credentials, DELEGATE, EWSTimeZone, Version
    from exchangelib.protocol import BaseProtocol

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           version=Version(build=Build(15, 1, 2507, 6)), max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE,
                      default_timezone=EWSTimeZone("UTC"))

    def clean(value):
        return "" if value is None else str(value).replace("\t", " ").replace("\r", "").replace("\n", "\\n")

    for folder in account.msg_folder_root.walk():
        if folder.folder_class != "IPF.Task":
            continue
        for task in folder.all():
            fields = [("subject", task.subject), ("status", task.status), ("start", task.start_date),
                      ("due", task.due_date), ("complete", task.complete_date),
                      ("percent", task.percent_complete), ("sensitivity", task.sensitivity),
                      ("importance", task.importance), ("categories", ";".join(task.categories or [])),
                      ("reminder", task.reminder_is_set), ("reminderDue", task.reminder_due_by),
                      ("owner", task.owner), ("bodyType", type(task.body).__name__), ("body", task.body),
                      ("attachments", ";".join(attachment.name for attachment in task.attachments or []))]
            print("\t".join("%s=%s" % (name, clean(value)) for name, value in fields))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        print("exchangelib failed: %s" % problem, file=sys.stderr)
        sys.exit(1)

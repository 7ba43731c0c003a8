#!/usr/bin/python3
"""The exchangelib side of bench/ews_contact_task_job.py: a real EWS client
(Debian's python3-exchangelib) logs on with NTLM, as qpcmd does, and
either reads every contact and list of every contacts folder with all
their properties ("read-contacts"), or copies every task of the source
mailbox's tasks folders into the target mailbox's tasks folder
("copy-tasks": each task read with its properties, then created, in
exchangelib's own batches).

    python_ews_contacts_tasks.py read-contacts --url URL --ca CA.pem --user ADDRESS --password TEXT --out FILE
    python_ews_contacts_tasks.py copy-tasks --url URL --target-url URL2 --target-user ADDRESS2 ... --out FILE

Writes "items N" (the contacts read, or the tasks written) to FILE, and
its errors to FILE too."""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "servers"))
from ews_client_check import provide_md4  # noqa: E402  (ntlm_auth's MD4, which OpenSSL 3 leaves out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", choices=("read-contacts", "copy-tasks"))
    for name in ("--url", "--ca", "--user", "--password", "--out"):
        parser.add_argument(name, required=True)
    for name in ("--target-url", "--target-user", "--target-password"):
        parser.add_argument(name)
    args = parser.parse_args()
    sys.stdout = sys.stderr = open(args.out, "w")
    provide_md4()
    import requests.adapters
    from exchangelib import Account, Build, Configuration, Credentials, DELEGATE, NTLM, Version
    from exchangelib.items import Task
    from exchangelib.protocol import BaseProtocol

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter

    def account(url, user, password):
        config = Configuration(service_endpoint=url, credentials=Credentials(user, password), auth_type=NTLM,
                               version=Version(build=Build(15, 1, 2507, 6)), max_connections=1)
        return Account(primary_smtp_address=user, config=config, autodiscover=False, access_type=DELEGATE)

    source = account(args.url, args.user, args.password)
    items = 0
    if args.mode == "read-contacts":
        for folder in source.msg_folder_root.walk():
            if folder.folder_class == "IPF.Contact":
                for _ in folder.all():
                    items += 1
    else:
        target = account(args.target_url, args.target_user, args.target_password)
        into = next(folder for folder in target.msg_folder_root.walk() if folder.folder_class == "IPF.Task")
        copies = []
        for folder in source.msg_folder_root.walk():
            if folder.folder_class != "IPF.Task":
                continue
            for task in folder.all():
                copies.append(Task(folder=into, subject=task.subject, body=task.body, status=task.status,
                                   start_date=task.start_date, due_date=task.due_date,
                                   percent_complete=task.percent_complete, categories=task.categories,
                                   sensitivity=task.sensitivity))
        for result in into.bulk_create(items=copies):
            if isinstance(result, Exception):
                print("refused: %s" % result)
                return 1
            items += 1
    print("items %d" % items)
    return 0


if __name__ == "__main__":
    sys.exit(main())

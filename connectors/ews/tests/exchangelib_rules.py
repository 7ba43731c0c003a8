#!/usr/bin/python3
"""Lists the Inbox rules of a mailbox on the fake EWS server with a real EWS
client (Debian's python3-exchangelib, whose 4.9 has no rules of its own:
GetInboxRules is sent and its answer checked through the client's own
service machinery), one rule a block, sorted by name:

    rule <DisplayName> enabled=<true|false>
      condition <Element>: <value>, <value>...
      action <Element>: <value>...

String lists give their strings, address lists their addresses, folders
their path below the top of the information store ("/" between levels)
or "distinguished:<id>", other elements their text.

    exchangelib_rules.py --url URL --ca CA.pem --user ADDRESS --password TEXT --servers FOLDER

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
    from exchangelib import Account, Build, Configuration, Credentials, DELEGATE, Version
    from exchangelib.protocol import BaseProtocol
    from exchangelib.services.common import EWSAccountService
    from exchangelib.util import MNS, TNS, add_xml_child, create_element
    from exchangelib.version import EXCHANGE_2010

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    class GetInboxRules(EWSAccountService):
        SERVICE_NAME = "GetInboxRules"
        element_container_name = "{%s}InboxRules" % MNS
        supported_from = EXCHANGE_2010

        def call(self):
            return self._elems_to_objs(self._get_elements(payload=self.get_payload()))

        def _elem_to_obj(self, elem):
            return elem

        def get_payload(self):
            payload = create_element("m:%s" % self.SERVICE_NAME)
            add_xml_child(payload, "m:MailboxSmtpAddress", self.account.primary_smtp_address)
            return payload

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           version=Version(build=Build(15, 1, 2507, 6)), max_connections=1)
    account = Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE)
    paths = {}
    for folder in account.msg_folder_root.walk():
        paths[folder.id] = folder.absolute.split("/", 3)[-1] if folder.absolute.count("/") >= 3 else folder.name

    def local(element):
        return element.tag.split("}")[-1]

    def values(element):
        out = []
        for child in element.iter():
            if child is element:
                continue
            name = local(child)
            if name == "String":
                out.append(child.text or "")
            elif name == "EmailAddress" and local(child.getparent()) == "Address":
                out.append(child.text or "")
            elif name == "FolderId":
                out.append(paths.get(child.get("Id"), "unknown folder " + child.get("Id", "")))
            elif name == "DistinguishedFolderId":
                out.append("distinguished:" + child.get("Id", ""))
            elif name in ("MinimumSize", "MaximumSize"):
                out.append("%s=%s" % (name, child.text))
        return out or [element.text or ""]

    rules = []
    for rule in GetInboxRules(account=account).call():
        if isinstance(rule, Exception):
            raise rule
        name = rule.findtext("{%s}DisplayName" % TNS) or ""
        lines = ["rule %s enabled=%s" % (name, rule.findtext("{%s}IsEnabled" % TNS))]
        for kind, holder in (("condition", "Conditions"), ("exception", "Exceptions"), ("action", "Actions")):
            block = rule.find("{%s}%s" % (TNS, holder))
            for child in ([] if block is None else block):
                lines.append("  %s %s: %s" % (kind, local(child), ", ".join(values(child))))
        rules.append((name, lines))
    for _, lines in sorted(rules):
        print("\n".join(lines))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        print("exchangelib failed: %s" % problem, file=sys.stderr)
        sys.exit(1)

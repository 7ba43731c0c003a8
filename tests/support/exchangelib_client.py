"""A real EWS client (Debian's python3-exchangelib) logged on to a mailbox
of the EWS fake, for the listing scripts of the connectors' tests, which
take "--url URL --ca CA.pem --user ADDRESS --password TEXT --servers DIR"
(DIR: tests/servers). The client trusts only CA.pem and names the server's
version (Exchange 2016), so that it skips its version probing.

    sys.path.insert(0, <source tree>/tests/support)
    import exchangelib_client"""
import argparse
import datetime
import sys
import traceback


def arguments(doc):
    """The script's arguments; tests/servers joins the import path."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    for name in ("--url", "--ca", "--user", "--password", "--servers"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.servers)
    return args


def account(args, basic=False):
    """The mailbox's Account, with Basic authentication when `basic` is
    set (else the scheme the server offers)."""
    import requests.adapters
    from exchangelib import BASIC, Account, Build, Configuration, Credentials, DELEGATE, Version
    from exchangelib.protocol import BaseProtocol

    class TestCaAdapter(requests.adapters.HTTPAdapter):
        def cert_verify(self, conn, url, verify, cert):
            super().cert_verify(conn, url, args.ca, cert)

    BaseProtocol.HTTP_ADAPTER_CLS = TestCaAdapter
    # A MeetingTimeZone names its zone by TimeZoneName, which this client
    # does not read: such a zone is taken as UTC (it is not listed).
    from exchangelib.ewsdatetime import EWSTimeZone
    from_ms_id = EWSTimeZone.from_ms_id.__func__
    EWSTimeZone.from_ms_id = classmethod(lambda cls, ms_id: cls("UTC") if ms_id is None else from_ms_id(cls, ms_id))
    options = {"auth_type": BASIC} if basic else {}
    config = Configuration(service_endpoint=args.url, credentials=Credentials(args.user, args.password),
                           version=Version(build=Build(15, 1, 2507, 6)), max_connections=1, **options)
    return Account(primary_smtp_address=args.user, config=config, autodiscover=False, access_type=DELEGATE)


def utc(moment, form):
    """A date and time as UTC in the strftime form `form`; a date as it is."""
    if isinstance(moment, datetime.datetime):
        return datetime.datetime.fromtimestamp(moment.timestamp(), datetime.timezone.utc).strftime(form)
    return str(moment)


def run(main):
    """Exits with main()'s code, or 1 (the trace on stderr) when the client
    fails."""
    try:
        sys.exit(main())
    except Exception as problem:  # noqa: BLE001  any client failure is the answer
        traceback.print_exc()
        print("exchangelib failed: %s" % problem, file=sys.stderr)
        sys.exit(1)

#!/usr/bin/python3
"""A private FTP server for the transfer tests (python3-pyftpdlib, with
python3-openssl for TLS).

    ftp_server.py --mode plain|explicit|implicit --root FOLDER
                  --user NAME --password TEXT --port-file FILE
                  [--cert server.pem --key server.key] [--log FILE]

One user with full rights on FOLDER. It binds 127.0.0.1 port 0, writes the
port it got to --port-file (whole) and serves until it is stopped
(SIGTERM). Modes:
    plain     no TLS
    explicit  TLS after "AUTH TLS"; login and data refused without it
    implicit  TLS from the first byte of the control connection (what
              "ftps://" clients expect); data connections protected too
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def tls_handler(mode):
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler


    class DataHandler(TLS_DTPHandler):
        """Clients such as libcurl start the data connection's handshake
        before they send the transfer command; pyftpdlib would close a data
        connection that is readable that early."""

        def readable(self):
            return True if self._ssl_accepting else super().readable()

    class ExplicitHandler(TLS_FTPHandler):
        dtp_handler = DataHandler
        tls_control_required = True
        tls_data_required = True

    class ImplicitHandler(TLS_FTPHandler):
        """Secures the control connection at accept and greets the client
        only once the handshake is done."""
        dtp_handler = DataHandler
        tls_data_required = True
        greeted = False

        def handle(self):
            self.secure_connection(self.ssl_context)

        def handle_ssl_established(self):
            if not self.greeted:
                self.greeted = True
                TLS_FTPHandler.handle(self)

        def ftp_AUTH(self, line):
            self.respond("503 Already using TLS.")

        def ftp_PBSZ(self, line):
            self.respond("200 PBSZ=0 successful.")
            self._pbsz = True

    return ExplicitHandler if mode == "explicit" else ImplicitHandler


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mode", choices=["plain", "explicit", "implicit"], default="plain")
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log")
    args = parser.parse_args()
    if args.log:
        logging.basicConfig(filename=args.log, level=logging.INFO)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    if args.mode == "plain":
        handler = FTPHandler
    else:
        if not args.cert or not args.key:
            sys.exit("ftp_server: --cert and --key are needed for TLS")
        handler = tls_handler(args.mode)
        handler.certfile = args.cert
        handler.keyfile = args.key
    handler.authorizer = authorizer
    # A refused login answers at once (pyftpdlib waits three seconds).
    handler.auth_failed_timeout = 0
    handler.passive_ports = None
    handler.masquerade_address = None
    server = FTPServer(("127.0.0.1", 0), handler)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write("%d\n" % server.address[1])
    os.replace(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()

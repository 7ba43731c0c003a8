#!/usr/bin/python3
"""Makes a throw-away certificate authority for the tests' TLS peers.

    make_test_ca.py FOLDER

writes into FOLDER (with openssl, at test time, so no key is ever kept in
the tree):
    ca.pem                  the CA's certificate (what QP_CA_FILE names)
    server.pem, server.key  a certificate for 127.0.0.1 and localhost, and for
                            the WorkMail service hosts of the fakes
                            (workmail.<region>.localhost: libcurl sends
                            *.localhost to the loopback address)
    other.pem, other.key    a certificate for another host name only
                            (other.example), for host-name checks
Every certificate is valid from now for ten years.
"""
import os
import subprocess
import sys


def openssl(*args):
    result = subprocess.run(["openssl", *args], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("openssl %s failed: %s" % (args[0], result.stderr.strip()))


def issue(folder, name, subject, names):
    key = os.path.join(folder, name + ".key")
    request = os.path.join(folder, name + ".csr")
    extensions = os.path.join(folder, name + ".ext")
    with open(extensions, "w") as out:
        out.write("basicConstraints=CA:FALSE\n")
        out.write("keyUsage=digitalSignature,keyEncipherment\n")
        out.write("extendedKeyUsage=serverAuth\n")
        out.write("subjectAltName=" + ",".join(names) + "\n")
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", subject)
    openssl("x509", "-req", "-in", request, "-CA", os.path.join(folder, "ca.pem"),
            "-CAkey", os.path.join(folder, "ca.key"), "-CAcreateserial", "-days", "3650",
            "-extfile", extensions, "-out", os.path.join(folder, name + ".pem"))
    os.remove(request)
    os.remove(extensions)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_test_ca.py FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", os.path.join(folder, "ca.key"),
            "-out", os.path.join(folder, "ca.pem"), "-days", "3650", "-subj", "/CN=Quorvane test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    workmail = ["DNS:workmail.%s.localhost" % region for region in ("us-east-1", "us-west-2", "eu-west-1")]
    issue(folder, "server", "/CN=127.0.0.1", ["IP:127.0.0.1", "DNS:localhost"] + workmail)
    issue(folder, "other", "/CN=other.example", ["DNS:other.example"])


if __name__ == "__main__":
    main()

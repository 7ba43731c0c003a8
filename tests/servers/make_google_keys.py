#!/usr/bin/python3
"""Makes a throw-away Google service-account key in every form the engine
reads, for the service-account token tests (at test time, with openssl, so
no key is ever kept in the tree).

    make_google_keys.py FOLDER ADDRESS PASSWORD

writes into FOLDER:
    key.pem             the RSA private key (PKCS#8 PEM)
    public.pem          its public key (what the fake token endpoint checks)
    key.json            a JSON key file as Google issues them, naming ADDRESS
    legacy.p12          PKCS#12 with PASSWORD in the legacy encryption
                        Google uses (openssl -legacy: RC2-40 and 3DES)
    modern.p12          PKCS#12 with PASSWORD in OpenSSL 3's default form
    ec.p12              PKCS#12 with PASSWORD holding an EC key (no RSA key)
"""
import json
import os
import subprocess
import sys


def openssl(*args):
    result = subprocess.run(["openssl", *args], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("openssl %s failed: %s" % (args[0], result.stderr.strip()))


def pkcs12(folder, key, name, password, *extra):
    certificate = os.path.join(folder, name + ".crt")
    openssl("req", "-x509", "-new", "-key", key, "-subj", "/CN=service account", "-days", "3650",
            "-out", certificate)
    openssl("pkcs12", "-export", *extra, "-inkey", key, "-in", certificate, "-name", "privatekey",
            "-passout", "pass:" + password, "-out", os.path.join(folder, name + ".p12"))
    os.remove(certificate)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: make_google_keys.py FOLDER ADDRESS PASSWORD")
    folder, address, password = sys.argv[1:]
    os.makedirs(folder, exist_ok=True)
    key = os.path.join(folder, "key.pem")
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key)
    openssl("pkey", "-in", key, "-pubout", "-out", os.path.join(folder, "public.pem"))
    with open(key, encoding="ascii") as source:
        pem = source.read()
    document = {"type": "service_account", "project_id": "quorvane-test", "private_key_id": "0123456789abcdef",
                "private_key": pem, "client_email": address, "client_id": "104857600000000000001",
                "auth_uri": "https://accounts.google.com/o/oauth2/auth",
                "token_uri": "https://oauth2.googleapis.com/token"}
    with open(os.path.join(folder, "key.json"), "w", encoding="ascii") as out:
        json.dump(document, out, indent=2)
    pkcs12(folder, key, "legacy", password, "-legacy")
    pkcs12(folder, key, "modern", password)
    ec_key = os.path.join(folder, "ec.pem")
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ec_key)
    pkcs12(folder, ec_key, "ec", password)
    os.remove(ec_key)


if __name__ == "__main__":
    main()

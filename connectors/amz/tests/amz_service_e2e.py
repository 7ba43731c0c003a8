#!/usr/bin/python3
"""The WorkMail service fake (tests/servers/amz_service.py): the model it
checks against is the one among the fixtures, a client nobody here wrote
(botocore's own WorkMail client) is accepted and gets its token and the
model's errors, and a request changed after signing is refused.

    amz_service_e2e.py [TestClass ...]

Exit code 77 (ctest's skip) when the WorkMail model is not among the
fixtures.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("QP_SOURCE_DIR") or os.path.normpath(os.path.join(HERE, "..", "..", ".."))
SERVERS = os.path.join(SOURCE, "tests", "servers")
sys.path.insert(0, SERVERS)
import amz_service  # noqa: E402
import schema_check  # noqa: E402

import botocore.session  # noqa: E402
from botocore.auth import SigV4Auth  # noqa: E402
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402
from botocore.model import ServiceModel  # noqa: E402

MODEL = os.path.join(schema_check.default_fixtures(), "schemas", "aws-workmail", "workmail_2017-10-01_service-2.json")
PRESENT = os.path.isfile(MODEL)
CONFIG = {"access_key": "AKIAIOSFODNN7EXAMPLE", "secret": "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
          "organization": "m-0123456789abcdef0123456789abcdef", "role": "role-7f3a", "token": "tok-1",
          "expires_in": 900}


def shape_text(shape):
    """A shape as plain data: its type, metadata and members, recursively."""
    data = {"type": shape.type_name, "metadata": {k: v for k, v in shape.metadata.items() if k != "documentation"}}
    if shape.type_name == "structure":
        data["members"] = {name: shape_text(member) for name, member in shape.members.items()}
        data["required"] = sorted(shape.required_members)
    return data


class ModelAgainstFixture(unittest.TestCase):
    def test_operation_is_the_same_in_debians_botocore_and_the_fixture(self):
        with open(MODEL, encoding="utf-8") as source:
            fixture = ServiceModel(json.load(source), "workmail").operation_model(amz_service.OPERATION)
        installed = amz_service.operation_model()
        for part in ("input_shape", "output_shape"):
            self.assertEqual(shape_text(getattr(installed, part)), shape_text(getattr(fixture, part)), part)
        self.assertEqual(sorted(e.name for e in installed.error_shapes), sorted(e.name for e in fixture.error_shapes))
        self.assertEqual(installed.http["method"], "POST")
        self.assertEqual(installed.http["requestUri"], "/")


class Service:
    """The fake on a port of its own, with the test CA of make_test_ca.py."""

    def __init__(self, config):
        self.folder = tempfile.mkdtemp(prefix="amz-service-")
        subprocess.run([sys.executable, os.path.join(SERVERS, "make_test_ca.py"), self.folder], check=True)
        with open(os.path.join(self.folder, "config.json"), "w") as out:
            json.dump(config, out)
        self.log = os.path.join(self.folder, "requests.jsonl")
        port_file = os.path.join(self.folder, "port")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SERVERS, "amz_service.py"), "--cert", self.file("server.pem"),
             "--key", self.file("server.key"), "--config", self.file("config.json"), "--log", self.log,
             "--port-file", port_file])
        for _ in range(200):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        with open(port_file) as source:
            self.port = int(source.read())

    def file(self, name):
        return os.path.join(self.folder, name)

    def requests(self):
        with open(self.log, encoding="utf-8") as source:
            return [json.loads(line) for line in source]

    def close(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class BotocoreClient(unittest.TestCase):
    def setUp(self):
        self.service = Service(dict(CONFIG, errors=[{"error": "OrganizationStateException", "message": "busy",
                                                     "times": 1}]))
        # Python's resolver knows no *.localhost names; libcurl sends them
        # to the loopback address, and so does this test.
        self.resolver = socket.getaddrinfo

        def loopback(host, *args, **kwargs):
            return self.resolver("127.0.0.1" if str(host).endswith(".localhost") else host, *args, **kwargs)
        socket.getaddrinfo = loopback

    def tearDown(self):
        socket.getaddrinfo = self.resolver
        self.service.close()

    def client(self, region="us-west-2", secret=CONFIG["secret"]):
        return botocore.session.get_session().create_client(
            "workmail", region_name=region, endpoint_url="https://workmail.%s.localhost:%d" % (region, self.service.port),
            aws_access_key_id=CONFIG["access_key"], aws_secret_access_key=secret,
            verify=self.service.file("ca.pem"))

    def test_client_gets_the_models_error_then_its_token(self):
        client = self.client()
        with self.assertRaises(client.exceptions.OrganizationStateException):
            client.assume_impersonation_role(OrganizationId=CONFIG["organization"], ImpersonationRoleId=CONFIG["role"])
        answer = client.assume_impersonation_role(OrganizationId=CONFIG["organization"],
                                                  ImpersonationRoleId=CONFIG["role"])
        self.assertEqual((answer["Token"], answer["ExpiresIn"]), ("tok-1", 900))
        with self.assertRaises(client.exceptions.ResourceNotFoundException):
            client.assume_impersonation_role(OrganizationId=CONFIG["organization"], ImpersonationRoleId="other")
        self.assertEqual([r["accepted"] for r in self.service.requests()], [True, True, False])

    def test_client_with_another_secret_is_refused(self):
        client = self.client(secret="not-the-secret")
        with self.assertRaises(botocore.exceptions.ClientError) as raised:
            client.assume_impersonation_role(OrganizationId=CONFIG["organization"], ImpersonationRoleId=CONFIG["role"])
        self.assertEqual(raised.exception.response["Error"]["Code"], "InvalidSignatureException")

    def test_request_changed_after_signing_is_refused(self):
        import http.client
        import ssl
        host = "workmail.eu-west-1.localhost:%d" % self.service.port
        body = json.dumps({"OrganizationId": CONFIG["organization"], "ImpersonationRoleId": CONFIG["role"]})
        headers = {"Content-Type": "application/x-amz-json-1.1", "X-Amz-Target": amz_service.TARGET, "Host": host}
        request = AWSRequest(method="POST", url="https://%s/" % host, data=body, headers=headers)
        SigV4Auth(Credentials(CONFIG["access_key"], CONFIG["secret"]), "workmail", "eu-west-1").add_auth(request)
        signed = dict(request.headers.items())
        context = ssl.create_default_context(cafile=self.service.file("ca.pem"))
        for name, changed_body, changed in (("as signed", body, {}), ("body", body.replace("7f3a", "7f3b"), {}),
                                            ("date", body, {"X-Amz-Date": "20200101T000000Z"})):
            connection = http.client.HTTPSConnection("127.0.0.1", self.service.port, context=context)
            connection.request("POST", "/", changed_body, dict(signed, **changed))
            status = connection.getresponse().status
            connection.close()
            # The first accepted request gets the scripted error.
            self.assertEqual(status, 400 if name == "as signed" else 403, name)
        self.assertEqual([(r["accepted"], r["reason"][:40]) for r in self.service.requests()],
                         [(True, ""), (False, "The request signature we calculated does"),
                          (False, ("credential scope %s/eu-west-1/workmail" % signed["X-Amz-Date"][:8])[:40])])


if __name__ == "__main__":
    if not PRESENT:
        print("skipped: the WorkMail model is not among the fixtures: " + MODEL)
        sys.exit(77)
    names = sys.argv[1:]
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(globals()[name]) for name in names) if names \
        else loader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)

#!/usr/bin/python3
"""The Gmail filters of the fake Google service (gmail_filters.py): a seed
of filters.json, list and create through python3-googleapi built from the
staged Gmail document, Gmail's refusals, the dump, and a seed it refuses.

    fake_gmail_filters_e2e.py [TestClass ...]

Exit code 77 (ctest's skip) when the discovery documents are not staged.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import fake_google_e2e  # noqa: E402
import google_discovery  # noqa: E402
import schema_check  # noqa: E402

ANN = fake_google_e2e.ANN
SEEDED = [{"criteria": {"subject": "invoice"},
           "action": {"addLabelIds": ["Work/Projects"], "removeLabelIds": ["UNREAD"]}},
          {"criteria": {"query": "\"a \\\"quoted\\\" \\\\ text\"", "hasAttachment": True},
           "action": {"forward": "carl@example.net"}}]


def seed_with(folder, filters):
    fake_google_e2e.make_seed(folder, bulk=False)
    fake_google_e2e.write(os.path.join(folder, ANN, "filters.json"), json.dumps(filters).encode("utf-8"))


@unittest.skipUnless(fake_google_e2e.DOCUMENTS, fake_google_e2e.NO_DOCUMENTS)
@unittest.skipUnless(fake_google_e2e.googleapi(), "python3-googleapi is not installed (scripts/setup test)")
class GoogleApiFilters(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import googleapiclient.discovery
        import httplib2
        cls.seed = tempfile.mkdtemp(prefix="fake-google-seed-")
        seed_with(cls.seed, SEEDED)
        cls.fake = fake_google_e2e.FakeGoogle(cls.seed)
        with open(os.path.join(google_discovery.documents_folder(), "gmail.v1.json"), encoding="utf-8") as source:
            document = json.load(source)
        document["rootUrl"] = "https://%s/" % cls.fake.host("GoogleGmailHost")
        fake = cls.fake

        class BearerHttp(httplib2.Http):
            def request(self, uri, method="GET", body=None, headers=None, *args, **kwargs):
                headers = dict(headers or {})
                headers["Authorization"] = "Bearer " + fake.token(ANN)
                return super().request(uri, method, body, headers, *args, **kwargs)

        cls.filters = googleapiclient.discovery.build_from_document(
            document, http=BearerHttp(ca_certs=fake.settings["QP_CA_FILE"])).users().settings().filters()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()
        shutil.rmtree(cls.seed, ignore_errors=True)

    def label_id(self, name):
        return next(label["id"] for label in self.fake.dump()[ANN]["labels"] if label["name"] == name)

    def test_seeded_filters_listed_with_label_ids_and_kept_to_the_schema(self):
        listed = self.filters.list(userId="me").execute()
        self.assertEqual(schema_check.problems("google:gmail.v1:ListFiltersResponse", listed), [])
        # the seeded two first (another test may have added filters)
        self.assertEqual([entry["action"] for entry in listed["filter"][:2]],
                         [{"addLabelIds": [self.label_id("Work/Projects")], "removeLabelIds": ["UNREAD"]},
                          {"forward": "carl@example.net"}])
        self.assertEqual(listed["filter"][1]["criteria"]["query"], SEEDED[1]["criteria"]["query"])

    def test_create_and_the_refusals_gmail_gives(self):
        from googleapiclient.errors import HttpError
        body = {"criteria": {"from": "boss@example.com", "negatedQuery": "is:chat"},
                "action": {"addLabelIds": [self.label_id("Work"), "IMPORTANT"]}}
        made = self.filters.create(userId="me", body=body).execute()
        self.assertTrue(made["id"])
        self.assertEqual((made["criteria"], made["action"]), (body["criteria"], body["action"]))
        refusals = [
            ("an exact copy", body, "Filter already exists"),
            ("an unknown label", {"criteria": {"from": "x"}, "action": {"addLabelIds": ["Label_999"]}},
             "Invalid label Label_999 in AddLabelIds"),
            ("an empty label id", {"criteria": {"from": "x"}, "action": {"addLabelIds": [""]}}, "Invalid label"),
            ("no action", {"criteria": {"from": "x"}}, "doesn't have any actions"),
        ]
        for name, refused, message in refusals:
            with self.subTest(name):
                with self.assertRaises(HttpError) as caught:
                    self.filters.create(userId="me", body=refused).execute()
                self.assertEqual(caught.exception.resp.status, 400)
                self.assertIn(message, caught.exception.content.decode("utf-8"))
        dumped = self.fake.dump()[ANN]["filters"]
        self.assertEqual([entry["id"] for entry in dumped].count(made["id"]), 1)
        self.assertEqual(len(dumped), 3)


@unittest.skipUnless(fake_google_e2e.DOCUMENTS, fake_google_e2e.NO_DOCUMENTS)
class SeedRefusals(unittest.TestCase):
    def test_a_seed_naming_a_missing_label_or_breaking_the_schema_is_refused(self):
        cases = [("a missing label", [{"criteria": {"from": "x"}, "action": {"addLabelIds": ["Nowhere"]}}],
                  "names a label the account does not have: Nowhere"),
                 ("an unknown member", [{"criteria": {"sender": "x"}, "action": {"forward": "y@example.org"}}],
                  "member 'sender' is not in FilterCriteria")]
        for name, filters, message in cases:
            with self.subTest(name):
                seed = tempfile.mkdtemp(prefix="fake-google-seed-")
                out = tempfile.mkdtemp(prefix="fake-google-out-")
                try:
                    seed_with(seed, filters)
                    started = subprocess.run([fake_google_e2e.PYTHON, fake_google_e2e.FAKE, "--seed", seed, "--out",
                                              out], capture_output=True, text=True, timeout=120)
                    self.assertEqual(started.returncode, 2)
                    self.assertIn(message, started.stderr)
                finally:
                    shutil.rmtree(seed, ignore_errors=True)
                    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    if not fake_google_e2e.DOCUMENTS:
        print("skipped: " + fake_google_e2e.NO_DOCUMENTS)
        sys.exit(77)
    program = unittest.main(verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)

#!/usr/bin/python3
"""The Drive of the fake Google service (google_drive.py) through
python3-googleapi, a client nobody here wrote, built from the staged
drive.v2 and drive.v3 documents: v2 about, children over pages, files.get
alone and in a batch; v3 files.list over pages, media downloads, exports,
permissions; folders, multipart uploads and grants. Every member of the
answers is one that the documents' schemas name, and the fake marks no
request.

    fake_google_drive_e2e.py [TestClass ...]

Exit code 77 (ctest's skip) when the discovery documents are not staged.
"""
import hashlib
import io
import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import fake_google_e2e  # noqa: E402
import google_discovery  # noqa: E402
import google_drive  # noqa: E402
import schema_check  # noqa: E402

DANA = "dana@example.org"
BIG = 250
DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
SHARED = {"files": {"a.bin": {"owner": {"emailAddress": "own@example.net", "displayName": "Own"},
                              "grants": [{"emailAddress": "w@example.net", "displayName": "W", "role": "writer"},
                                         {"emailAddress": "r@example.net", "displayName": "R", "role": "reader"}]}},
          "trashed": ["old.bin"]}


def big_file(number):
    return b"big file %d\n" % number + bytes([number % 256]) * (number % 50)


def seed_drive(folder):
    """Dana's Drive: Big/ with 250 files, a shared file, a Google document
    and a file in the trash."""
    drive = os.path.join(folder, DANA, "drive")
    for number in range(BIG):
        fake_google_e2e.write(os.path.join(drive, "Big", "f%03d.bin" % number), big_file(number))
    fake_google_e2e.write(os.path.join(drive, "a.bin"), b"binary a\x00\xff")
    fake_google_e2e.write(os.path.join(drive, "doc.gdoc"), b"the document's export")
    fake_google_e2e.write(os.path.join(drive, "old.bin"), b"trashed")
    fake_google_e2e.write(os.path.join(drive, "shared.json"), json.dumps(SHARED).encode("utf-8"))


@unittest.skipUnless(fake_google_e2e.DOCUMENTS, fake_google_e2e.NO_DOCUMENTS)
@unittest.skipUnless(fake_google_e2e.googleapi(), "python3-googleapi is not installed (scripts/setup test)")
class GoogleApiDrive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import googleapiclient.discovery
        import httplib2
        cls.seed = tempfile.mkdtemp(prefix="fake-google-seed-")
        seed_drive(cls.seed)
        cls.fake = fake_google_e2e.FakeGoogle(cls.seed)
        fake = cls.fake
        cls.root = "https://%s/" % fake.host("GoogleDriveHost")

        class BearerHttp(httplib2.Http):
            def request(self, uri, method="GET", body=None, headers=None, *args, **kwargs):
                headers = dict(headers or {})
                headers["Authorization"] = "Bearer " + fake.token(DANA)
                return super().request(uri, method, body, headers, *args, **kwargs)

        cls.http = BearerHttp(ca_certs=fake.settings["QP_CA_FILE"])

        def build(name):
            with open(os.path.join(google_discovery.documents_folder(), name), encoding="utf-8") as source:
                document = json.load(source)
            document["rootUrl"] = cls.root
            return googleapiclient.discovery.build_from_document(document, http=cls.http)

        cls.v2 = build("drive.v2.json")
        cls.v3 = build("drive.v3.json")

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()
        shutil.rmtree(cls.seed, ignore_errors=True)

    def assertKeepsTo(self, type_text, value):
        self.assertEqual(schema_check.problems(type_text, value), [], type_text)

    def assertNothingMarked(self):
        marked = [(entry["method"], entry["path"], entry.get("mark")) for entry in self.fake.log()
                  if entry["role"] == "drive" and entry.get("mark")]
        self.assertEqual(marked, [])

    def v3_files(self, **query):
        """Every file of a files.list over all its pages."""
        files, pages = [], 0
        request = self.v3.files().list(**query)
        while request is not None:
            page = request.execute()
            self.assertKeepsTo("google:drive.v3:FileList", page)
            pages += 1
            files += page["files"]
            request = self.v3.files().list_next(request, page)
        return files, pages

    def test_v2_about_children_over_pages_and_a_batch_of_file_gets(self):
        from googleapiclient.http import BatchHttpRequest
        about = self.v2.about().get().execute()
        self.assertKeepsTo("google:drive.v2:About", about)
        root = about["rootFolderId"]
        top = self.v2.children().list(folderId=root).execute()
        self.assertKeepsTo("google:drive.v2:ChildList", top)
        titles = {}
        for child in top["items"]:
            details = self.v2.files().get(fileId=child["id"]).execute()
            self.assertKeepsTo("google:drive.v2:File", details)
            titles[details["title"]] = details
        self.assertEqual(sorted(titles), ["Big", "a.bin", "doc", "old.bin"])
        self.assertTrue(titles["old.bin"]["labels"]["trashed"])
        self.assertTrue(titles["a.bin"]["shared"])
        self.assertEqual(titles["doc"]["mimeType"], "application/vnd.google-apps.document")
        children, pages = [], 0
        request = self.v2.children().list(folderId=titles["Big"]["id"], maxResults=100)
        while request is not None:
            page = request.execute()
            pages += 1
            children += page["items"]
            request = self.v2.children().list_next(request, page)
        self.assertEqual((pages, len(children)), (3, BIG))
        answers = {}

        def collect(request_id, response, exception):
            answers[request_id] = exception or response

        batch = BatchHttpRequest(callback=collect, batch_uri=self.root + "batch/drive/v2")
        for child in children[:100]:
            batch.add(self.v2.files().get(fileId=child["id"]))
        batch.execute(http=self.http)
        self.assertEqual(len(answers), 100)
        for answer in answers.values():
            self.assertKeepsTo("google:drive.v2:File", answer)
        self.assertEqual(sorted(answer["title"] for answer in answers.values()),
                         ["f%03d.bin" % number for number in range(100)])
        self.assertNothingMarked()

    def test_v3_lists_over_pages_downloads_exports_and_permissions(self):
        from googleapiclient.errors import HttpError
        from googleapiclient.http import MediaIoBaseDownload
        files, pages = self.v3_files(pageSize=100, fields="nextPageToken,files(id,name,mimeType,parents,size)")
        seeded = [entry for entry in files if entry["name"] not in ("Up 'here'", "x.bin")]  # the upload test's
        self.assertEqual((pages, len(seeded)), (3, BIG + 4))
        by_name = {entry["name"]: entry for entry in files}
        self.assertEqual(by_name["a.bin"]["size"], "10")
        out = io.BytesIO()
        download = MediaIoBaseDownload(out, self.v3.files().get_media(fileId=by_name["a.bin"]["id"]))
        done = False
        while not done:
            _, done = download.next_chunk()
        self.assertEqual(out.getvalue(), b"binary a\x00\xff")
        exported = self.v3.files().export(fileId=by_name["doc"]["id"], mimeType=DOCX).execute()
        self.assertEqual(exported, b"the document's export")
        with self.assertRaises(HttpError) as refused:
            self.v3.files().get_media(fileId=by_name["doc"]["id"]).execute()
        self.assertEqual(refused.exception.resp.status, 403)
        self.assertIn("fileNotDownloadable", refused.exception.content.decode("utf-8"))
        permissions = self.v3.permissions().list(fileId=by_name["a.bin"]["id"], fields="*").execute()
        self.assertKeepsTo("google:drive.v3:PermissionList", permissions)
        self.assertEqual([(entry["role"], entry["emailAddress"]) for entry in permissions["permissions"]],
                         [("owner", "own@example.net"), ("writer", "w@example.net"), ("reader", "r@example.net")])
        self.assertNothingMarked()

    def test_v3_folder_multipart_upload_query_and_grant(self):
        from googleapiclient.http import MediaIoBaseUpload
        folder = self.v3.files().create(body={"name": "Up 'here'", "mimeType": google_drive.FOLDER_TYPE}).execute()
        self.assertKeepsTo("google:drive.v3:File", folder)
        data = bytes(range(256)) * 40
        media = MediaIoBaseUpload(io.BytesIO(data), mimetype="application/octet-stream")
        stored = self.v3.files().create(body={"name": "x.bin", "parents": [folder["id"]]}, media_body=media,
                                        fields="id,name,mimeType").execute()
        self.assertKeepsTo("google:drive.v3:File", stored)
        found, _ = self.v3_files(q="name = 'Up \\'here\\'' and mimeType = '%s' and trashed = false"
                                   % google_drive.FOLDER_TYPE, fields="nextPageToken,files(id,name)")
        self.assertEqual([entry["id"] for entry in found], [folder["id"]])
        found, _ = self.v3_files(q="name = 'x.bin' and '%s' in parents and trashed = false" % folder["id"],
                                 fields="nextPageToken,files(id,name,size)")
        self.assertEqual([(entry["id"], entry["size"]) for entry in found], [(stored["id"], str(len(data)))])
        grant = self.v3.permissions().create(fileId=stored["id"], sendNotificationEmail=False,
                                             body={"type": "user", "role": "writer",
                                                   "emailAddress": "bob@example.org"}).execute()
        self.assertKeepsTo("google:drive.v3:Permission", grant)
        drive = self.fake.dump()[DANA]["drive"]
        dumped = next(entry for entry in drive["files"] if entry["id"] == stored["id"])
        self.assertEqual((dumped["parents"], dumped["sha1"]), ([folder["id"]], hashlib.sha1(data).hexdigest()))
        self.assertIn({"fileId": stored["id"], "type": "user", "role": "writer", "emailAddress": "bob@example.org",
                       "notified": False}, drive["permissions"])
        self.assertNothingMarked()


if __name__ == "__main__":
    if not fake_google_e2e.DOCUMENTS:
        print("skipped: " + fake_google_e2e.NO_DOCUMENTS)
        sys.exit(77)
    program = unittest.main(verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)

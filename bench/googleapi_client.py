"""The sign-in the python3-googleapi scripts of bench/ share: a refresh
token exchanged for an access token, and services built from Google's
discovery documents whose requests carry that token and are counted.
"""
import json
import urllib.parse

import googleapiclient.discovery
import httplib2

SIGN_IN_ARGUMENTS = ("ca", "token-url", "client-id", "client-secret", "refresh-key")


class GoogleClient:
    def __init__(self, ca, token):
        self.ca = ca
        self.sent = 0
        client = self

        class BearerHttp(httplib2.Http):
            def request(self, uri, method="GET", body=None, headers=None, *rest, **options):
                headers = dict(headers or {})
                headers["Authorization"] = "Bearer " + token
                client.sent += 1
                return super().request(uri, method, body, headers, *rest, **options)

        self.http = BearerHttp(ca_certs=ca)

    def service(self, document_path, root):
        """The API of a discovery document, its requests sent to `root`."""
        with open(document_path, encoding="utf-8") as source:
            document = json.load(source)
        document["rootUrl"] = root
        return googleapiclient.discovery.build_from_document(document, http=self.http)


def add_arguments(parser, *more):
    """The sign-in arguments and `more`, each required."""
    for name in SIGN_IN_ARGUMENTS + more:
        parser.add_argument("--" + name, required=True)


def sign_in(args):
    """A client for the refresh key of `args`, or None (the refusal printed)."""
    http = httplib2.Http(ca_certs=args.ca)
    form = urllib.parse.urlencode({"grant_type": "refresh_token", "client_id": args.client_id,
                                   "client_secret": args.client_secret, "refresh_token": args.refresh_key})
    response, body = http.request(args.token_url, "POST", form, {"Content-Type": "application/x-www-form-urlencoded"})
    if response.status != 200:
        print("token refused: %s" % body[:300])
        return None
    return GoogleClient(args.ca, json.loads(body)["access_token"])

"""What the http.client sides of the Graph benchmarks share: their command
line (--host, --port, --ca, --tenant, --client, --secret, their own
options, --out), the output file that takes what they print and their
errors, and one kept-alive TLS connection to the Graph fake with an
app-only token (client credentials), its requests and its paged lists."""
import argparse
import http.client
import json
import ssl
import sys
import urllib.parse


def parse_arguments(doc, own_options):
    """The script's options (`own_options` between --secret and --out, all
    required); its output and errors go to the --out file from here on."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    for name in ("--host", "--port", "--ca", "--tenant", "--client", "--secret") + tuple(own_options) + ("--out",):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    sys.stdout = sys.stderr = open(args.out, "w")
    return args


class GraphSession:
    """The connection and the token; a request whose status `accepted`
    refuses ends the script with the method, path, status and the start of
    the answer."""

    def __init__(self, args, accepted=lambda status: status == 200):
        context = ssl.create_default_context(cafile=args.ca)
        self.connection = http.client.HTTPSConnection(args.host, int(args.port), context=context)
        self.accepted = accepted
        form = urllib.parse.urlencode({"grant_type": "client_credentials", "client_id": args.client,
                                       "client_secret": args.secret, "scope": "https://graph.microsoft.com/.default"})
        token = json.loads(self.request("POST", "/%s/oauth2/v2.0/token" % args.tenant, form,
                                        {"Content-Type": "application/x-www-form-urlencoded"}))["access_token"]
        self.headers = {"Authorization": "Bearer " + token}

    def request(self, method, path, body=None, headers=None):
        self.connection.request(method, path, body=body, headers=headers or {})
        answer = self.connection.getresponse()
        data = answer.read()
        if not self.accepted(answer.status):
            raise SystemExit("%s %s: %d %s" % (method, path, answer.status, data[:300]))
        return data

    def get(self, path):
        return self.request("GET", path, headers=self.headers)

    def pages(self, path):
        """The "value" elements of a list and of the pages its nextLinks
        name."""
        while path:
            page = json.loads(self.get(path))
            yield from page["value"]
            link = page.get("@odata.nextLink", "")
            path = urllib.parse.urlsplit(link)._replace(scheme="", netloc="").geturl() if link else ""

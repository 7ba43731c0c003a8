#!/usr/bin/python3
"""The GroupWise connector's SOAP transport beside python3-zeep, a SOAP
client built from GroupWise's published WSDL, on the same small requests
against the fake GroupWise server (tests/servers/groupwise_ws.py, which
checks every request against the schema): a login, then N getItemRequest
posts, for N = 1,000 and 10,000. Prints requests per second and the
connections (TLS handshakes) each side opened.

    bench/gws_transport.py BUILD [COUNT ...]

BUILD is a build made with -DQP_BENCH=ON (its bench/gws_requests_bench)."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVERS = os.path.join(REPO, "tests", "servers")
PYTHON = "/usr/bin/python3"
USER, PASSWORD = "ann", "secret"
ITEM = "I1.po1.100"


def start_fake(folder, count):
    subprocess.run([PYTHON, os.path.join(SERVERS, "make_test_ca.py"), folder], check=True, capture_output=True)
    seed = os.path.join(folder, "seed")
    os.makedirs(seed)
    with open(os.path.join(seed, "users.json"), "w") as out:
        json.dump({"users": [{"name": USER, "password": PASSWORD, "email": "ann@example.org"}]}, out)
    # Both sides' posts get a normal answer with status 0.
    with open(os.path.join(folder, "script.json"), "w") as out:
        json.dump({"answers": [{"action": "getItemRequest", "code": 0, "times": 2 * count + 10}]}, out)
    port_file = os.path.join(folder, "port")
    process = subprocess.Popen([PYTHON, os.path.join(SERVERS, "groupwise_ws.py"), "--cert",
                                os.path.join(folder, "server.pem"), "--key", os.path.join(folder, "server.key"),
                                "--seed", seed, "--script", os.path.join(folder, "script.json"), "--log",
                                os.path.join(folder, "requests.jsonl"), "--port-file", port_file],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(port_file):
        time.sleep(0.05)
    with open(port_file) as source:
        return process, "https://127.0.0.1:%d" % int(source.read())


def run_connector(build, url, ca, count):
    output = subprocess.run([os.path.join(build, "bench", "gws_requests_bench"), "--url", url, "--ca", ca,
                             "--user", USER, "--password", PASSWORD, "--count", str(count)],
                            check=True, capture_output=True, text=True).stdout.split()
    return float(output[1]), int(output[5])


def run_zeep(url, ca, count):
    import requests
    import zeep
    from zeep.transports import Transport
    session = requests.Session()
    session.verify = ca
    session.trust_env = False  # no CA bundle or proxy of the environment
    client = zeep.Client(os.path.join(REPO, "..", "shared", "fixtures", "schemas", "groupwise", "groupwise.wsdl"),
                         transport=Transport(session=session))
    service = client.create_service("{http://schemas.novell.com/2005/01/GroupWise/groupwise.wsdl}GroupWiseBinding",
                                    url + "/soap")
    types = client.type_factory("ns0")
    login = service.loginRequest(auth=types.PlainText(username=USER, password=PASSWORD), language="en",
                                 version="1.09", application="Quorvane")
    from lxml import etree
    header = etree.Element("{http://schemas.novell.com/2005/01/GroupWise/types}session")
    header.text = login.session
    started = time.perf_counter()
    for _ in range(count):
        answer = service.getItemRequest(id=ITEM, view="default", _soapheaders=[header])
        if answer.status.code != 0:
            raise SystemExit("zeep: status %s" % answer.status.code)
    seconds = time.perf_counter() - started
    connections = sum(pool.num_connections for pool in session.get_adapter(url).poolmanager.pools._container.values())
    return seconds, connections


def main():
    build = os.path.abspath(sys.argv[1])
    counts = [int(value) for value in sys.argv[2:]] or [1000, 10000]
    print("%-10s %8s %12s %12s" % ("client", "requests", "requests/s", "connections"))
    for count in counts:
        with tempfile.TemporaryDirectory(prefix="gws-bench-") as folder:
            process, url = start_fake(folder, count)
            try:
                ca = os.path.join(folder, "ca.pem")
                for name, run in (("qpgws", lambda: run_connector(build, url, ca, count)),
                                  ("zeep", lambda: run_zeep(url, ca, count))):
                    seconds, connections = run()
                    print("%-10s %8d %12.0f %12d" % (name, count, count / seconds, connections))
                    sys.stdout.flush()
            finally:
                process.send_signal(signal.SIGTERM)
                process.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The agent simulator's own tests: its record against the offsets of the
protocol's table, and its answers to each request as a daemon would send
them (what the daemon's C++ tests do not send itself: a kill, a refused
kill, a scrambled file sent and read back).

  agent_simulator_e2e.py [RecordLayout] [Answers]
"""
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = os.path.dirname(HERE)
sys.path.insert(0, SERVERS)
import agent_record  # noqa: E402


def field(data, offset, signed=True):
    return int.from_bytes(data[offset:offset + 4], "little", signed=signed)


class RecordLayout(unittest.TestCase):
    def test_each_field_sits_at_its_offset(self):
        data = agent_record.encode({"Command": 2, "ProcessOrJob": -3, "FileLength": 0xFFFFFFFE, "Status": 5,
                                    "MaxSimultaneous": 6, "Timeout": 7, "CommandSerial": 8, "Text": "a;1",
                                    "RunningJobs": 9, "AgentProcess": 10, "Is64Bit": 1})
        self.assertEqual(len(data), 1088)
        self.assertEqual([field(data, 0), field(data, 4), field(data, 8, False), field(data, 28)],
                         [2, -3, 0xFFFFFFFE, 5])
        self.assertEqual([field(data, 432), field(data, 436), field(data, 452)], [6, 7, 8])
        self.assertEqual(data[460:464], b"a;1\0")
        self.assertEqual([field(data, 1076), field(data, 1080), field(data, 1084)], [9, 10, 1])
        reserved = data[12:28] + data[32:432] + data[440:452] + data[456:460] + data[464:1076]
        self.assertEqual(reserved, bytes(len(reserved)))

    def test_file_blocks_start_the_table_again(self):
        wire = agent_record.scramble_blocks(bytes(16385))
        self.assertEqual(wire[16384], agent_record.TABLE[0])
        self.assertEqual(wire[:26], agent_record.TABLE)


class Answers(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        port_file = os.path.join(self.folder.name, "port")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SERVERS, "agent_simulator.py"), "--listen", "127.0.0.1:0",
             "--port-file", port_file, "--dir", self.folder.name, "--name", "sim", "--build", "77"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(500):
            if os.path.exists(port_file):
                break
            time.sleep(0.01)
        with open(port_file) as f:
            self.port = int(f.read())
        self.conn = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        self.greeting = self.conn.recv(16384)

    def tearDown(self):
        self.conn.close()
        self.process.terminate()
        self.process.wait()
        self.folder.cleanup()

    def request(self, **fields):
        self.conn.sendall(agent_record.scramble(agent_record.encode(fields)))

    def reply(self):
        data = b""
        while len(data) < 1088:
            chunk = self.conn.recv(1088 - len(data))
            self.assertTrue(chunk, "the simulator closed before a whole reply")
            data += chunk
        return agent_record.decode(agent_record.scramble(data))

    def test_greets_and_names_itself(self):
        self.assertEqual(self.greeting, b"Quorvane agent sim ready\r\n")
        self.request(Command=11, Text="127.0.0.1")
        self.assertEqual(self.reply()["Text"], "sim;77")

    def test_kills_only_jobs_it_runs(self):
        open(os.path.join(self.folder.name, "jobs", "42"), "w").close()
        self.request(Command=15, ProcessOrJob=42)
        answer = self.reply()
        self.assertEqual((answer["Command"], answer["Status"]), (15, 0))
        self.request(Command=15, ProcessOrJob=42)
        self.assertEqual(self.reply()["Status"], 5)

    def test_file_sent_comes_back_byte_for_byte(self):
        data = bytes((i * 13) & 255 for i in range(20000))
        self.request(Command=2, FileLength=len(data), Text="..\\up.zip")
        self.conn.sendall(agent_record.scramble_blocks(data))
        self.assertEqual(self.reply()["Status"], 0)
        self.reply()
        with open(os.path.join(self.folder.name, "received", "up.zip"), "rb") as f:
            self.assertEqual(f.read(), data)
        os.rename(os.path.join(self.folder.name, "received", "up.zip"),
                  os.path.join(self.folder.name, "serve", "up.zip"))
        self.request(Command=10, Text="up.zip")
        answer = self.reply()
        self.assertEqual((answer["Status"], answer["FileLength"]), (0, len(data)))
        wire = b""
        while len(wire) < len(data):
            wire += self.conn.recv(65536)
        self.assertEqual(agent_record.scramble_blocks(wire), data)
        self.request(Command=0, FileLength=len(data))
        self.request(Command=17)
        self.assertEqual(self.reply()["Status"], 1)


if __name__ == "__main__":
    program = unittest.main(verbosity=2, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)

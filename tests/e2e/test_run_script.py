"""`make run` (scripts/run.sh) as a user meets it: refused settings in one
line, the query banner only once the node listens, a busy port without a
banner, and the chain kept between runs unless FRESH=1."""

import json
import os
import queue
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

from harness import BINARY, free_port, scaled, wait_until

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run.sh")
BANNER = "Query it from another terminal"


def listens(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Run:
    """One run of the script in a session of its own, its output read by a
    thread; stopped (with everything it started) when the block ends."""

    def __init__(self, env, log_path):
        # The node logs to standard error: a file, which never fills up.
        self.log_path = log_path
        with open(log_path, "w") as log:
            self.process = subprocess.Popen(["bash", SCRIPT], env=env, stdout=subprocess.PIPE,
                                            stderr=log, text=True, start_new_session=True)
        self.lines = queue.Queue()
        self.stdout = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def stderr(self):
        with open(self.log_path) as log:
            return log.read()

    def output(self):
        """All of standard output, once the script ended."""
        while self.next_line(timeout=10) is not None:
            pass
        return "".join(self.stdout)

    def next_line(self, timeout):
        """The next line of standard output; None once it ended."""
        line = self.lines.get(timeout=scaled(timeout))
        if line is not None:
            self.stdout.append(line)
        return line

    def stop(self):
        """SIGTERM to the script alone: it must stop its node. The status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=scaled(20))
        finally:
            self.kill()

    def kill(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        self.reader.join(timeout=scaled(10))
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.kill()


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tess-run-")
        self.run_dir = os.path.join(self.scratch.name, "run")
        self.tcp_port = free_port()
        self.http_port = free_port()
        self.runs = 0

    def tearDown(self):
        self.scratch.cleanup()

    def env(self, **extra):
        env = dict(os.environ, TESSIVORA=BINARY, RUN_DIR=self.run_dir, TCP_PORT=str(self.tcp_port),
                   HTTP_PORT=str(self.http_port), BLOCK_TIME="1")
        env.update(extra)
        return env

    def start(self, **extra):
        self.runs += 1
        return Run(self.env(**extra), os.path.join(self.scratch.name, f"run{self.runs}.log"))

    def rpc(self, method, params):
        body = json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": 1}).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.http_port}/", data=body,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=scaled(5)) as answer:
            return json.loads(answer.read())["result"]

    def hash_at(self, height):
        blocks = self.rpc("kyt_getBlocksByHeight", [height]) or []
        return blocks[0]["header"]["hash"] if blocks else None

    def wait_banner(self, run):
        """Reads up to the banner; the node must listen when it appears."""
        deadline = time.monotonic() + scaled(30)
        while time.monotonic() < deadline:
            line = run.next_line(timeout=30)
            self.assertIsNotNone(line, "".join(run.stdout) + run.stderr()[-3000:])
            if BANNER in line:
                self.assertTrue(listens(self.http_port), "banner before the node listens")
                return
        self.fail("no banner")

    def genesis_text(self):
        with open(os.path.join(self.run_dir, "genesis.json")) as file:
            return file.read()

    def test_refused_settings_give_one_line_and_start_nothing(self):
        cases = [
            ({"BLOCK_TIME": "0"}, "BLOCK_TIME"),
            ({"BLOCK_TIME": "2s"}, "BLOCK_TIME"),
            ({"TCP_PORT": "0"}, "TCP_PORT"),
            ({"TCP_PORT": "65536"}, "TCP_PORT"),
            ({"HTTP_PORT": "99999999999999999999"}, "HTTP_PORT"),
            ({"FRESH": "yes"}, "FRESH"),
        ]
        for extra, name in cases:
            with self.subTest(**extra):
                done = subprocess.run(["bash", SCRIPT], env=self.env(**extra), capture_output=True,
                                      text=True, timeout=scaled(30))
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stdout, "")
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("run.sh: " + name), lines[0])
                self.assertFalse(os.path.exists(self.run_dir))

    def test_a_busy_port_ends_the_run_without_a_banner(self):
        cases = [("tcp", self.tcp_port, f"bind TCP port {self.tcp_port}"),
                 ("http", self.http_port, f"HTTP_PORT {self.http_port} is in use")]
        for held, port, needle in cases:
            with self.subTest(held=held), socket.socket() as holder:
                holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                holder.bind(("0.0.0.0", port))
                holder.listen()
                with self.start() as run:
                    status = run.process.wait(timeout=scaled(60))
                    self.assertNotIn(BANNER, run.output())
                    self.assertEqual(status, 1, run.stderr())
                    self.assertIn(needle, run.stderr())

    def test_the_chain_is_kept_between_runs_unless_fresh(self):
        with self.start() as run:
            self.wait_banner(run)
            wait_until(lambda: self.hash_at(2), 30, "a block at height 2")
            first = self.hash_at(2)
            self.assertNotEqual(run.stop(), 1)
            self.assertFalse(listens(self.http_port), "the node outlived the script")
        genesis = self.genesis_text()

        with self.start() as run:
            self.wait_banner(run)
            self.assertIn("kept", "".join(run.stdout))
            self.assertEqual(self.genesis_text(), genesis)
            self.assertEqual(self.hash_at(2), first)
            run.stop()

        with self.start(FRESH="1") as run:
            self.wait_banner(run)
            self.assertNotEqual(self.genesis_text(), genesis)
            self.assertNotEqual(self.hash_at(2), first)
            run.stop()


if __name__ == "__main__":
    unittest.main()

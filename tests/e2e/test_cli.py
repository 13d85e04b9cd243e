"""The command line of the real binary: help and version texts, refused
command lines, exit statuses, and which directories start-up creates."""

import json
import os
import re
import socket
import tempfile
import unittest

from harness import Network, free_port, run_binary

USAGE_STATUS = 2
FAILURE_STATUS = 1

HELP_LINES = [
    "Options:",
    "  -h [ --help ]               Show this help message and exit",
    "  -v [ --version ]            Show the version and exit",
    "  --genVote                   Generate a Vote Transaction",
    "  --tcpPort arg (=30303)      TCP port",
    "  --udpPort arg (=30303)      UDP port",
    "  --http                      Enable JSON-RPC over HTTP",
    "  --httpAddr arg (=127.0.0.1) HTTP address",
    "  --httpPort arg (=8545)      HTTP port",
    "  --blockTxLimit arg (=8192)  Block max transaction limit",
]

VERSION_RE = re.compile(
    r"Tessivora Version: 0\.0\.1\n"
    r"Build Time: \S.*\n"
    r"Build Type: Release\n"
    r"Git Branch: dev\n"
    r"Git Commit Hash: [0-9a-f]{40}\n"
    r"RPC: Supported\n"
    r"Crypto Library: Secp256k1\n"
    r"TESTS: Unsupported\n"
    r"TOOL: Unsupported\n\Z")


def stderr_lines(text):
    return [line for line in text.splitlines() if line.strip()]


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tess-cli-")
        self.home = os.path.join(self.scratch.name, "home")
        os.mkdir(self.home)
        self.env = dict(os.environ, HOME=self.home)
        self.default_dir = os.path.join(self.home, ".tessivora")

    def tearDown(self):
        self.scratch.cleanup()

    def run_node(self, args, cwd=None):
        return run_binary(args, env=self.env) if cwd is None else self._run_in(args, cwd)

    def _run_in(self, args, cwd):
        old = os.getcwd()
        os.chdir(cwd)
        try:
            return run_binary(args, env=self.env)
        finally:
            os.chdir(old)

    def test_help_and_version_print_and_create_nothing(self):
        help_cases = [["--help"], ["-h"], ["-h", "-v"], ["--version", "--help"], ["-v", "-h", "--genVote"]]
        for args in help_cases:
            with self.subTest(args=args):
                status, out, err = self.run_node(args)
                self.assertEqual(status, 0, err)
                lines = out.split("\n")
                for line in HELP_LINES:
                    self.assertIn(line, lines)
                self.assertIn("Valid options: leveldb, memorydb", " ".join(out.split()))
                self.assertTrue(out.endswith("\n\n"), repr(out[-20:]))
                self.assertNotIn("Tessivora Version", out)
                self.assertFalse(os.path.exists(self.default_dir))
        for args in (["--version"], ["-v"], ["-v", "--tcpPort", "1"]):
            with self.subTest(args=args):
                status, out, err = self.run_node(args)
                self.assertEqual(status, 0, err)
                self.assertRegex(out, VERSION_RE)
                self.assertFalse(os.path.exists(self.default_dir))

    def test_refused_command_lines_exit_2_with_one_error_line(self):
        refused = [
            ["--tcpPort", "65536"],
            ["--tcpPort", "80a"],
            ["--tcpPort=-1"],
            ["--udpPort=+1"],
            ["--httpPort", "-5"],
            ["--tcpPort="],
            ["--blockTxLimit", "4294967296"],
            ["--blockTxLimit=-1"],
            ["--http=1"],
            ["--http", "yes"],
            ["stray"],
            ["--genVote", "extra"],
            ["--tcp", "5"],          # abbreviated long option
            ["--gen"],
            ["--nope"],
            ["-x"],
            ["--tcpPort"],           # missing value
            ["--tcpPort", "1", "--tcpPort", "2"],
        ]
        for args in refused:
            with self.subTest(args=args):
                status, out, err = self.run_node(args)
                self.assertEqual(status, USAGE_STATUS, err)
                self.assertEqual(out, "")
                lines = stderr_lines(err)
                self.assertEqual(len(lines), 1, err)
                self.assertIn("] Error: ", lines[0])
                self.assertTrue(lines[0].startswith("E"), lines[0])
                self.assertFalse(os.path.exists(self.default_dir))

    def test_accepted_values_at_the_edges(self):
        # genVote needs no genesis file and opens no socket, so it shows that
        # the command line was accepted.
        accepted = [
            ["--tcpPort", "65535", "--udpPort", "0"],
            ["--tcpPort=030303"],
            ["--blockTxLimit", "4294967295"],
            ["--db", "nosuchkind"],   # checked only when the node starts
            ["--httpAddr", "0.0.0.0", "--http"],
        ]
        for args in accepted:
            with self.subTest(args=args):
                status, out, err = self.run_node(["--genVote"] + args)
                self.assertEqual(status, 0, err)
                self.assertIn("enode://", out)

    def test_default_data_directory_is_created_with_its_keystore(self):
        status, _, err = self.run_node(["--genVote"])
        self.assertEqual(status, 0, err)
        self.assertTrue(os.path.isdir(os.path.join(self.default_dir, "keystore")))
        self.assertIn(f'Data directory: "{self.default_dir}"', err)

    def test_relative_data_directory_is_made_absolute(self):
        os.mkdir(os.path.join(self.scratch.name, "node"))
        status, _, err = self.run_node(["--genVote", "--dataDir", "./node/../node/."],
                                       cwd=self.scratch.name)
        self.assertEqual(status, 0, err)
        absolute = os.path.realpath(os.path.join(self.scratch.name, "node"))
        self.assertIn(f'Data directory: "{absolute}"', err)
        self.assertTrue(os.path.isdir(os.path.join(absolute, "keystore")))
        self.assertFalse(os.path.exists(self.default_dir))

    def test_start_up_failures_exit_1_with_one_line(self):
        missing = os.path.join(self.scratch.name, "missing")
        plain_file = os.path.join(self.scratch.name, "plain")
        with open(plain_file, "w") as out:
            out.write("not a directory")
        empty_dir = os.path.join(self.scratch.name, "empty")
        os.mkdir(empty_dir)
        cases = [
            # (arguments, text the one line must hold)
            (["--dataDir", missing], missing),
            (["--genVote", "--dataDir", missing], missing),
            (["--dataDir", plain_file], "Create directory"),
            (["--genVote", "--dataDir", plain_file], "Create directory"),
            (["--dataDir", empty_dir, "--db", "nosuchkind"], "nosuchkind"),
        ]
        for args, needle in cases:
            with self.subTest(args=args):
                status, out, err = self.run_node(args)
                self.assertEqual(status, FAILURE_STATUS, err)
                self.assertEqual(out, "")
                lines = [line for line in stderr_lines(err) if "Data directory: " not in line]
                self.assertEqual(len(lines), 1, err)
                self.assertIn(needle, lines[0])
                self.assertFalse(os.path.exists(missing))
                self.assertFalse(os.path.exists(self.default_dir))
        self.assertFalse(os.path.exists(os.path.join(empty_dir, "genesis.json")))

    def test_genesis_faults_end_with_the_readers_fatal_line(self):
        # The reader's FATAL line comes first; the engine's and the round
        # store's CHECKs of the same values are never what ends the process.
        valid = {"config": {"chainId": 1, "blockTime": 3}, "timestamp": "0x1",
                 "extraData": "0x", "parentHash": "0x" + "00" * 32,
                 "allocVotes": {"0x" + "11" * 64: None}}
        cases = [
            # (name, genesis text or None for no file, text of the FATAL line)
            ("missing", None, 'Genesis file "{dir}/genesis.json" does not exist'),
            ("not json", "{", "parse genesis file failed!"),
            ("blockTime 0", json.dumps(dict(valid, config={"chainId": 1, "blockTime": 0})),
             'Genesis member "config"/"blockTime" is 0'),
            ("no votes", json.dumps(dict(valid, allocVotes={})),
             'Genesis member "allocVotes" holds no vote'),
        ]
        for name, text, needle in cases:
            with self.subTest(name=name):
                data_dir = os.path.join(self.scratch.name, name.replace(" ", "-"))
                os.mkdir(data_dir)
                if text is not None:
                    with open(os.path.join(data_dir, "genesis.json"), "w") as out:
                        out.write(text)
                status, out, err = self.run_node(["--dataDir", data_dir, "--db", "memorydb"])
                self.assertNotEqual(status, 0)
                self.assertEqual(out, "")
                fatal = [line for line in stderr_lines(err) if line.startswith("F")]
                self.assertTrue(fatal, err)
                self.assertIn(needle.format(dir=data_dir), fatal[0])
                self.assertNotIn("Check failed", err)

    def test_a_port_in_use_stops_start_up_with_status_1(self):
        with Network("ports") as net:
            node = net.add_node("node")
            node.gen_vote()
            net.write_genesis([node], block_time=1, start_in=2)
            base = ["--dataDir", node.data_dir, "--db", "memorydb"]
            cases = [
                # (what is held, arguments, text the failure line must hold)
                ("tcp", ["--tcpPort", str(node.port), "--udpPort", str(free_port())],
                 f"bind TCP port {node.port}: Address already in use"),
                ("http", ["--tcpPort", str(node.port), "--udpPort", str(node.port), "--http",
                          "--httpPort", str(node.http_port)], "Address already in use"),
            ]
            for held, args, needle in cases:
                with self.subTest(held=held), socket.socket() as holder:
                    holder.bind(("127.0.0.1" if held == "http" else "0.0.0.0",
                                 node.http_port if held == "http" else node.port))
                    holder.listen()
                    status, out, err = run_binary(base + args)
                    self.assertEqual(status, FAILURE_STATUS, err)
                    self.assertEqual(out, "")
                    failures = [line for line in stderr_lines(err) if line.startswith("E")]
                    self.assertIn(needle, failures[-1])
                    self.assertIn("Start-up failed", failures[-1])


if __name__ == "__main__":
    unittest.main()

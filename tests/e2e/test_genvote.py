"""The "genVote" mode of the real binary: the printed layout, the vote's seal
checked by an independent secp256k1 implementation, the key files, a second
run on the same key, and a key that cannot be saved."""

import hashlib
import os
import re
import stat
import tempfile
import time
import unittest

from ecdsa import SECP256k1, SigningKey, VerifyingKey
from ecdsa.util import sigdecode_string

import wire
from harness import parse_genvote, run_binary

LAYOUT_RE = re.compile(
    r'\{\n'
    r'\t"0x(?P<key>[0-9a-f]{128})" : \n'
    r'\t\{\n'
    r'\t\t"hash" : "0x(?P<hash>[0-9a-f]{64})",\n'
    r'\t\t"number" : "0x(?P<number>[0-9a-f]{64})",\n'
    r'\t\t"proof" : "0x(?P<proof>[0-9a-f]{64})",\n'
    r'\t\t"signature" : "0x(?P<signature>[0-9a-f]{128})",\n'
    r'\t\t"timestamp" : "0x(?P<timestamp>[1-9a-f][0-9a-f]*)"\n'
    r'\t\}\n'
    r'\}\n'
    r'\n'
    r'enode://(?P<id>[0-9a-f]{128})@127\.0\.0\.1:30303\n\Z')

COORDINATE = 32


def verifying_key(node_form):
    """The node's public key form is X then Y, each least significant byte first."""
    raw = node_form[:COORDINATE][::-1] + node_form[COORDINATE:][::-1]
    return VerifyingKey.from_string(raw, curve=SECP256k1)


def node_form_of(private_hex):
    raw = SigningKey.from_string(bytes.fromhex(private_hex), curve=SECP256k1).get_verifying_key().to_string()
    return raw[:COORDINATE][::-1] + raw[COORDINATE:][::-1]


class GenVoteTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tess-genvote-")
        self.data_dir = self.scratch.name
        self.keystore = os.path.join(self.data_dir, "keystore")

    def tearDown(self):
        self.scratch.cleanup()

    def gen_vote(self, *extra):
        status, out, err = run_binary(["--genVote", "--dataDir", self.data_dir] + list(extra))
        self.assertEqual(status, 0, err)
        match = LAYOUT_RE.match(out)
        self.assertIsNotNone(match, "unexpected layout:\n" + out)
        return match, out

    def test_vote_layout_seal_and_key_files(self):
        before = int(time.time())
        match, out = self.gen_vote()
        after = int(time.time())

        key = bytes.fromhex(match["key"])
        self.assertEqual(match["id"], match["key"])
        self.assertTrue(before <= int(match["timestamp"], 16) <= after)

        # The hash covers the unsealed vote; the signature (r, s big-endian,
        # low s) is the voter key's over that hash.
        unsealed = wire.vote_unsealed(int(match["timestamp"], 16), key, match["number"], match["proof"])
        digest = hashlib.sha256(unsealed).digest()
        self.assertEqual(match["hash"], digest.hex())
        signature = bytes.fromhex(match["signature"])
        self.assertTrue(verifying_key(key).verify_digest(signature, digest, sigdecode=sigdecode_string))
        self.assertLessEqual(int.from_bytes(signature[COORDINATE:], "big"), SECP256k1.order // 2)

        with open(os.path.join(self.keystore, "private_key.pem")) as private_file:
            private_hex = private_file.read()
        with open(os.path.join(self.keystore, "public_key.pem")) as public_file:
            public_hex = public_file.read()
        self.assertRegex(private_hex, r"\A[0-9a-f]{64}\Z")
        self.assertEqual(public_hex, match["key"])
        self.assertEqual(node_form_of(private_hex), key)
        mode = stat.S_IMODE(os.stat(os.path.join(self.keystore, "private_key.pem")).st_mode)
        self.assertEqual(mode, 0o600)

        # The entry is what a genesis file's "allocVotes" takes.
        entry, enode = parse_genvote(out)
        self.assertEqual(list(entry), ["0x" + match["key"]])
        self.assertEqual(enode, f"enode://{match['key']}@127.0.0.1:30303")

    def test_second_run_keeps_the_key_and_makes_a_new_vote(self):
        first, _ = self.gen_vote()
        private_path = os.path.join(self.keystore, "private_key.pem")
        with open(private_path) as private_file:
            private_hex = private_file.read()
        written = os.stat(private_path).st_mtime_ns
        second, _ = self.gen_vote("--tcpPort", "4000", "--udpPort", "4001")
        self.assertEqual(first["key"], second["key"])
        self.assertEqual(first["id"], second["id"])  # still port 30303, no discport
        for member in ("number", "proof", "hash", "signature"):
            self.assertNotEqual(first[member], second[member], member)
        with open(private_path) as private_file:
            self.assertEqual(private_file.read(), private_hex)
        self.assertEqual(os.stat(private_path).st_mtime_ns, written)

    def test_a_key_that_cannot_be_saved_prints_no_vote(self):
        # A keystore in which no file can be created, even by root.
        os.symlink("/proc/self/fdinfo", self.keystore)
        status, out, err = run_binary(["--genVote", "--dataDir", self.data_dir])
        self.assertEqual(status, 1, err)
        self.assertEqual(out, "")
        self.assertIn("Unable to open file", err)
        self.assertRegex(err, r"(?m)^E.*no vote printed")

    def test_an_invalid_key_file_is_refused_and_left_alone(self):
        os.mkdir(self.keystore)
        private_path = os.path.join(self.keystore, "private_key.pem")
        with open(private_path, "w") as private_file:
            private_file.write("00" * 32)
        status, out, err = run_binary(["--genVote", "--dataDir", self.data_dir])
        self.assertEqual(status, 1, err)
        self.assertEqual(out, "")
        self.assertIn("Start-up failed", err)
        with open(private_path) as private_file:
            self.assertEqual(private_file.read(), "00" * 32)
        self.assertFalse(os.path.exists(os.path.join(self.keystore, "public_key.pem")))


if __name__ == "__main__":
    unittest.main()

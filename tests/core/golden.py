#!/usr/bin/python3
"""Independent expected bytes for the chain-object tests.

Builds the protobuf encodings of a few chain objects by hand (varints and
length-delimited fields, nothing from the node's code or the protobuf
library), hashes them with hashlib and signs with python3-ecdsa (RFC 6979,
low s), and writes goldenVectors.h beside this file. Run it with Debian's
interpreter, which sees Debian's python3-ecdsa:

    /usr/bin/python3 tests/core/golden.py
"""
import hashlib
import os

from ecdsa import SECP256k1, SigningKey
from ecdsa.util import sigencode_strings

ORDER = SECP256k1.order


# --- protobuf wire encoding -------------------------------------------------
def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def uint_field(number, value):
    return b"" if value == 0 else varint(number << 3) + varint(value)


def bytes_field(number, data):
    return b"" if len(data) == 0 else varint((number << 3) | 2) + varint(len(data)) + data


def message_field(number, data):
    # A nested message is written even when empty.
    return varint((number << 3) | 2) + varint(len(data)) + data


# --- keys --------------------------------------------------------------------
def public_key(secret):
    """64 bytes: X then Y, each least significant byte first."""
    point = SigningKey.from_secret_exponent(secret, curve=SECP256k1).get_verifying_key().to_string()
    return point[:32][::-1] + point[32:][::-1]


def sign(secret, digest):
    key = SigningKey.from_secret_exponent(secret, curve=SECP256k1)
    r, s = key.sign_digest_deterministic(digest, hashfunc=hashlib.sha256, sigencode=sigencode_strings)
    s_value = int.from_bytes(s, "big")
    if s_value > ORDER // 2:
        s_value = ORDER - s_value
    return r + s_value.to_bytes(32, "big")


def sha256(data):
    return hashlib.sha256(data).digest()


KEY1 = int("11" * 32, 16)
KEY2 = int("22" * 32, 16)
PUB1 = public_key(KEY1)
PUB2 = public_key(KEY2)


# --- items: (unsealed encoding function) -> sealed item ----------------------
def seal_item(encode, secret):
    """encode(hash, signature) gives the encoding; empty hash/signature = unsealed."""
    unsealed = encode(b"", b"")
    digest = sha256(unsealed)
    signature = sign(secret, digest)
    return {"unsealed": unsealed, "hash": digest, "signature": signature,
            "sealed": encode(digest, signature)}


def transaction(timestamp, pub, data):
    def encode(h, sig):
        return (uint_field(1, timestamp) + bytes_field(2, pub) + bytes_field(3, h) +
                bytes_field(4, sig) + bytes_field(5, data))
    return encode


def vote(timestamp, pub, number, proof):
    def encode(h, sig):
        return (uint_field(1, timestamp) + bytes_field(2, pub) + bytes_field(3, h) +
                bytes_field(4, sig) + bytes_field(5, number) + bytes_field(6, proof))
    return encode


def punish(timestamp, pub, height, suspect, evidence):
    def encode(h, sig):
        out = (uint_field(1, timestamp) + bytes_field(2, pub) + bytes_field(3, h) +
               bytes_field(4, sig) + uint_field(5, height) + bytes_field(6, suspect))
        for key, value in evidence:
            out += message_field(8, bytes_field(1, key) + bytes_field(2, value))
        return out
    return encode


def header(height, index, proposer, parent, extra, timestamp, h=b"", sig=b""):
    return (uint_field(1, height) + uint_field(2, index) + bytes_field(3, proposer) +
            bytes_field(4, parent) + bytes_field(5, h) + bytes_field(6, sig) +
            bytes_field(7, extra) + uint_field(8, timestamp))


def block(head, votes, transactions, punishes):
    out = message_field(1, head)
    for item in votes:
        out += message_field(2, item)
    for item in transactions:
        out += message_field(3, item)
    for item in punishes:
        out += message_field(4, item)
    return out


# The fixtures (mirrored in the C++ tests).
TX_DATA = bytes(range(64))
TX_TIME = 0x5F5E1000
tx1 = seal_item(transaction(TX_TIME, PUB1, TX_DATA), KEY1)
tx0 = seal_item(transaction(0, PUB2, bytes(64)), KEY2)  # timestamp 0: no field 1

VOTE_TIME = 0x5F5E1001
VOTE_NUMBER = b"ab" * 32
VOTE_PROOF = b"0123456789abcdef" * 4
vote1 = seal_item(vote(VOTE_TIME, PUB2, VOTE_NUMBER, VOTE_PROOF), KEY2)

PUNISH_TIME = 0x5F5E1002
EVIDENCE = [(bytes([0xA1]) * 32, bytes([0xB1]) * 64), (bytes([0xA2]) * 32, bytes([0xB2]) * 64)]
punish1 = seal_item(punish(PUNISH_TIME, PUB1, 7, PUB2, EVIDENCE), KEY1)

BLOCK_PARENT = bytes([0x5A]) * 32
BLOCK_EXTRA = b"deadbeef" * 8
BLOCK_TIME = 0x5F5E1003
block_unsealed = block(header(12, 9, PUB1, BLOCK_PARENT, BLOCK_EXTRA, BLOCK_TIME),
                       [vote1["sealed"]], [tx1["sealed"], tx0["sealed"]], [punish1["sealed"]])
block_hash = sha256(block_unsealed)
block_signature = sign(KEY1, block_hash)
block_sealed = block(header(12, 9, PUB1, BLOCK_PARENT, BLOCK_EXTRA, BLOCK_TIME, block_hash,
                            block_signature),
                     [vote1["sealed"]], [tx1["sealed"], tx0["sealed"]], [punish1["sealed"]])

# Genesis file of the genesis test: timestamp "0x5F5E1000", extraData
# "0xABCdef", parentHash "0x1". The hash covers the header alone (no votes);
# proposer key and signature are 64 zero bytes, the signature absent from
# the hash input like every header seal.
GENESIS_PARENT = bytes(31) + b"\x01"
genesis_unsealed = block(header(1, 1, bytes(64), GENESIS_PARENT, b"abcdef", 0x5F5E1000), [], [], [])
genesis_hash = sha256(genesis_unsealed)


def c_hex(name, data):
    return 'constexpr const char* %s =\n    "%s";\n' % (name, data.hex())


def main():
    out = ["// Generated by tests/core/golden.py; do not edit. Hex of bytes computed",
           "// independently of the node's code (hand-built protobuf, hashlib, ecdsa).",
           "#pragma once", "", "namespace golden {", ""]
    entries = [
        ("kPub1", PUB1), ("kPub2", PUB2),
        ("kTx1Unsealed", tx1["unsealed"]), ("kTx1Hash", tx1["hash"]),
        ("kTx1Signature", tx1["signature"]), ("kTx1Sealed", tx1["sealed"]),
        ("kTx0Unsealed", tx0["unsealed"]), ("kTx0Hash", tx0["hash"]),
        ("kTx0Sealed", tx0["sealed"]),
        ("kVote1Unsealed", vote1["unsealed"]), ("kVote1Hash", vote1["hash"]),
        ("kVote1Sealed", vote1["sealed"]),
        ("kPunish1Unsealed", punish1["unsealed"]), ("kPunish1Hash", punish1["hash"]),
        ("kPunish1Sealed", punish1["sealed"]),
        ("kBlockUnsealed", block_unsealed), ("kBlockHash", block_hash),
        ("kBlockSignature", block_signature), ("kBlockSealed", block_sealed),
        ("kGenesisUnsealed", genesis_unsealed), ("kGenesisHash", genesis_hash),
    ]
    for name, data in entries:
        out.append(c_hex(name, data))
    out += ["}  // namespace golden", ""]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "goldenVectors.h")
    with open(path, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()

"""Independent secp256k1 cross-check of the node key, using python3-ecdsa.

Usage: cross_check.py PRIVATE_HEX PUBLIC_NODE_HEX DIGEST_HEX SIGNATURE_HEX

PUBLIC_NODE_HEX is the node-id form (X then Y, each least significant byte
first); SIGNATURE_HEX is r then s, big-endian. Prints one result per line:
  pubkey-match yes|no       the public key derived here equals PUBLIC_NODE_HEX
  signature-valid yes|no    SIGNATURE_HEX verifies for DIGEST_HEX and that key
  low-s SIG                 this library's RFC 6979 signature, s in the lower half
  high-s SIG                the same signature with s replaced by n - s
  other-key PUB DIGEST SIG  a fresh key's node-form public key, a digest and its
                            low-s signature, for the caller to verify
"""
import hashlib
import os
import sys

from ecdsa import SECP256k1, SigningKey, VerifyingKey
from ecdsa.util import sigdecode_string

ORDER = SECP256k1.order
COORDINATE = 32


def node_form(verifying_key):
    raw = verifying_key.to_string()  # X then Y, big-endian
    return raw[:COORDINATE][::-1] + raw[COORDINATE:][::-1]


def from_node_form(node):
    return VerifyingKey.from_string(node[:COORDINATE][::-1] + node[COORDINATE:][::-1], curve=SECP256k1)


def low_s_signature(signing_key, digest):
    r, s = signing_key.sign_digest_deterministic(
        digest, hashfunc=hashlib.sha256, sigencode=lambda r, s, order: (r, s))
    if s > ORDER // 2:
        s = ORDER - s
    return r, s


def encode(r, s):
    return "%064x%064x" % (r, s)


def main(argv):
    private_hex, public_hex, digest_hex, signature_hex = argv[1:5]
    signing_key = SigningKey.from_secret_exponent(int(private_hex, 16), curve=SECP256k1)
    derived = node_form(signing_key.get_verifying_key())
    print("pubkey-match", "yes" if derived.hex() == public_hex else "no")

    digest = bytes.fromhex(digest_hex)
    try:
        valid = from_node_form(bytes.fromhex(public_hex)).verify_digest(
            bytes.fromhex(signature_hex), digest, sigdecode=sigdecode_string)
    except Exception:  # a bad signature or an unusable key: refused
        valid = False
    print("signature-valid", "yes" if valid else "no")

    r, s = low_s_signature(signing_key, digest)
    print("low-s", encode(r, s))
    print("high-s", encode(r, ORDER - s))

    other = SigningKey.generate(curve=SECP256k1)
    other_digest = hashlib.sha256(os.urandom(32)).digest()
    print("other-key", node_form(other.get_verifying_key()).hex(), other_digest.hex(),
          encode(*low_s_signature(other, other_digest)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Hand-written encodings of the node's wire forms, independent of the node's
own code: protobuf fields, the chain objects the tests need, peer messages,
TCP frames and the handshake."""

import hashlib
import socket

FRAME_MARKER = 0x76
# The largest frame length a node accepts (payload plus CR LF).
FRAME_LIMIT = 0xA00000
HANDSHAKE_ACK_LENGTH = 5
NEW_BLOCK_PACKET = 7
NEW_TRANSACTION_PACKET = 5
NEW_VOTE_PACKET = 6


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field_varint(number, value):
    """A proto3 varint field; the default 0 is not written."""
    return varint(number << 3) + varint(value) if value else b""


def field_bytes(number, data):
    """A proto3 length-delimited field; empty data is not written."""
    return varint((number << 3) | 2) + varint(len(data)) + data if data else b""


def field_message(number, encoded):
    """An embedded message field (written even when empty)."""
    return varint((number << 3) | 2) + varint(len(encoded)) + encoded


def vote_unsealed(timestamp, public_key, number, proof):
    """VoteProto without hash and signature: the vote's hash input."""
    return (field_varint(1, timestamp) + field_bytes(2, public_key) +
            field_bytes(5, number.encode()) + field_bytes(6, proof.encode()))


def vote_sealed(timestamp, public_key, number, proof, vote_hash, signature):
    """VoteProto with its seal, the form peers send."""
    return (field_varint(1, timestamp) + field_bytes(2, public_key) + field_bytes(3, vote_hash) +
            field_bytes(4, signature) + field_bytes(5, number.encode()) + field_bytes(6, proof.encode()))


def header(height, index, proposer, parent_hash, block_hash, signature, extra, timestamp):
    return (field_varint(1, height) + field_varint(2, index) + field_bytes(3, proposer) +
            field_bytes(4, parent_hash) + field_bytes(5, block_hash) + field_bytes(6, signature) +
            field_bytes(7, extra.encode()) + field_varint(8, timestamp))


def block(encoded_header):
    return field_message(1, encoded_header)


def new_block_message(sender, encoded_block, ttl=0):
    return (field_varint(1, NEW_BLOCK_PACKET) + field_bytes(2, sender.encode()) +
            field_varint(3, ttl) + field_message(4, encoded_block))


def new_vote_message(sender, encoded_vote, ttl=0):
    return (field_varint(1, NEW_VOTE_PACKET) + field_bytes(2, sender.encode()) +
            field_varint(3, ttl) + field_message(4, encoded_vote))


def frame(payload):
    length = len(payload) + 2
    return bytes([FRAME_MARKER]) + length.to_bytes(3, "big") + payload + b"\r\n"


def frame_header(length):
    return bytes([FRAME_MARKER]) + length.to_bytes(3, "big")


def sha256(data):
    return hashlib.sha256(data).digest()


def connect_as_peer(port, own_enode, timeout=5.0, source=None):
    """Dials a node (from the loopback address `source`, when given) and
    completes the handshake as a peer with the given address text; returns
    the connected socket."""
    peer = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                    source_address=(source, 0) if source else None)
    try:
        peer.sendall(own_enode.encode())
        ack = b""
        while len(ack) < HANDSHAKE_ACK_LENGTH:
            chunk = peer.recv(HANDSHAKE_ACK_LENGTH - len(ack))
            if not chunk:
                raise ConnectionError("handshake refused")
            ack += chunk
    except OSError:
        peer.close()
        raise
    return peer


RESPONSE_SYNC_PACKET = 10
SYNC_BLOCK_PACKET = 11
COORDINATE = 32


def node_form(signing_key):
    """A public key in the node's form: X then Y, each least significant
    byte first."""
    raw = signing_key.get_verifying_key().to_string()
    return raw[:COORDINATE][::-1] + raw[COORDINATE:][::-1]


def sealed_block(signing_key, height, index, parent_hash, extra, timestamp):
    """A block without items, hashed and signed by `signing_key` (an
    ecdsa SigningKey on secp256k1): r then s, big-endian, low s."""
    from ecdsa import SECP256k1
    from ecdsa.util import sigencode_string, sigdecode_string
    proposer = node_form(signing_key)
    fields = dict(height=height, index=index, proposer=proposer, parent_hash=parent_hash,
                  extra=extra, timestamp=timestamp)
    digest = sha256(block(header(block_hash=b"", signature=b"", **fields)))
    r, s = sigdecode_string(signing_key.sign_digest_deterministic(digest, sigencode=sigencode_string),
                            SECP256k1.order)
    if s > SECP256k1.order // 2:
        s = SECP256k1.order - s
    signature = sigencode_string(r, s, SECP256k1.order)
    return block(header(block_hash=digest, signature=signature, **fields))


def response_sync_message(sender, ledger_index):
    return (field_varint(1, RESPONSE_SYNC_PACKET) + field_bytes(2, sender.encode()) +
            field_varint(3, ledger_index))


def sync_block_message(sender, encoded_block):
    return (field_varint(1, SYNC_BLOCK_PACKET) + field_bytes(2, sender.encode()) +
            field_message(4, encoded_block))

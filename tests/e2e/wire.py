"""Hand-written encodings of the node's wire forms, independent of the node's
own code: protobuf fields, the chain objects the tests need, peer messages,
TCP frames and the handshake."""

import hashlib
import socket
import time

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


def new_transaction_message(sender, encoded_transaction, ttl=0):
    return (field_varint(1, NEW_TRANSACTION_PACKET) + field_bytes(2, sender.encode()) +
            field_varint(3, ttl) + field_message(4, encoded_transaction))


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


def connect_as_peer(port, own_enode, timeout=5.0, source=None, address="127.0.0.1"):
    """Dials a node at `address` (from the loopback address `source`, when
    given) and completes the handshake as a peer with the given address
    text; returns the connected socket."""
    peer = socket.create_connection((address, port), timeout=timeout,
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


def seal_digest(signing_key, digest):
    """The node's signature form of a digest: r then s, big-endian, low s
    (signing_key: an ecdsa SigningKey on secp256k1)."""
    from ecdsa import SECP256k1
    from ecdsa.util import sigencode_string, sigdecode_string
    r, s = sigdecode_string(signing_key.sign_digest_deterministic(digest, sigencode=sigencode_string),
                            SECP256k1.order)
    if s > SECP256k1.order // 2:
        s = SECP256k1.order - s
    return sigencode_string(r, s, SECP256k1.order)


def sealed_vote(signing_key, number, proof, timestamp, sent_number=None):
    """(hash, sealed VoteProto) of a vote made by `signing_key`. The number
    sent is `sent_number` when given: the seal still covers `number`."""
    public_key = node_form(signing_key)
    digest = sha256(vote_unsealed(timestamp, public_key, number, proof))
    return digest, vote_sealed(timestamp, public_key, number if sent_number is None else sent_number,
                               proof, digest, seal_digest(signing_key, digest))


def sealed_transaction(signing_key, data, timestamp):
    """(hash, sealed TransactionProto) of 64 bytes of data sealed by
    `signing_key`."""
    public_key = node_form(signing_key)
    digest = sha256(field_varint(1, timestamp) + field_bytes(2, public_key) + field_bytes(5, data))
    return digest, (field_varint(1, timestamp) + field_bytes(2, public_key) + field_bytes(3, digest) +
                    field_bytes(4, seal_digest(signing_key, digest)) + field_bytes(5, data))


def sealed_block(signing_key, height, index, parent_hash, extra, timestamp, votes=(), transactions=()):
    """A block hashed and signed by `signing_key`, carrying the sealed
    votes and transactions given (encoded items): the hash covers the
    unsealed header and every item."""
    proposer = node_form(signing_key)
    fields = dict(height=height, index=index, proposer=proposer, parent_hash=parent_hash,
                  extra=extra, timestamp=timestamp)
    items = (b"".join(field_message(2, vote) for vote in votes) +
             b"".join(field_message(3, transaction) for transaction in transactions))
    digest = sha256(block(header(block_hash=b"", signature=b"", **fields)) + items)
    return block(header(block_hash=digest, signature=seal_digest(signing_key, digest), **fields)) + items


def header_of(encoded_block):
    """The header of an encoded block in the form of the node's JSON-RPC
    answers: height, index, timestamp, "0x" hex hash and parent hash."""
    fields = parse_fields(parse_fields(encoded_block)[1][0])
    return {"height": fields.get(1, [0])[0], "index": fields.get(2, [0])[0],
            "timestamp": fields.get(8, [0])[0], "hash": "0x" + fields[5][0].hex(),
            "parentHash": "0x" + fields[4][0].hex()}


def response_sync_message(sender, ledger_index):
    return (field_varint(1, RESPONSE_SYNC_PACKET) + field_bytes(2, sender.encode()) +
            field_varint(3, ledger_index))


def sync_block_message(sender, encoded_block):
    return (field_varint(1, SYNC_BLOCK_PACKET) + field_bytes(2, sender.encode()) +
            field_message(4, encoded_block))


REQUEST_SYNC_PACKET = 9


def naming_header(block_hash):
    """A header that names a block by its hash alone, for a request: the
    receiver looks up only the hash; the other fixed-width fields are zero,
    at their widths, as a node always writes them."""
    return header(height=0, index=0, proposer=bytes(64), parent_hash=bytes(32),
                  block_hash=block_hash, signature=bytes(64), extra="", timestamp=0)


def request_sync_message(sender, block_hash, pre_request):
    """A position request (pre_request) or a block request from the block
    of that hash."""
    return (field_varint(1, REQUEST_SYNC_PACKET) + field_bytes(2, sender.encode()) +
            field_message(4, naming_header(block_hash)) + field_varint(5, int(pre_request)))


GET_BLOCK_PACKET = 13


def get_block_message(sender, block_hash):
    """A request for the block of that hash (the answer is a NewBlock)."""
    return (field_varint(1, GET_BLOCK_PACKET) + field_bytes(2, sender.encode()) +
            field_message(3, naming_header(block_hash)))


def read_varint(data, at):
    """(value, offset past it)."""
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def parse_fields(data):
    """{field number: [values]} of one protobuf message's top level:
    integers for varint fields, bytes for length-delimited ones."""
    fields, at = {}, 0
    while at < len(data):
        key, at = read_varint(data, at)
        number, kind = key >> 3, key & 7
        if kind == 0:
            value, at = read_varint(data, at)
        elif kind == 2:
            length, at = read_varint(data, at)
            value, at = data[at:at + length], at + length
        elif kind == 1:
            value, at = data[at:at + 8], at + 8
        elif kind == 5:
            value, at = data[at:at + 4], at + 4
        else:
            raise ValueError(f"wire type {kind}")
        fields.setdefault(number, []).append(value)
    return fields


class FrameReader:
    """Reads the frames a node sends on a peer socket, one payload at a time."""

    def __init__(self, peer):
        self.peer = peer
        self.buffer = b""

    def next_payload(self, deadline):
        """The next frame's payload; socket.timeout past `deadline` (a
        time.monotonic() value), ConnectionError when the node hangs up."""
        while True:
            if len(self.buffer) >= 4:
                if self.buffer[0] != FRAME_MARKER:
                    raise ValueError("no frame marker")
                length = int.from_bytes(self.buffer[1:4], "big")
                if len(self.buffer) >= 4 + length:
                    payload = self.buffer[4:4 + length - 2]
                    self.buffer = self.buffer[4 + length:]
                    return payload
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout("no frame in time")
            self.peer.settimeout(left)
            chunk = self.peer.recv(65536)
            if not chunk:
                raise ConnectionError("the node closed the connection")
            self.buffer += chunk

    def wait_message(self, wanted, timeout):
        """Skips frames until one whose parsed fields satisfy
        wanted(type, fields); returns those fields."""
        deadline = time.monotonic() + timeout
        while True:
            payload = self.next_payload(deadline)
            fields = parse_fields(payload)
            if wanted(fields.get(1, [0])[0], fields):
                return fields

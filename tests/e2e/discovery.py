"""Hand-written discovery datagrams and the distance rule, independent of the
node's own code: a raw UDP peer builds Ping, Findnode and Neighbors messages
and grinds node ids into chosen buckets of a node's table."""

import hashlib
import os
import socket

from wire import field_bytes, field_varint, varint

PING = 1
PONG = 2
FINDNODE = 3
NEIGHBORS = 4
# Distances up to this share bucket 0; bucket k > 0 is distance 240 + k.
FIRST_BUCKET_DISTANCE = 240


def message(kind, sender, neighbors=()):
    """A discovery message: type, from, then the neighbours' texts."""
    out = field_varint(1, kind) + field_bytes(2, sender.encode())
    for text in neighbors:
        out += varint((3 << 3) | 2) + varint(len(text)) + text.encode()
    return out


def enode(node_id, tcp_port, udp_port, ip="127.0.0.1"):
    text = f"enode://{node_id.hex()}@{ip}:{tcp_port}"
    return text if tcp_port == udp_port else f"{text}?discport={udp_port}"


def kind_of(datagram):
    """The type field of a datagram the node sent (its first field)."""
    return datagram[1] if len(datagram) >= 2 and datagram[0] == 0x08 else 0


def bucket_of(own_id, other_id):
    """The table bucket of other_id in the table of the node own_id."""
    a = int.from_bytes(hashlib.sha256(own_id).digest(), "big")
    b = int.from_bytes(hashlib.sha256(other_id).digest(), "big")
    distance = (a ^ b).bit_length()
    return 0 if distance <= FIRST_BUCKET_DISTANCE else distance - FIRST_BUCKET_DISTANCE


def ground_ids(own_id, buckets):
    """One random id in each bucket of `buckets`; bucket k costs about
    2^(16 - k) hashes."""
    wanted = set(buckets)
    found = {}
    while wanted:
        candidate = os.urandom(64)
        bucket = bucket_of(own_id, candidate)
        if bucket in wanted:
            wanted.discard(bucket)
            found[bucket] = candidate
    return [found[bucket] for bucket in buckets]


def udp_socket():
    """A UDP socket bound to a free port of 127.0.0.1."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    return sock

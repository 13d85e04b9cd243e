// Internal to the message classes: the bodies of the received TCP messages
// (the fields after the head, Envelope.h), read in the one form a node
// writes (core/WireReader.h) with the chain objects decoded straight from
// their bytes (core/canonicalDecode.h). Each returns null when the body
// reads, otherwise the first fault (a static text); a field the kind does
// not have, or a required one missing, is a fault. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "core/Block.h"
#include "core/Blockheader.h"
#include "p2p/Envelope.h"

namespace dev {
namespace p2p {

// Decodes one chain object of `size` bytes, setting its fault on refusal.
template <class Item>
using Decoder = std::shared_ptr<Item> (*)(const uint8_t* data, std::size_t size,
                                          const char*& fault);

// Field 3 the time to live (at most 32 bits), field 4 the object, required.
template <class Item>
const char* readItemBody(const Envelope& envelope, Decoder<Item> decode, uint32_t& ttl,
                         std::shared_ptr<Item>& item);
// Field 3 the header, required (BlockInv, GetBlock).
const char* readHeaderBody(const Envelope& envelope, std::shared_ptr<core::Blockheader>& header);
// Field 3 ttl, 4 the header (required), 5 preRequest (written only when true).
const char* readRequestSyncBody(const Envelope& envelope, uint32_t& ttl,
                                std::shared_ptr<core::Blockheader>& header, bool& preRequest);
// Field 3 the ledger index.
const char* readResponseSyncBody(const Envelope& envelope, uint64_t& ledgerIndex);
// Nothing (ping, pong, find-node).
const char* readEmptyBody(const Envelope& envelope);

}  // namespace p2p
}  // namespace dev

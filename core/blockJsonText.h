// The compact JSON text of blocks and of their items, written straight from
// the objects without building a JSON tree: byte for byte what the JSON
// library's compact writer makes of toJson() (members in byte order of their
// names, empty lists as null), without a final line feed. The chain family's
// answers are made of it. Each text is measured first and written once into
// storage of its size, with kJsonEnvelopeRoom bytes of capacity to spare, so
// an answer's envelope can go around it in place.
//
// Pure functions of immutable objects; any thread. They cannot fail, except
// for memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/Block.h"

namespace dev {
namespace core {

// Spare capacity of every text below: enough for a JSON-RPC envelope.
constexpr std::size_t kJsonEnvelopeRoom = 64;

// One block, as Block::toJson().
std::string blockJsonText(const Block& block);
// The blocks given, as a JSON array of Block::toJson(); null blocks are left
// out, and "null" when none is left.
std::string blockListJsonText(const std::vector<std::shared_ptr<const Block>>& blocks);
// One item, as its toJson().
std::string itemJsonText(const Transaction& item);
std::string itemJsonText(const Vote& item);
std::string itemJsonText(const Punish& item);

}  // namespace core
}  // namespace dev

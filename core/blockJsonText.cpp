#include "core/blockJsonText.h"

#include <cstddef>
#include <cstdint>

#include <json/value.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/jsonText.h"

namespace dev {
namespace core {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Both writers escape '"' and '\\' alike and pass other printable ASCII
// through; they differ on control characters (upper- against lowercase hex)
// and on bytes above 0x7f (passed raw against \u escapes).
bool bothWritersAgree(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80) return false;
  }
  return true;
}

// A text member's value. Texts from peers (extra data, vote texts) may hold
// any bytes; those the two writers would write differently are quoted by
// the JSON library itself, so the answer carries that library's text of them.
void writeText(Writer& writer, const std::string& text) {
  if (bothWritersAgree(text)) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return;
  }
  std::string quoted = compactJson(Json::Value(text));
  quoted.pop_back();  // its line feed
  writer.RawValue(quoted.data(), quoted.size(), rapidjson::kStringType);
}

// "0x" (when asked) and two lowercase hex digits per byte, as
// bytes::toString. Hex digits need no escaping: the quoted text goes out as
// it is, without the writer's scan of every character.
template <std::size_t N>
void writeHex(Writer& writer, const utils::bytes<N>& value, bool prefix = true) {
  static const char digits[] = "0123456789abcdef";
  char text[4 + 2 * N];  // quotes, "0x" and two digits per byte
  text[0] = '"';
  text[1] = '0';
  text[2] = 'x';
  const uint8_t* data = value.data();
  for (std::size_t i = 0; i < N; ++i) {
    text[3 + 2 * i] = digits[data[i] >> 4];
    text[4 + 2 * i] = digits[data[i] & 0x0f];
  }
  text[sizeof text - 1] = '"';
  const std::size_t skip = prefix ? 0 : 2;
  text[skip] = '"';  // without "0x" the opening quote stands over its 'x'
  writer.RawValue(text + skip, sizeof text - skip, rapidjson::kStringType);
}

// Lowercase hex digits without leading zeros, no prefix (uint64ToHex).
void writeHexNumber(Writer& writer, uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  char text[18];
  std::size_t start = sizeof text - 1;
  text[start] = '"';
  do {
    text[--start] = digits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  text[--start] = '"';
  writer.RawValue(text + start, sizeof text - start, rapidjson::kStringType);
}

void key(Writer& writer, const char* name) {
  writer.Key(name);
}

// The members every item has, given with the item's own members so that
// all appear in byte order of their names.
void writeHashAndKey(Writer& writer, const BlockbodyMeta& item) {
  key(writer, "hash");
  writeHex(writer, item.getHash());
}
void writeSealTail(Writer& writer, const BlockbodyMeta& item) {
  key(writer, "publicKey");
  writeHex(writer, item.getPublicKey());
  key(writer, "signature");
  writeHex(writer, item.getSignature());
}
void writeTimestamp(Writer& writer, const BlockbodyMeta& item) {
  key(writer, "timestamp");
  writeHexNumber(writer, item.getTimestamp());
}

void writeItem(Writer& writer, const Transaction& item) {
  writer.StartObject();
  key(writer, "data");
  writeHex(writer, item.getData(), false);
  writeHashAndKey(writer, item);
  writeSealTail(writer, item);
  writeTimestamp(writer, item);
  writer.EndObject();
}

void writeItem(Writer& writer, const Vote& item) {
  writer.StartObject();
  writeHashAndKey(writer, item);
  key(writer, "number");
  writeText(writer, item.getNumber());
  key(writer, "proof");
  writeText(writer, item.getProof());
  writeSealTail(writer, item);
  writeTimestamp(writer, item);
  writer.EndObject();
}

void writeItem(Writer& writer, const Punish& item) {
  writer.StartObject();
  key(writer, "evidence");
  if (item.getEvidence().empty()) {
    writer.Null();
  } else {
    writer.StartArray();
    for (const Punish::Evidence& pair : item.getEvidence()) {
      writer.StartArray();
      writeHex(writer, pair.first);
      writeHex(writer, pair.second);
      writer.EndArray();
    }
    writer.EndArray();
  }
  writeHashAndKey(writer, item);
  key(writer, "height");
  writer.Uint64(item.getHeight());
  key(writer, "publicKey");
  writeHex(writer, item.getPublicKey());
  key(writer, "signature");
  writeHex(writer, item.getSignature());
  key(writer, "suspectPublicKey");
  writeHex(writer, item.getSuspectPublicKey());
  writeTimestamp(writer, item);
  writer.EndObject();
}

// An item list; empty as null.
template <typename List>
void writeList(Writer& writer, const List& items) {
  if (items.empty()) {
    writer.Null();
    return;
  }
  writer.StartArray();
  for (const auto& item : items) writeItem(writer, *item);
  writer.EndArray();
}

void writeHeader(Writer& writer, const Blockheader& header) {
  writer.StartObject();
  key(writer, "extraData");
  writeText(writer, header.getExtraData());
  key(writer, "hash");
  writeHex(writer, header.getHash());
  key(writer, "height");
  writer.Uint64(header.getHeight());
  key(writer, "index");
  writer.Uint64(header.getIndex());
  key(writer, "parentHash");
  writeHex(writer, header.getParentHash());
  key(writer, "proposerPubKey");
  writeHex(writer, header.getProposerPubKey());
  key(writer, "signature");
  writeHex(writer, header.getSignature());
  key(writer, "timestamp");
  writer.Uint64(header.getTimestamp());
  writer.EndObject();
}

void writeBlock(Writer& writer, const Block& block) {
  writer.StartObject();
  key(writer, "header");
  writeHeader(writer, *block.getHeader());
  key(writer, "punishes");
  writeList(writer, block.getPunishes());
  key(writer, "transactions");
  writeList(writer, block.getTransactions());
  key(writer, "votes");
  writeList(writer, block.getVotes());
  writer.EndObject();
}

// The text written by `write` for `object`.
template <typename Object, typename Write>
std::string textOf(const Object& object, Write write) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  write(writer, object);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string blockJsonText(const Block& block) {
  return textOf(block, writeBlock);
}

std::string blockListJsonText(const std::vector<std::shared_ptr<const Block>>& blocks) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  bool any = false;
  for (const auto& block : blocks) {
    if (!block) continue;  // a listed block that cannot be read
    if (!any) writer.StartArray();
    any = true;
    writeBlock(writer, *block);
  }
  if (!any) return "null";
  writer.EndArray();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string itemJsonText(const Transaction& item) {
  return textOf(item, [](Writer& writer, const Transaction& t) { writeItem(writer, t); });
}
std::string itemJsonText(const Vote& item) {
  return textOf(item, [](Writer& writer, const Vote& v) { writeItem(writer, v); });
}
std::string itemJsonText(const Punish& item) {
  return textOf(item, [](Writer& writer, const Punish& p) { writeItem(writer, p); });
}

}  // namespace core
}  // namespace dev

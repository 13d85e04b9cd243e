#include "core/blockJsonText.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <json/value.h>

#include "core/jsonText.h"
#include "utils/hex.h"

namespace dev {
namespace core {

namespace {

// The JSON library and this writer escape '"' and '\\' alike and pass other
// printable ASCII through; they differ on control characters and on bytes
// above 0x7f, which the library's own text of them covers.
bool plainAscii(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80) return false;
  }
  return true;
}

// The JSON library's quoted text of a value, without its line feed.
std::string libraryQuoted(const std::string& text) {
  std::string quoted = compactJson(Json::Value(text));
  quoted.pop_back();
  return quoted;
}

// Decimal digits of `value` at the end of `text`; returns where they begin.
char* decimalDigits(char (&text)[20], uint64_t value) {
  char* start = text + sizeof text;
  do {
    *--start = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return start;
}

// Lowercase hex digits without leading zeros (uint64ToHex).
char* hexDigits(char (&text)[16], uint64_t value) {
  char* start = text + sizeof text;
  do {
    *--start = utils::toHexDigit(static_cast<unsigned>(value & 0x0f));
    value >>= 4;
  } while (value != 0);
  return start;
}

// The writers below run twice over an object: once with Measure, which
// counts the bytes, then with Fill into a text of exactly that size.
// Hashes and keys are quoted with "0x", numbers in hex are quoted without.
class Measure {
 public:
  template <std::size_t N>
  void literal(const char (&)[N]) {
    size_ += N - 1;
  }
  template <std::size_t N>
  void hex(const utils::bytes<N>&, bool prefix = true) {
    size_ += 2 * N + (prefix ? 4 : 2);
  }
  void decimal(uint64_t value) {
    char text[20];
    size_ += static_cast<std::size_t>(text + sizeof text - decimalDigits(text, value));
  }
  void hexNumber(uint64_t value) {
    char text[16];
    size_ += static_cast<std::size_t>(text + sizeof text - hexDigits(text, value)) + 2;
  }
  void quoted(const std::string& text) {
    if (!plainAscii(text)) {
      size_ += libraryQuoted(text).size();
      return;
    }
    size_ += text.size() + 2;
    for (const char c : text) size_ += (c == '"' || c == '\\') ? 1 : 0;
  }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

class Fill {
 public:
  explicit Fill(char* at) : at_(at) {}
  template <std::size_t N>
  void literal(const char (&text)[N]) {
    put(text, N - 1);
  }
  template <std::size_t N>
  void hex(const utils::bytes<N>& value, bool prefix = true) {
    prefix ? literal("\"0x") : literal("\"");
    utils::writeHexDigits(value.data(), N, at_);
    at_ += 2 * N;
    *at_++ = '"';
  }
  void decimal(uint64_t value) {
    char text[20];
    const char* start = decimalDigits(text, value);
    put(start, static_cast<std::size_t>(text + sizeof text - start));
  }
  void hexNumber(uint64_t value) {
    char text[16];
    const char* start = hexDigits(text, value);
    *at_++ = '"';
    put(start, static_cast<std::size_t>(text + sizeof text - start));
    *at_++ = '"';
  }
  void quoted(const std::string& text) {
    if (!plainAscii(text)) {
      const std::string library = libraryQuoted(text);
      put(library.data(), library.size());
      return;
    }
    *at_++ = '"';
    for (const char c : text) {
      if (c == '"' || c == '\\') *at_++ = '\\';
      *at_++ = c;
    }
    *at_++ = '"';
  }

 private:
  void put(const char* text, std::size_t size) {
    std::memcpy(at_, text, size);
    at_ += size;
  }
  char* at_;
};

// Members are written in byte order of their names, as the JSON library
// orders them; empty lists as null.
template <typename Out>
void writeSealTail(Out& out, const BlockbodyMeta& item) {
  out.literal(",\"publicKey\":");
  out.hex(item.getPublicKey());
  out.literal(",\"signature\":");
  out.hex(item.getSignature());
  out.literal(",\"timestamp\":");
  out.hexNumber(item.getTimestamp());
  out.literal("}");
}

template <typename Out>
void writeItem(Out& out, const Transaction& item) {
  out.literal("{\"data\":");
  out.hex(item.getData(), false);
  out.literal(",\"hash\":");
  out.hex(item.getHash());
  writeSealTail(out, item);
}

template <typename Out>
void writeItem(Out& out, const Vote& item) {
  out.literal("{\"hash\":");
  out.hex(item.getHash());
  out.literal(",\"number\":");
  out.quoted(item.getNumber());
  out.literal(",\"proof\":");
  out.quoted(item.getProof());
  writeSealTail(out, item);
}

template <typename Out>
void writeEvidence(Out& out, const std::vector<Punish::Evidence>& evidence) {
  if (evidence.empty()) {
    out.literal("null");
    return;
  }
  bool first = true;
  for (const Punish::Evidence& pair : evidence) {
    out.literal(first ? "[[" : ",[");
    first = false;
    out.hex(pair.first);
    out.literal(",");
    out.hex(pair.second);
    out.literal("]");
  }
  out.literal("]");
}

template <typename Out>
void writeItem(Out& out, const Punish& item) {
  out.literal("{\"evidence\":");
  writeEvidence(out, item.getEvidence());
  out.literal(",\"hash\":");
  out.hex(item.getHash());
  out.literal(",\"height\":");
  out.decimal(item.getHeight());
  out.literal(",\"publicKey\":");
  out.hex(item.getPublicKey());
  out.literal(",\"signature\":");
  out.hex(item.getSignature());
  out.literal(",\"suspectPublicKey\":");
  out.hex(item.getSuspectPublicKey());
  out.literal(",\"timestamp\":");
  out.hexNumber(item.getTimestamp());
  out.literal("}");
}

template <typename Out, typename List>
void writeList(Out& out, const List& items) {
  if (items.empty()) {
    out.literal("null");
    return;
  }
  bool first = true;
  for (const auto& item : items) {
    out.literal(first ? "[" : ",");
    first = false;
    writeItem(out, *item);
  }
  out.literal("]");
}

template <typename Out>
void writeHeader(Out& out, const Blockheader& header) {
  out.literal("{\"extraData\":");
  out.quoted(header.getExtraData());
  out.literal(",\"hash\":");
  out.hex(header.getHash());
  out.literal(",\"height\":");
  out.decimal(header.getHeight());
  out.literal(",\"index\":");
  out.decimal(header.getIndex());
  out.literal(",\"parentHash\":");
  out.hex(header.getParentHash());
  out.literal(",\"proposerPubKey\":");
  out.hex(header.getProposerPubKey());
  out.literal(",\"signature\":");
  out.hex(header.getSignature());
  out.literal(",\"timestamp\":");
  out.decimal(header.getTimestamp());
  out.literal("}");
}

template <typename Out>
void writeBlock(Out& out, const Block& block) {
  out.literal("{\"header\":");
  writeHeader(out, *block.getHeader());
  out.literal(",\"punishes\":");
  writeList(out, block.getPunishes());
  out.literal(",\"transactions\":");
  writeList(out, block.getTransactions());
  out.literal(",\"votes\":");
  writeList(out, block.getVotes());
  out.literal("}");
}

template <typename Out>
void writeBlockList(Out& out, const std::vector<std::shared_ptr<const Block>>& blocks) {
  bool any = false;
  for (const auto& block : blocks) {
    if (!block) continue;  // a listed block that cannot be read
    out.literal(any ? "," : "[");
    any = true;
    writeBlock(out, *block);
  }
  any ? out.literal("]") : out.literal("null");
}

// The text `write` makes, measured first so that it is written once into
// storage of its size, with room for an answer's envelope.
template <typename Write>
std::string textOf(const Write& write) {
  Measure measure;
  write(measure);
  std::string text;
  text.reserve(measure.size() + kJsonEnvelopeRoom);
  text.resize(measure.size());
  Fill fill(&text[0]);
  write(fill);
  return text;
}

}  // namespace

std::string blockJsonText(const Block& block) {
  return textOf([&block](auto& out) { writeBlock(out, block); });
}

std::string blockListJsonText(const std::vector<std::shared_ptr<const Block>>& blocks) {
  return textOf([&blocks](auto& out) { writeBlockList(out, blocks); });
}

std::string itemJsonText(const Transaction& item) {
  return textOf([&item](auto& out) { writeItem(out, item); });
}
std::string itemJsonText(const Vote& item) {
  return textOf([&item](auto& out) { writeItem(out, item); });
}
std::string itemJsonText(const Punish& item) {
  return textOf([&item](auto& out) { writeItem(out, item); });
}

}  // namespace core
}  // namespace dev

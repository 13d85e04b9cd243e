/*
 * Walks the fields of a message body with a Reader made for that call and picks the action by
 * field number. A refusal inside the loop is not returned at once: the loop ends when next gives
 * false, and the fault is then taken from the Reader. Outputs are filled as fields are met, so
 * some may already be set when a fault comes back.
 */
#include "p2p/readBody.h"

#include <limits>

#include "core/Punish.h"
#include "core/Transaction.h"
#include "core/Vote.h"
#include "core/WireReader.h"
#include "core/canonicalDecode.h"

namespace dev {
namespace p2p {

namespace {

using core::wire::Field;
using core::wire::Reader;

// The limit readTtl hands to uintField: 4294967295, the largest value that its cast to uint32_t
// keeps intact.
constexpr uint64_t kTtlMax = std::numeric_limits<uint32_t>::max();

Reader bodyReader(const Envelope& envelope) {
  return Reader(envelope.body, envelope.bodyLength);
}

// Decodes an embedded object with `decode`; the object's fault on refusal.
template <class Item>
bool readObject(Reader& reader, const Field& field, Decoder<Item> decode,
                std::shared_ptr<Item>& item) {
  if (!reader.messageField(field)) return false;
  const char* fault = nullptr;
  item = decode(field.data, field.size, fault);
  // A null item means that decode refused the bytes. Its fault goes into the reader, so that ended
  // returns it in the same way as a fault of the encoding.
  return item ? true : reader.refuse(fault);
}

bool readTtl(Reader& reader, const Field& field, uint32_t& ttl) {
  uint64_t value = 0;
  if (!reader.uintField(field, kTtlMax, value)) return false;
  ttl = static_cast<uint32_t>(value);
  return true;
}

// The end of a body: its fault, or "missing field" without the object.
const char* ended(Reader& reader, bool objectRead) {
  // An earlier fault is kept, because it may be the very reason why the object was not read.
  if (reader.fault() == nullptr && !objectRead) reader.refuse("missing field");
  return reader.fault();
}

}  // namespace

template <class Item>
const char* readItemBody(const Envelope& envelope, Decoder<Item> decode, uint32_t& ttl,
                         std::shared_ptr<Item>& item) {
  Reader reader = bodyReader(envelope);
  Field field;
  while (reader.next(field)) {
    if (field.number == 3)
      readTtl(reader, field, ttl);
    else if (field.number == 4)
      readObject(reader, field, decode, item);
    else
      reader.refuse("unknown field");
  }
  // The object counts as read when item is not null, so the caller must pass in an empty pointer;
  // a filled one would hide a missing field 4.
  return ended(reader, item != nullptr);
}

// The template's body is visible only here, so each item type that other sources use needs its own
// instantiation, or linking fails.
template const char* readItemBody(const Envelope&, Decoder<core::Transaction>, uint32_t&,
                                  std::shared_ptr<core::Transaction>&);
template const char* readItemBody(const Envelope&, Decoder<core::Vote>, uint32_t&,
                                  std::shared_ptr<core::Vote>&);
template const char* readItemBody(const Envelope&, Decoder<core::Punish>, uint32_t&,
                                  std::shared_ptr<core::Punish>&);
template const char* readItemBody(const Envelope&, Decoder<core::Block>, uint32_t&,
                                  std::shared_ptr<core::Block>&);

const char* readHeaderBody(const Envelope& envelope, std::shared_ptr<core::Blockheader>& header) {
  Reader reader = bodyReader(envelope);
  Field field;
  while (reader.next(field)) {
    if (field.number == 3)
      readObject<core::Blockheader>(reader, field, core::decodeHeader, header);
    else
      reader.refuse("unknown field");
  }
  return ended(reader, header != nullptr);
}

const char* readRequestSyncBody(const Envelope& envelope, uint32_t& ttl,
                                std::shared_ptr<core::Blockheader>& header, bool& preRequest) {
  Reader reader = bodyReader(envelope);
  Field field;
  uint64_t flag = 0;
  // An absent field 5 stands for false, so the flag is cleared first. An absent ttl, by contrast,
  // leaves the caller's value as it was.
  preRequest = false;
  while (reader.next(field)) {
    if (field.number == 3) {
      readTtl(reader, field, ttl);
    } else if (field.number == 4) {
      readObject<core::Blockheader>(reader, field, core::decodeHeader, header);
    } else if (field.number == 5) {
      // A bool is written as 1 when true, not at all when false.
      if (reader.uintField(field, 1, flag)) preRequest = true;
    } else {
      reader.refuse("unknown field");
    }
  }
  return ended(reader, header != nullptr);
}

const char* readResponseSyncBody(const Envelope& envelope, uint64_t& ledgerIndex) {
  Reader reader = bodyReader(envelope);
  Field field;
  while (reader.next(field)) {
    if (field.number == 3)
      reader.uintField(field, std::numeric_limits<uint64_t>::max(), ledgerIndex);
    else
      reader.refuse("unknown field");
  }
  // Without the call to ended, a missing field 3 is no fault: an empty body leaves ledgerIndex as
  // the caller set it.
  return reader.fault();
}

const char* readEmptyBody(const Envelope& envelope) {
  return envelope.bodyLength == 0 ? nullptr : "unknown field";
}

}  // namespace p2p
}  // namespace dev

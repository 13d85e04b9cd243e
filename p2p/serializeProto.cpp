/*
 * Writes a filled protobuf message into a new shared array.
 */
#include "p2p/serializeProto.h"

namespace dev {
namespace p2p {

SerializedMessage serializeProto(const google::protobuf::MessageLite& proto) {
  const int size = static_cast<int>(proto.ByteSizeLong());
  // Without the array deleter, shared_ptr<unsigned char> would use plain delete on memory from
  // new[].
  std::shared_ptr<unsigned char> bytes(new unsigned char[size],
                                       std::default_delete<unsigned char[]>());
  proto.SerializeToArray(bytes.get(), size);
  return {bytes, size};
}

}  // namespace p2p
}  // namespace dev

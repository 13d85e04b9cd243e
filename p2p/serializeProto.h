// Internal to the message classes: the common head of a protobuf message
// set by the type rule, and a filled message serialised into a new shared
// array of exactly its size. Pure; thread-safe.
#pragma once

#include <string>

#include <google/protobuf/message_lite.h>

#include "p2p/Message.h"
#include "proto/message.pb.h"

namespace dev {
namespace p2p {

// Fields 1 and 2 of any peer message: the kind after the type rule, the sender.
template <class Proto>
void setHead(Proto& proto, int type, const std::string& from) {
  proto.set_type(static_cast<MessageType>(knownType(type)));
  proto.set_from(from);
}

SerializedMessage serializeProto(const google::protobuf::MessageLite& proto);

}  // namespace p2p
}  // namespace dev

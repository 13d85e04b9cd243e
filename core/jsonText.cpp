#include "core/jsonText.h"

#include <json/writer.h>

namespace dev {
namespace core {

std::string jsonText(const Json::Value& value) {
  // asCString throws the library's type error for every non-string value.
  const char* begin = value.asCString();
  const char* end = begin;
  value.getString(&begin, &end);
  return std::string(begin, end);
}

std::string compactJson(const Json::Value& value) {
  // The compact writer is deprecated in favour of StreamWriterBuilder, but
  // its exact output (one line, trailing newline) is the items' JSON text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
  return writer.write(value);
#pragma GCC diagnostic pop
}

}  // namespace core
}  // namespace dev

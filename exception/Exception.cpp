#include "exception/Exception.h"

#include <boost/exception/diagnostic_information.hpp>

namespace dev {
namespace exception {

const char* Exception::what() const noexcept {
  // Boost rebuilds its text on every diagnostic_information_what call and
  // frees the previous one, which would leave the pointer of an earlier
  // what() dangling. So the text is built by the first call and handed out
  // unchanged afterwards (the system attaches every tag before the throw).
  // Returning Boost's own buffer keeps diagnostic_information equal to it.
  const char* built = boost::exception_detail::get_diagnostic_information(*this, nullptr);
  if (built != nullptr && *built != '\0') return built;
  return boost::diagnostic_information_what(*this);
}

}  // namespace exception
}  // namespace dev

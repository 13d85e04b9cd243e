/*
 * Makes what() return Boost's diagnostic text, with the details attached to the exception.
 */
#include "core/exception/Exception.h"

#include <boost/exception/diagnostic_information.hpp>

namespace dev {
namespace core {

const char* Exception::what() const noexcept {
  return boost::diagnostic_information_what(*this);
}

}  // namespace core
}  // namespace dev

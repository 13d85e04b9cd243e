// The errors of the storage subsystem and the values they carry.
//
// Every storage failure is thrown (with TESS_THROW) as a DatabaseError; a
// database kind name that matches no kind is an InvalidDatabaseKind. Both are
// plain tag carriers: the comment, the directory (tag_path), and for failures
// reported by the backend its status code and status text. Copyable, as
// Boost requires of exceptions.
#pragma once

#include <cstdint>
#include <string>

#include <boost/exception/info.hpp>

#include "exception/Exception.h"

namespace dev {
namespace db {

// The backend's status class; it has no text form on purpose, so diagnostic
// texts show it as Boost's hex dump ("05 00 00 00" for an I/O error).
enum class DatabaseStatus : std::uint32_t {
  NotFound = 1,
  Corruption = 2,
  IOError = 5,
  Unknown = 6,  // every other backend failure (not supported, invalid argument)
};

// A database cannot be opened, read or written, or is used wrongly.
class DatabaseError : public virtual dev::exception::Exception {};

struct tag_dbStatusCode;
struct tag_dbStatusString;
using errinfo_dbStatusCode = boost::error_info<tag_dbStatusCode, DatabaseStatus>;
// The backend's own status text, e.g. "IO error: ...".
using errinfo_dbStatusString = boost::error_info<tag_dbStatusString, std::string>;

// The configured database kind matches no known kind.
class InvalidDatabaseKind : public virtual dev::exception::Exception {};

}  // namespace db
}  // namespace dev

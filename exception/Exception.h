// The base of the system's own exceptions and the tags that attach details.
//
// Configuration and storage failures throw classes derived from
// dev::exception::Exception: the databases (db::DatabaseError,
// db::InvalidDatabaseKind), the key store (crypto::InvalidKeyFile) and the
// JSON-RPC server's start (rpc::RpcServerError). Details travel as
// Boost.Exception tagged values (tag_comment, tag_path, and tags of the
// subsystems); what() is Boost's diagnostic text of the object and all its
// values. Three places catch them: the ledger's block write, which logs the
// text and ends the process (status 255); a JSON-RPC method call, which
// logs one ERROR line and answers an internal error; and start-up
// (main.cpp), which logs one "Start-up failed: " line and ends with status
// 1. Validation and peer faults are never thrown: see the main header of
// each layer.
//
// Throw with TESS_THROW so the throw site's file, line and plain function
// name are recorded. Exceptions are copyable, as Boost requires.
#pragma once

#include <exception>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

namespace dev {
namespace exception {

class Exception : public virtual std::exception, public virtual boost::exception {
 public:
  ~Exception() override = default;
  // Boost's diagnostic text of this object and its tags, built by the first
  // call; the pointer stays valid while the object lives, and tags attached
  // after that call are not in it. Never throws; null if no text can be
  // produced.
  const char* what() const noexcept override;
};

struct tag_comment;
struct tag_path;
using errinfo_comment = boost::error_info<tag_comment, std::string>;
using errinfo_path = boost::error_info<tag_path, std::string>;

}  // namespace exception
}  // namespace dev

// Throws e with the source location of the call (plain function name).
#define TESS_THROW(e) \
  ::boost::throw_exception((e), ::boost::source_location(__FILE__, __LINE__, __func__))

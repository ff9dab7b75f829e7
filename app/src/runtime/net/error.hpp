#pragma once
// Errors of sockets and addresses: the I/O error every package shares, made from errno here.

#include "orvane/src/io_error.hpp"

namespace wrenfold::net {

using IoError = orvane::io::IoError;
using IoErrorKind = orvane::io::Kind;

// From an errno value: the system's description and its number, "Connection refused (os error 111)".
IoError from_errno(int code);
// The current errno.
IoError last_error();

}  // namespace wrenfold::net

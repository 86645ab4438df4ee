#pragma once

#include <stdexcept>
#include <string>

namespace quarn {

// Every error raised by this system carries one message text meant for a person to read.
class QuarnError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Text that does not have the expected form (a number, an integer, UTF-8, XML, a date).
class FormatError : public QuarnError {
  public:
    using QuarnError::QuarnError;
};

// An index or position outside the valid range.
class RangeError : public QuarnError {
  public:
    using QuarnError::QuarnError;
};

// An operation that is not valid in the current state: a required element or value is missing,
// or a write-once field is written twice or read before it is set.
class StateError : public QuarnError {
  public:
    using QuarnError::QuarnError;
};

// An operation or format this system does not support.
class UnsupportedError : public QuarnError {
  public:
    using QuarnError::QuarnError;
};

// A file-system operation failed; the message names the path.
class FileSystemError : public QuarnError {
  public:
    using QuarnError::QuarnError;
};

// An argument that a caller should never pass.
class ArgumentError : public QuarnError {
  public:
    using QuarnError::QuarnError;
};

// Memory ran out: the system would not give what a read or a write needed. The message names
// the workbook (and the file written), so that a host knows which input was too large for it.
class OutOfMemoryError : public QuarnError {
  public:
    using QuarnError::QuarnError;
};

}  // namespace quarn

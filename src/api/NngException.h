// A failed call of the socket library: the name of the call and nng's error
// code. what() is nng's own text for the code ("Object closed").
#pragma once

#include <nng/nng.h>

#include <exception>
#include <string>

namespace nng {

class exception : public std::exception {
 public:
  exception(int error, std::string call) : error_(error), call_(std::move(call)) {}
  const char* what() const noexcept override { return nng_strerror(error_); }
  // The failing call's name; empty when no call failed (an impossible state).
  const char* who() const noexcept { return call_.c_str(); }
  int get_error() const noexcept { return error_; }
  // "nng_listen: Address in use", for messages.
  std::string describe() const { return call_.empty() ? what() : call_ + ": " + what(); }

 private:
  int error_;
  std::string call_;
};

}  // namespace nng

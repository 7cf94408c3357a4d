// Every program of the test run connects its Internet sockets through
// LoopbackOnly.cpp, which lets them reach 127.0.0.1 and ::1 only.
#pragma once

namespace vlt::test {

// How many Internet (IPv4 or IPv6) connections this process has attempted.
long InternetConnects();

}  // namespace vlt::test

// A network of the calling thread's own for tests that need a loopback
// address where nothing else on the machine listens, or a chosen range of
// temporary client ports. Not shared between threads: the namespace belongs
// to the thread that made the object, and only sockets that thread creates
// (and processes it starts) live in it.
#pragma once

#include <string>

namespace gravix::test {

class PrivateNetwork {
 public:
  // Moves the calling thread into a new network namespace whose loopback
  // interface is up. `port_range` ("low high"), when not empty, becomes the
  // namespace's range of temporary client ports. Needs CAP_SYS_ADMIN; on
  // any failure the thread stays where it was and ok() is false.
  explicit PrivateNetwork(const std::string& port_range = "");
  // Returns the thread to the namespace it came from.
  ~PrivateNetwork();

  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  bool ok() const { return ok_; }
  // Why the namespace could not be made (empty when ok()).
  const std::string& error() const { return error_; }

 private:
  int previous_ = -1;  // descriptor of the namespace to return to
  bool ok_ = false;
  std::string error_;
};

}  // namespace gravix::test

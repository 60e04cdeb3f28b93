// Takes every descriptor this process may still open, its soft limit
// lowered first so that there are few, until the object goes; then gives
// them back and restores the limit. For tests of what runs out of
// descriptors: nothing else in the process can open a file meanwhile.
#pragma once

#include <sys/resource.h>

#include <vector>

namespace gravix::test {

class ExhaustedDescriptors {
 public:
  // Throws std::runtime_error when the limit cannot be read or lowered.
  ExhaustedDescriptors();
  ~ExhaustedDescriptors();
  ExhaustedDescriptors(const ExhaustedDescriptors&) = delete;
  ExhaustedDescriptors& operator=(const ExhaustedDescriptors&) = delete;

  // Gives one back, for one the test itself needs.
  void GiveOneBack();

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

}  // namespace gravix::test

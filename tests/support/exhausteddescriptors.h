// Takes every descriptor this process may still open, its soft limit
// lowered first so that there are few, until the object goes; then gives
// them back and restores the limit. For tests of what runs out of
// descriptors: nothing else in the process can open a file meanwhile.
#pragma once

#include <sys/resource.h>

#include <vector>

namespace gravix::test {

// Whether this build's sanitizer needs descriptors for its own checks:
// UBSan's type check opens a pipe to probe memory, and takes the failure for
// a broken object. A test that exhausts descriptors would then fail in the
// sanitizer, not in the code under test; the normal build runs it.
inline constexpr bool kSanitizerNeedsDescriptors =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif
inline constexpr char kSanitizerNeedsDescriptorsReason[] =
    "the sanitizer's own checks need descriptors that the test takes away";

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

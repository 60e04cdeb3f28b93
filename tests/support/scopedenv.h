// Sets or unsets one environment variable for a scope and puts back what was
// there before. Not thread-safe, as the environment is not: use it where no
// other thread of the test reads the environment meanwhile.
#pragma once

#include <optional>
#include <string>

namespace gravix::test {

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it when `value` is empty (nullopt).
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  // The same with a C string; a null pointer unsets.
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace gravix::test

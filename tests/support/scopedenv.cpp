/*
 * Both constructors record the variable's previous value, if it had one, before changing it. The
 * destructor restores that value, or unsets the variable when it had none.
 */
#include "tests/support/scopedenv.h"

#include <stdlib.h>

namespace gravix::test {

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value)
    : ScopedEnv(name, value ? value->c_str() : nullptr) {}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = ::getenv(name)) old_ = old;
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

}  // namespace gravix::test

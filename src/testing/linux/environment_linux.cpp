#include <stdlib.h>

#include "testing/environment.h"

namespace orvo::testkit {

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

void ScopedEnvironmentVariable::Set(const std::string& value) {
  setenv(name_.c_str(), value.c_str(), 1);
}

}  // namespace orvo::testkit

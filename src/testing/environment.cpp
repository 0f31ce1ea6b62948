#include "testing/environment.h"

#include <cstdlib>
#include <utility>

namespace orvo::testkit {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name) : name_(std::move(name)) {
  if (const char* value = std::getenv(name_.c_str())) saved_ = value;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : ScopedEnvironmentVariable(std::move(name)) {
  Set(value);
}

}  // namespace orvo::testkit

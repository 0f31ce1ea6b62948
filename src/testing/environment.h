// One environment variable set for the children a test starts, put back afterwards.
#pragma once

#include <optional>
#include <string>

namespace orvo::testkit {

// Keeps the variable's value at construction and restores it (or its absence) on destruction.
// The environment belongs to the whole process: use it only while no other thread of the test
// program starts children or reads the variable.
class ScopedEnvironmentVariable {
 public:
  explicit ScopedEnvironmentVariable(std::string name);
  ScopedEnvironmentVariable(std::string name, const std::string& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  void Set(const std::string& value);
  // The value it had before this object changed it; nullopt when it was not set.
  const std::optional<std::string>& saved() const { return saved_; }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace orvo::testkit

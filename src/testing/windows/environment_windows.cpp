#include <windows.h>

#include <cstdlib>

#include "platform/windows/wide_text_windows.h"
#include "testing/environment.h"

namespace orvo::testkit {
namespace {

// The C runtime keeps its own copy of the environment beside the process's: _wputenv_s updates
// both, so getenv in this program and the children it starts see the same value.
void SetVariable(const std::string& name, const std::string* value) {
  // An empty value removes the variable.
  _wputenv_s(platform::Widen(name).c_str(), value ? platform::Widen(*value).c_str() : L"");
}

}  // namespace

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  SetVariable(name_, saved_ ? &*saved_ : nullptr);
}

void ScopedEnvironmentVariable::Set(const std::string& value) {
  SetVariable(name_, &value);
}

}  // namespace orvo::testkit

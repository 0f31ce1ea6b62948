// Loads the shared ground-truth vectors (JSON files) for tests.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvo::testkit {

// The parsed file ORVO_VECTORS_DIR/NAME; aborts the test program when it is missing, since a
// test that silently skips its ground truth would prove nothing.
nlohmann::json LoadVectors(const std::string& name);

// Decodes a lower-case or upper-case hex text into bytes.
std::string FromHex(const std::string& hex);

}  // namespace orvo::testkit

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

// The double whose IEEE 754 bits the hex text spells, most significant digit first, as the
// vectors write exact values: "3ff0000000000000" gives 1.0.
double FromBits(const std::string& hex);

}  // namespace orvo::testkit

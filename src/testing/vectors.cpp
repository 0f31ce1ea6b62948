#include "testing/vectors.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/ascii.h"

namespace orvo::testkit {

nlohmann::json LoadVectors(const std::string& name) {
#ifndef ORVO_VECTORS_DIR
#error "ORVO_VECTORS_DIR must be defined for test programs"
#endif
  const std::string path = std::string(ORVO_VECTORS_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open test vectors %s\n", path.c_str());
    std::abort();
  }
  std::stringstream buf;
  buf << in.rdbuf();
  return nlohmann::json::parse(buf.str());
}

std::string FromHex(const std::string& hex) {
  auto nibble = [](char c) { return std::max(HexDigitValue(c), 0); };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return out;
}

double FromBits(const std::string& hex) {
  std::uint64_t bits = 0;
  std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
  return std::bit_cast<double>(bits);
}

}  // namespace orvo::testkit

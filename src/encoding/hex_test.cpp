#include "encoding/hex.h"

#include <string>

#include <gtest/gtest.h>

namespace orvo::encoding {
namespace {

TEST(LowerHex, WritesEveryByteAsTwoLowerCaseDigitsHighHalfFirst) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case cases[] = {
      {"", ""},
      {std::string(1, '\0'), "00"},
      {"\x01\x10", "0110"},                // the halves are not swapped
      {"\x7f\x80\xff", "7f80ff"},          // bytes above 0x7f are not sign-extended
      {"\xab\xcd\xef", "abcdef"},          // letters in lower case
      {std::string("a\0b", 3), "610062"},  // a zero byte inside does not end the input
  };
  for (const Case& c : cases) EXPECT_EQ(LowerHex(c.bytes), c.hex) << c.hex;
}

}  // namespace
}  // namespace orvo::encoding

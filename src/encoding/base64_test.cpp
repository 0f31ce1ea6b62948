#include "encoding/base64.h"

#include <gtest/gtest.h>

#include "testing/vectors.h"

namespace orvo::encoding {
namespace {

struct Decoder {
  Base64Alphabet alphabet;
  Base64Padding padding;
};

Decoder DecoderNamed(const std::string& name) {
  if (name == "url_padded") return {Base64Alphabet::kUrl, Base64Padding::kPadded};
  if (name == "url_raw") return {Base64Alphabet::kUrl, Base64Padding::kUnpadded};
  if (name == "std_padded") return {Base64Alphabet::kStandard, Base64Padding::kPadded};
  ADD_FAILURE() << "unknown decoder " << name;
  return {Base64Alphabet::kStandard, Base64Padding::kPadded};
}

TEST(Base64DecodeTest, MatchesGoOnEveryVector) {
  const auto vectors = testkit::LoadVectors("base64.json");
  ASSERT_FALSE(vectors["cases"].empty());
  for (const auto& c : vectors["cases"]) {
    SCOPED_TRACE("case " + std::to_string(c["id"].get<int>()) + " " +
                 c["decoder"].get<std::string>() + ": " + c["name"].get<std::string>());
    const Decoder decoder = DecoderNamed(c["decoder"]);
    const auto result =
        Base64Decode(c["input"].get<std::string>(), decoder.alphabet, decoder.padding);
    if (c["ok"].get<bool>()) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(*result, testkit::FromHex(c["output_hex"]));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c["error"].get<std::string>());
    }
  }
}

// Each decoded vector, encoded again in its own alphabet, gives back the input with its line
// breaks removed, unless the input relied on the unchecked spare bits.
TEST(Base64EncodeTest, ReencodesDecodedVectors) {
  const auto vectors = testkit::LoadVectors("base64.json");
  int checked = 0;
  for (const auto& c : vectors["cases"]) {
    if (!c["ok"].get<bool>()) continue;
    const Decoder decoder = DecoderNamed(c["decoder"]);
    std::string input = c["input"];
    std::erase_if(input, [](char ch) { return ch == '\r' || ch == '\n'; });
    const std::string bytes = testkit::FromHex(c["output_hex"]);
    const std::string encoded = Base64Encode(bytes, decoder.alphabet, decoder.padding);
    const auto again = Base64Decode(encoded, decoder.alphabet, decoder.padding);
    ASSERT_TRUE(again.ok()) << encoded;
    EXPECT_EQ(*again, bytes);
    if (encoded != input) {
      // Only the last character before the padding may differ: its spare bits are not
      // checked when decoding ("AB==" and "A_" decode like "AA==" and "Aw").
      const std::size_t last = encoded.find_last_not_of('=');
      EXPECT_EQ(encoded.size(), input.size()) << "case " << c["id"];
      EXPECT_EQ(encoded.substr(0, last), input.substr(0, last)) << "case " << c["id"];
      EXPECT_EQ(encoded.substr(last + 1), input.substr(last + 1)) << "case " << c["id"];
    }
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

TEST(Base64EncodeTest, AlphabetsAndPadding) {
  const std::string bytes("\xfb\xff\xbf\x00\x61", 5);
  EXPECT_EQ(Base64Encode(bytes, Base64Alphabet::kStandard, Base64Padding::kPadded), "+/+/AGE=");
  EXPECT_EQ(Base64Encode(bytes, Base64Alphabet::kUrl, Base64Padding::kPadded), "-_-_AGE=");
  EXPECT_EQ(Base64Encode(bytes, Base64Alphabet::kUrl, Base64Padding::kUnpadded), "-_-_AGE");
  EXPECT_EQ(Base64Encode("a", Base64Alphabet::kStandard, Base64Padding::kPadded), "YQ==");
  EXPECT_EQ(Base64Encode("a", Base64Alphabet::kUrl, Base64Padding::kUnpadded), "YQ");
  EXPECT_EQ(Base64Encode("", Base64Alphabet::kStandard, Base64Padding::kPadded), "");
  EXPECT_EQ(Base64Encode("user:pass", Base64Alphabet::kStandard, Base64Padding::kPadded),
            "dXNlcjpwYXNz");
}

TEST(Base64EncodeTest, RoundTripsEveryLengthAndByteValue) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes.push_back(static_cast<char>((i * 37 + 11) & 0xff));
    for (auto alphabet : {Base64Alphabet::kStandard, Base64Alphabet::kUrl}) {
      for (auto padding : {Base64Padding::kPadded, Base64Padding::kUnpadded}) {
        const std::string text = Base64Encode(bytes, alphabet, padding);
        const auto decoded = Base64Decode(text, alphabet, padding);
        ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().message;
        ASSERT_EQ(*decoded, bytes) << text;
      }
    }
  }
}

// The offset of an error counts line breaks as input bytes, as Go's does.
TEST(Base64DecodeTest, ErrorOffsetCountsLineBreaks) {
  const auto result =
      Base64Decode("AAAA\r\n\r\nA!AA", Base64Alphabet::kStandard, Base64Padding::kPadded);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "illegal base64 data at input byte 9");
}

// Whole groups of four take a quick way; a line break or a fault at any position of a group
// hands over to the group-by-group decoder without losing a byte or moving an error's offset.
TEST(Base64DecodeTest, LineBreaksAndFaultsAtEveryPositionOfALongText) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>((i * 89 + 7) & 0xff));
  const std::string text = Base64Encode(bytes, Base64Alphabet::kStandard, Base64Padding::kPadded);
  for (std::size_t at = 200; at < 212; ++at) {
    SCOPED_TRACE("position " + std::to_string(at));
    std::string broken = text;
    broken.insert(at, "\r\n");
    const auto decoded = Base64Decode(broken, Base64Alphabet::kStandard, Base64Padding::kPadded);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, bytes);

    std::string faulty = text;
    faulty[at] = '!';
    const auto refused = Base64Decode(faulty, Base64Alphabet::kStandard, Base64Padding::kPadded);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "illegal base64 data at input byte " + std::to_string(at));

    broken[at + 5] = '-';  // of the other alphabet, after the break
    const auto refused_after_break =
        Base64Decode(broken, Base64Alphabet::kStandard, Base64Padding::kPadded);
    ASSERT_FALSE(refused_after_break.ok());
    EXPECT_EQ(refused_after_break.error().message,
              "illegal base64 data at input byte " + std::to_string(at + 5));
  }
}

}  // namespace
}  // namespace orvo::encoding

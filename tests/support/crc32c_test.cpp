// CRC-32C: the standard check value, the same value however the text is
// cut into pieces, and the trailing checksum member of a JSON object.
#include <gtest/gtest.h>

#include <string>

#include "core/support/crc32c.h"

namespace tq {
namespace {

TEST(Crc32c, GivesTheStandardCheckValueWhateverThePieces) {
  EXPECT_EQ(Crc32c().add("123456789").value(), 0xE3069283u);
  EXPECT_EQ(Crc32c().add("123456789").hex(), "e3069283");
  EXPECT_EQ(Crc32c().value(), 0u);
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7 + 3);
  const uint32_t whole = Crc32c().add(text).value();
  for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{13}, size_t{999}}) {
    EXPECT_EQ(Crc32c().add(text.substr(0, cut)).add(text.substr(cut)).value(), whole) << cut;
  }
}

TEST(Crc32c, ChecksTheLastMemberOfAnObject) {
  const std::string body = R"({"a":1)";
  const std::string checked = body + R"(,"checksum":")" + Crc32c().add(body).hex() + "\"}";
  EXPECT_EQ(checkTrailingChecksum(checked), ChecksumCheck::matches);
  EXPECT_EQ(checkTrailingChecksum(checked + " \n"), ChecksumCheck::matches);
  std::string flipped = checked;
  flipped[5] = '2';
  EXPECT_EQ(checkTrailingChecksum(flipped), ChecksumCheck::differs);
  EXPECT_EQ(checkTrailingChecksum(R"({"a":1})"), ChecksumCheck::absent);
  EXPECT_EQ(checkTrailingChecksum(R"({"a":1,"checksum":"E3069283"})"), ChecksumCheck::absent) << "not as written";
  EXPECT_EQ(checkTrailingChecksum(""), ChecksumCheck::absent);
}

}  // namespace
}  // namespace tq

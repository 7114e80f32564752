// CRC-32C (Castagnoli), the checksum of the ledger file and of each journal
// line: computed piece by piece over a text written in pieces, so a writer
// never holds the whole text. Crc32c{}.add(a).add(b).value() equals
// Crc32c{}.add(a + b).value(). Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

class Crc32c {
 public:
  Crc32c& add(std::string_view bytes);
  uint32_t value() const { return ~state_; }
  // The value as the files write it: eight lower-case hexadecimal digits.
  std::string hex() const;

 private:
  uint32_t state_ = 0xFFFFFFFFu;
};

// The value `hex` stands for, when it is eight lower-case hexadecimal digits.
bool parseCrcHex(std::string_view hex, uint32_t& value);

// A JSON object checked by its last member, as the ledger file and each
// journal line end: `,"checksum":"<crc>"}`, where <crc> is the Crc32c of
// every byte of the text before that member's comma, as eight lower-case
// hexadecimal digits. Readers that do not check ignore the member.
inline constexpr std::string_view kChecksumKey = "checksum";
enum class ChecksumCheck {
  absent,   // the text does not end that way (written before checksums)
  matches,
  differs,  // damaged
};
// Checks `object` (white space after its closing brace is allowed).
ChecksumCheck checkTrailingChecksum(std::string_view object);

}  // namespace tq

/*
 * Folds bytes into a running 32-bit state and checks a text against the checksum at its end.
 * Crc32c::add picks one of two loops by a processor flag; both take and return the raw state, so
 * pieces chain across calls. The final inversion happens only in value(), so reading a result does
 * not disturb later adds. checkTrailingChecksum matches a fixed-length tail, decodes its digits
 * with parseCrcHex and recomputes over what precedes it.
 */
#include "core/support/crc32c.h"

#include <array>
#include <cstring>

// Implementation details: the SSE 4.2 instruction where the processor has it
// (tens of gigabytes a second, so verifying a large ledger costs little
// beside decoding it), else eight tables of the reflected polynomial
// 0x82F63B78, eight bytes per step. Both give the same values.

namespace tq {

namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables makeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][i] = c;
  }
  for (size_t s = 1; s < 8; ++s) {
    // t[s][i] is the effect of byte i followed by s zero bytes, so each table is the previous one
    // advanced by one more zero byte.
    for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = makeTables();

uint32_t bySoftware(uint32_t crc, const unsigned char* p, size_t n) {
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + 4, 4);
    // The state overlaps only the first four bytes. This needs a little-endian load, where the low
    // byte of `low` is the first in memory.
    low ^= crc;
    // The first byte still has seven bytes after it, hence table 7; the last has none, hence table
    // 0.
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
          kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
          kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
  }
  for (; n > 0; ++p, --n) crc = (crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFF];
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t byInstruction(uint32_t crc, const unsigned char* p, size_t n) {
  uint64_t c = crc;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  for (; n > 0; ++p, --n) c32 = __builtin_ia32_crc32qi(c32, *p);
  return c32;
}

const bool kHasInstruction = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

Crc32c& Crc32c::add(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__x86_64__)
  if (kHasInstruction) {
    state_ = byInstruction(state_, p, bytes.size());
    return *this;
  }
#endif
  state_ = bySoftware(state_, p, bytes.size());
  return *this;
}

std::string Crc32c::hex() const {
  static const char* kHex = "0123456789abcdef";
  const uint32_t v = value();
  std::string out(8, '0');
  // The top four bits come first (shift 28, then 24, down to 0), and leading zeros stay: 0x2A
  // gives "0000002a".
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = kHex[(v >> (28 - 4 * i)) & 15];
  return out;
}

// `value` is written only on success; upper-case digits are refused.
bool parseCrcHex(std::string_view hex, uint32_t& value) {
  if (hex.size() != 8) return false;
  uint32_t v = 0;
  for (char c : hex) {
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else return false;
    v = v << 4 | digit;
  }
  value = v;
  return true;
}

ChecksumCheck checkTrailingChecksum(std::string_view object) {
  while (!object.empty() && std::string_view(" \t\r\n").find(object.back()) != std::string_view::npos) {
    object.remove_suffix(1);
  }
  // ,"checksum":"xxxxxxxx"}
  const std::string head = ",\"" + std::string(kChecksumKey) + "\":\"";
  // Eight digits plus the closing quote and brace: 13 + 8 + 2 = 23 characters.
  const size_t tail = head.size() + 8 + 2;
  if (object.size() < tail) return ChecksumCheck::absent;
  const std::string_view end = object.substr(object.size() - tail);
  uint32_t stored;
  if (end.substr(0, head.size()) != head || end.substr(head.size() + 8) != "\"}" ||
      !parseCrcHex(end.substr(head.size(), 8), stored)) {
    return ChecksumCheck::absent;
  }
  return Crc32c().add(object.substr(0, object.size() - tail)).value() == stored ? ChecksumCheck::matches
                                                                                : ChecksumCheck::differs;
}

}  // namespace tq

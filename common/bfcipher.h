// The 64-bit block cipher of the password cipher and its stream layout.
// The block function keeps the Blowfish tables and key schedule but applies
// every round function to the block's original halves, so the F terms cancel
// and encryption and decryption are one and the same mapping. Stored cipher
// texts depend on exactly this behaviour; do not "fix" it.
// Pure functions; distinct contexts may be used from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/blowfish.h"
#include "common/digest.h"

namespace gravix {
// The starting tables: the hexadecimal fraction of pi, 18 P words followed
// by four S-boxes of 256 words.
extern const std::array<std::uint32_t, 18> kBFInitialP;
extern const std::array<std::array<std::uint32_t, 256>, 4> kBFInitialS;
}  // namespace gravix

// Keyed tables of the block cipher.
struct TBFContext {
  std::array<std::uint32_t, 18> PBox{};
  std::array<std::array<std::uint32_t, 256>, 4> SBox{};
};

// One 8-byte block: two words, bytes 0-3 and 4-7, each little-endian.
using TBFBlock = std::array<std::uint8_t, 8>;

// Keyed tables for `key` (the key bytes are used cyclically).
TBFContext InitEncryptBF(const TKey128& key);

// Encrypts (`encrypt` true) or decrypts one block in place.
void EncryptBF(const TBFContext& context, TBFBlock& block, bool encrypt);

// Electronic code book over a byte string.
// Encrypt: n bytes give 8 * (n / 8 + 1) bytes; the final block carries the
// n % 8 remaining bytes, zero filling and, in byte 7, the count n % 8.
// Decrypt: whole blocks are passed through, the last whole block is the final
// block and yields the count of bytes its byte 7 names; bytes after it
// (input length % 8) are ignored. Throws ECipherException "Invalid file
// format" when the input holds no whole block or the final block's count is
// above 7 (wrong passphrase or damaged text).
std::string BFEncryptStream(std::string_view input, const TKey128& key, bool encrypt);

// The same with tables already keyed by InitEncryptBF, for callers that
// encrypt many values under one key.
std::string BFEncryptStream(std::string_view input, const TBFContext& context, bool encrypt);

// String form: encrypting gives the Base64 text of BFEncryptStream; decrypting
// takes Base64 text (DecodeBase64, which may throw std::runtime_error
// "Invalid Base64 Character") and returns the plain bytes.
std::string BFEncryptStringEx(std::string_view text, const TKey128& key, bool encrypt);

// Key derivation of the password cipher: a 256-byte digest whose state is
// mixed by a small 128-bit block cipher (the mix cipher). A passphrase becomes a 16-byte
// key through HashDigest. Every function here is a pure function of its
// arguments; distinct states and contexts may be used from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A 16-byte key, as produced by GenerateDigestKey and used by the mix cipher and the block
// cipher of the password cipher.
using TKey128 = std::array<std::uint8_t, 16>;

// State of the key-derivation digest between InitDigest and FinalizeDigest.
struct DigestState {
  std::int32_t DigestIndex = 0;  // 0..255, next digest byte to mix into
  std::array<std::uint8_t, 256> Digest{};
  std::int32_t KeyIndex = 0;                // 0..7, next key byte to mix into
  std::array<std::uint32_t, 4> KeyWords{};  // key bytes = these words, little-endian
};

// Starts a digest: the digest holds the first 256 bytes of the hexadecimal
// fraction of pi, the key words are 0x55555555.
void InitDigest(DigestState& state);

// Mixes every byte of `bytes` (taken as 8-bit values) into the state.
void UpdateDigest(DigestState& state, std::string_view bytes);

// Pads the key, encrypts the digest in place with the mix cipher under the padded key
// and copies its first out.size() bytes to `out`. The state is spent.
// REQUIRES: 1 <= out.size() <= 256 (otherwise throws std::invalid_argument).
void FinalizeDigest(DigestState& state, std::span<std::uint8_t> out);

// The n-byte digest of `bytes`. Throws std::invalid_argument unless 1 <= n <= 256.
std::string HashDigest(std::string_view bytes, std::size_t n);

// The 16-byte digest of `text`: the key a passphrase stands for.
TKey128 GenerateDigestKey(std::string_view text);

// Round keys of the mix cipher.
struct MixCipherContext {
  bool Encrypt = true;
  std::int32_t Rounds = 8;                                 // 4..16
  std::array<std::array<std::uint32_t, 2>, 16> SubKeys{};  // used: the first Rounds pairs
};

// Builds the round keys for `key`; `rounds` is clamped to 4..16. With
// `encrypt` false the first `rounds` pairs are reversed so that EncryptMixCipher
// undoes the encryption.
MixCipherContext InitMixCipher(const TKey128& key, int rounds, bool encrypt);

// Transforms one 16-byte block in place.
void EncryptMixCipher(const MixCipherContext& context, std::span<std::uint8_t, 16> block);

/*
 * Turns text into keys. Input bytes are XORed into a 256-byte digest and, in parallel, into four
 * 32-bit key words that Mix stirs after every 8 bytes. InitDigest must run first, and UpdateDigest
 * may follow any number of times. FinalizeDigest pads the key words, turns them into a 16-byte
 * mix-cipher key, encrypts the whole digest with it in 8 rounds and copies out a prefix.
 * HashDigest and GenerateDigestKey wrap that sequence for one input, and the mix cipher is a
 * Feistel network over two 64-bit halves.
 */
#include "common/digest.h"

#include <algorithm>
#include <stdexcept>

#include "common/bfcipher.h"
#include "common/littleendian.h"

namespace {

using gravix::LoadLE;
using gravix::StoreLE;

// One mixing round. Step 7 shifts A, not B: stored keys were derived that
// way, so it stays.
void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  d += a;
  a += d;
  d ^= d >> 7;
  c += d;
  d += c;
  c ^= c << 13;
  b += c;
  c += b;
  b ^= b >> 17;
  a += b;
  b += a;
  a ^= a << 9;
  d += a;
  a += d;
  d ^= d >> 3;
  c += d;
  d += c;
  c ^= c << 7;
  b += c;
  c += b;
  b ^= a >> 15;
  a += b;
  b += a;
  a ^= a << 11;
}

// Runs Mix four times and stores the words reversed, so x[0] ends as the final d.
void KeyMix(std::array<std::uint32_t, 4>& x) {
  std::uint32_t a = x[0], b = x[1], c = x[2], d = x[3];
  for (int i = 0; i < 4; ++i) Mix(a, b, c, d);
  x = {d, c, b, a};
}

// Key bytes are little-endian within words: index 5 is 5 / 4 = word 1, shift 8 * (5 % 4) = 8, so
// bits 8..15 of words[1].
std::uint8_t KeyByte(const std::array<std::uint32_t, 4>& words, int index) {
  return static_cast<std::uint8_t>(words[index / 4] >> (8 * (index % 4)));
}

// UpdateDigest only passes indexes 0..7, so only words 0 and 1 take input bytes directly; words 2
// and 3 change only through KeyMix.
void XorKeyByte(std::array<std::uint32_t, 4>& words, int index, std::uint8_t b) {
  words[index / 4] ^= std::uint32_t{b} << (8 * (index % 4));
}

}  // namespace

void InitDigest(DigestState& state) {
  state.DigestIndex = 0;
  // The first 64 words of pi's fraction are the P-array and the start of S-box 0.
  for (int i = 0; i < 64; ++i) {
    // Indexes 0..17 take the 18 P words and 18..63 the first 46 words of S-box 0. Each word is
    // stored most significant byte first, unlike the little-endian key words.
    std::uint32_t w = i < 18 ? gravix::kBFInitialP[i] : gravix::kBFInitialS[0][i - 18];
    for (int j = 0; j < 4; ++j)
      state.Digest[4 * i + j] = static_cast<std::uint8_t>(w >> (24 - 8 * j));
  }
  state.KeyIndex = 0;
  // KeyIndex must restart at 0, because FinalizeDigest sizes its padding from it.
  state.KeyWords.fill(0x55555555u);
}

void UpdateDigest(DigestState& state, std::string_view bytes) {
  for (char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    // The digest position wraps at 256, so input byte 256 is XORed into Digest[0] again.
    state.Digest[state.DigestIndex] ^= b;
    state.DigestIndex = (state.DigestIndex + 1) % 256;
    XorKeyByte(state.KeyWords, state.KeyIndex, b);
    // After each 8 key bytes the words are mixed, and the next byte again goes into byte 0 of
    // words[0].
    if (++state.KeyIndex == 8) {
      KeyMix(state.KeyWords);
      state.KeyIndex = 0;
    }
  }
}

void FinalizeDigest(DigestState& state, std::span<std::uint8_t> out) {
  if (out.empty() || out.size() > state.Digest.size())
    throw std::invalid_argument("digest length must be 1 to 256 bytes");
  static constexpr char kPad[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  // Feeds 8 - KeyIndex bytes, first 1 and then zeros, so the key always ends with a KeyMix. With
  // KeyIndex 3, five bytes are fed and KeyIndex returns to 0; with 0, a full 8 are fed. The pad
  // bytes also enter the digest.
  UpdateDigest(state, std::string_view(kPad, 8 - state.KeyIndex));
  TKey128 key;
  for (int i = 0; i < 16; ++i) key[i] = KeyByte(state.KeyWords, i);
  // Each 16-byte block of the digest is encrypted on its own, with no chaining, and the whole
  // digest is encrypted before any byte is copied out.
  const MixCipherContext context = InitMixCipher(key, 8, true);
  for (std::size_t offset = 0; offset < state.Digest.size(); offset += 16)
    EncryptMixCipher(context, std::span<std::uint8_t, 16>(state.Digest.data() + offset, 16));
  std::copy_n(state.Digest.begin(), out.size(), out.begin());
}

std::string HashDigest(std::string_view bytes, std::size_t n) {
  // Checked before any work; FinalizeDigest repeats the same check on the span.
  if (n < 1 || n > 256) throw std::invalid_argument("digest length must be 1 to 256 bytes");
  DigestState state;
  InitDigest(state);
  UpdateDigest(state, bytes);
  std::string out(n, '\0');
  FinalizeDigest(state, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), n));
  return out;
}

TKey128 GenerateDigestKey(std::string_view text) {
  DigestState state;
  InitDigest(state);
  UpdateDigest(state, text);
  TKey128 key;
  FinalizeDigest(state, key);
  return key;
}

MixCipherContext InitMixCipher(const TKey128& key, int rounds, bool encrypt) {
  MixCipherContext context;
  context.Encrypt = encrypt;
  // Clamps the rounds: 20 becomes 16 and 2 becomes 4.
  context.Rounds = rounds < 4 ? 4 : rounds > 16 ? 16 : rounds;
  const std::uint32_t k[4] = {LoadLE(&key[0]), LoadLE(&key[4]), LoadLE(&key[8]), LoadLE(&key[12])};
  std::array<std::uint32_t, 32> words;
  std::size_t next = 0;
  // Each constant seeds one 8-word mixing run over the key words; four runs give 32 words, so all
  // 16 subkey pairs are filled whatever Rounds is.
  for (std::uint32_t t : {0x55555555u, 0xAAAAAAAAu, 0x33333333u, 0xCCCCCCCCu}) {
    std::uint32_t a = k[0], b = t, c = k[1], d = t, e = k[2], f = t, g = k[3], h = t;
    for (int i = 0; i < 8; ++i) {
      a ^= b << 11;
      d += a;
      b += c;
      b ^= c >> 2;
      e += b;
      c += d;
      c ^= d << 8;
      f += c;
      d += e;
      d ^= e >> 16;
      g += d;
      e += f;
      e ^= f << 10;
      h += e;
      f += g;
      f ^= g >> 4;
      a += f;
      g += h;
      g ^= h << 8;
      b += g;
      h += a;
      h ^= a >> 9;
      c += h;
      a += b;
    }
    for (std::uint32_t w : {a, b, c, d, e, f, g, h}) words[next++] = w;
  }
  for (std::size_t i = 0; i < 16; ++i) context.SubKeys[i] = {words[2 * i], words[2 * i + 1]};
  // Only the first Rounds pairs are used, so only they are reversed: with Rounds 8, pair 7 becomes
  // pair 0.
  if (!encrypt) std::reverse(context.SubKeys.begin(), context.SubKeys.begin() + context.Rounds);
  return context;
}

void EncryptMixCipher(const MixCipherContext& context, std::span<std::uint8_t, 16> block) {
  std::uint32_t l0 = LoadLE(&block[0]), l1 = LoadLE(&block[4]);
  std::uint32_t r0 = LoadLE(&block[8]), r1 = LoadLE(&block[12]);
  // Clamped again so that a context with an out-of-range Rounds cannot index past SubKeys.
  const int rounds = context.Rounds < 4 ? 4 : context.Rounds > 16 ? 16 : context.Rounds;
  for (int i = 0; i < rounds; ++i) {
    std::uint32_t a = context.SubKeys[i][1], b = l1, c = context.SubKeys[i][0], d = l0;
    Mix(a, b, c, d);
    std::swap(a, c);
    std::swap(b, d);
    Mix(a, b, c, d);
    // Feistel step: the round function of the left half and subkey is XORed into the right half,
    // then the halves trade places.
    const std::uint32_t t0 = c ^ d ^ r0;
    const std::uint32_t t1 = a ^ b ^ r1;
    r0 = l0;
    r1 = l1;
    l0 = t0;
    l1 = t1;
  }
  // The halves are stored swapped, which undoes the last round's exchange, so the same routine
  // with reversed subkeys decrypts.
  StoreLE(r0, &block[0]);
  StoreLE(r1, &block[4]);
  StoreLE(l0, &block[8]);
  StoreLE(l1, &block[12]);
}

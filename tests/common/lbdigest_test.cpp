/*
 * Tests the LMD digest and the LBC block cipher keyed from it. HashLMD turns an input into 1 to
 * 256 bytes; the tests pin one known result, require shorter outputs to be prefixes of the full
 * one, and require InitLMD, UpdateLMD and FinalizeLMD to give the same bytes however the input is
 * chunked. The state tests look inside TLMDState: each input byte is XORed into a 256-byte digest
 * buffer and into an 8-byte window over four key words. The LBC tests check that a decrypting
 * context undoes an encrypting one, that round counts are clamped to 4..16, and that every key
 * byte matters.
 */
#include "common/lbdigest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/bfcipher.h"

namespace {

// Turns small integers into a byte string, each truncated to char, so bytes above 0x7F can be
// written as plain numbers.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Spaced uppercase hex, e.g. bytes 0x2A and 0x0F give "2A 0F". Reading each byte as unsigned char
// keeps values above 0x7F from sign-extending before the shift.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Each byte value from 0 to 255 once, in order, so an input covers NUL and every high byte.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

TEST(HashLMDTest, KnownDigestOfAbc) {
  // A fixed 16-byte result pins the whole computation; any change to the mixing shows up here
  // first.
  EXPECT_EQ(Hex(HashLMD("abc", 16)), "2A A1 7B AA 76 A4 C4 CD 4B 73 A5 F9 34 B4 CC 1A");
}

TEST(HashLMDTest, ShorterDigestsArePrefixesOfTheFullDigest) {
  for (std::string input : {std::string(), std::string("abc"), std::string(91, 'x'), AllBytes()}) {
    // The full 256-byte digest is computed once per input. Each shorter length must equal its
    // first n bytes, so n only truncates the output and never enters the mixing.
    const std::string full = HashLMD(input, 256);
    ASSERT_EQ(full.size(), 256u);
    for (std::size_t n : {1u, 2u, 15u, 16u, 17u, 100u, 255u, 256u}) {
      SCOPED_TRACE("input size " + std::to_string(input.size()) + ", n " + std::to_string(n));
      EXPECT_EQ(HashLMD(input, n), full.substr(0, n));
    }
  }
}

TEST(HashLMDTest, RejectsLengthsOutsideOneTo256) {
  // 0 and anything above 256 throw, while 1 and 256 are accepted, as the prefix test shows.
  for (std::size_t n : {0u, 257u, 1000u}) {
    SCOPED_TRACE(n);
    EXPECT_THROW(HashLMD("abc", n), std::invalid_argument);
  }
}

TEST(HashLMDTest, EveryByteOfTheInputChangesTheKey) {
  const std::string abc = HashLMD("abc", 16);
  const std::string abcd = HashLMD("abcd", 16);
  for (std::size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(abc[i], abcd[i]);
  }
  // Inputs that differ in one byte anywhere, including far beyond the 8-byte
  // key window and beyond the 256-byte digest, give different keys.
  const std::string base(600, 'q');
  for (std::size_t pos : {0u, 7u, 8u, 255u, 256u, 599u}) {
    SCOPED_TRACE(pos);
    std::string changed = base;
    changed[pos] = 'r';
    EXPECT_NE(HashLMD(changed, 16), HashLMD(base, 16));
  }
  EXPECT_NE(HashLMD(std::string(1, '\0'), 16), HashLMD("", 16));
  // A trailing NUL still counts. One NUL differs from the empty input, and eight NULs differ from
  // seven; the eighth byte is the one that completes a key window and mixes the key words.
  EXPECT_NE(HashLMD(std::string(8, '\0'), 16), HashLMD(std::string(7, '\0'), 16));
}

TEST(HashLMDTest, SameInputSameDigest) {
  for (std::string_view input : {"", "a", "BrambleQuoit51836", "MeasureKey2026"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(HashLMD(input, 32), HashLMD(input, 32));
    // GenerateLMDKey yields exactly the 16 bytes that HashLMD gives at length 16, held in a
    // fixed-size array.
    const TKey128 key = GenerateLMDKey(input);
    EXPECT_EQ(std::string(key.begin(), key.end()), HashLMD(input, 16));
  }
}

TEST(LMDStateTest, InitHoldsPiAndKeyPattern) {
  TLMDState state;
  // Fields are set to other values first, so the checks prove that InitLMD resets them, not merely
  // that a new state starts that way.
  state.DigestIndex = 9;
  state.KeyIndex = 5;
  state.Digest.fill(0xEE);
  InitLMD(state);
  EXPECT_EQ(state.DigestIndex, 0);
  EXPECT_EQ(state.KeyIndex, 0);
  for (std::uint32_t w : state.KeyWords) EXPECT_EQ(w, 0x55555555u);
  const std::string digest(state.Digest.begin(), state.Digest.end());
  EXPECT_EQ(digest.substr(0, 8), Bytes({0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3}));
  EXPECT_EQ(digest.substr(252), Bytes({0x7C, 0x72, 0xE9, 0x93}));
  // The P-array and S-box 0 words, most significant byte first.
  for (int i = 0; i < 64; ++i) {
    // Words 0..17 come from kBFInitialP and words 18..63 from kBFInitialS[0], together filling the
    // 256 digest bytes; e.g. word 18 is kBFInitialS[0][0] at bytes 72..75.
    const std::uint32_t w = i < 18 ? gravix::kBFInitialP[i] : gravix::kBFInitialS[0][i - 18];
    const std::uint32_t got = std::uint32_t{state.Digest[4 * i]} << 24 |
                              std::uint32_t{state.Digest[4 * i + 1]} << 16 |
                              std::uint32_t{state.Digest[4 * i + 2]} << 8 | state.Digest[4 * i + 3];
    EXPECT_EQ(got, w) << "word " << i;
  }
}

TEST(LMDStateTest, UpdateXorsDigestAndOnlyTheFirstEightKeyBytes) {
  TLMDState initial;
  InitLMD(initial);
  TLMDState state = initial;
  UpdateLMD(state, Bytes({0x01, 0x02, 0x03}));
  EXPECT_EQ(state.DigestIndex, 3);
  EXPECT_EQ(state.KeyIndex, 3);
  EXPECT_EQ(state.Digest[0], initial.Digest[0] ^ 0x01);
  EXPECT_EQ(state.Digest[2], initial.Digest[2] ^ 0x03);
  EXPECT_EQ(state.Digest[3], initial.Digest[3]);
  // Key bytes sit little-endian in each word: bytes 0x01, 0x02, 0x03 at key positions 0..2 form
  // the mask 0x00030201 in word 0.
  EXPECT_EQ(state.KeyWords[0], 0x55555555u ^ 0x00030201u);
  EXPECT_EQ(state.KeyWords[1], 0x55555555u);
  EXPECT_EQ(state.KeyWords[2], 0x55555555u);
  EXPECT_EQ(state.KeyWords[3], 0x55555555u);

  UpdateLMD(state, Bytes({0x04, 0x05, 0x06, 0x07}));
  EXPECT_EQ(state.KeyIndex, 7);
  // Byte 0x04 went to key position 3, the top byte of word 0. Word 1 therefore takes only
  // 0x05..0x07 in its low three bytes, giving the mask 0x00070605.
  EXPECT_EQ(state.KeyWords[1], 0x55555555u ^ 0x00070605u);
  EXPECT_EQ(state.KeyWords[2], 0x55555555u);

  // The eighth byte mixes all four words and restarts the key index.
  UpdateLMD(state, Bytes({0x08}));
  EXPECT_EQ(state.KeyIndex, 0);
  EXPECT_NE(state.KeyWords[2], 0x55555555u);
  EXPECT_NE(state.KeyWords[3], 0x55555555u);
}

TEST(LMDStateTest, DigestIndexWrapsAfter256Bytes) {
  TLMDState initial;
  InitLMD(initial);
  TLMDState state = initial;
  std::string input(300, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + 1);
  UpdateLMD(state, input);
  // Both indexes wrap at their buffer sizes: 300 % 256 = 44 and 300 % 8 = 4.
  EXPECT_EQ(state.DigestIndex, 300 % 256);
  EXPECT_EQ(state.KeyIndex, 300 % 8);
  for (std::size_t i = 0; i < 256; ++i) {
    std::uint8_t expected = initial.Digest[i] ^ static_cast<std::uint8_t>(input[i]);
    // Input bytes 256..299 wrap and are XORed a second time into digest bytes 0..43; every other
    // digest byte is touched once.
    if (i + 256 < input.size()) expected ^= static_cast<std::uint8_t>(input[i + 256]);
    ASSERT_EQ(state.Digest[i], expected) << "byte " << i;
  }
}

TEST(LMDStateTest, PiecewiseUpdatesEqualOneUpdate) {
  const std::string input = AllBytes() + "tail of the passphrase";
  const std::string whole = HashLMD(input, 64);
  // Chunk sizes below, at and above 8 split the key window at different phases. The 100-byte chunk
  // covering bytes 200..277 crosses the 256-byte wrap inside a single call.
  for (std::size_t chunk : {1u, 3u, 7u, 8u, 9u, 100u}) {
    SCOPED_TRACE(chunk);
    TLMDState state;
    InitLMD(state);
    for (std::size_t i = 0; i < input.size(); i += chunk)
      UpdateLMD(state, std::string_view(input).substr(i, chunk));
    std::vector<std::uint8_t> out(64);
    FinalizeLMD(state, out);
    EXPECT_EQ(std::string(out.begin(), out.end()), whole);
  }
}

TEST(LMDStateTest, FinalizeRejectsBadLengths) {
  TLMDState state;
  InitLMD(state);
  std::vector<std::uint8_t> none;
  // FinalizeLMD takes its output length from the vector's size, so an empty or 257-byte vector
  // falls outside the same 1..256 bounds as HashLMD.
  EXPECT_THROW(FinalizeLMD(state, none), std::invalid_argument);
  std::vector<std::uint8_t> tooLong(257);
  EXPECT_THROW(FinalizeLMD(state, tooLong), std::invalid_argument);
}

TEST(LBCTest, DecryptContextUndoesEncryption) {
  const TKey128 key = GenerateLMDKey("lbc round trip");
  std::array<std::uint8_t, 16> plain;
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 37 + 5);
  for (int rounds : {4, 5, 8, 12, 16}) {
    SCOPED_TRACE(rounds);
    auto block = plain;
    // The flag true builds an encrypting context and false a decrypting one. The block must change
    // and then return to the plain bytes.
    EncryptLBC(InitEncryptLBC(key, rounds, true), block);
    EXPECT_NE(block, plain);
    EncryptLBC(InitEncryptLBC(key, rounds, false), block);
    EXPECT_EQ(block, plain);
  }
}

TEST(LBCTest, RoundsAreClampedToFourToSixteen) {
  const TKey128 key = GenerateLMDKey("clamp");
  struct Case {
    int requested;
    int effective;
  };
  // Requests below 4 become 4 and requests above 16 become 16. The clamped context must encrypt
  // exactly like one built with that bound directly.
  for (Case c : {Case{-3, 4}, Case{0, 4}, Case{3, 4}, Case{17, 16}, Case{100, 16}}) {
    SCOPED_TRACE(c.requested);
    const TLBCContext context = InitEncryptLBC(key, c.requested, true);
    EXPECT_EQ(context.Rounds, c.effective);
    std::array<std::uint8_t, 16> a{}, b{};
    EncryptLBC(context, a);
    EncryptLBC(InitEncryptLBC(key, c.effective, true), b);
    EXPECT_EQ(a, b);
  }
  // Different round counts are really different transformations.
  std::array<std::uint8_t, 16> four{}, eight{};
  EncryptLBC(InitEncryptLBC(key, 4, true), four);
  EncryptLBC(InitEncryptLBC(key, 8, true), eight);
  EXPECT_NE(four, eight);
}

TEST(LBCTest, EveryKeyByteMatters) {
  TKey128 key{};
  std::array<std::uint8_t, 16> reference{};
  // The reference block is encrypted under a value-initialized key. Setting each key byte to 1 in
  // turn must change the output, so no key position is ignored.
  EncryptLBC(InitEncryptLBC(key, 8, true), reference);
  for (std::size_t i = 0; i < key.size(); ++i) {
    SCOPED_TRACE(i);
    TKey128 changed{};
    changed[i] = 1;
    std::array<std::uint8_t, 16> block{};
    EncryptLBC(InitEncryptLBC(changed, 8, true), block);
    EXPECT_NE(block, reference);
  }
}

}  // namespace

/*
 * Tests the byte digest behind GenerateDigestKey, and the 16-byte mix cipher. HashDigest(input, n)
 * yields n bytes for n from 1 to 256, shorter results being prefixes of longer ones. The same
 * bytes come from InitDigest, then UpdateDigest in any chunking, then FinalizeDigest on a
 * DigestState whose Digest bytes, KeyWords and indexes are checked directly. The mix cipher tests
 * build encrypt or decrypt contexts with InitMixCipher and apply them in place with
 * EncryptMixCipher.
 */
#include "common/digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/bfcipher.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Uppercase hex pairs joined by blanks, so {0x2A, 0xA1} gives "2A A1"; iterating as unsigned char
// keeps bytes from 0x80 up from sign-extending in c >> 4.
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

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

TEST(HashDigestTest, KnownDigestOfAbc) {
  // Pins the 16-byte output for "abc", so any change to the algorithm shows up.
  EXPECT_EQ(Hex(HashDigest("abc", 16)), "2A A1 7B AA 76 A4 C4 CD 4B 73 A5 F9 34 B4 CC 1A");
}

TEST(HashDigestTest, ShorterDigestsArePrefixesOfTheFullDigest) {
  for (std::string input : {std::string(), std::string("abc"), std::string(91, 'x'), AllBytes()}) {
    const std::string full = HashDigest(input, 256);
    ASSERT_EQ(full.size(), 256u);
    for (std::size_t n : {1u, 2u, 15u, 16u, 17u, 100u, 255u, 256u}) {
      SCOPED_TRACE("input size " + std::to_string(input.size()) + ", n " + std::to_string(n));
      EXPECT_EQ(HashDigest(input, n), full.substr(0, n));
    }
  }
}

TEST(HashDigestTest, RejectsLengthsOutsideOneTo256) {
  for (std::size_t n : {0u, 257u, 1000u}) {
    SCOPED_TRACE(n);
    EXPECT_THROW(HashDigest("abc", n), std::invalid_argument);
  }
}

TEST(HashDigestTest, EveryByteOfTheInputChangesTheKey) {
  const std::string abc = HashDigest("abc", 16);
  const std::string abcd = HashDigest("abcd", 16);
  for (std::size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    // Appending one byte changes all 16 key bytes, not just the one it lands on.
    EXPECT_NE(abc[i], abcd[i]);
  }
  // Inputs that differ in one byte anywhere, including far beyond the 8-byte
  // key window and beyond the 256-byte digest, give different keys.
  const std::string base(600, 'q');
  for (std::size_t pos : {0u, 7u, 8u, 255u, 256u, 599u}) {
    SCOPED_TRACE(pos);
    std::string changed = base;
    changed[pos] = 'r';
    EXPECT_NE(HashDigest(changed, 16), HashDigest(base, 16));
  }
  // Trailing NUL bytes count as input, so length alone changes the key.
  EXPECT_NE(HashDigest(std::string(1, '\0'), 16), HashDigest("", 16));
  EXPECT_NE(HashDigest(std::string(8, '\0'), 16), HashDigest(std::string(7, '\0'), 16));
}

TEST(HashDigestTest, SameInputSameDigest) {
  for (std::string_view input : {"", "a", "BrambleQuoit51836", "MeasureKey2026"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(HashDigest(input, 32), HashDigest(input, 32));
    const TKey128 key = GenerateDigestKey(input);
    EXPECT_EQ(std::string(key.begin(), key.end()), HashDigest(input, 16));
  }
}

TEST(DigestStateTest, InitHoldsPiAndKeyPattern) {
  DigestState state;
  // Fields are set to other values first, so the checks prove that InitDigest resets them.
  state.DigestIndex = 9;
  state.KeyIndex = 5;
  state.Digest.fill(0xEE);
  InitDigest(state);
  EXPECT_EQ(state.DigestIndex, 0);
  EXPECT_EQ(state.KeyIndex, 0);
  for (std::uint32_t w : state.KeyWords) EXPECT_EQ(w, 0x55555555u);
  const std::string digest(state.Digest.begin(), state.Digest.end());
  // Both ends are checked against literal bytes, independent of the tables.
  EXPECT_EQ(digest.substr(0, 8), Bytes({0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3}));
  EXPECT_EQ(digest.substr(252), Bytes({0x7C, 0x72, 0xE9, 0x93}));
  // The P-array and S-box 0 words, most significant byte first.
  for (int i = 0; i < 64; ++i) {
    // Words 0 to 17 come from the P-array and words 18 to 63 from the first 46 words of S-box 0,
    // filling all 256 bytes.
    const std::uint32_t w = i < 18 ? gravix::kBFInitialP[i] : gravix::kBFInitialS[0][i - 18];
    const std::uint32_t got = std::uint32_t{state.Digest[4 * i]} << 24 |
                              std::uint32_t{state.Digest[4 * i + 1]} << 16 |
                              std::uint32_t{state.Digest[4 * i + 2]} << 8 | state.Digest[4 * i + 3];
    EXPECT_EQ(got, w) << "word " << i;
  }
}

TEST(DigestStateTest, UpdateXorsDigestAndOnlyTheFirstEightKeyBytes) {
  DigestState initial;
  InitDigest(initial);
  DigestState state = initial;
  UpdateDigest(state, Bytes({0x01, 0x02, 0x03}));
  EXPECT_EQ(state.DigestIndex, 3);
  EXPECT_EQ(state.KeyIndex, 3);
  EXPECT_EQ(state.Digest[0], initial.Digest[0] ^ 0x01);
  EXPECT_EQ(state.Digest[2], initial.Digest[2] ^ 0x03);
  EXPECT_EQ(state.Digest[3], initial.Digest[3]);
  // Key bytes enter KeyWords lowest byte first: 01 02 03 at key indexes 0 to 2 give 0x00030201 in
  // word 0.
  EXPECT_EQ(state.KeyWords[0], 0x55555555u ^ 0x00030201u);
  EXPECT_EQ(state.KeyWords[1], 0x55555555u);
  EXPECT_EQ(state.KeyWords[2], 0x55555555u);
  EXPECT_EQ(state.KeyWords[3], 0x55555555u);

  UpdateDigest(state, Bytes({0x04, 0x05, 0x06, 0x07}));
  EXPECT_EQ(state.KeyIndex, 7);
  // These bytes land at key indexes 3 to 6: 04 in the top byte of word 0, and 05 06 07 in word 1,
  // giving 0x00070605.
  EXPECT_EQ(state.KeyWords[1], 0x55555555u ^ 0x00070605u);
  EXPECT_EQ(state.KeyWords[2], 0x55555555u);

  // The eighth byte mixes all four words and restarts the key index.
  UpdateDigest(state, Bytes({0x08}));
  EXPECT_EQ(state.KeyIndex, 0);
  EXPECT_NE(state.KeyWords[2], 0x55555555u);
  EXPECT_NE(state.KeyWords[3], 0x55555555u);
}

TEST(DigestStateTest, DigestIndexWrapsAfter256Bytes) {
  DigestState initial;
  InitDigest(initial);
  DigestState state = initial;
  std::string input(300, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + 1);
  UpdateDigest(state, input);
  // 300 bytes leave DigestIndex at 44 and KeyIndex at 4.
  EXPECT_EQ(state.DigestIndex, 300 % 256);
  EXPECT_EQ(state.KeyIndex, 300 % 8);
  for (std::size_t i = 0; i < 256; ++i) {
    std::uint8_t expected = initial.Digest[i] ^ static_cast<std::uint8_t>(input[i]);
    // Bytes 0 to 43 were hit twice, by input[i] and input[i + 256]; Digest bytes are only XORed
    // during updates.
    if (i + 256 < input.size()) expected ^= static_cast<std::uint8_t>(input[i + 256]);
    ASSERT_EQ(state.Digest[i], expected) << "byte " << i;
  }
}

TEST(DigestStateTest, PiecewiseUpdatesEqualOneUpdate) {
  // At 278 bytes, the chunk sizes cross both the 8-byte key boundary and the 256-byte wrap at
  // different offsets.
  const std::string input = AllBytes() + "tail of the passphrase";
  const std::string whole = HashDigest(input, 64);
  for (std::size_t chunk : {1u, 3u, 7u, 8u, 9u, 100u}) {
    SCOPED_TRACE(chunk);
    DigestState state;
    InitDigest(state);
    for (std::size_t i = 0; i < input.size(); i += chunk)
      UpdateDigest(state, std::string_view(input).substr(i, chunk));
    std::vector<std::uint8_t> out(64);
    FinalizeDigest(state, out);
    EXPECT_EQ(std::string(out.begin(), out.end()), whole);
  }
}

TEST(DigestStateTest, FinalizeRejectsBadLengths) {
  DigestState state;
  InitDigest(state);
  std::vector<std::uint8_t> none;
  // The length comes from the vector's size, so 0 and 257 are refused as in HashDigest.
  EXPECT_THROW(FinalizeDigest(state, none), std::invalid_argument);
  std::vector<std::uint8_t> tooLong(257);
  EXPECT_THROW(FinalizeDigest(state, tooLong), std::invalid_argument);
}

TEST(MixCipherTest, DecryptContextUndoesEncryption) {
  const TKey128 key = GenerateDigestKey("lbc round trip");
  std::array<std::uint8_t, 16> plain;
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 37 + 5);
  for (int rounds : {4, 5, 8, 12, 16}) {
    SCOPED_TRACE(rounds);
    auto block = plain;
    // true builds an encrypt context and false a decrypt one; EncryptMixCipher applies either to
    // the block in place.
    EncryptMixCipher(InitMixCipher(key, rounds, true), block);
    EXPECT_NE(block, plain);
    EncryptMixCipher(InitMixCipher(key, rounds, false), block);
    EXPECT_EQ(block, plain);
  }
}

TEST(MixCipherTest, RoundsAreClampedToFourToSixteen) {
  const TKey128 key = GenerateDigestKey("clamp");
  struct Case {
    int requested;
    int effective;
  };
  // Requests below 4 become 4 and those above 16 become 16; the context records the clamped count
  // and encrypts like one built with it.
  for (Case c : {Case{-3, 4}, Case{0, 4}, Case{3, 4}, Case{17, 16}, Case{100, 16}}) {
    SCOPED_TRACE(c.requested);
    const MixCipherContext context = InitMixCipher(key, c.requested, true);
    EXPECT_EQ(context.Rounds, c.effective);
    std::array<std::uint8_t, 16> a{}, b{};
    EncryptMixCipher(context, a);
    EncryptMixCipher(InitMixCipher(key, c.effective, true), b);
    EXPECT_EQ(a, b);
  }
  // Different round counts are really different transformations.
  std::array<std::uint8_t, 16> four{}, eight{};
  EncryptMixCipher(InitMixCipher(key, 4, true), four);
  EncryptMixCipher(InitMixCipher(key, 8, true), eight);
  EXPECT_NE(four, eight);
}

TEST(MixCipherTest, EveryKeyByteMatters) {
  TKey128 key{};
  std::array<std::uint8_t, 16> reference{};
  // Each of the 16 key bytes, changed alone from the reference key, must change the encrypted
  // block.
  EncryptMixCipher(InitMixCipher(key, 8, true), reference);
  for (std::size_t i = 0; i < key.size(); ++i) {
    SCOPED_TRACE(i);
    TKey128 changed{};
    changed[i] = 1;
    std::array<std::uint8_t, 16> block{};
    EncryptMixCipher(InitMixCipher(changed, 8, true), block);
    EXPECT_NE(block, reference);
  }
}

}  // namespace

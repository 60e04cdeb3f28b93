/*
 * Checks the cipher in common/bfcipher.h against references built independently. The initial P and
 * S tables are recomputed as hex digits of pi with a small fixed-point arctangent, and the key
 * schedule and block operation are compared with an xor-only model. Stream tests then pin down the
 * padded layout, where the final block holds up to seven text bytes, zero fill and a count byte.
 * They also cover the rejection rules and the Base64 string form.
 */
#include "common/bfcipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/digest.h"

namespace {

// Fixed-point number: limb 0 is the integer part, the others the fraction,
// most significant first.
using Fixed = std::vector<std::uint32_t>;

// Divides in place from the most significant limb down, carrying each remainder into the next
// limb. The final remainder is dropped, so the result is truncated.
void DivideSmall(Fixed& x, std::uint32_t d) {
  std::uint64_t rem = 0;
  for (std::uint32_t& limb : x) {
    const std::uint64_t cur = rem << 32 | limb;
    limb = static_cast<std::uint32_t>(cur / d);
    rem = cur % d;
  }
}

// Multiplies in place from the least significant limb up. A carry out of limb 0 is dropped, so the
// integer part must stay below 2^32.
void MultiplySmall(Fixed& x, std::uint32_t m) {
  std::uint64_t carry = 0;
  for (auto it = x.rbegin(); it != x.rend(); ++it) {
    const std::uint64_t cur = std::uint64_t{*it} * m + carry;
    *it = static_cast<std::uint32_t>(cur);
    carry = cur >> 32;
  }
}

// Adds or subtracts y limb by limb from the least significant end, with a signed carry of -1, 0 or
// 1. A carry or borrow out of limb 0 is dropped, and y must be at least as long as x.
void AddTo(Fixed& x, const Fixed& y, bool subtract) {
  std::int64_t carry = 0;
  for (std::size_t i = x.size(); i-- > 0;) {
    std::int64_t cur =
        std::int64_t{x[i]} + (subtract ? -std::int64_t{y[i]} : std::int64_t{y[i]}) + carry;
    carry = 0;
    if (cur < 0) {
      cur += std::int64_t{1} << 32;
      carry = -1;
    } else if (cur >= std::int64_t{1} << 32) {
      cur -= std::int64_t{1} << 32;
      carry = 1;
    }
    x[i] = static_cast<std::uint32_t>(cur);
  }
}

bool IsZero(const Fixed& x) {
  for (std::uint32_t limb : x)
    if (limb) return false;
  return true;
}

// arctan(1/x) by its series.
Fixed ArctanInverse(std::uint32_t x, std::size_t limbs) {
  // Starts from 1/x, then each round divides the running power by x*x and adds or subtracts
  // power/(2k+1), starting with a subtraction at k = 1. It stops once the power truncates to zero.
  Fixed term(limbs, 0);
  term[0] = 1;
  DivideSmall(term, x);
  Fixed sum = term;
  for (std::uint32_t k = 1; !IsZero(term); ++k) {
    DivideSmall(term, x * x);
    Fixed part = term;
    DivideSmall(part, 2 * k + 1);
    AddTo(sum, part, k % 2 == 1);
  }
  return sum;
}

// The first `words` 32-bit words of the hexadecimal fraction of pi, by
// Machin's formula; independent of the tables under test.
std::vector<std::uint32_t> PiFractionWords(std::size_t words) {
  // The four guard limbs absorb the truncation of each division so the words returned come out
  // exact. The 1042 words asked for below use 1047 limbs.
  const std::size_t limbs = words + 1 + 4;  // integer limb, guard limbs
  Fixed pi = ArctanInverse(5, limbs);
  MultiplySmall(pi, 16);
  Fixed b = ArctanInverse(239, limbs);
  MultiplySmall(b, 4);
  // Subtracting 4·arctan(1/239) from 16·arctan(1/5) leaves pi, whose integer limb is checked to be
  // 3 before the fraction words are returned.
  AddTo(pi, b, true);
  EXPECT_EQ(pi[0], 3u);
  return std::vector<std::uint32_t>(pi.begin() + 1, pi.begin() + 1 + words);
}

TEST(BFTablesTest, AreTheHexDigitsOfPi) {
  // 18 P words followed by four S-boxes of 256 words, 1042 words in all, are read in that order
  // from the pi fraction.
  const std::vector<std::uint32_t> pi = PiFractionWords(18 + 4 * 256);
  // The spot checks at both ends make a failure easy to read before the full comparison runs.
  EXPECT_EQ(gravix::kBFInitialP[0], 0x243F6A88u);
  EXPECT_EQ(gravix::kBFInitialP[17], 0x8979FB1Bu);
  EXPECT_EQ(gravix::kBFInitialS[0][0], 0xD1310BA6u);
  EXPECT_EQ(gravix::kBFInitialS[3][255], 0x3AC372E6u);
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(gravix::kBFInitialP[i], pi[i]) << "P " << i;
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t j = 0; j < 256; ++j)
      EXPECT_EQ(gravix::kBFInitialS[k][j], pi[18 + 256 * k + j]) << "S" << k << " " << j;
}

// The block operation reduces to xoring L with the even P words and R with
// the odd ones; a key schedule built on that reduced form alone (no F, no
// S-boxes) must give the same P-array and S-boxes.
struct Reduced {
  std::uint32_t even = 0, odd = 0;
};

// Folds the 18 P words into two: words at even indices go into even and words at odd indices into
// odd.
Reduced ReducedMask(const std::array<std::uint32_t, 18>& p) {
  Reduced m;
  for (std::size_t i = 0; i < 18; ++i) (i % 2 ? m.odd : m.even) ^= p[i];
  return m;
}

// Each P word is first xored with four key bytes taken cyclically and big-endian, so P[i] uses
// bytes 4i to 4i+3 mod 16 and P[4] uses bytes 0 to 3 again. An all-zero pair is then pushed
// through the reduced operation over and over. Each output pair overwrites the next two P words,
// and after P the next two words of each S-box in turn.
TBFContext ReferenceSchedule(const TKey128& key) {
  TBFContext c;
  c.PBox = gravix::kBFInitialP;
  for (std::size_t i = 0; i < 18; ++i) {
    const std::size_t k = 4 * i;
    c.PBox[i] ^= std::uint32_t{key[k % 16]} << 24 | std::uint32_t{key[(k + 1) % 16]} << 16 |
                 std::uint32_t{key[(k + 2) % 16]} << 8 | key[(k + 3) % 16];
  }
  std::uint32_t l = 0, r = 0;
  // The mask is recomputed at every step because the step before has just replaced two P words.
  // Keeping l and r feeds each output into the next step.
  auto step = [&] {
    const Reduced m = ReducedMask(c.PBox);
    l ^= m.even;
    r ^= m.odd;
  };
  for (std::size_t i = 0; i < 18; i += 2) {
    step();
    c.PBox[i] = l;
    c.PBox[i + 1] = r;
  }
  for (auto& box : c.SBox)
    for (std::size_t j = 0; j < 256; j += 2) {
      step();
      box[j] = l;
      box[j + 1] = r;
    }
  return c;
}

// Covers an all-zero key, the bytes 1 to 16, two digest-derived keys and all 0xFF.
std::vector<TKey128> SampleKeys() {
  std::vector<TKey128> keys;
  keys.push_back(TKey128{});
  TKey128 counting;
  for (std::size_t i = 0; i < 16; ++i) counting[i] = static_cast<std::uint8_t>(i + 1);
  keys.push_back(counting);
  keys.push_back(GenerateDigestKey("abc"));
  keys.push_back(GenerateDigestKey("MeasureKey2026"));
  TKey128 ones;
  ones.fill(0xFF);
  keys.push_back(ones);
  return keys;
}

TEST(BFContextTest, KeyScheduleMatchesTheReducedForm) {
  for (const TKey128& key : SampleKeys()) {
    SCOPED_TRACE(key[0]);
    const TBFContext got = InitEncryptBF(key);
    const TBFContext want = ReferenceSchedule(key);
    EXPECT_EQ(got.PBox, want.PBox);
    EXPECT_EQ(got.SBox, want.SBox);
  }
}

// Both directions are expected to xor the even mask into bytes 0 to 3, low-order byte first, and
// the odd mask into bytes 4 to 7. Applying the other direction must then restore the plaintext.
TEST(BFContextTest, BlockIsXoredWithTheParityOfThePArray) {
  std::mt19937 random(7);
  for (const TKey128& key : SampleKeys()) {
    const TBFContext context = InitEncryptBF(key);
    const Reduced mask = ReducedMask(context.PBox);
    for (int trial = 0; trial < 20; ++trial) {
      TBFBlock plain;
      for (auto& b : plain) b = static_cast<std::uint8_t>(random());
      for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        TBFBlock block = plain;
        EncryptBF(context, block, encrypt);
        TBFBlock want = plain;
        for (int i = 0; i < 4; ++i) {
          want[i] ^= static_cast<std::uint8_t>(mask.even >> (8 * i));
          want[4 + i] ^= static_cast<std::uint8_t>(mask.odd >> (8 * i));
        }
        EXPECT_EQ(block, want);
        EncryptBF(context, block, !encrypt);
        EXPECT_EQ(block, plain);
      }
    }
  }
}

TEST(BFContextTest, KeyBytesAreUsedCyclically) {
  // Every key byte reaches the P-array: changing any one changes the tables.
  const TBFContext base = InitEncryptBF(TKey128{});
  for (std::size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    TKey128 key{};
    // One set bit at position i must reach P. The 18 words use 72 key bytes cyclically, so bytes 0
    // to 7 are used five times and bytes 8 to 15 four times.
    key[i] = 0x80;
    EXPECT_NE(InitEncryptBF(key).PBox, base.PBox);
  }
}

// Deterministic bytes that step by 29 modulo 256, so neighbouring blocks differ.
std::string Sample(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i * 29 + 3);
  return s;
}

// Decrypts the 8-byte block at the given index of a cipher stream; the caller must keep that block
// inside the stream.
TBFBlock Decrypted(const TBFContext& context, std::string_view cipher, std::size_t index) {
  TBFBlock block;
  std::copy_n(cipher.data() + 8 * index, 8, block.begin());
  EncryptBF(context, block, false);
  return block;
}

TEST(BFStreamTest, LayoutOfWholeAndFinalBlocks) {
  const TKey128 key = GenerateDigestKey("stream");
  const TBFContext context = InitEncryptBF(key);
  for (std::size_t n = 0; n <= 25; ++n) {
    SCOPED_TRACE(n);
    const std::string plain = Sample(n);
    const std::string cipher = BFEncryptStream(plain, key, true);
    // There is always one block more than the whole blocks of input, because the final block
    // always exists to carry the count. n = 0 gives 8 bytes, and both n = 8 and n = 13 give 16.
    ASSERT_EQ(cipher.size(), 8 * (n / 8 + 1));
    for (std::size_t b = 0; b < n / 8; ++b) {
      const TBFBlock block = Decrypted(context, cipher, b);
      EXPECT_EQ(std::string(block.begin(), block.end()), plain.substr(8 * b, 8));
    }
    const TBFBlock last = Decrypted(context, cipher, n / 8);
    const std::size_t rest = n % 8;
    EXPECT_EQ(std::string(last.begin(), last.begin() + rest), plain.substr(n - rest));
    // Fill bytes between the text and byte 7 are zero on encryption, and byte 7 holds the text
    // count, from 0 to 7.
    for (std::size_t i = rest; i < 7; ++i) EXPECT_EQ(last[i], 0) << "fill byte " << i;
    EXPECT_EQ(last[7], rest);
    EXPECT_EQ(BFEncryptStream(cipher, key, false), plain);
  }
}

// Decryption reads only whole blocks, so one to seven trailing bytes are ignored and the last
// whole block still serves as the final block.
TEST(BFStreamTest, BytesAfterTheLastWholeBlockAreIgnored) {
  const TKey128 key = GenerateDigestKey("trailing");
  for (std::size_t n : {0u, 5u, 8u, 13u}) {
    const std::string plain = Sample(n);
    const std::string cipher = BFEncryptStream(plain, key, true);
    for (std::size_t extra = 1; extra < 8; ++extra) {
      SCOPED_TRACE(std::to_string(n) + " + " + std::to_string(extra));
      EXPECT_EQ(BFEncryptStream(cipher + std::string(extra, '\x5A'), key, false), plain);
    }
  }
}

// Fewer than eight bytes leave no final block, so decryption throws the format error even for
// empty input.
TEST(BFStreamTest, InputWithoutAWholeBlockIsInvalid) {
  const TKey128 key = GenerateDigestKey("short");
  for (std::size_t m = 0; m < 8; ++m) {
    SCOPED_TRACE(m);
    try {
      BFEncryptStream(std::string(m, 'A'), key, false);
      ADD_FAILURE() << "no exception";
    } catch (const ECipherException& e) {
      EXPECT_STREQ(e.what(), "Invalid file format");
    }
  }
}

// Builds a cipher stream whose final block decrypts to `last`.
std::string StreamWithFinalBlock(const TKey128& key, std::string_view prefixPlain, TBFBlock last) {
  // Encrypts the prefix block by block with no count handling, so its length must be a multiple of
  // eight. The caller's final block is then appended as given.
  const TBFContext context = InitEncryptBF(key);
  std::string out;
  for (std::size_t i = 0; i < prefixPlain.size(); i += 8) {
    TBFBlock block;
    std::copy_n(prefixPlain.data() + i, 8, block.begin());
    EncryptBF(context, block, true);
    out.append(block.begin(), block.end());
  }
  EncryptBF(context, last, true);
  out.append(last.begin(), last.end());
  return out;
}

TEST(BFStreamTest, FinalBlockCountSelectsItsLeadingBytes) {
  const TKey128 key = GenerateDigestKey("count");
  const TBFBlock filled = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0};
  // Count 0 gives no text from the final block and count 3 gives abc, whether or not a whole block
  // comes before it.
  for (std::uint8_t count = 0; count < 8; ++count) {
    SCOPED_TRACE(int{count});
    TBFBlock last = filled;
    last[7] = count;
    // Non-zero fill after the counted bytes is not part of the text.
    EXPECT_EQ(BFEncryptStream(StreamWithFinalBlock(key, "", last), key, false),
              std::string("abcdefg").substr(0, count));
    EXPECT_EQ(BFEncryptStream(StreamWithFinalBlock(key, "01234567", last), key, false),
              "01234567" + std::string("abcdefg").substr(0, count));
  }
}

// Counts from 8 to 255 are refused whether the final block stands alone or follows one or two
// whole blocks.
TEST(BFStreamTest, FinalBlockCountAboveSevenIsInvalid) {
  const TKey128 key = GenerateDigestKey("count");
  for (int count : {8, 9, 127, 128, 255}) {
    for (std::string_view prefix : {"", "01234567", "0123456789abcdef"}) {
      SCOPED_TRACE(std::to_string(count) + " after " + std::to_string(prefix.size()));
      TBFBlock last = {'a', 'b', 'c', 'd', 'e', 'f', 'g', static_cast<std::uint8_t>(count)};
      try {
        BFEncryptStream(StreamWithFinalBlock(key, prefix, last), key, false);
        ADD_FAILURE() << "no exception";
      } catch (const ECipherException& e) {
        EXPECT_STREQ(e.what(), "Invalid file format");
      }
    }
  }
}

// The string form is exactly Base64 of the binary stream; for n = 20 the stream is 24 bytes, which
// encodes to 32 characters.
TEST(BFStreamTest, StringFormIsBase64OfTheStream) {
  const TKey128 key = GenerateDigestKey("string form");
  for (std::size_t n : {0u, 1u, 7u, 8u, 20u, 64u}) {
    SCOPED_TRACE(n);
    const std::string plain = Sample(n);
    const std::string text = BFEncryptStringEx(plain, key, true);
    EXPECT_EQ(text, EncodeBase64(BFEncryptStream(plain, key, true)));
    EXPECT_EQ(BFEncryptStringEx(text, key, false), plain);
  }
}

// A prepared context must give the same bytes as the key form, and short input still throws
// through the context overload.
TEST(BFStreamTest, KeyedContextGivesTheSameStream) {
  const TKey128 key = GenerateDigestKey("context");
  const TBFContext context = InitEncryptBF(key);
  for (std::size_t n : {0u, 3u, 8u, 30u}) {
    SCOPED_TRACE(n);
    const std::string plain = Sample(n);
    const std::string cipher = BFEncryptStream(plain, context, true);
    EXPECT_EQ(cipher, BFEncryptStream(plain, key, true));
    EXPECT_EQ(BFEncryptStream(cipher, context, false), plain);
  }
  EXPECT_THROW(BFEncryptStream("short", context, false), ECipherException);
}

}  // namespace

/*
 * Checks the Blowfish string wrapper end to end: Keyed keys a cipher through GenerateKey,
 * EncryptString turns text into Base64 of 8-byte ECB blocks, and DecryptString reverses it. The
 * tests pin the output length and padding, round trips over awkward passphrases and bytes, and
 * agreement with a separate formulation built from the keyed P-array and Base64. They also cover
 * rekeying and the two kinds of exception decryption raises. Each test builds its own cipher, so
 * no state is shared between them.
 */
#include "common/blowfish.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "common/base64.h"
#include "common/bfcipher.h"
#include "common/passphrases.h"

namespace {

using namespace std::string_literals;

// Builds n letters cycling through 26 codes from first, so Text(28) is the alphabet followed by
// "ab".
std::string Text(std::size_t n, char first = 'a') {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

Blowfish Keyed(std::string_view passphrase) {
  Blowfish cipher;
  cipher.GenerateKey(passphrase);
  return cipher;
}

TEST(BlowfishTest, CipherTextLengthFollowsTheBlockCount) {
  struct Case {
    std::size_t plain;
    std::size_t text;
    std::size_t padding;
  };
  const Blowfish cipher = Keyed("length");
  // A final block is always added, so p plain bytes become 8*(p/8+1) cipher bytes and
  // 4*ceil(bytes/3) characters. 0 or 7 bytes give 8 bytes, 12 characters and one '='. 8 gives 16
  // bytes, 24 characters and two '='. 16 gives 24 bytes, which Base64 fills exactly.
  for (Case c : {Case{0, 12, 1}, Case{1, 12, 1}, Case{7, 12, 1}, Case{8, 24, 2}, Case{15, 24, 2},
                 Case{16, 32, 0}, Case{20, 32, 0}, Case{23, 32, 0}, Case{24, 44, 1},
                 Case{31, 44, 1}, Case{32, 56, 2}}) {
    SCOPED_TRACE(c.plain);
    const std::string text = cipher.EncryptString(Text(c.plain));
    EXPECT_EQ(text.size(), c.text);
    // Padding is counted from the first '=' to the end; npos means there is none.
    const std::size_t firstPad = text.find('=');
    if (c.padding) {
      EXPECT_EQ(text.size() - firstPad, c.padding);
    } else {
      EXPECT_EQ(firstPad, std::string::npos);
    }
    EXPECT_EQ(cipher.DecryptString(text), Text(c.plain));
  }
}

TEST(BlowfishTest, RoundTripsUnderEveryPassphraseKind) {
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  const std::string passphrases[] = {
      std::string(gravix::kSettingsPassphrase),
      gravix::JoinExperimentPassphrase(),
      std::string(gravix::kDefaultMeasurePassphrase),
      "",
      "x",
      "\0\xFF pass\n"s,
  };
  const std::string plains[] = {"",       "ravenbox", "it's \"quoted\"", "\0in\0side\0"s,
                                allBytes, Text(31)};
  for (const std::string& passphrase : passphrases) {
    const Blowfish cipher = Keyed(passphrase);
    for (const std::string& plain : plains) {
      SCOPED_TRACE(passphrase + " / " + plain);
      EXPECT_EQ(cipher.DecryptString(cipher.EncryptString(plain)), plain);
    }
  }
}

TEST(BlowfishTest, MatchesTheReducedFormOfTheBlockCipher) {
  // Independent formulation: ECB whose blocks are xored with the parity of
  // the keyed P-array, then Base64.
  std::mt19937 random(2026);
  // The fixed seed keeps the 40 trials the same on every run: passphrases of 0 to 99 random bytes
  // and plaintexts of 0 to 39.
  for (int trial = 0; trial < 40; ++trial) {
    std::string passphrase(random() % 100, '\0'), plain(random() % 40, '\0');
    for (char& ch : passphrase) ch = static_cast<char>(random());
    for (char& ch : plain) ch = static_cast<char>(random());
    SCOPED_TRACE(trial);
    const TBFContext context = InitEncryptBF(GenerateDigestKey(passphrase));
    std::uint32_t even = 0, odd = 0;
    // Folds the 18 keyed P-array words into two: words with an even index into even, and words
    // with an odd index into odd.
    for (std::size_t i = 0; i < 18; ++i) (i % 2 ? odd : even) ^= context.PBox[i];
    std::string stream = plain.substr(0, plain.size() / 8 * 8);
    // The final block carries the leftover bytes, zero filled, with byte 7 holding their count. 13
    // plain bytes give a full block, then five bytes, two zeros and 5; a multiple of 8 gives seven
    // zeros and 0.
    std::string last = plain.substr(stream.size());
    last.resize(8, '\0');
    last[7] = static_cast<char>(plain.size() % 8);
    stream += last;
    for (std::size_t i = 0; i < stream.size(); ++i) {
      // Bytes 0 to 3 of each block take even and bytes 4 to 7 take odd, lowest byte of the word
      // first.
      const std::uint32_t mask = i % 8 < 4 ? even : odd;
      stream[i] = static_cast<char>(stream[i] ^ static_cast<std::uint8_t>(mask >> (8 * (i % 4))));
    }
    const Blowfish cipher = Keyed(passphrase);
    EXPECT_EQ(cipher.EncryptString(plain), EncodeBase64(stream));
  }
}

TEST(BlowfishTest, SameInputSameOutputAndSharedPrefixes) {
  const Blowfish cipher = Keyed(gravix::kSettingsPassphrase);
  EXPECT_EQ(cipher.EncryptString("ravenbox"),
            Keyed(gravix::kSettingsPassphrase).EncryptString("ravenbox"));
  const std::string a = cipher.EncryptString("commonXYtail one");
  const std::string b = cipher.EncryptString("commonXYother tail");
  // Eight Base64 characters cover exactly the first six cipher bytes, which lie inside the shared
  // block "commonXY", so ECB makes them equal.
  EXPECT_EQ(a.substr(0, 8), b.substr(0, 8));
  EXPECT_NE(a, b);
  EXPECT_NE(Keyed("other").EncryptString("ravenbox"), cipher.EncryptString("ravenbox"));
}

TEST(BlowfishTest, GenerateKeyReplacesTheKey) {
  Blowfish cipher;
  EXPECT_EQ(cipher.Key(), TKey128{});
  EXPECT_EQ(cipher.DecryptString(cipher.EncryptString("zero key")), "zero key");
  cipher.GenerateKey("first");
  const std::string first = cipher.EncryptString("text");
  cipher.GenerateKey("second");
  EXPECT_NE(cipher.EncryptString("text"), first);
  // Rekeying with an earlier passphrase restores its output, so GenerateKey replaces the key
  // instead of mixing into it.
  cipher.GenerateKey("first");
  EXPECT_EQ(cipher.EncryptString("text"), first);
  EXPECT_EQ(cipher.Key(), GenerateDigestKey("first"));
}

TEST(BlowfishTest, DecryptFailures) {
  const Blowfish cipher = Keyed("failures");
  const std::string good = cipher.EncryptString("secret");
  struct Case {
    std::string text;
    bool base64Error;  // otherwise a cipher error
  };
  // "AAAA" decodes to three bytes and "" to none; like the six-byte case, they hold no whole block
  // and fail as cipher errors. Line breaks and a leading blank fail in the Base64 decoder.
  const Case cases[] = {
      {"", false},           {"AAAA", false},
      {"AAAAAAAA", false},  // 6 bytes: no whole block
      {good + "\r\n", true}, {good.substr(0, 6) + "\n" + good.substr(6), true},
      {" " + good, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      cipher.DecryptString(c.text);
      ADD_FAILURE() << "no exception";
    } catch (const ECipherException& e) {
      EXPECT_FALSE(c.base64Error);
      EXPECT_STREQ(e.what(), "Invalid file format");
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(c.base64Error);
      EXPECT_STREQ(e.what(), "Invalid Base64 Character");
    }
  }
}

TEST(BlowfishTest, BytesBeyondTheFinalBlockAreIgnored) {
  const Blowfish cipher = Keyed("twelve");
  for (std::string plain : {"", "abc", "1234567"}) {
    SCOPED_TRACE(plain);
    const std::string bytes = DecodeBase64(cipher.EncryptString(plain));
    ASSERT_EQ(bytes.size(), 8u);
    // Four extra bytes make 12, which encode in 16 characters without '='; decryption reads only
    // the whole block.
    const std::string twelve = EncodeBase64(bytes + "\x01\x02\x03\x04");
    EXPECT_EQ(twelve.size(), 16u);
    EXPECT_EQ(cipher.DecryptString(twelve), plain);
  }
}

TEST(BlowfishTest, UnpaddedCipherTextDecodesLikePadded) {
  const Blowfish cipher = Keyed("padding");
  for (std::string plain : {"", "12345678", "a longer secret text"}) {
    SCOPED_TRACE(plain);
    std::string text = cipher.EncryptString(plain);
    while (!text.empty() && text.back() == '=') text.pop_back();
    EXPECT_EQ(cipher.DecryptString(text), plain);
  }
}

TEST(BlowfishTest, WrongPassphraseIsNotDetectedButNeverReadsPastTheBlock) {
  const Blowfish right = Keyed("right");
  int differing = 0;
  // Each plaintext is 10 or 11 bytes and encrypts to two blocks. A wrong key must either yield
  // other text no longer than those bytes or throw the format error, in all 50 trials.
  for (int i = 0; i < 50; ++i) {
    const std::string plain = "password " + std::to_string(i);
    const std::string text = right.EncryptString(plain);
    try {
      const std::string got = Keyed("wrong " + std::to_string(i)).DecryptString(text);
      EXPECT_LE(got.size(), DecodeBase64(text).size());
      if (got != plain) ++differing;
    } catch (const ECipherException& e) {
      EXPECT_STREQ(e.what(), "Invalid file format");
      ++differing;
    }
  }
  EXPECT_EQ(differing, 50);
}

TEST(BlowfishTest, OnlyElectronicCodeBookIsSupported) {
  Blowfish cipher = Keyed("mode");
  // CipherMode is a public field starting at cmECB; after switching to cmCBC, both directions
  // throw, even for text made under ECB.
  EXPECT_EQ(cipher.CipherMode, cmECB);
  const std::string text = cipher.EncryptString("x");
  cipher.CipherMode = cmCBC;
  EXPECT_THROW(cipher.EncryptString("x"), ECipherException);
  EXPECT_THROW(cipher.DecryptString(text), ECipherException);
}

}  // namespace

#include "common/passphrasekey.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/blowfish.h"
#include "common/passphrases.h"

namespace gravix {
namespace {

using namespace std::string_literals;

// What a decryption gave: the plain bytes, or the class and text of what it
// threw.
std::string Outcome(const std::function<std::string()>& decrypt) {
  try {
    return "plain:" + decrypt();
  } catch (const ECipherException& e) {
    return "cipher error:"s + e.what();
  } catch (const std::exception& e) {
    return "error "s + typeid(e).name() + ":" + e.what();
  }
}

// Cipher texts a stored column may hold: well-formed ones of every block
// count, and damaged ones of each kind the component refuses.
std::vector<std::string> CipherTexts(const Blowfish& writer) {
  std::vector<std::string> texts;
  for (const std::string& plain :
       {""s, "7.919"s, "83.619"s, "exactly8"s, "\0nul\0inside\0"s, std::string(100, 'q')}) {
    texts.push_back(writer.EncryptString(plain));
  }
  const std::string good = writer.EncryptString("a value of some length");
  texts.push_back(good + "AAAA");                    // bytes after the final block are ignored
  texts.push_back(good.substr(0, good.size() - 4));  // a block cut short
  texts.push_back("");                               // NULL is sent as the empty text
  texts.push_back("AAAAAAAAAAA=");                   // one block, its count byte out of range
  texts.push_back("AAAA");                           // fewer than 8 bytes
  texts.push_back("not base64 at all!");             // '!' and ' ' lie outside "+".."z"
  texts.push_back("~~~~~~~~~~~~");
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    std::string text(12 + random() % 40, '\0');
    for (char& c : text) c = static_cast<char>('+' + random() % ('z' - '+' + 1));
    texts.push_back(text);
  }
  return texts;
}

TEST(PassphraseKeyTest, DecryptsAsBlowfishDoesForEveryPassphraseKind) {
  const std::string passphrases[] = {
      std::string(kDefaultMeasurePassphrase),
      JoinExperimentPassphrase(),
      "",
      "\0\xFF pass\n"s,
      std::string(kDefaultMeasurePassphrase) + "\0x"s,
  };
  for (const std::string& passphrase : passphrases) {
    Blowfish component;
    component.GenerateKey(passphrase);
    const PassphraseKey key(component.Key());
    int plains = 0, failures = 0;
    for (const std::string& text : CipherTexts(component)) {
      SCOPED_TRACE("passphrase [" + passphrase + "], text [" + text + "]");
      const std::string expected = Outcome([&] { return component.DecryptString(text); });
      EXPECT_EQ(Outcome([&] { return key.Decrypt(text); }), expected);
      (expected.rfind("plain:", 0) == 0 ? plains : failures) += 1;
    }
    // The table reaches both paths under every passphrase.
    EXPECT_GE(plains, 7);
    EXPECT_GE(failures, 5);
  }
}

TEST(PassphraseKeyTest, KeysFromDifferentPassphrasesDisagree) {
  Blowfish writer;
  writer.GenerateKey(kDefaultMeasurePassphrase);
  const std::string text = writer.EncryptString("12.345");
  Blowfish other;
  other.GenerateKey(std::string(kDefaultMeasurePassphrase) + "\0x"s);
  EXPECT_EQ(PassphraseKey(writer.Key()).Decrypt(text), "12.345");
  EXPECT_NE(Outcome([&] { return PassphraseKey(other.Key()).Decrypt(text); }), "plain:12.345");
}

}  // namespace
}  // namespace gravix

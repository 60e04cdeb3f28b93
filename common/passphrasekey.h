// A passphrase's key with the block cipher's tables already keyed, for
// decrypting many values under one passphrase (a secure record stream):
// the digest and the key schedule are done once instead of per value.
// Immutable once made; its const members may be used from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/bfcipher.h"
#include "common/digest.h"

namespace gravix {

class PassphraseKey {
 public:
  // Keys the tables with `key`, a key as Blowfish::GenerateKey leaves it
  // (Blowfish::Key()).
  explicit PassphraseKey(const TKey128& key);

  // The plain bytes of `cipherText`: exactly what Blowfish::DecryptString
  // (in its ECB mode) returns for it under the same key, and the same
  // failures: std::runtime_error("Invalid Base64 Character") for a character
  // outside "+".."z", ECipherException("Invalid file format") for a text
  // that decodes to fewer than 8 bytes or whose final block is malformed.
  std::string Decrypt(std::string_view cipherText) const;

 private:
  const TBFContext tables_;
};

}  // namespace gravix

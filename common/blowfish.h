// The password cipher component: a passphrase becomes a 16-byte key
// (GenerateKey), texts become printable cipher texts and back. The same text
// under the same passphrase always gives the same cipher text; there is no
// salt and no integrity check, so a wrong passphrase is not detected.
// Thread safety: the key is component state. GenerateKey must not run while
// another thread uses the same object; the const operations may run
// concurrently with each other.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/digest.h"

// Only cmECB is implemented; it is the mode every stored value uses.
enum TCipherMode { cmECB = 0, cmCBC = 1 };

// A cipher text that does not decrypt to a well-formed stream.
class ECipherException : public std::runtime_error {
  using runtime_error::runtime_error;
};

class Blowfish {
 public:
  TCipherMode CipherMode = cmECB;

  // Replaces the key by the 16-byte digest of the passphrase's bytes.
  // Until the first call the key is 16 zero bytes.
  void GenerateKey(std::string_view passphrase);

  // Base64 cipher text of `plain`'s bytes: 12 characters for 0-7 bytes, 24
  // for 8-15, and so on. Throws ECipherException for a mode other than cmECB.
  std::string EncryptString(std::string_view plain) const;

  // The plain bytes of a cipher text. Throws std::runtime_error("Invalid
  // Base64 Character") for a character outside "+".."z", and
  // ECipherException("Invalid file format") when the text decodes to fewer
  // than 8 bytes or its final block is malformed.
  std::string DecryptString(std::string_view cipher) const;

  const TKey128& Key() const { return key_; }

 private:
  void RequireEcb() const;

  TKey128 key_{};
};

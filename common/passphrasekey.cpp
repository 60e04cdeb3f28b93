/*
 * Keys the cipher tables once; each Decrypt Base64-decodes its text and decrypts it under them.
 */
#include "common/passphrasekey.h"

#include "common/base64.h"

namespace gravix {

PassphraseKey::PassphraseKey(const TKey128& key) : tables_(InitEncryptBF(key)) {}

std::string PassphraseKey::Decrypt(std::string_view cipherText) const {
  return BFEncryptStream(DecodeBase64(cipherText), tables_, false);
}

}  // namespace gravix

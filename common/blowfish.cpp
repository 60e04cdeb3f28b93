/*
 * Ties the password cipher component to the block cipher: the passphrase digest becomes the key,
 * and each string call checks for ECB mode before running the Base64 transform in the requested
 * direction.
 */
#include "common/blowfish.h"

#include "common/bfcipher.h"

void Blowfish::GenerateKey(std::string_view passphrase) { key_ = GenerateDigestKey(passphrase); }

std::string Blowfish::EncryptString(std::string_view plain) const {
  RequireEcb();
  return BFEncryptStringEx(plain, key_, true);
}

std::string Blowfish::DecryptString(std::string_view cipher) const {
  RequireEcb();
  return BFEncryptStringEx(cipher, key_, false);
}

void Blowfish::RequireEcb() const {
  if (CipherMode != cmECB) throw ECipherException("Unsupported cipher mode");
}

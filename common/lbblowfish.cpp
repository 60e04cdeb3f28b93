/*
 * Keeps the key that GenerateKey derives from a passphrase, which both string methods use through
 * BFEncryptStringEx; any cipher mode but ECB throws.
 */
#include "common/lbblowfish.h"

#include "common/bfcipher.h"

void TLbBlowfish::GenerateKey(std::string_view passphrase) { key_ = GenerateLMDKey(passphrase); }

std::string TLbBlowfish::EncryptString(std::string_view plain) const {
  RequireEcb();
  return BFEncryptStringEx(plain, key_, true);
}

std::string TLbBlowfish::DecryptString(std::string_view cipher) const {
  RequireEcb();
  return BFEncryptStringEx(cipher, key_, false);
}

void TLbBlowfish::RequireEcb() const {
  if (CipherMode != cmECB) throw ECipherException("Unsupported cipher mode");
}

// Stored cipher texts come from the database (passwords, measurement values)
// and may be damaged or forged; a passphrase may come from a client. Decoding
// and decrypting any of them must end in the value or one of the two cipher
// errors, never read outside its input or fail otherwise.
//
// Input: byte 0 = passphrase length (mod 64), then the passphrase, then the
// text, which is decoded and decrypted as it stands and also used as a plain
// text whose round trip must give it back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "common/blowfish.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "cipher_fuzzer: %s\n", what);
  std::abort();
}

// The only failures the cipher may report for outside text.
void RequireKnownError(const std::runtime_error& e) {
  std::string_view msg = e.what();
  if (msg != "Invalid Base64 Character" && msg != "Invalid file format") Fail(e.what());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t passLen = std::min<size_t>(data[0] % 64, size - 1);
  std::string_view passphrase(reinterpret_cast<const char*>(data + 1), passLen);
  std::string_view text(reinterpret_cast<const char*>(data + 1 + passLen), size - 1 - passLen);

  if (DecodeBase64(EncodeBase64(text)) != text) Fail("Base64 round trip lost bytes");

  try {
    std::string bytes = DecodeBase64(text);
    // Four characters carry at most three bytes.
    if (bytes.size() > (text.size() + 3) / 4 * 3) Fail("decoded more bytes than the text holds");
  } catch (const std::runtime_error& e) {
    RequireKnownError(e);
  }

  Blowfish cipher;
  cipher.GenerateKey(passphrase);
  try {
    std::string plain = cipher.DecryptString(text);
    if (plain.size() > text.size()) Fail("decrypted more bytes than the text holds");
  } catch (const std::runtime_error& e) {
    RequireKnownError(e);
  }

  std::string sealed = cipher.EncryptString(text);
  const size_t sealedBytes = (text.size() / 8 + 1) * 8;
  if (sealed.size() != (sealedBytes + 2) / 3 * 4)
    Fail("cipher text length does not follow from the plain text length");
  if (cipher.DecryptString(sealed) != text) Fail("encrypt/decrypt round trip lost bytes");
  return 0;
}

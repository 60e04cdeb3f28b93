/*
 * Runs gravix-labdb's encrypt and decrypt commands. It reads --passphrase and --help through the
 * shared option parser and keys a Blowfish cipher from the passphrase. It then prints the result
 * of one encrypt or decrypt of the single TEXT word. A cipher failure goes to standard error with
 * exit 1, while usage faults are thrown as UsageError to the caller.
 */
#include "tools/labdb/ciphercommand.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "common/blowfish.h"
#include "tools/labdb/commandline.h"

namespace gravix::labdb {

namespace {

// Standard output is flushed and checked once, at exit.
void Print(std::FILE* stream, const std::string& text) {
  // fwrite writes the full length, so zero bytes in decrypted text are kept; errors here are left
  // to the check at exit.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
}

std::string Help(bool encrypt, const std::vector<OptionSpec>& options) {
  const std::string verb = encrypt ? "encrypt" : "decrypt";
  std::string help = "Usage: gravix-labdb " + verb + " --passphrase P [--] TEXT\n\n";
  help +=
      encrypt
          ? "Encrypts TEXT under the passphrase P and prints the cipher text (Base64) and a\n"
            "newline; the same text under the same passphrase always gives the same cipher text.\n"
          : "Decrypts the cipher text TEXT under the passphrase P and prints the plain bytes\n"
            "and a newline. A text that does not decrypt prints the cipher's message\n"
            "(\"Invalid Base64 Character\" or \"Invalid file format\") to standard error and\n"
            "exits with 1. A wrong passphrase is not detected.\n";
  help +=
      "TEXT and P are taken byte for byte; \"--\" ends the options, so TEXT may start\n"
      "with \"-\", and TEXT may be empty.\n\nOptions:\n";
  return help + FormatOptions(options);
}

}  // namespace

int RunCipherCommand(bool encrypt, const std::vector<std::string>& args) {
  std::optional<std::string> passphrase;
  bool help = false;
  const std::vector<OptionSpec> options = {
      {"--passphrase", "P", "the passphrase the key is made from (required)",
       [&](const std::string& value) { passphrase = value; }},
      {"--help", "", "show this help", [&](const std::string&) { help = true; }},
  };
  // ParseArguments returns the words that are not options; "--" ends the options, so a TEXT
  // starting with "-" arrives here.
  const std::vector<std::string> words = ParseArguments(args, options);
  // Help is answered before the passphrase check, so --help alone succeeds.
  if (help) {
    std::fputs(Help(encrypt, options).c_str(), stdout);
    return 0;
  }
  if (!passphrase) throw UsageError("--passphrase is required");
  // An empty TEXT still counts as one word; two words or none are refused.
  if (words.size() != 1) throw UsageError("exactly one TEXT is required");

  Blowfish cipher;
  cipher.GenerateKey(*passphrase);
  try {
    Print(stdout, encrypt ? cipher.EncryptString(words[0]) : cipher.DecryptString(words[0]));
  } catch (const std::runtime_error& e) {
    Print(stderr, e.what());
    return 1;
  }
  return 0;
}

}  // namespace gravix::labdb

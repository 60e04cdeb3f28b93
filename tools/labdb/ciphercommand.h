// The encrypt and decrypt subcommands of gravix-labdb: the password cipher
// on the command line, for tests and for people who need to read or write a
// stored value by hand.
#pragma once

#include <string>
#include <vector>

namespace gravix::labdb {

// Runs "encrypt" (`encrypt` true) or "decrypt" with the words after the
// subcommand. Prints the cipher text, or the plain bytes, and a newline to
// standard output and returns 0; prints the cipher's message to standard
// error and returns 1 when the text does not decrypt. Throws UsageError.
int RunCipherCommand(bool encrypt, const std::vector<std::string>& args);

}  // namespace gravix::labdb

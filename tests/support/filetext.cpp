/*
 * Copies the file's whole stream buffer into a string; a file that cannot be opened gives empty
 * text.
 */
#include "tests/support/filetext.h"

#include <fstream>
#include <sstream>

namespace gravix::test {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace gravix::test

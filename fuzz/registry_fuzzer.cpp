// The registry file is read when the service starts, to find the laboratory
// application's folder; an administrator or an export tool writes it. For any
// bytes the parser must return a well-formed image or its own error, and the
// image must read back the same when written out again, in UTF-8 and in
// UTF-16 with a byte-order mark. Locating the database through the same bytes
// must never fail: it gives the stored folder or the program's own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "common/serversettings.h"
#include "platform/host/registry.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "registry_fuzzer: %s\n", what);
  std::abort();
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The image in export form, one section per key.
std::string Render(const gravix::RegistryFile& file) {
  std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (const auto& [path, values] : file.keys) {
    out += "[" + path + "]\r\n";
    for (const auto& [name, value] : values) {
      out += name.empty() ? "@" : Quote(name);
      out += "=";
      out += value.type == gravix::RegistryValue::Type::String ? Quote(value.data) : value.data;
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

// UTF-16LE with a byte-order mark; nullopt when `text` is not valid UTF-8.
std::optional<std::string> ToUtf16(std::string_view text) {
  std::string out = "\xFF\xFE";
  auto unit = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = text[i];
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return std::nullopt;
    uint32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
      const unsigned char t = text[i + k];
      if ((t >> 6) != 2) return std::nullopt;
      c = c << 6 | (t & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
    i += len;
  }
  return out;
}

bool Same(const gravix::RegistryFile& a, const gravix::RegistryFile& b) {
  if (a.keys.size() != b.keys.size()) return false;
  for (auto ia = a.keys.begin(), ib = b.keys.begin(); ia != a.keys.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.size() != ib->second.size()) return false;
    for (auto va = ia->second.begin(), vb = ib->second.begin(); va != ia->second.end();
         ++va, ++vb) {
      if (va->first != vb->first || va->second.type != vb->second.type ||
          va->second.data != vb->second.data)
        return false;
    }
  }
  return true;
}

constexpr char kProgramFolder[] = "/opt/gravix/";
constexpr char kAppPaths[] =
    "hkey_local_machine\\software\\microsoft\\windows\\currentversion\\app paths\\sterova.exe";

// The registry file the fuzzer writes each input to, named for this process
// and removed when it exits; in memory, so that a write per input stays cheap.
class ScratchRegistry {
 public:
  ScratchRegistry() : path_("/dev/shm/registry_fuzzer." + std::to_string(::getpid()) + ".reg") {
    ::setenv("GRAVIX_REGISTRY", path_.c_str(), 1);
  }
  ~ScratchRegistry() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& RegistryPath() {
  static const ScratchRegistry scratch;
  return scratch.path();
}

// The folder LocateDatabase must take from a parsed image.
std::string ExpectedLocation(const std::optional<gravix::RegistryFile>& file) {
  const std::string fallback = std::string(kProgramFolder) + "Vennor.sqb";
  if (!file) return fallback;
  auto key = file->keys.find(kAppPaths);
  if (key == file->keys.end()) return fallback;
  auto value = key->second.find("path");
  if (value == key->second.end() || value->second.type != gravix::RegistryValue::Type::String ||
      value->second.data.empty())
    return fallback;
  return value->second.data + "Vennor.sqb";
}

void CheckLocateDatabase(std::string_view bytes, const std::optional<gravix::RegistryFile>& file) {
  {
    std::ofstream out(RegistryPath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (LocateDatabase(kProgramFolder) != ExpectedLocation(file)) Fail("database located elsewhere");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  gravix::RegistryFile file;
  try {
    file = gravix::ParseRegistryFile(bytes);
  } catch (const gravix::ERegistryException&) {
    CheckLocateDatabase(bytes, std::nullopt);
    return 0;
  }
  CheckLocateDatabase(bytes, file);
  for (const auto& [path, values] : file.keys) {
    if (gravix::RegistryFoldCase(path) != path) Fail("key path not case-folded");
    for (const auto& [name, value] : values) {
      if (gravix::RegistryFoldCase(name) != name) Fail("value name not case-folded");
    }
  }

  const std::string rendered = Render(file);
  try {
    if (!Same(gravix::ParseRegistryFile(rendered), file)) Fail("image reads back differently");
  } catch (const gravix::ERegistryException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    Fail("rendered image does not parse");
  }
  if (auto wide = ToUtf16(rendered)) {
    try {
      if (!Same(gravix::ParseRegistryFile(*wide), file))
        Fail("UTF-16 image reads back differently");
    } catch (const gravix::ERegistryException& e) {
      std::fprintf(stderr, "%s\n", e.what());
      Fail("UTF-16 image does not parse");
    }
  }
  return 0;
}

/*
 * Builds a small 32-bit Windows PE program, whose only code returns 0, in memory and writes it to
 * a file; a version resource is added only when a version text is given. BuildSterovaExe lays out
 * the DOS header, PE and optional headers and the section table, then appends each section's data
 * padded to the file alignment. The resource section comes from ResourceSection, which wraps the
 * tree that VersionResource builds and Serialise flattens.
 */
#include "tools/labdb/sterovaexe.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/posix/uniquefd.h"

namespace gravix::labdb {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kPeHeader = 0x40;  // right after the DOS header
constexpr std::uint32_t kCodeRva = 0x1000;
constexpr std::uint32_t kResourceRva = 0x2000;

// Little-endian writes into bytes that already exist, so `at` must lie inside `b`; Put32 stores
// the low half first, so 0x00004550 becomes 50 45 00 00.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
void Append16(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 2);
  Put16(b, b.size() - 2, v);
}
void Append32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b, b.size() - 4, v);
}
// Grows `b` with zero bytes to the next multiple of `alignment`, e.g. size 0x10B with alignment
// 0x200 becomes 0x200, while an already aligned size stays unchanged.
void PadTo(Bytes& b, std::size_t alignment) {
  b.resize((b.size() + alignment - 1) / alignment * alignment);
}
std::uint32_t AlignUp(std::uint32_t v, std::uint32_t alignment) {
  return (v + alignment - 1) / alignment * alignment;
}

// UTF-8 to UTF-16; a malformed byte becomes U+FFFD.
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the count of continuation bytes: 0xxxxxxx none, 110xxxxx one, 1110xxxx
    // two, 11110xxx three; anything else, including a stray continuation byte, gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    // A sequence cut short by the end of the text, or holding a byte without the 10xxxxxx pattern,
    // is invalid; only its first byte is replaced and decoding resumes at the next byte.
    bool valid = extra >= 0 && i + extra < text.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      valid = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!valid) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    i += extra + 1;
    // Code points above 0xFFFF become a surrogate pair, e.g. U+1F600 minus 0x10000 is 0xF600,
    // giving 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// One node of a version resource: key, value (text or bytes), children.
struct VersionBlock {
  std::u16string key;
  // When set, the value is written as a NUL-terminated UTF-16 string and `binary` is ignored; when
  // empty, `binary` is written as raw bytes.
  std::optional<std::u16string> text;
  Bytes binary;
  std::vector<VersionBlock> children;
};

// Serialises `block` at the end of `out`, which starts 4-aligned; every part
// starts on a 4-byte boundary of the resource.
void Serialise(const VersionBlock& block, Bytes& out) {
  const std::size_t begin = out.size();
  // The length is written as 0 here and patched at the end, once the block and all its children
  // are appended.
  Append16(out, 0);
  // The value length counts UTF-16 units including the terminator for text and bytes for binary;
  // the type field then marks text with 1 and binary with 0.
  Append16(out, block.text ? block.text->size() + 1 : block.binary.size());
  Append16(out, block.text ? 1 : 0);
  for (char16_t c : block.key) Append16(out, c);
  Append16(out, 0);
  PadTo(out, 4);
  if (block.text) {
    for (char16_t c : *block.text) Append16(out, c);
    Append16(out, 0);
  } else {
    out.insert(out.end(), block.binary.begin(), block.binary.end());
  }
  for (const VersionBlock& child : block.children) {
    PadTo(out, 4);
    Serialise(child, out);
  }
  // The total covers header, value and children but not padding after the last child, so a
  // parent's later PadTo adds bytes outside this block.
  Put16(out, begin, static_cast<std::uint32_t>(out.size() - begin));
}

// The first four numbers in `version` ("1.0.0.3", "1, 0, 0, 2"), missing ones 0.
std::array<std::uint16_t, 4> VersionNumbers(const std::string& version) {
  std::array<std::uint16_t, 4> numbers{};
  std::size_t n = 0;
  // Runs of digits are read in order and anything else separates them; reading stops after four
  // numbers, so "1.2.3.4.5" yields 1, 2, 3, 4 and "7" yields 7, 0, 0, 0.
  for (std::size_t i = 0; i < version.size() && n < numbers.size();) {
    if (!std::isdigit(static_cast<unsigned char>(version[i]))) {
      ++i;
      continue;
    }
    std::uint32_t value = 0;
    for (; i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])); ++i) {
      // Each value saturates at 0xFFFF, so "70000" becomes 65535 instead of wrapping in the 16-bit
      // field.
      value = std::min<std::uint32_t>(value * 10 + (version[i] - '0'), 0xFFFF);
    }
    numbers[n++] = static_cast<std::uint16_t>(value);
  }
  return numbers;
}

// The string entries carry the caller's text unchanged, while the fixed part holds only the
// numbers parsed from it; the string table key and the translation entry name the same language
// 0409 and code page 04E4.
Bytes VersionResource(const std::string& version) {
  const auto numbers = VersionNumbers(version);
  Bytes fixed;
  Append32(fixed, 0xFEEF04BD);   // signature
  Append32(fixed, 0x00010000);   // structure version
  for (int i = 0; i < 2; ++i) {  // file version, then product version
    Append32(fixed, (std::uint32_t{numbers[0]} << 16) | numbers[1]);
    Append32(fixed, (std::uint32_t{numbers[2]} << 16) | numbers[3]);
  }
  Append32(fixed, 0x3F);     // flags mask
  Append32(fixed, 0);        // flags
  Append32(fixed, 0x40004);  // 32-bit Windows NT
  Append32(fixed, 1);        // an application
  Append32(fixed, 0);        // subtype
  Append32(fixed, 0);        // date, high
  Append32(fixed, 0);        // date, low

  const std::u16string v = Utf16(version);
  auto text = [](std::u16string key, std::u16string value) {
    return VersionBlock{std::move(key), std::move(value), {}, {}};
  };
  VersionBlock table{u"040904E4",
                     std::nullopt,
                     {},
                     {
                         text(u"CompanyName", u"Quenda Lab"),
                         text(u"FileDescription", u"Quenda Lab Professional"),
                         text(u"FileVersion", v),
                         text(u"InternalName", u"Sterova"),
                         text(u"OriginalFilename", u"Sterova.exe"),
                         text(u"ProductName", u"Quenda Lab Professional"),
                         text(u"ProductVersion", v),
                     }};
  Bytes translation;
  Append16(translation, 0x0409);
  Append16(translation, 0x04E4);
  VersionBlock root{u"VS_VERSION_INFO",
                    std::nullopt,
                    fixed,
                    {
                        VersionBlock{u"StringFileInfo", std::nullopt, {}, {table}},
                        VersionBlock{u"VarFileInfo",
                                     std::nullopt,
                                     {},
                                     {VersionBlock{u"Translation", std::nullopt, translation, {}}}},
                    }};
  Bytes out;
  Serialise(root, out);
  return out;
}

// The resource section: a three-level directory (type 16, name 1, language
// 0x0409) leading to one data entry, then the version resource itself.
Bytes ResourceSection(const std::string& version) {
  Bytes s;
  // Each directory is 16 bytes of header plus one 8-byte id entry, 24 bytes in all; a target with
  // the high bit set is the offset of the next directory within the section, otherwise of a data
  // entry.
  auto directory = [&s](std::uint32_t id, std::uint32_t target) {
    for (int i = 0; i < 3; ++i) Append32(s, 0);  // characteristics, time stamp, version
    Append16(s, 0);                              // named entries
    Append16(s, 1);                              // id entries
    Append32(s, id);
    Append32(s, target);
  };
  // The offsets follow from that size: directories at 0, 0x18 and 0x30, the data entry at 0x48
  // and, 16 bytes later, the resource at 0x58.
  directory(16, 0x80000000u | 0x18);
  directory(1, 0x80000000u | 0x30);
  directory(0x0409, 0x48);
  const Bytes resource = VersionResource(version);
  // Unlike the directory offsets, the data entry holds an RVA, so the section's base is added.
  Append32(s, kResourceRva + 0x58);
  Append32(s, static_cast<std::uint32_t>(resource.size()));
  Append32(s, 1252);  // code page
  Append32(s, 0);
  s.insert(s.end(), resource.begin(), resource.end());
  return s;
}

struct SectionSpec {
  const char* name;
  std::uint32_t rva;
  Bytes data;
  std::uint32_t characteristics;
};

}  // namespace

Bytes BuildSterovaExe(const std::optional<std::string>& fileVersion) {
  std::vector<SectionSpec> sections;
  sections.push_back({".text", kCodeRva, {0x31, 0xC0, 0xC3}, 0x60000020});  // xor eax,eax; ret
  if (fileVersion)
    sections.push_back({".rsrc", kResourceRva, ResourceSection(*fileVersion), 0x40000040});

  constexpr std::uint32_t kOptionalSize = 224;
  // With two sections this is 0x40 + 4 + 20 + 224 + 80 = 392 bytes, rounded up to 0x200 by the
  // next line.
  const std::uint32_t headersEnd =
      kPeHeader + 4 + 20 + kOptionalSize + 40 * static_cast<std::uint32_t>(sections.size());
  const std::uint32_t headersSize = AlignUp(headersEnd, kFileAlignment);
  Bytes file(headersSize, 0);
  file[0] = 'M';
  file[1] = 'Z';
  Put32(file, 0x3C, kPeHeader);

  std::uint32_t p = kPeHeader;
  Put32(file, p, 0x00004550);  // "PE\0\0"
  const std::uint32_t coff = p + 4;
  Put16(file, coff + 0, 0x14C);  // i386
  Put16(file, coff + 2, static_cast<std::uint32_t>(sections.size()));
  Put16(file, coff + 16, kOptionalSize);
  Put16(file, coff + 18, 0x0102);  // executable image, 32-bit machine

  const std::uint32_t opt = coff + 20;
  std::uint32_t initialisedData = 0;
  // Only sections other than the code one count as initialised data, each rounded up to the file
  // alignment.
  for (const SectionSpec& s : sections) {
    if (s.rva != kCodeRva)
      initialisedData += AlignUp(static_cast<std::uint32_t>(s.data.size()), kFileAlignment);
  }
  Put16(file, opt + 0, 0x10B);           // PE32
  file[opt + 2] = 1;                     // linker version
  Put32(file, opt + 4, kFileAlignment);  // size of code
  Put32(file, opt + 8, initialisedData);
  Put32(file, opt + 16, kCodeRva);  // entry point
  Put32(file, opt + 20, kCodeRva);  // base of code
  Put32(file, opt + 24, kResourceRva);
  Put32(file, opt + 28, 0x400000);  // image base
  Put32(file, opt + 32, kSectionAlignment);
  Put32(file, opt + 36, kFileAlignment);
  Put16(file, opt + 40, 4);  // operating system version
  Put16(file, opt + 48, 4);  // subsystem version
  // The image size reserves one section-aligned page for the headers and one per section, so each
  // section's data must fit in 0x1000 bytes.
  Put32(file, opt + 56, kSectionAlignment * (1 + static_cast<std::uint32_t>(sections.size())));
  Put32(file, opt + 60, headersSize);
  Put16(file, opt + 68, 2);  // graphical subsystem
  Put32(file, opt + 72, 0x100000);
  Put32(file, opt + 76, 0x1000);
  Put32(file, opt + 80, 0x100000);
  Put32(file, opt + 84, 0x1000);
  Put32(file, opt + 92, 16);  // data directories
  if (fileVersion) {
    // Data directory 2, at 8 bytes per entry from opt + 96, is the resource table; it covers the
    // whole .rsrc section, the last one pushed.
    Put32(file, opt + 96 + 2 * 8, kResourceRva);
    Put32(file, opt + 96 + 2 * 8 + 4, static_cast<std::uint32_t>(sections.back().data.size()));
  }

  std::uint32_t header = opt + kOptionalSize;
  for (const SectionSpec& s : sections) {
    // Each section starts at the current end of the file, which stays file-aligned because the
    // headers were sized to the alignment and each section is padded after it is appended.
    const std::uint32_t rawOffset = static_cast<std::uint32_t>(file.size());
    const std::uint32_t size = static_cast<std::uint32_t>(s.data.size());
    for (std::size_t i = 0; s.name[i] != '\0'; ++i) file[header + i] = s.name[i];
    Put32(file, header + 8, size);
    Put32(file, header + 12, s.rva);
    Put32(file, header + 16, AlignUp(size, kFileAlignment));
    Put32(file, header + 20, rawOffset);
    Put32(file, header + 36, s.characteristics);
    header += 40;
    file.insert(file.end(), s.data.begin(), s.data.end());
    PadTo(file, kFileAlignment);
  }
  return file;
}

void WriteSterovaExe(const std::string& path, const std::optional<std::string>& fileVersion) {
  const Bytes bytes = BuildSterovaExe(fileVersion);
  // errno is read when fail runs, so it must be called right after the system call that failed.
  const auto fail = [&path](const char* what) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
  };
  // O_NOFOLLOW makes open fail when `path` is a symbolic link, and O_TRUNC empties an existing
  // file before the new bytes are written.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) fail("cannot create");
  // A partial write continues from where it stopped, and a write interrupted by a signal is
  // retried.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot write");
    done += static_cast<std::size_t>(n);
  }
  // On disk before anyone renames it into place.
  if (::fsync(fd.get()) != 0) fail("cannot write");
  // A failed close may be the first report of a failed write.
  if (::close(fd.release()) != 0) fail("cannot write");
}

}  // namespace gravix::labdb

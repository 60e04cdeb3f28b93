/*
 * Extracts a version text from a program file's bytes: either the FileVersion string in a PE
 * version resource, or the payload of a matching ELF note. Every read goes through Reader, which
 * checks bounds and throws EVersionInfoError through Fail, so each parse is a chain of offset
 * computations that either succeeds or throws. For PE, PeImage maps resource RVAs to file offsets
 * through the section table and walks the resource tree, and ReadBlock and Children then walk the
 * nested version blocks. For ELF, the section headers are scanned for note sections, and
 * VersionFromNotes searches each one. ReadFileVersion loads a whole file and dispatches on its
 * magic bytes.
 */
#include "platform/host/versioninfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/posix/uniquefd.h"
#include "platform/posix/utf8.h"

namespace gravix {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Every parse failure here ends in this call; because it is [[noreturn]], functions may end with
// it and need no return statement.
[[noreturn]] void Fail(const std::string& why) {
  throw EVersionInfoError("No version information: " + why);
}

// Bounds-checked little- or big-endian reads; out-of-range reads fail.
class Reader {
 public:
  Reader(Bytes bytes, bool bigEndian = false) : bytes_(bytes), big_(bigEndian) {}

  // Checks offset first and then compares size with size() - offset, so offset + size is never
  // computed and cannot wrap for huge 64-bit values taken from the file.
  bool Has(std::uint64_t offset, std::uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  // Assembles `size` bytes (at most 8) into one value; for the bytes 12 34, little-endian gives
  // 0x3412 and big-endian gives 0x1234.
  std::uint64_t Read(std::uint64_t offset, int size) const {
    if (!Has(offset, size)) Fail("truncated file");
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
      const int shift = big_ ? 8 * (size - 1 - i) : 8 * i;
      value |= static_cast<std::uint64_t>(bytes_[offset + i]) << shift;
    }
    return value;
  }
  std::uint16_t U16(std::uint64_t offset) const {
    return static_cast<std::uint16_t>(Read(offset, 2));
  }
  std::uint32_t U32(std::uint64_t offset) const {
    return static_cast<std::uint32_t>(Read(offset, 4));
  }
  std::uint64_t U64(std::uint64_t offset) const { return Read(offset, 8); }
  std::uint64_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
  bool big_;
};

// --- PE -------------------------------------------------------------------

constexpr std::uint32_t kResourceTypeVersion = 16;
// In a resource directory entry's offset, this bit marks a subdirectory; in its name field, it
// marks a string name rather than an id.
constexpr std::uint32_t kHighBit = 0x80000000u;

struct Section {
  std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

class PeImage {
 public:
  // Follows the PE layout: the header offset at 0x3C, a 4-byte signature, the 20-byte COFF header,
  // then the optional header, whose data directory count sits at 92 (32-bit magic) or 108 (64-bit
  // magic).
  explicit PeImage(Bytes file) : r_(file) {
    if (!r_.Has(0, 64) || file[0] != 'M' || file[1] != 'Z') Fail("not a program file");
    const std::uint32_t pe = r_.U32(0x3C);
    if (r_.U32(pe) != 0x00004550u) Fail("no PE header");
    const std::uint64_t coff = std::uint64_t{pe} + 4;
    const std::uint16_t sectionCount = r_.U16(coff + 2);
    const std::uint16_t optionalSize = r_.U16(coff + 16);
    const std::uint64_t optional = coff + 20;
    const std::uint16_t magic = r_.U16(optional);
    std::uint64_t dirCountAt = 0;
    if (magic == 0x10B) {
      dirCountAt = 92;
    } else if (magic == 0x20B) {
      dirCountAt = 108;
    } else {
      Fail("unknown optional header");
    }
    if (optionalSize < dirCountAt + 4) Fail("optional header too small");
    const std::uint32_t dirCount = r_.U32(optional + dirCountAt);
    // The resource table is data directory entry 2, and each entry is 8 bytes (address, size), so
    // a count of 2 or less means it is absent.
    const std::uint64_t resourceDir = optional + dirCountAt + 4 + 2 * 8;
    if (dirCount <= 2 || resourceDir + 8 > optional + optionalSize) Fail("no resource directory");
    resourceRva_ = r_.U32(resourceDir);
    if (resourceRva_ == 0 || r_.U32(resourceDir + 4) == 0) Fail("no resources");
    const std::uint64_t table = optional + optionalSize;
    // Section headers are 40 bytes each and follow the optional header; only the address and size
    // fields that Offset needs are kept.
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
      const std::uint64_t s = table + std::uint64_t{i} * 40;
      sections_.push_back({r_.U32(s + 12), r_.U32(s + 8), r_.U32(s + 16), r_.U32(s + 20)});
    }
  }

  // File offset of `size` bytes at `rva`, all inside one section's raw data.
  std::uint64_t Offset(std::uint32_t rva, std::uint64_t size) const {
    // Example: a section at virtual address 0x1000 whose 0x200 raw bytes lie at file offset 0x400
    // maps rva 0x1100 with size 0x40 to offset 0x500. A range that runs past the raw data fails
    // rather than trying another section.
    for (const Section& s : sections_) {
      if (rva < s.virtualAddress) continue;
      const std::uint64_t delta = rva - s.virtualAddress;
      if (delta >= std::max(s.virtualSize, s.rawSize)) continue;
      if (delta + size > s.rawSize || !r_.Has(std::uint64_t{s.rawOffset} + delta, size)) {
        Fail("resource data outside the file");
      }
      return s.rawOffset + delta;
    }
    Fail("address outside every section");
  }

  // The version resource's bytes: type 16, then the first name and the
  // first language below it.
  Bytes VersionResource(Bytes file) const {
    // Asking for 16 bytes checks that the root directory header lies in the file; every entry
    // offset in the tree is relative to this root, not an RVA.
    const std::uint64_t root = Offset(resourceRva_, 16);
    std::uint64_t dir = root;
    std::optional<std::uint32_t> wantedId = kResourceTypeVersion;
    // Levels 0 to 2 are type, name and language. The first two must lead to subdirectories and the
    // last to a data entry, whose first field is an RVA that is mapped through the sections again.
    for (int level = 0; level < 3; ++level) {
      const std::uint32_t entry = FindEntry(root, dir, wantedId);
      const bool subdirectory = (entry & kHighBit) != 0;
      const std::uint64_t target = root + (entry & ~kHighBit);
      if (level < 2) {
        if (!subdirectory) Fail("malformed resource tree");
        dir = target;
        wantedId.reset();
      } else {
        if (subdirectory) Fail("malformed resource tree");
        const std::uint32_t dataRva = r_.U32(target);
        const std::uint32_t dataSize = r_.U32(target + 4);
        return file.subspan(Offset(dataRva, dataSize), dataSize);
      }
    }
    Fail("malformed resource tree");
  }

 private:
  // The OffsetToData of the entry with id `id`, or of the first entry.
  std::uint32_t FindEntry(std::uint64_t root, std::uint64_t dir,
                          std::optional<std::uint32_t> id) const {
    if (!r_.Has(dir, 16) || dir < root) Fail("resource directory outside the file");
    // Named and id entries are scanned together. A name with the high bit set is a string and
    // never matches an id, but when no id is wanted, the first entry of either kind is taken.
    const std::uint32_t count = std::uint32_t{r_.U16(dir + 12)} + r_.U16(dir + 14);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t e = dir + 16 + std::uint64_t{i} * 8;
      const std::uint32_t name = r_.U32(e);
      if (!id || ((name & kHighBit) == 0 && name == *id)) return r_.U32(e + 4);
    }
    Fail("no version resource");
  }

  Reader r_;
  std::uint32_t resourceRva_ = 0;
  std::vector<Section> sections_;
};

// One block of the version resource: length, value length, type, key,
// value, children; every part starts on a 4-byte boundary of the resource.
struct Block {
  std::uint64_t begin = 0, end = 0;
  std::u16string key;
  std::uint64_t value = 0;  // offset of the value
  std::uint16_t valueLength = 0;
  std::uint64_t children = 0;  // offset of the first child
};

// Rounds up to a multiple of 4: 13 gives 16, and 16 stays 16.
std::uint64_t Align4(std::uint64_t offset) { return (offset + 3) & ~std::uint64_t{3}; }

// Reads the header and the NUL-terminated UTF-16 key, then places the value and the children on
// 4-byte boundaries. `textValue` means valueLength counts UTF-16 units, which are doubled to get
// bytes. Example: a block at offset 0 with the key FileVersion has its 11 units at 6 to 28 and the
// NUL at 28 to 30, so its value starts at 32.
Block ReadBlock(const Reader& r, std::uint64_t at, std::uint64_t limit, bool textValue) {
  Block b;
  b.begin = at;
  const std::uint16_t length = r.U16(at);
  // A length below 6 cannot hold the header, and a block must end within `limit`, its parent's
  // end.
  if (length < 6 || at + length > limit) Fail("malformed version block");
  b.end = at + length;
  b.valueLength = r.U16(at + 2);
  std::uint64_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > b.end) Fail("unterminated version key");
    const char16_t c = r.U16(p);
    if (c == 0) break;
    b.key += c;
  }
  b.value = Align4(p + 2);
  const std::uint64_t valueBytes = textValue ? std::uint64_t{b.valueLength} * 2 : b.valueLength;
  b.children = Align4(b.value + valueBytes);
  return b;
}

std::vector<Block> Children(const Reader& r, const Block& parent, bool textValues) {
  std::vector<Block> children;
  // Stops once fewer than 6 bytes remain, because the padding after the last child can be shorter
  // than a header.
  for (std::uint64_t p = parent.children; p + 6 <= parent.end;) {
    Block child = ReadBlock(r, p, parent.end, textValues);
    p = Align4(child.end);
    children.push_back(std::move(child));
  }
  return children;
}

// Decodes UTF-16 until a NUL or the block's end. A high surrogate followed by a low one is
// combined (0xD83D, 0xDE00 gives 0x1F600); any unpaired surrogate, including a high one in the
// last unit, becomes U+FFFD.
std::string ReadVersionText(const Reader& r, const Block& string) {
  std::string out;
  for (std::uint64_t p = string.value; p + 2 <= string.end; p += 2) {
    char32_t c = r.U16(p);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && p + 4 <= string.end) {
      const char32_t low = r.U16(p + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        p += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Only the first StringFileInfo block and its first table are searched. Only string values are
// read as text; the root's fixed value and the intermediate blocks' values are sized in bytes.
std::string FileVersionOfResource(Bytes resource) {
  const Reader r(resource);
  const Block root = ReadBlock(r, 0, resource.size(), false);
  if (root.key != u"VS_VERSION_INFO") Fail("not a version resource");
  for (const Block& info : Children(r, root, false)) {
    if (info.key != u"StringFileInfo") continue;
    const std::vector<Block> tables = Children(r, info, false);
    if (tables.empty()) Fail("no string table");
    for (const Block& string : Children(r, tables.front(), true)) {
      if (string.key == u"FileVersion") return ReadVersionText(r, string);
    }
    Fail("no FileVersion in the first string table");
  }
  Fail("no StringFileInfo");
}

// --- ELF ------------------------------------------------------------------

constexpr std::uint32_t kSectionNote = 7;

// Each note is a 12-byte header (name size, desc size, type) followed by the name and the desc,
// each padded to 4 bytes. The owner comparison includes the terminating NUL, since sizeof counts
// it. A note that would overrun the section ends the search with an empty result, so the caller
// goes on to the next section.
std::string VersionFromNotes(const Reader& r, std::uint64_t offset, std::uint64_t size) {
  if (!r.Has(offset, size)) Fail("note section outside the file");
  const std::uint64_t end = offset + size;
  constexpr std::string_view kOwner(GRAVIX_VERSION_NOTE_OWNER, sizeof(GRAVIX_VERSION_NOTE_OWNER));
  for (std::uint64_t p = offset; p + 12 <= end;) {
    const std::uint64_t nameSize = r.U32(p), descSize = r.U32(p + 4);
    const std::uint32_t type = r.U32(p + 8);
    const std::uint64_t name = p + 12;
    const std::uint64_t desc = name + Align4(nameSize);
    // Tests desc against end first and then compares Align4(descSize) with end - desc, so no sum
    // can wrap.
    if (desc > end || Align4(descSize) > end - desc) break;
    bool ownerMatches = nameSize == kOwner.size() && type == GRAVIX_VERSION_NOTE_TYPE;
    for (std::uint64_t i = 0; ownerMatches && i < nameSize; ++i) {
      ownerMatches = static_cast<char>(r.Read(name + i, 1)) == kOwner[i];
    }
    if (ownerMatches) {
      std::string version;
      // The version is the desc up to its first NUL; the caller treats an empty version as not
      // found and keeps searching.
      for (std::uint64_t i = 0; i < descSize; ++i) {
        const char c = static_cast<char>(r.Read(desc + i, 1));
        if (c == '\0') break;
        version += c;
      }
      return version;
    }
    p = desc + Align4(descSize);
  }
  return {};
}

}  // namespace

std::string ReadPeFileVersion(Bytes file) {
  const PeImage image(file);
  return FileVersionOfResource(image.VersionResource(file));
}

std::string ReadElfFileVersion(Bytes file) {
  if (file.size() < 16 || std::memcmp(file.data(),
                                      "\x7f"
                                      "ELF",
                                      4) != 0)
    Fail("not an ELF file");
  const std::uint8_t elfClass = file[4], encoding = file[5];
  if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2))
    Fail("unknown ELF kind");
  // Encoding 2 selects big-endian reads, and class 2 (64-bit) selects the wider header field
  // offsets used below.
  const Reader r(file, encoding == 2);
  const bool wide = elfClass == 2;
  const std::uint64_t shoff = wide ? r.U64(0x28) : r.U32(0x20);
  const std::uint16_t shentsize = r.U16(wide ? 0x3A : 0x2E);
  const std::uint16_t shnum = r.U16(wide ? 0x3C : 0x30);
  if (shoff == 0 || shnum == 0) Fail("no section headers");
  if (shentsize < (wide ? 64 : 40)) Fail("malformed section headers");
  // Each header is entry i at shoff + i * shentsize; only sections of note type (7) are examined.
  for (std::uint16_t i = 0; i < shnum; ++i) {
    if (shoff > r.size()) Fail("section headers outside the file");
    const std::uint64_t s = shoff + std::uint64_t{i} * shentsize;
    if (r.U32(s + 4) != kSectionNote) continue;
    const std::uint64_t offset = wide ? r.U64(s + 24) : r.U32(s + 16);
    const std::uint64_t size = wide ? r.U64(s + 32) : r.U32(s + 20);
    // Notes of other owners share note sections; look on past them.
    if (!r.Has(offset, size)) continue;
    const std::string version = VersionFromNotes(r, offset, size);
    if (!version.empty()) return version;
  }
  Fail("no version note");
}

std::string ReadFileVersionFromBytes(Bytes file) {
  // The ELF reader repeats this magic check and also requires a 16-byte header.
  if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') return ReadPeFileVersion(file);
  if (file.size() >= 4 && std::memcmp(file.data(),
                                      "\x7f"
                                      "ELF",
                                      4) == 0)
    return ReadElfFileVersion(file);
  Fail("unknown file format");
}

std::string ReadFileVersion(const std::string& path) {
  // The file is opened read-only and close-on-exec; open gives -1 on failure, which the next check
  // turns into an error.
  const UniqueFd owner(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = owner.get();
  if (fd < 0) throw EVersionInfoError("No version information: cannot open " + path);
  struct stat status {};
  // Only regular files pass, so directories, devices and pipes are rejected before the read loop,
  // which runs until read returns 0.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    throw EVersionInfoError("No version information: not a file: " + path);
  }
  std::vector<std::uint8_t> bytes;
  // The whole file is read in 64 KiB chunks; a read interrupted by a signal is retried, and any
  // other error throws.
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EVersionInfoError("No version information: cannot read " + path);
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return ReadFileVersionFromBytes(bytes);
}

}  // namespace gravix

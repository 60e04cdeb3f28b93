// The file version reader over hand-built Windows program files (PE32 and
// PE32+ with version resources laid out in the ways real files use), ELF
// files with and without our note, and damaged input of every kind.
#include "platform/host/versioninfo.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low two bytes of v, low byte first; higher bits are dropped.
void Le16(Bytes& b, std::uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
// Little-endian 32-bit append: the low 16-bit half goes first, then the high half.
void Le32(Bytes& b, std::uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
// Overwrites four bytes in place instead of appending, so `at + 4` must already lie within b. Used
// to patch offsets and sizes once they are known.
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
// Pads with zeros up to a multiple of n counted from the start of b. Alignment is therefore
// relative to the whole buffer, not to the node being written.
void Align(Bytes& b, std::size_t n) {
  while (b.size() % n != 0) b.push_back(0);
}

// A node of a version resource as the resource compiler writes it.
struct Node {
  std::u16string key;
  std::optional<std::u16string> text;  // a text value (type 1)
  Bytes binary;                        // otherwise a binary value (type 0)
  // Written after the value, each one starting on a 4-byte boundary.
  std::vector<Node> children;
};

// A leaf with a text value and no children.
Node Text(std::u16string key, std::u16string value) {
  return Node{std::move(key), std::move(value), {}, {}};
}
// A node with no value: binary stays empty, so its value length is 0 and its type 0. It holds only
// children.
Node Group(std::u16string key, std::vector<Node> children) {
  return Node{std::move(key), std::nullopt, {}, std::move(children)};
}

// Emits n and its subtree depth-first in the resource compiler's layout: length, value length,
// type, key, padding, value, children. The length is patched once the whole subtree is written.
void Write(const Node& n, Bytes& out) {
  const std::size_t start = out.size();
  // Placeholder for the total length, which is overwritten at the end.
  Le16(out, 0);
  // Counts UTF-16 units including the terminator for text, but bytes for binary. Text u"1.0" gives
  // 4; the fixed info gives 52.
  Le16(out, n.text ? static_cast<std::uint32_t>(n.text->size() + 1)
                   : static_cast<std::uint32_t>(n.binary.size()));
  Le16(out, n.text ? 1 : 0);
  for (char16_t c : n.key) Le16(out, c);
  Le16(out, 0);
  // Aligns relative to `out`. Because VersionResource starts from an empty buffer, offsets are
  // relative to the resource's start.
  Align(out, 4);
  if (n.text) {
    for (char16_t c : *n.text) Le16(out, c);
    Le16(out, 0);
  } else {
    out.insert(out.end(), n.binary.begin(), n.binary.end());
  }
  for (const Node& child : n.children) {
    // Padding before a child counts toward the parent's length. Padding after the last child is
    // not counted.
    Align(out, 4);
    Write(child, out);
  }
  // Example: Text(u"FileVersion", u"1.0") on an aligned start gives 6 header bytes + 24 key bytes
  // = 30. That pads to 32, and the 8 value bytes make 40. Only the low 16 bits are stored.
  const std::size_t length = out.size() - start;
  out[start] = length & 0xFF;
  out[start + 1] = (length >> 8) & 0xFF;
}

// The fixed-info signature followed by twelve zero words, 52 bytes in all.
Bytes FixedInfo() {
  Bytes b;
  Le32(b, 0xFEEF04BD);
  for (int i = 0; i < 12; ++i) Le32(b, 0);
  return b;
}

// VS_VERSION_INFO with the given children.
Bytes VersionResource(std::vector<Node> children) {
  // The root's binary value is the fixed info, and the given blocks follow as its children.
  Node root{u"VS_VERSION_INFO", std::nullopt, FixedInfo(), std::move(children)};
  Bytes out;
  Write(root, out);
  return out;
}

Bytes StandardVersion(std::u16string fileVersion) {
  // FileVersion sits between other keys of the first string table. The VarFileInfo block comes
  // last, so the resource ends in a non-zero byte, which DamagedFilesFailCleanly relies on.
  return VersionResource({
      Group(u"StringFileInfo",
            {Group(u"040904B0", {Text(u"CompanyName", u"Quenda Lab"),
                                 Text(u"FileVersion", std::move(fileVersion)),
                                 Text(u"ProductName", u"Quenda Lab Professional")})}),
      Node{u"VarFileInfo",
           std::nullopt,
           {},
           {Node{u"Translation", std::nullopt, {0x09, 0x04, 0xB0, 0x04}, {}}}},
  });
}

// One resource type id and its language leaves, in directory order.
struct Resource {
  std::uint32_t type;
  std::vector<std::pair<std::uint32_t, Bytes>> languages;  // language id, data
};

struct PeLayout {
  bool wide = false;                  // PE32+
  std::uint32_t sectionRva = 0x3000;  // of the resource section
  bool resourceDirectory = true;      // data directory entry 2 filled in
  std::uint32_t namedTypes = 0;       // named type entries before the id entries
};

// A PE file whose only section holds the resource tree: type, name 1,
// languages; each leaf points at its data inside the section.
Bytes MakePe(const std::vector<Resource>& resources, const PeLayout& layout = {}) {
  // Offsets inside the resource tree are relative to the section start. Leaf data entries instead
  // hold RVAs, which the reader must map back through the section header.
  Bytes section;
  // Root directory with the types (named types point at the first id type's
  // subtree, as names sort first in real files).
  auto directoryHeader = [&section](std::uint16_t named, std::uint16_t ids) {
    // A 16-byte directory header: three zero words, then the counts of named and id entries.
    for (int i = 0; i < 3; ++i) Le32(section, 0);
    Le16(section, named);
    Le16(section, ids);
  };
  // Named entries come first in the root, matching the counts in its header.
  const std::size_t typeCount = resources.size() + layout.namedTypes;
  directoryHeader(static_cast<std::uint16_t>(layout.namedTypes),
                  static_cast<std::uint16_t>(resources.size()));
  const std::size_t typeEntries = section.size();
  // Room for the type entries; they are filled after the loop because their subtree offsets are
  // not known yet.
  section.resize(section.size() + typeCount * 8);
  struct Fixup {
    std::size_t at;
    std::size_t leafIndex;
  };
  std::vector<std::size_t> leafEntryOffsets;
  std::vector<const Bytes*> leafData;
  std::vector<std::size_t> typeSubdirs;
  // Each type gets a subdirectory with exactly one id entry (1), whose language directory is
  // written directly after it.
  for (const Resource& r : resources) {
    typeSubdirs.push_back(section.size());
    directoryHeader(0, 1);
    Le32(section, 1);
    const std::size_t nameEntry = section.size();
    Le32(section, 0);
    // The high bit marks a subdirectory. The offset points at the language directory written next.
    Set32(section, nameEntry, 0x80000000u | static_cast<std::uint32_t>(section.size()));
    directoryHeader(0, static_cast<std::uint16_t>(r.languages.size()));
    const std::size_t langEntries = section.size();
    section.resize(section.size() + r.languages.size() * 8);
    for (std::size_t i = 0; i < r.languages.size(); ++i) {
      Set32(section, langEntries + i * 8, r.languages[i].first);
      // Records where each language entry's offset field lies. The data entries are only appended
      // once every directory exists.
      leafEntryOffsets.push_back(langEntries + i * 8 + 4);
      leafData.push_back(&r.languages[i].second);
    }
  }
  // Named entries carry a name offset with the high bit set, and all of them point at
  // resources[0]'s subtree. So namedTypes > 0 needs at least one resource.
  for (std::size_t i = 0; i < typeCount; ++i) {
    const bool named = i < layout.namedTypes;
    const std::size_t resource = named ? 0 : i - layout.namedTypes;
    Set32(section, typeEntries + i * 8, named ? 0x80000000u | 0x10 : resources[resource].type);
    Set32(section, typeEntries + i * 8 + 4,
          0x80000000u | static_cast<std::uint32_t>(typeSubdirs[resource]));
  }
  for (std::size_t i = 0; i < leafData.size(); ++i) {
    // The offset has no high bit, so it points at a leaf: a 16-byte data entry holding RVA, size,
    // and two zero words.
    Set32(section, leafEntryOffsets[i], static_cast<std::uint32_t>(section.size()));
    const std::size_t entry = section.size();
    section.resize(section.size() + 16);
    Align(section, 4);
    // RVA = sectionRva + offset within the section; data at offset 0x60 gets 0x3060.
    Set32(section, entry, layout.sectionRva + static_cast<std::uint32_t>(section.size()));
    Set32(section, entry + 4, static_cast<std::uint32_t>(leafData[i]->size()));
    section.insert(section.end(), leafData[i]->begin(), leafData[i]->end());
  }
  // The raw size stays a multiple of 0x200, which is also the section's file alignment below.
  Align(section, 0x200);

  // The optional header is 96 (PE32) or 112 (PE32+) bytes of fields plus 16 eight-byte data
  // directories, giving 224 or 240.
  const std::uint32_t optionalSize = layout.wide ? 240 : 224;
  // A 0x80-byte DOS part that holds only "MZ" and, at 0x3C, the offset 0x80 of the PE signature
  // that follows.
  Bytes file(0x80, 0);
  file[0] = 'M';
  file[1] = 'Z';
  Set32(file, 0x3C, 0x80);
  // PE signature, then the COFF header: machine, one section, three zero words, optional header
  // size, characteristics.
  Le32(file, 0x4550);
  Le16(file, layout.wide ? 0x8664 : 0x14C);
  Le16(file, 1);
  Le32(file, 0);
  Le32(file, 0);
  Le32(file, 0);
  Le16(file, optionalSize);
  Le16(file, 0x22);
  const std::size_t optional = file.size();
  file.resize(file.size() + optionalSize);
  // Writes the magic as two bytes: 0x10B for PE32 and 0x20B for PE32+.
  file[optional] = layout.wide ? 0x0B : 0x0B;
  file[optional + 1] = layout.wide ? 0x02 : 0x01;
  // `dirs` is the start of the data directory array; the four bytes before it hold the directory
  // count.
  const std::size_t dirs = optional + (layout.wide ? 112 : 96);
  Set32(file, dirs - 4, 16);
  if (layout.resourceDirectory) {
    // Entry 2 (resources) lies 16 bytes into the array, as RVA then size.
    Set32(file, dirs + 16, layout.sectionRva);
    Set32(file, dirs + 20, static_cast<std::uint32_t>(section.size()));
  }
  // The single section header follows the optional header. The name is copied without its
  // terminator; the rest stays zero.
  const std::size_t header = file.size();
  file.resize(file.size() + 40);
  const char name[] = ".rsrc";
  for (int i = 0; i < 5; ++i) file[header + i] = name[i];
  // The headers end at 0x1A0 (PE32) or 0x1B0 (PE32+) and are padded to 0x200, which becomes the
  // section's raw offset.
  Align(file, 0x200);
  Set32(file, header + 8, static_cast<std::uint32_t>(section.size()));
  Set32(file, header + 12, layout.sectionRva);
  Set32(file, header + 16, static_cast<std::uint32_t>(section.size()));
  Set32(file, header + 20, static_cast<std::uint32_t>(file.size()));
  file.insert(file.end(), section.begin(), section.end());
  return file;
}

// A single type-16 resource under language 0x0409.
Bytes PeWithVersion(Bytes version, const PeLayout& layout = {}) {
  return MakePe({Resource{16, {{0x0409, std::move(version)}}}}, layout);
}

struct PeCase {
  const char* name;
  Bytes file;
  // Each case is fed to ReadFileVersionFromBytes alone.
  std::optional<std::string> version;  // nullopt: EVersionInfoError expected
};

TEST(PeFileVersionTest, ReadsTheFirstStringTablesFileVersion) {
  const Bytes icon(40, 0xAB);
  std::vector<PeCase> cases;
  cases.push_back({"plain", PeWithVersion(StandardVersion(u"1.0.0.3")), "1.0.0.3"});
  cases.push_back({"PE32+", PeWithVersion(StandardVersion(u"2.0.0.0"), {.wide = true}), "2.0.0.0"});
  cases.push_back(
      {"commas and blanks", PeWithVersion(StandardVersion(u"1, 0, 0, 2")), "1, 0, 0, 2"});
  cases.push_back({"trailing blank kept", PeWithVersion(StandardVersion(u"1.0.0.2 ")), "1.0.0.2 "});
  cases.push_back({"empty text", PeWithVersion(StandardVersion(u"")), ""});
  cases.push_back({"non-ASCII to UTF-8",
                   PeWithVersion(StandardVersion(u"1.0 \u00e9\u03b2 \U0001F600")),
                   "1.0 \xc3\xa9\xce\xb2 \xf0\x9f\x98\x80"});
  // Other resource types (40 bytes of 0xAB each) come before type 16 in the root, so the reader
  // must search past them.
  cases.push_back({"other resource types first",
                   MakePe({Resource{3, {{0x0409, icon}}}, Resource{14, {{0x0409, icon}}},
                           Resource{16, {{0x0409, StandardVersion(u"3.1")}}}}),
                   "3.1"});
  // Named root entries precede the id entries, so the reader must step over them to find the
  // type-16 id entry.
  cases.push_back({"named types before the ids",
                   PeWithVersion(StandardVersion(u"4.2"), {.namedTypes = 2}), "4.2"});
  // The first language in directory order wins, even though 0x0409 is also present.
  cases.push_back(
      {"first language of two",
       MakePe({Resource{16, {{0x0407, StandardVersion(u"de")}, {0x0409, StandardVersion(u"en")}}}}),
       "de"});
  cases.push_back(
      {"first of two string tables",
       PeWithVersion(VersionResource(
           {Group(u"StringFileInfo", {Group(u"040904B0", {Text(u"FileVersion", u"1.0.0.2")}),
                                      Group(u"040704B0", {Text(u"FileVersion", u"9.9.9.9")})})})),
       "1.0.0.2"});
  cases.push_back(
      {"string table after the translation block",
       PeWithVersion(VersionResource(
           {Node{u"VarFileInfo",
                 std::nullopt,
                 {},
                 {Node{u"Translation", std::nullopt, {9, 4, 0xB0, 4}, {}}}},
            Group(u"StringFileInfo", {Group(u"040904B0", {Text(u"FileVersion", u"5.5")})})})),
       "5.5"});
  // Only an exact key match counts; the longer key comes first and must be skipped.
  cases.push_back({"key that only starts like FileVersion",
                   PeWithVersion(VersionResource({Group(
                       u"StringFileInfo", {Group(u"040904B0", {Text(u"FileVersionX", u"no"),
                                                               Text(u"FileVersion", u"yes")})})})),
                   "yes"});
  // Only the first string table is searched. Its lack of FileVersion is an error, even though the
  // second table has one.
  cases.push_back({"first table without FileVersion",
                   PeWithVersion(VersionResource({Group(
                       u"StringFileInfo", {Group(u"040904B0", {Text(u"ProductVersion", u"1.0")}),
                                           Group(u"040704B0", {Text(u"FileVersion", u"9.9")})})})),
                   std::nullopt});
  cases.push_back({"no string tables",
                   PeWithVersion(VersionResource({Group(u"StringFileInfo", {})})), std::nullopt});
  cases.push_back({"no StringFileInfo", PeWithVersion(VersionResource({})), std::nullopt});
  // 64 zero bytes stored where the version resource belongs.
  cases.push_back({"resource that is not a version", PeWithVersion(Bytes(64, 0)), std::nullopt});
  cases.push_back({"no version resource", MakePe({Resource{3, {{0x0409, icon}}}}), std::nullopt});
  cases.push_back({"no resource directory",
                   PeWithVersion(StandardVersion(u"1.0"), {.resourceDirectory = false}),
                   std::nullopt});
  cases.push_back({"resources outside every section",
                   [] {
                     Bytes f = PeWithVersion(StandardVersion(u"1.0"));
                     // 0x80 + 24 + 96 + 16 is the PE32 resource directory RVA field. 0x9000 lies
                     // beyond the one section, which starts at 0x3000.
                     Set32(f, 0x80 + 24 + 96 + 16, 0x9000);
                     return f;
                   }(),
                   std::nullopt});
  // Starts like a program but is too short to hold the PE header offset at 0x3C.
  cases.push_back({"not a program", Bytes{'M', 'Z', 0, 0}, std::nullopt});
  cases.push_back({"empty file", Bytes{}, std::nullopt});
  cases.push_back({"text file", Bytes{'h', 'e', 'l', 'l', 'o'}, std::nullopt});

  for (const PeCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.version) {
      EXPECT_EQ(gravix::ReadFileVersionFromBytes(c.file), *c.version);
    } else {
      EXPECT_THROW(gravix::ReadFileVersionFromBytes(c.file), gravix::EVersionInfoError);
    }
  }
}

// Every damaged copy of a good file either still reads or raises the
// reader's exception; none reads outside the input (the sanitizer build
// would stop here) or raises anything else.
TEST(PeFileVersionTest, DamagedFilesFailCleanly) {
  const Bytes good = PeWithVersion(StandardVersion(u"1.0.0.3"));
  // Swallows only EVersionInfoError, so any other exception reaches EXPECT_NO_THROW and fails the
  // round.
  auto tryRead = [](const Bytes& file) {
    try {
      gravix::ReadFileVersionFromBytes(file);
    } catch (const gravix::EVersionInfoError&) {
    }
  };
  // Cutting into the data fails; cutting only the section's zero padding
  // (the version resource ends with the non-zero translation) does not.
  std::size_t dataEnd = good.size();
  while (dataEnd > 0 && good[dataEnd - 1] == 0) --dataEnd;
  // Steps of 7 keep the number of cuts small while still landing in every header and block.
  for (std::size_t length = 0; length < good.size(); length += 7) {
    SCOPED_TRACE(length);
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    if (length < dataEnd) {
      EXPECT_THROW(gravix::ReadFileVersionFromBytes(cut), gravix::EVersionInfoError);
    } else {
      EXPECT_EQ(gravix::ReadFileVersionFromBytes(cut), "1.0.0.3");
    }
  }
  // The fixed seed makes every round repeatable, so a failure reproduces from its round number.
  std::mt19937 random(20261212);
  for (int round = 0; round < 4000; ++round) {
    Bytes damaged = good;
    // One to four random bytes are overwritten, depending on the round. A write may store the byte
    // already there.
    for (int flips = 1 + round % 4; flips > 0; --flips) {
      damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    }
    EXPECT_NO_THROW(tryRead(damaged)) << "round " << round;
  }
}

// A minimal ELF file with one note section holding `notes`.
Bytes MakeElf(bool wide, bool bigEndian, const Bytes& notes) {
  // Writes `size` bytes of v at `at` in the file's byte order.
  auto put = [bigEndian](Bytes& b, std::size_t at, std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + i] = (v >> (8 * (bigEndian ? size - 1 - i : i))) & 0xFF;
  };
  // ELF header and section header entry sizes for the 32-bit and 64-bit classes.
  const std::size_t headerSize = wide ? 64 : 52, entrySize = wide ? 64 : 40;
  Bytes f(headerSize, 0);
  f[0] = 0x7F;
  f[1] = 'E';
  f[2] = 'L';
  f[3] = 'F';
  // Identification fields: class, data encoding, version 1. The file type and machine stay zero.
  f[4] = wide ? 2 : 1;
  f[5] = bigEndian ? 2 : 1;
  f[6] = 1;
  const std::size_t notesAt = f.size();
  f.insert(f.end(), notes.begin(), notes.end());
  Align(f, 8);
  const std::size_t shoff = f.size();
  // The notes are written right after the header. The section table after them is aligned to 8.
  f.resize(f.size() + 2 * entrySize);  // a null section, then the notes
  const std::size_t s = shoff + entrySize;
  // The second entry's type is 7, a note section.
  put(f, s + 4, 7, 4);
  // These fields are the section table offset, entry size and entry count, then the notes
  // section's file offset and size. The string table index stays zero, so no section has a name.
  if (wide) {
    put(f, 0x28, shoff, 8);
    put(f, 0x3A, entrySize, 2);
    put(f, 0x3C, 2, 2);
    put(f, s + 24, notesAt, 8);
    put(f, s + 32, notes.size(), 8);
  } else {
    put(f, 0x20, shoff, 4);
    put(f, 0x2E, entrySize, 2);
    put(f, 0x30, 2, 2);
    put(f, s + 16, notesAt, 4);
    put(f, s + 20, notes.size(), 4);
  }
  return f;
}

Bytes Note(bool bigEndian, const std::string& owner, std::uint32_t type, const std::string& desc) {
  Bytes b;
  auto word = [&b, bigEndian](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * (bigEndian ? 3 - i : i))) & 0xFF);
  };
  // Both sizes include the terminator but not the padding.
  word(static_cast<std::uint32_t>(owner.size() + 1));
  word(static_cast<std::uint32_t>(desc.size() + 1));
  word(type);
  b.insert(b.end(), owner.begin(), owner.end());
  b.push_back(0);
  Align(b, 4);
  b.insert(b.end(), desc.begin(), desc.end());
  b.push_back(0);
  Align(b, 4);
  return b;
}

TEST(ElfFileVersionTest, ReadsTheGravixNote) {
  struct Case {
    const char* name;
    bool wide, big;
    std::vector<Bytes> notes;
    std::optional<std::string> version;
  };
  // The third case shows that the owner must match in full and the type must be 1. A shorter owner
  // and another type are both skipped.
  const std::vector<Case> cases = {
      {"64-bit little-endian", true, false, {Note(false, "Gravix", 1, "1.0.0.5")}, "1.0.0.5"},
      {"32-bit big-endian", false, true, {Note(true, "Gravix", 1, "7.1")}, "7.1"},
      {"after notes of other owners",
       true,
       false,
       {Note(false, "GNU", 3, "build-id-bytes"), Note(false, "Gravi", 1, "no"),
        Note(false, "Gravix", 2, "no"), Note(false, "Gravix", 1, "2.3.4.5")},
       "2.3.4.5"},
      {"no note of ours", true, false, {Note(false, "GNU", 1, "x")}, std::nullopt},
      {"no notes", false, false, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes notes;
    for (const Bytes& n : c.notes) notes.insert(notes.end(), n.begin(), n.end());
    const Bytes file = MakeElf(c.wide, c.big, notes);
    if (c.version) {
      EXPECT_EQ(gravix::ReadFileVersionFromBytes(file), *c.version);
    } else {
      EXPECT_THROW(gravix::ReadFileVersionFromBytes(file), gravix::EVersionInfoError);
    }
    // Every prefix must either read or raise EVersionInfoError. Any other exception escapes the
    // loop and fails the test.
    for (std::size_t length = 0; length < file.size(); ++length) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
      try {
        gravix::ReadElfFileVersion(cut);
      } catch (const gravix::EVersionInfoError&) {
      }
    }
  }
}

TEST(ElfFileVersionTest, OurProgramsCarryTheirVersion) {
  // This test program links the platform layer, so it carries the note.
  EXPECT_EQ(gravix::ReadFileVersion("/proc/self/exe"), gravix::kGravixFileVersion);
  // The constant must equal the version the build defines.
  EXPECT_EQ(std::string(gravix::kGravixFileVersion), GRAVIX_FILE_VERSION);
}

TEST(FileVersionTest, ReadsFilesThroughTheComponent) {
  gravix::test::TempDir dir;
  const std::string pe = dir.path() + "/Sterova.exe";
  {
    const Bytes bytes = PeWithVersion(StandardVersion(u"1.0.0.3"));
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // reader opens it.
    std::ofstream(pe, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  gravix::VersionInfo info;
  info.SetFileName(pe);
  EXPECT_EQ(info.FileName(), pe);
  EXPECT_EQ(info.FileVersion(), "1.0.0.3");

  // A missing file and a directory both raise EVersionInfoError. Reusing `info` shows that
  // SetFileName replaces the earlier answer rather than keeping it.
  for (const std::string& path : {dir.path() + "/missing.exe", dir.path()}) {
    SCOPED_TRACE(path);
    info.SetFileName(path);
    EXPECT_THROW(info.FileVersion(), gravix::EVersionInfoError);
  }
}

}  // namespace

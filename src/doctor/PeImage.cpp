/*
 * Parses a PE image held in memory and gives out its header fields, its export names and the names
 * of the DLLs it imports. ReadHeaders has to succeed first, because it fills the section list and
 * the three directories from which the other two readers start. Those readers turn each RVA into a
 * file offset through RvaToOffset and copy the bytes out through Read. A failure goes through
 * Fail, which stores the reason and supplies the false that the public method returns.
 */
#include "doctor/PeImage.h"

#include <string.h>

namespace {

constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
// The loader refuses more than this many sections.
constexpr uint16_t kMaxSections = 96;
constexpr size_t kMaxName = 255;

constexpr unsigned kExportDirectory = 0;
constexpr unsigned kImportDirectory = 1;
constexpr unsigned kDelayImportDirectory = 13;

}  // namespace

bool PeImage::Read(uint64_t offset, size_t length, void* out) const {
  // Comparing length with what is left, instead of adding it to offset, keeps the test from
  // wrapping. With size_ 100, offset 98 and length 4, the 4 exceeds the remaining 2 and the read
  // is refused. The first test keeps the subtraction from going below zero.
  if (offset > size_ || length > size_ - offset) return false;
  memcpy(out, bytes_ + offset, length);
  return true;
}

bool PeImage::Fail(const std::string& reason) {
  error_ = reason;
  return false;
}

// The first section whose data holds the whole range decides. For a section at virtualAddress
// 0x1000 with rawOffset 0x400 and rawSize 0x200, rva 0x1010 with length 4 gives 0x10 within it and
// offset 0x410. An rva below every section, as in the headers, matches none and gives false.
bool PeImage::RvaToOffset(uint64_t rva, uint64_t length, uint64_t* offset) const {
  for (const Section& section : sections_) {
    if (rva < section.virtualAddress) continue;
    const uint64_t within = rva - section.virtualAddress;
    if (within > section.rawSize || length > section.rawSize - within) continue;
    *offset = static_cast<uint64_t>(section.rawOffset) + within;
    // rawOffset comes from the file itself and may point past its end, so the result is checked
    // against the real size too.
    return *offset <= size_ && length <= size_ - *offset;
  }
  return false;
}

bool PeImage::ReadName(uint64_t rva, std::string* name) const {
  name->clear();
  // Running through i = 255 leaves room for the NUL after a name of 255 bytes. Each byte is
  // translated on its own, so a name that reaches the end of its section's data fails there. On
  // false, name holds what was read so far.
  for (size_t i = 0; i <= kMaxName; ++i) {
    uint64_t offset = 0;
    char unit = 0;
    if (!RvaToOffset(rva + i, 1, &offset) || !Read(offset, 1, &unit)) return false;
    if (unit == '\0') return true;
    name->push_back(unit);
  }
  return false;
}

bool PeImage::ReadHeaders() {
  uint16_t dosMagic = 0;
  if (!ReadU16(0, &dosMagic)) return Fail("the file is too short for a DOS header");
  if (dosMagic != kDosMagic) return Fail("no MZ signature: not an executable file");
  uint32_t peOffset = 0;
  if (!ReadU32(0x3C, &peOffset)) return Fail("the file ends inside the DOS header");
  uint32_t signature = 0;
  if (!ReadU32(peOffset, &signature))
    return Fail("the PE header offset points past the file's end");
  if (signature != kPeSignature) return Fail("no PE signature at the header offset");

  // Offsets are 64-bit from here on, so a peOffset near 4 GiB cannot wrap round to the start of
  // the file.
  const uint64_t fileHeader = static_cast<uint64_t>(peOffset) + 4;
  uint16_t sectionCount = 0;
  uint16_t optionalSize = 0;
  if (!ReadU16(fileHeader, &machine_) || !ReadU16(fileHeader + 2, &sectionCount) ||
      !ReadU16(fileHeader + 16, &optionalSize) || !ReadU16(fileHeader + 18, &characteristics_)) {
    return Fail("the file ends inside the file header");
  }
  const uint64_t optional = fileHeader + kFileHeaderSize;
  uint16_t magic = 0;
  if (optionalSize < 2 || !ReadU16(optional, &magic)) {
    return Fail("the file has no optional header");
  }
  if (magic != kPe32Magic && magic != kPe32PlusMagic) {
    return Fail("unknown optional header magic");
  }
  pe32Plus_ = magic == kPe32PlusMagic;
  // In PE32+ the image base and the four stack and heap sizes are 8 bytes wide, and the base takes
  // over the 4 bytes of a field that PE32+ drops. That moves what follows by 16 bytes, from 92 to
  // 108 and from 96 to 112.
  const uint64_t directoryCountOffset = optional + (pe32Plus_ ? 108 : 92);
  const uint64_t directoriesOffset = optional + (pe32Plus_ ? 112 : 96);
  if (directoriesOffset - optional > optionalSize) {
    return Fail("the optional header is too short for its own fields");
  }
  bool read = true;
  if (pe32Plus_) {
    read = ReadU64(optional + 24, &imageBase_);
  } else {
    uint32_t base = 0;
    read = ReadU32(optional + 28, &base);
    imageBase_ = base;
  }
  uint32_t directoryCount = 0;
  if (!read || !ReadU32(directoryCountOffset, &directoryCount)) {
    return Fail("the file ends inside the optional header");
  }
  // An absent directory is not an error: it stays zero, and the readers take rva 0 to mean no
  // table. Both the declared count and optionalSize must cover the entry. In PE32+, index 13 ends
  // at 112 + 8 * 14 = 224, so an optional header of 240 bytes holds it.
  const auto readDirectory = [&](unsigned index, Directory* directory) {
    *directory = Directory();
    const uint64_t end = directoriesOffset - optional + 8ull * (index + 1);
    if (index >= directoryCount || end > optionalSize) return true;  // absent
    const uint64_t at = directoriesOffset + 8ull * index;
    return ReadU32(at, &directory->rva) && ReadU32(at + 4, &directory->size);
  };
  if (!readDirectory(kExportDirectory, &exports_) || !readDirectory(kImportDirectory, &imports_) ||
      !readDirectory(kDelayImportDirectory, &delayImports_)) {
    return Fail("the file ends inside the data directories");
  }

  if (sectionCount > kMaxSections) return Fail("more sections than the loader accepts");
  sections_.clear();
  // The section table follows the optional header's declared size, whatever the number of
  // directories.
  const uint64_t table = optional + optionalSize;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = table + kSectionHeaderSize * i;
    Section section{};
    if (!ReadU32(at + 8, &section.virtualSize) || !ReadU32(at + 12, &section.virtualAddress) ||
        !ReadU32(at + 16, &section.rawSize) || !ReadU32(at + 20, &section.rawOffset)) {
      return Fail("the file ends inside the section table");
    }
    // Only the part that is both in the image and in the file holds data.
    if (section.virtualSize != 0 && section.virtualSize < section.rawSize) {
      section.rawSize = section.virtualSize;
    }
    sections_.push_back(section);
  }
  return true;
}

bool PeImage::ReadExportNames(std::vector<std::string>* names) {
  names->clear();
  if (exports_.rva == 0) return true;
  uint64_t directory = 0;
  uint32_t count = 0;
  uint32_t namesRva = 0;
  if (!RvaToOffset(exports_.rva, 40, &directory) || !ReadU32(directory + 24, &count) ||
      !ReadU32(directory + 32, &namesRva)) {
    return Fail("the export directory lies outside the file");
  }
  uint64_t array = 0;
  // The product is taken in 64 bits, since a count of 0x40000000 would come to 0 in 32. Requiring
  // the whole array to lie in one section also bounds the loop below by the file's real data.
  if (!RvaToOffset(namesRva, 4ull * count, &array)) {
    return Fail("the export name table lies outside the file");
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t nameRva = 0;
    std::string name;
    if (!ReadU32(array + 4ull * i, &nameRva) || !ReadName(nameRva, &name)) {
      return Fail("an export name lies outside the file");
    }
    names->push_back(name);
  }
  return true;
}

bool PeImage::ReadImportedDlls(std::vector<std::string>* names) {
  names->clear();
  // Each table ends with an all-zero entry; one that runs off its section
  // ends at the section's end instead, as a malformed table.
  const struct {
    Directory directory;
    size_t entrySize;
    size_t nameField;
    bool delayed;
  } tables[] = {{imports_, 20, 12, false}, {delayImports_, 32, 4, true}};
  for (const auto& table : tables) {
    if (table.directory.rva == 0) continue;
    for (uint64_t i = 0;; ++i) {
      // The directory's size plays no part: the walk stops at the zero entry or fails at the
      // section's end. A DLL named by several entries is listed once for each.
      const uint64_t rva = table.directory.rva + table.entrySize * i;
      uint64_t entry = 0;
      uint8_t raw[32];
      if (!RvaToOffset(rva, table.entrySize, &entry) || !Read(entry, table.entrySize, raw)) {
        return Fail(table.delayed ? "the delay import table runs past its section"
                                  : "the import table runs past its section");
      }
      static const uint8_t kZero[32] = {};
      if (memcmp(raw, kZero, table.entrySize) == 0) break;
      uint32_t nameField = 0;
      memcpy(&nameField, raw + table.nameField, 4);
      uint64_t nameRva = nameField;
      if (table.delayed) {
        uint32_t attributes = 0;
        // With base 0x10000000, an address of 0x10002000 becomes RVA 0x2000. An address below the
        // base wraps to a huge 64-bit value, which no section holds, so ReadName fails.
        memcpy(&attributes, raw, 4);
        // Old delay tables hold addresses, not RVAs.
        if (!(attributes & 1)) nameRva = nameField - imageBase_;
      }
      std::string name;
      if (!ReadName(nameRva, &name)) return Fail("an imported DLL's name lies outside the file");
      names->push_back(name);
    }
  }
  return true;
}

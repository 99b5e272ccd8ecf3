// Reads a PE file's headers, export names and imported DLL names from its
// bytes alone. The file is never loaded or mapped: every field goes through
// one bounds-checked read, so a truncated or hostile file gives an error
// message, never a read past its end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class PeImage {
 public:
  // The bytes must outlive the image.
  PeImage(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  // Reads the DOS, file and optional headers and the section table. False,
  // with the reason in Error(), when they are malformed.
  bool ReadHeaders();
  // After ReadHeaders. False, with the reason in Error(), when the table is
  // malformed; a file without the table has none.
  bool ReadExportNames(std::vector<std::string>* names);
  // Load-time imports, then delay-loaded ones.
  bool ReadImportedDlls(std::vector<std::string>* names);

  bool IsPe32Plus() const { return pe32Plus_; }
  uint16_t Machine() const { return machine_; }
  uint16_t Characteristics() const { return characteristics_; }
  const std::string& Error() const { return error_; }

 private:
  struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawOffset;
  };
  struct Directory {
    uint32_t rva = 0;
    uint32_t size = 0;
  };

  bool Read(uint64_t offset, size_t length, void* out) const;
  bool ReadU16(uint64_t offset, uint16_t* value) const { return Read(offset, 2, value); }
  bool ReadU32(uint64_t offset, uint32_t* value) const { return Read(offset, 4, value); }
  bool ReadU64(uint64_t offset, uint64_t* value) const { return Read(offset, 8, value); }
  // The file offset of length bytes at rva, all inside one section's data.
  bool RvaToOffset(uint64_t rva, uint64_t length, uint64_t* offset) const;
  // A NUL-terminated name of at most 255 bytes at rva.
  bool ReadName(uint64_t rva, std::string* name) const;
  bool Fail(const std::string& reason);

  const uint8_t* bytes_;
  size_t size_;
  bool pe32Plus_ = false;
  uint16_t machine_ = 0;
  uint16_t characteristics_ = 0;
  uint64_t imageBase_ = 0;
  Directory exports_;
  Directory imports_;
  Directory delayImports_;
  std::vector<Section> sections_;
  std::string error_;
};

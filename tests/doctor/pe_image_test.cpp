// The PE reader against a table of malformed files, every truncation of a
// valid DLL, and seeded random mutations of it. Each file sits at the very
// end of readable memory, a no-access page right after it, so a read past
// its end crashes the test instead of passing unseen.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "DoctorPrefix.h"
#include "ExpectedCalls.h"
#include "doctor/PeImage.h"

namespace {

// Returns an empty vector when the file cannot be opened. The size check in SetUp turns that into
// a failed test.
std::vector<uint8_t> Fixture(const wchar_t* name) {
  std::vector<uint8_t> bytes;
  const HANDLE file = CreateFileW((FixtureFolder() + name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD count = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
  // Cut to the count actually read, so a short or failed read leaves no run of zeros that would
  // pass for file content.
  bytes.resize(count);
  CloseHandle(file);
  return bytes;
}

// Memory whose last readable byte is the file's last byte.
class GuardedBytes {
 public:
  // Rounds the capacity up to whole pages and adds one page to spare, then reserves one more as
  // the guard. With 4096-byte pages and a capacity of 1048576, readable_ is 1052672 and the guard
  // page starts right there.
  explicit GuardedBytes(size_t capacity) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // Protection is set page by page, so the border between readable and guarded memory must fall
    // on a page boundary.
    page_ = info.dwPageSize;
    readable_ = (capacity + page_ - 1) / page_ * page_ + page_;
    base_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, readable_ + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    // After a failed allocation base_ stays null; Ready reports that, and SetUp stops the test
    // before Place is called.
    if (base_) VirtualProtect(base_ + readable_, page_, PAGE_NOACCESS, &old);
  }
  // The destructor frees base_, so a copy would free the same memory twice.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() {
    // MEM_RELEASE needs a size of 0 and the very address VirtualAlloc returned.
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }

  bool Ready() const { return base_ != nullptr; }
  // Copies the bytes up against the guard page: for a size of 10 the result's byte 9 is the last
  // readable one and byte 10 faults. For a size of 0 the result is the guard page itself, so any
  // read crashes. The size must not exceed readable_, and the next call overwrites what this one
  // placed.
  const uint8_t* Place(const uint8_t* bytes, size_t size) {
    uint8_t* start = base_ + readable_ - size;
    // An empty vector's data may be a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (size) memcpy(start, bytes, size);
    return start;
  }

 private:
  size_t page_ = 0;
  size_t readable_ = 0;
  uint8_t* base_ = nullptr;
};

// What one parse gave. The names mean something only when the matching flag is true, and both
// table flags stay false when the headers were refused.
struct Outcome {
  bool headers = false;
  bool exports = false;
  bool imports = false;
  std::vector<std::string> exportNames;
  std::vector<std::string> importNames;
  std::string error;
};

// Places the first size bytes in the guarded memory and runs the reader on them, so a truncation
// needs no shorter copy of the file. Exports and imports are both tried, whatever the other gave.
Outcome Parse(GuardedBytes* memory, const std::vector<uint8_t>& bytes, size_t size) {
  const uint8_t* placed = memory->Place(bytes.data(), size);
  PeImage image(placed, size);
  Outcome outcome;
  outcome.headers = image.ReadHeaders();
  if (outcome.headers) {
    outcome.exports = image.ReadExportNames(&outcome.exportNames);
    outcome.imports = image.ReadImportedDlls(&outcome.importNames);
  }
  // Read after both tables. When both fail, the rows below expect the imports' reason, the later
  // one; when only the exports fail, theirs is still there.
  outcome.error = image.Error();
  return outcome;
}

// Where the fields the cases change lie in a valid file.
struct Layout {
  uint32_t pe = 0;
  uint32_t optional = 0;
  uint16_t sections = 0;
  uint16_t optionalSize = 0;
  uint32_t table = 0;

  // Reads without bounds checks, so it must be given a valid file. The Malformed test therefore
  // builds it from the unchanged bytes, not from the damaged ones.
  explicit Layout(const std::vector<uint8_t>& bytes) {
    memcpy(&pe, &bytes[0x3C], 4);
    // From the PE signature: 4 bytes of signature and then the 20-byte file header, whose section
    // count lies at 6 and optional header size at 20. The optional header follows at 24, and the
    // section table right behind it.
    memcpy(&sections, &bytes[pe + 6], 2);
    memcpy(&optionalSize, &bytes[pe + 20], 2);
    optional = pe + 24;
    table = optional + optionalSize;
  }
  // In a 64-bit image the directories start 112 bytes into the optional header, 8 bytes each.
  // Index 0 is the exports, 1 the imports and 13 the delay imports, at 112 + 104 = 216.
  uint32_t Directory(unsigned index) const { return optional + 112 + 8 * index; }
  // Copied out with memcpy, since a field's offset in the file need not be aligned for a 32-bit
  // read.
  uint32_t Field(const std::vector<uint8_t>& bytes, uint32_t at) const {
    uint32_t value = 0;
    memcpy(&value, &bytes[at], 4);
    return value;
  }
  // The file offset of an RVA, by the section table.
  uint32_t Offset(const std::vector<uint8_t>& bytes, uint32_t rva) const {
    for (uint16_t i = 0; i < sections; ++i) {
      // Section headers are 40 bytes: virtual size at 8, address at 12, raw size at 16, raw offset
      // at 20.
      const uint32_t at = table + 40 * i;
      const uint32_t address = Field(bytes, at + 12);
      if (rva >= address && rva < address + Field(bytes, at + 16)) {
        // For a section at address 0x1000 with its data at file offset 0x400, RVA 0x1010 gives
        // 0x410.
        return Field(bytes, at + 20) + (rva - address);
      }
    }
    // 0 means that no section holds the RVA. It cannot be mistaken for a table's place, since the
    // file's own header starts there.
    return 0;
  }
  // The farthest header byte ReadHeaders needs: the last section's raw offset.
  uint32_t HeadersEnd() const { return table + 40 * (sections - 1) + 24; }
};

// Overwrites in place and does not grow the file, so the four bytes from at must already exist.
// The value goes in little-endian, as the format stores it and this platform holds it.
void Put32(std::vector<uint8_t>* bytes, uint32_t at, uint32_t value) {
  memcpy(bytes->data() + at, &value, 4);
}
void Put16(std::vector<uint8_t>* bytes, uint32_t at, uint16_t value) {
  memcpy(bytes->data() + at, &value, 2);
}

// Appends data to the section whose data ends the file, grown to hold it,
// and gives its RVA.
uint32_t AppendToLastSection(const Layout& l, std::vector<uint8_t>* b, const std::string& data) {
  // Looks for the greatest raw offset, because the section whose data comes last in the file need
  // not be the last one in the table.
  uint32_t last = l.table;
  for (uint16_t i = 1; i < l.sections; ++i) {
    const uint32_t at = l.table + 40 * i;
    if (l.Field(*b, at + 20) > l.Field(*b, last + 20)) last = at;
  }
  const uint32_t raw = l.Field(*b, last + 20);
  const uint32_t rawSize = l.Field(*b, last + 16);
  const uint32_t virtualSize = l.Field(*b, last + 8);
  // The part that is both in the file and in the image. With a raw size of 0x200 and a virtual
  // size of 0x1A4, 0x1A4 bytes are used and the rest is padding. A virtual size of 0 counts as the
  // raw size.
  const uint32_t used = std::min(rawSize, virtualSize ? virtualSize : rawSize);
  // Drops the padding and whatever follows the section's data, so the new bytes start exactly
  // where the used part ends.
  b->resize(raw + used);
  b->insert(b->end(), data.begin(), data.end());
  // Both sizes must grow: the smaller of the two bounds the section's data, so leaving either
  // would put the new bytes outside it.
  Put32(b, last + 16, used + static_cast<uint32_t>(data.size()));
  Put32(b, last + 8, used + static_cast<uint32_t>(data.size()));
  // A section at address 0x5000 with 0x1A4 bytes used gives 0x51A4, the RVA of the first appended
  // byte.
  return l.Field(*b, last + 12) + used;
}

// Points the first export name at a name of length units, NUL-terminated.
void LongExportName(const Layout& l, std::vector<uint8_t>* b, size_t length) {
  const uint32_t rva = AppendToLastSection(l, b, std::string(length, 'a') + '\0');
  // Follows the export directory to its field at 32, the RVA of the name table, whose first entry
  // is then replaced. The rows that use this show the limit: 255 characters are read, 256 are
  // refused.
  const uint32_t names = l.Offset(*b, l.Field(*b, l.Offset(*b, l.Field(*b, l.Directory(0))) + 32));
  Put32(b, names, rva);
}

class PeImageTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies can take a Layout of
  // valid_ and place bytes without checking again.
  void SetUp() override {
    valid_ = Fixture(L"valid.dll");
    ASSERT_GT(valid_.size(), 1024u);
    ASSERT_TRUE(memory_.Ready());
  }
  // Read afresh for each test. Tests change copies of it, so it can serve as the reference for
  // offsets and expected names.
  std::vector<uint8_t> valid_;
  // Room for 1 MiB, more than once around the fixture: files that a case has grown must fit as
  // well.
  GuardedBytes memory_{1 << 20};
};

TEST_F(PeImageTest, ReadsTheValidDll) {
  const Outcome outcome = Parse(&memory_, valid_, valid_.size());
  ASSERT_TRUE(outcome.headers) << outcome.error;
  ASSERT_TRUE(outcome.exports) << outcome.error;
  ASSERT_TRUE(outcome.imports) << outcome.error;
  EXPECT_EQ(outcome.exportNames,
            (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject"}));
  std::vector<std::string> imports = outcome.importNames;
  // The case of DLL names in an import table depends on the toolchain's libraries, and Windows
  // ignores it, so the names are compared in lower case.
  for (std::string& name : imports) CharLowerA(&name[0]);
  EXPECT_EQ(imports, (std::vector<std::string>{"kernel32.dll", "msvcrt.dll"}));
  // A second reader, because Parse keeps the tables but not the machine, the format or the
  // characteristics.
  PeImage image(valid_.data(), valid_.size());
  ASSERT_TRUE(image.ReadHeaders());
  EXPECT_TRUE(image.IsPe32Plus());
  EXPECT_EQ(image.Machine(), IMAGE_FILE_MACHINE_AMD64);
  EXPECT_TRUE(image.Characteristics() & IMAGE_FILE_DLL);
}

// GNU ld leaves the delay import directory empty, so the table is written
// into a run of zeros inside a section: one entry, naming the DLL the first
// load-time import names, then the zero entry that ends the table.
TEST_F(PeImageTest, DelayImportsAreRead) {
  const Layout layout(valid_);
  // The first import descriptor. Its field at 12 is the RVA of the DLL's name, which the delay
  // entry below will share.
  const uint32_t imports = layout.Offset(valid_, layout.Field(valid_, layout.Directory(1)));
  const uint32_t nameRva = layout.Field(valid_, imports + 12);
  // The file pads each section's data beyond its size in the image: the
  // section is grown over its padding, and the table written there.
  std::vector<uint8_t> bytes = valid_;
  uint32_t tableRva = 0;
  for (uint16_t i = 0; i < layout.sections && !tableRva; ++i) {
    const uint32_t at = layout.table + 40 * i;
    // The end of the section's data in the image, rounded up to 8 so that the table is aligned:
    // 0x1A4 becomes 0x1A8.
    const uint32_t used = (layout.Field(bytes, at + 8) + 7) / 8 * 8;
    const uint32_t size = layout.Field(bytes, at + 16);
    const uint32_t raw = layout.Field(bytes, at + 20);
    // Two entries of 32 bytes must fit in the padding, and the padding must really be in the file.
    if (used + 64 > size || raw + size > bytes.size()) continue;
    if (std::all_of(&bytes[raw + used], &bytes[raw + used + 64],
                    [](uint8_t byte) { return byte == 0; })) {
      // Growing the virtual size to the raw size makes the padding part of the image; without it
      // the table would lie beyond the section's end. Setting tableRva also ends the loop, so one
      // section is changed.
      Put32(&bytes, at + 8, size);
      tableRva = layout.Field(bytes, at + 12) + used;
    }
  }
  ASSERT_NE(tableRva, 0u) << "no room for the table";
  const Outcome plain = Parse(&memory_, valid_, valid_.size());
  ASSERT_FALSE(plain.importNames.empty());
  const uint32_t table = layout.Offset(bytes, tableRva);
  // The size of 64 covers both entries. The second needs no writing: the bytes were checked to be
  // zeros, and a zero entry ends the table.
  Put32(&bytes, layout.Directory(13), tableRva);
  Put32(&bytes, layout.Directory(13) + 4, 64);
  Put32(&bytes, table, 1);  // attributes: RVAs, as in every 64-bit image
  // The field at 4 of a delay entry is the RVA of the DLL's name.
  Put32(&bytes, table + 4, nameRva);
  const Outcome outcome = Parse(&memory_, bytes, bytes.size());
  ASSERT_TRUE(outcome.imports) << outcome.error;
  std::vector<std::string> expected = plain.importNames;
  // Delay imports come after the load-time ones and duplicates are kept, so the first name is
  // expected twice.
  expected.push_back(plain.importNames[0]);
  EXPECT_EQ(outcome.importNames, expected);
}

// Every length from nothing to the whole file: the headers read exactly
// when every header field is in the file, and nothing reads past its end.
TEST_F(PeImageTest, EveryTruncation) {
  const Layout layout(valid_);
  // The exports are read whole once the file reaches the last export name's
  // end; the imports not before the first descriptor.
  const Outcome full = Parse(&memory_, valid_, valid_.size());
  ASSERT_TRUE(full.exports);
  const uint32_t directory = layout.Offset(valid_, layout.Field(valid_, layout.Directory(0)));
  const uint32_t names = layout.Offset(valid_, layout.Field(valid_, directory + 32));
  // The export directory itself takes 40 bytes; the loop then moves the end out as far as the
  // names need.
  size_t exportsEnd = directory + 40;
  for (uint32_t i = 0; i < full.exportNames.size(); ++i) {
    const uint32_t name = layout.Offset(valid_, layout.Field(valid_, names + 4 * i));
    // The names may lie in any order, so the farthest end counts: the table up to this entry, or
    // the name with its NUL. "DllGetClassObject" has 17 characters and so needs 18 bytes.
    exportsEnd =
        std::max<size_t>({exportsEnd, names + 4 * (i + 1), name + full.exportNames[i].size() + 1});
  }
  const uint32_t importsStart = layout.Offset(valid_, layout.Field(valid_, layout.Directory(1)));
  // The upper bound is included, so the last pass parses the whole file. At size 0 the reader gets
  // a pointer it must not read at all.
  for (size_t size = 0; size <= valid_.size(); ++size) {
    const Outcome outcome = Parse(&memory_, valid_, size);
    // Compared for equality, so accepting the headers too early fails just as refusing them too
    // late does.
    ASSERT_EQ(outcome.headers, size >= layout.HeadersEnd()) << "size " << size;
    if (outcome.headers) {
      EXPECT_EQ(outcome.exports, size >= exportsEnd) << "size " << size;
      // Checked in one direction only: where the imports end is not worked out here, so a longer
      // file may go either way.
      if (size < importsStart) EXPECT_FALSE(outcome.imports) << "size " << size;
    }
    // Whatever part was refused, a reason must be left for the user.
    if (!outcome.headers || !outcome.exports || !outcome.imports) {
      EXPECT_FALSE(outcome.error.empty()) << "size " << size;
    }
  }
}

struct MalformedRow {
  const char* name;
  // Edits the copy in place. The Layout it gets describes the file before the edit.
  std::function<void(const Layout&, std::vector<uint8_t>*)> change;
  bool headers;
  bool exports;
  bool imports;
  // Compared as a whole, not searched for; an empty string means that no error may be reported.
  const char* error;
};

// Rows print as their names in test listings.
void PrintTo(const MalformedRow& row, std::ostream* out) {
  *out << row.name;
}

// PeImageTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class Malformed : public PeImageTest, public testing::WithParamInterface<MalformedRow> {};

TEST_P(Malformed, GivesTheReason) {
  const MalformedRow& row = GetParam();
  std::vector<uint8_t> bytes = valid_;
  // The offsets come from the untouched file, so they hold even for a change that destroys the
  // header they were read from.
  row.change(Layout(valid_), &bytes);
  const Outcome outcome = Parse(&memory_, bytes, bytes.size());
  EXPECT_EQ(outcome.headers, row.headers);
  EXPECT_EQ(outcome.headers && outcome.exports, row.exports);
  EXPECT_EQ(outcome.headers && outcome.imports, row.imports);
  EXPECT_EQ(outcome.error, row.error);
}

using L = const Layout&;
using B = std::vector<uint8_t>*;

// The flags show how far damage spreads: a bad header stops everything, while a bad export table
// leaves the imports readable and the other way round. A missing directory counts as read with no
// names, not as an error, and an oversized directory count is tolerated.
INSTANTIATE_TEST_SUITE_P(
    PeImage, Malformed,
    testing::Values(
        MalformedRow{"Empty", [](L, B b) { b->clear(); }, false, false, false,
                     "the file is too short for a DOS header"},
        MalformedRow{"NoMz", [](L, B b) { (*b)[0] = 'X'; }, false, false, false,
                     "no MZ signature: not an executable file"},
        MalformedRow{"HeaderOffsetHuge", [](L, B b) { Put32(b, 0x3C, 0xFFFFFFFF); }, false, false,
                     false, "the PE header offset points past the file's end"},
        MalformedRow{"HeaderOffsetAtTheLastBytes",
                     [](L, B b) { Put32(b, 0x3C, static_cast<uint32_t>(b->size() - 2)); }, false,
                     false, false, "the PE header offset points past the file's end"},
        MalformedRow{"NoPeSignature", [](L l, B b) { (*b)[l.pe] = 'N'; }, false, false, false,
                     "no PE signature at the header offset"},
        MalformedRow{"NoOptionalHeader", [](L l, B b) { Put16(b, l.pe + 20, 0); }, false, false,
                     false, "the file has no optional header"},
        MalformedRow{"OptionalHeaderTooShort", [](L l, B b) { Put16(b, l.pe + 20, 100); }, false,
                     false, false, "the optional header is too short for its own fields"},
        MalformedRow{"OptionalHeaderHuge", [](L l, B b) { Put16(b, l.pe + 20, 0xFFFF); }, false,
                     false, false, "the file ends inside the section table"},
        MalformedRow{"UnknownMagic", [](L l, B b) { Put16(b, l.optional, 0x107); }, false, false,
                     false, "unknown optional header magic"},
        MalformedRow{"SectionCountHuge", [](L l, B b) { Put16(b, l.pe + 6, 0xFFFF); }, false, false,
                     false, "more sections than the loader accepts"},
        MalformedRow{"SectionTablePastTheEnd",
                     [](L l, B b) {
                       // A count of 96 must get past the section limit, unlike 0xFFFF above, so
                       // that the file's end is what stops the reader: 96 headers need 3840 bytes
                       // and 800 are left.
                       Put16(b, l.pe + 6, 96);
                       b->resize(l.table + 40 * 20);
                     },
                     false, false, false, "the file ends inside the section table"},
        MalformedRow{"NoSections", [](L l, B b) { Put16(b, l.pe + 6, 0); }, true, false, false,
                     "the import table runs past its section"},
        MalformedRow{"DirectoryCountHuge", [](L l, B b) { Put32(b, l.optional + 108, 0xFFFFFFFF); },
                     true, true, true, ""},
        MalformedRow{"NoDirectories", [](L l, B b) { Put32(b, l.optional + 108, 0); }, true, true,
                     true, ""},
        MalformedRow{"ExportDirectoryOutside",
                     [](L l, B b) { Put32(b, l.Directory(0), 0xFFFFFFF0); }, true, false, true,
                     "the export directory lies outside the file"},
        MalformedRow{
            "ExportNameCountHuge",
            [](L l, B b) { Put32(b, l.Offset(*b, l.Field(*b, l.Directory(0))) + 24, 0xFFFFFFFF); },
            true, false, true, "the export name table lies outside the file"},
        MalformedRow{"ExportNameOutside",
                     [](L l, B b) {
                       const uint32_t names = l.Offset(
                           *b, l.Field(*b, l.Offset(*b, l.Field(*b, l.Directory(0))) + 32));
                       // The first entry of the name table, reached through the export directory's
                       // field at 32.
                       Put32(b, names, 0x7FFFFFFF);
                     },
                     true, false, true, "an export name lies outside the file"},
        MalformedRow{"ImportDirectoryOutside",
                     [](L l, B b) { Put32(b, l.Directory(1), 0xFFFFFFFF); }, true, true, false,
                     "the import table runs past its section"},
        MalformedRow{"ExportNameOf255Characters", [](L l, B b) { LongExportName(l, b, 255); },
                     true, true, true, ""},
        MalformedRow{"ExportNameOf256Characters", [](L l, B b) { LongExportName(l, b, 256); },
                     true, false, true, "an export name lies outside the file"},
        MalformedRow{"OptionalHeaderWithoutDirectories",
                     [](L l, B b) {
                       // 112 bytes: every field up to the directory count,
                       // the section table moved up behind them.
                       Put16(b, l.pe + 20, 112);
                       // An optional header of 112 bytes has no room for a directory, so the count
                       // must say 0.
                       Put32(b, l.optional + 108, 0);
                       // memmove, because the old and new places of the table overlap when it is
                       // longer than the distance it moves.
                       memmove(b->data() + l.optional + 112, b->data() + l.table,
                               40 * l.sections);
                     },
                     true, true, true, ""},
        MalformedRow{"DirectoryPastTheCountIsIgnored",
                     [](L l, B b) {
                       Put32(b, l.optional + 108, 1);  // the export directory alone
                       // Index 1 is not below the count of 1, so this impossible RVA must not be
                       // looked at.
                       Put32(b, l.Directory(1), 0xFFFFFFFF);
                     },
                     true, true, true, ""},
        MalformedRow{"ExportNameTableCutBySectionEnd",
                     [](L l, B b) {
                       // Two names' RVAs, from 4 bytes before the end of the
                       // export directory's section.
                       const uint32_t directory = l.Offset(*b, l.Field(*b, l.Directory(0)));
                       const uint32_t rva = l.Field(*b, l.Directory(0));
                       for (uint16_t i = 0; i < l.sections; ++i) {
                         const uint32_t at = l.table + 40 * i;
                         const uint32_t address = l.Field(*b, at + 12);
                         // The smaller size is where the section's data ends, both in the file and
                         // in the image.
                         const uint32_t size = std::min(l.Field(*b, at + 8), l.Field(*b, at + 16));
                         if (rva >= address && rva < address + size) {
                           // The first entry takes the section's last 4 bytes, and the second
                           // starts exactly at its end, so reading both must fail.
                           Put32(b, directory + 32, address + size - 4);
                         }
                       }
                     },
                     true, false, true, "the export name table lies outside the file"},
        MalformedRow{"ImportTableCutBySectionEnd",
                     [](L l, B b) {
                       // The first descriptor starts 10 bytes before its
                       // section's data ends.
                       const uint32_t rva = l.Field(*b, l.Directory(1));
                       for (uint16_t i = 0; i < l.sections; ++i) {
                         const uint32_t at = l.table + 40 * i;
                         const uint32_t address = l.Field(*b, at + 12);
                         const uint32_t size = std::min(l.Field(*b, at + 8), l.Field(*b, at + 16));
                         if (rva >= address && rva < address + size) {
                           // A descriptor takes 20 bytes and 10 are left. The search uses the RVA
                           // read before the loop, so changing the directory does not disturb it.
                           Put32(b, l.Directory(1), address + size - 10);
                         }
                       }
                     },
                     true, true, false, "the import table runs past its section"},
        MalformedRow{"ImportNameIsItsOwnDescriptor",
                     [](L l, B b) {
                       const uint32_t rva = l.Field(*b, l.Directory(1));
                       const uint32_t table = l.Offset(*b, rva);
                       // The name field points at itself, so its own bytes are read as the name.
                       // An RVA of 0x800C is stored as 0C 80 00 00: two characters and a NUL, odd
                       // but well formed, so the table is accepted.
                       Put32(b, table + 12, rva + 12);
                     },
                     true, true, true, ""},
        MalformedRow{"ImportNameWithoutEnd",
                     [](L l, B b) {
                       const uint32_t table = l.Offset(*b, l.Field(*b, l.Directory(1)));
                       const uint32_t name = l.Offset(*b, l.Field(*b, table + 12));
                       // Overwrites everything from the first name to the file's end, so that no
                       // NUL is left to end it.
                       memset(b->data() + name, 'a', b->size() - name);
                     },
                     true, true, false, "an imported DLL's name lies outside the file"},
        MalformedRow{"SectionRawDataOutside",
                     [](L l, B b) {
                       for (uint16_t i = 0; i < l.sections; ++i) {
                         // The headers still read, since the raw offsets matter only once a table
                         // is looked up through them; then both tables fail.
                         Put32(b, l.table + 40 * i + 20, 0xFFFFFF00);
                       }
                     },
                     true, false, false, "the import table runs past its section"},
        MalformedRow{"RawSizesHuge",
                     [](L l, B b) {
                       // The image's own sizes bound what is read.
                       for (uint16_t i = 0; i < l.sections; ++i) {
                         Put32(b, l.table + 40 * i + 16, 0xFFFFFFFF);
                       }
                     },
                     true, true, true, ""},
        MalformedRow{"OldDelayTableBelowTheImageBase",
                     [](L l, B b) {
                       // Attributes 0: the name is an address, here below the base.
                       const uint32_t imports = l.Field(*b, l.Directory(1));
                       // The delay directory is pointed at the load-time import table, whose first
                       // bytes then double as a delay entry. The size of 32 covers that one entry.
                       Put32(b, l.Directory(13), imports);
                       Put32(b, l.Directory(13) + 4, 32);
                       const uint32_t table = l.Offset(*b, imports);
                       Put32(b, table, 0);
                       // An address of 16 lies far below the image base, so taking the base from
                       // it cannot give a valid RVA. These writes reach only the first 8 bytes of
                       // the import descriptor, and its name at 12 stays intact.
                       Put32(b, table + 4, 16);
                     },
                     true, true, false, "an imported DLL's name lies outside the file"}),
    CaseName());

// Seeded, so that a failure can be run again: random bytes, header fields
// set to edge values, and cuts, a few at a time.
TEST_F(PeImageTest, SurvivesSeededMutations) {
  constexpr unsigned kIterations = 5000;
  const Layout layout(valid_);
  // The standard fixes this generator's output, so the same seed gives the same mutations with any
  // compiler, and an iteration's number is enough to find a failure again.
  std::mt19937 random(20261221);
  // Limits of the signed and unsigned widths, where sums wrap or change sign, and the file's own
  // size and last offset. The draw below takes its index modulo 12, so it must change with this
  // list.
  const uint32_t edges[] = {0,
                            1,
                            0x7F,
                            0x80,
                            0xFF,
                            0xFFFF,
                            0x7FFFFFFF,
                            0x80000000,
                            0xFFFFFFF0,
                            0xFFFFFFFF,
                            static_cast<uint32_t>(valid_.size()),
                            static_cast<uint32_t>(valid_.size() - 1)};
  unsigned headers = 0;
  unsigned whole = 0;
  for (unsigned i = 0; i < kIterations; ++i) {
    std::vector<uint8_t> bytes = valid_;
    const unsigned changes = 1 + random() % 8;
    // A cut can empty the file; the loop then stops, since the modulo below would divide by zero.
    for (unsigned c = 0; c < changes && !bytes.empty(); ++c) {
      // Mostly in the headers and the tables they point at, where a
      // change matters.
      const size_t span =
          random() % 2 ? std::min<size_t>(bytes.size(), layout.table + 400) : bytes.size();
      const size_t at = random() % span;
      switch (random() % 4) {
        case 0:
          bytes[at] = static_cast<uint8_t>(random());
          break;
        case 1:
          // Near the end fewer than 4 bytes may be left; the change is then dropped, but it still
          // counts as one.
          if (at + 4 <= bytes.size())
            Put32(&bytes, static_cast<uint32_t>(at), edges[random() % 12]);
          break;
        case 2:
          bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        default:
          // Cuts are held to a quarter of this case, about one change in sixteen, as they discard
          // so much of the file. An offset of 0 leaves it empty.
          if (random() % 4 == 0) bytes.resize(at);
          break;
      }
    }
    // Reading past the end faults on the guard page, so getting through this call is the main
    // check; the reason tested below is the second.
    const Outcome outcome = Parse(&memory_, bytes, bytes.size());
    headers += outcome.headers;
    whole += outcome.headers && outcome.exports && outcome.imports;
    if (!outcome.headers || !outcome.exports || !outcome.imports) {
      ASSERT_FALSE(outcome.error.empty()) << "iteration " << i;
    }
  }
  // Figures, not expectations: how much of the reader the mutations reached.
  printf("%u mutated files: %u with readable headers, %u read whole\n", kIterations, headers,
         whole);
  // Guards against a run that tests nothing: some files must get past the headers, and some must
  // be refused.
  EXPECT_GT(headers, 0u);
  EXPECT_LT(whole, kIterations);
}

}  // namespace

// Every file the release ships, read back from the built file: the header
// flags that make Windows apply its protections (it applies them only where
// the header asks), the versions in the header, and the resources: an
// executable's manifest, and the version resource's kind and file name.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "ExpectedCalls.h"
#include "SimulatedPlatform.h"

namespace {

// The kind decides what each test expects: a Library must have the DLL flag, no manifest and the
// type VFT_DLL; an Application must lack the flag, carry a manifest, be VFT_APP and be terminal
// server aware.
enum class Kind { Application, Library };

struct ShippedFile {
  const char* name;
  // Relative to the driver's folder.
  const wchar_t* path;
  Kind kind;
};

void PrintTo(const ShippedFile& file, std::ostream* out) {
  *out << file.name;
}

// One row for each executable or DLL in the release zip.
const ShippedFile kShipped[] = {
    {"Quillmere", L"camera\\Quillmere.exe", Kind::Application},
    {"QuillmereController", L"QuillmereController.exe", Kind::Application},
    {"QuillmereDoctor", L"QuillmereDoctor.exe", Kind::Application},
    {"QuillmereTestPattern", L"QuillmereTestPattern.dll", Kind::Library},
};

// An empty result stands for a file that cannot be opened as well as for one with no bytes, so a
// caller must check for it before parsing.
std::vector<unsigned char> ReadWholeFile(const std::wstring& path) {
  std::vector<unsigned char> bytes;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  unsigned char buffer[65536];
  DWORD count = 0;
  // At the end of the file ReadFile succeeds with a count of 0, so the loop needs both conditions
  // to stop.
  while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  CloseHandle(file);
  return bytes;
}

// Copies a structure out of the file, if the file holds all of it there.
template <class T>
bool ReadAt(const std::vector<unsigned char>& bytes, size_t offset, T* value) {
  // Testing the offset first keeps the subtraction from wrapping below zero. With 100 bytes and
  // offset 96, 4 are left, too few for a 64-byte structure; offset 200 stops at the first test.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  memcpy(value, bytes.data() + offset, sizeof(T));
  return true;
}

class ShippedFileTest : public testing::TestWithParam<ShippedFile> {
 protected:
  std::wstring Path() const { return DriverFolder() + GetParam().path; }
};

// The signatures and the magic are asserted, since what follows reads fields that depend on them.
// The flags are expected, so one run reports each one that is wrong.
TEST_P(ShippedFileTest, HeaderAsksForEveryProtection) {
  const std::vector<unsigned char> bytes = ReadWholeFile(Path());
  ASSERT_FALSE(bytes.empty()) << "cannot read the file, error " << GetLastError();
  IMAGE_DOS_HEADER dos;
  ASSERT_TRUE(ReadAt(bytes, 0, &dos));
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  IMAGE_NT_HEADERS64 nt;
  // e_lfanew is signed; a negative value becomes a huge offset here, which ReadAt refuses.
  ASSERT_TRUE(ReadAt(bytes, static_cast<size_t>(dos.e_lfanew), &nt));
  ASSERT_EQ(nt.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  // The 32-bit optional header has a different layout, so the fields read below mean something
  // only under this magic.
  ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);

  const WORD image = nt.FileHeader.Characteristics;
  EXPECT_TRUE(image & IMAGE_FILE_EXECUTABLE_IMAGE) << "EXECUTABLE_IMAGE";
  EXPECT_TRUE(image & IMAGE_FILE_LARGE_ADDRESS_AWARE) << "LARGE_ADDRESS_AWARE";
  EXPECT_EQ((image & IMAGE_FILE_DLL) != 0, GetParam().kind == Kind::Library);
  // Address space layout randomisation moves only an image that can be
  // relocated.
  EXPECT_FALSE(image & IMAGE_FILE_RELOCS_STRIPPED) << "RELOCS_STRIPPED";
  // A clear RELOCS_STRIPPED flag does not show that there is relocation data; a directory of
  // nonzero size does.
  EXPECT_GT(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);

  const WORD dll = nt.OptionalHeader.DllCharacteristics;
  EXPECT_TRUE(dll & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) << "DYNAMIC_BASE";
  EXPECT_TRUE(dll & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA) << "HIGH_ENTROPY_VA";
  EXPECT_TRUE(dll & IMAGE_DLLCHARACTERISTICS_NX_COMPAT) << "NX_COMPAT";
  if (GetParam().kind == Kind::Application) {
    EXPECT_TRUE(dll & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE) << "TERMINAL_SERVER_AWARE";
  }
#ifdef _MSC_VER
  EXPECT_TRUE(dll & IMAGE_DLLCHARACTERISTICS_GUARD_CF) << "GUARD_CF";
#endif

  EXPECT_GE(nt.OptionalHeader.MajorSubsystemVersion, 6);
  EXPECT_GE(nt.OptionalHeader.MajorOperatingSystemVersion, 6);
}

// Maps the file as data, so none of its code runs and its imports are not loaded. It owns the
// module handle, and copying is deleted so that FreeLibrary runs once.
struct LoadedResources {
  explicit LoadedResources(const std::wstring& path)
      : module(LoadLibraryExW(path.c_str(), nullptr,
                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  LoadedResources(const LoadedResources&) = delete;
  LoadedResources& operator=(const LoadedResources&) = delete;
  ~LoadedResources() {
    if (module) FreeLibrary(module);
  }
  HMODULE module;
};

// A resource with a number for a name passes that number in the pointer itself, so the value is
// kept and never dereferenced. A string name would be stored as an address, which does not compare
// equal to 1.
BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  reinterpret_cast<std::vector<ULONG_PTR>*>(names)->push_back(reinterpret_cast<ULONG_PTR>(name));
  return TRUE;
}

// Returns a copy, which outlives the module, or an empty string when the resource is not found.
// The length comes from SizeofResource, as resource data need not end in a null.
std::string Resource(HMODULE module, LPCWSTR type, LPCWSTR name) {
  const HRSRC found = FindResourceW(module, name, type);
  if (!found) return "";
  const HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return "";
  return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

TEST_P(ShippedFileTest, ManifestRunsAsTheInvokerOnWindows10AndLater) {
  const LoadedResources resources(Path());
  ASSERT_TRUE(resources.module) << "cannot load the file's resources, error " << GetLastError();
  std::vector<ULONG_PTR> manifests;
  EnumResourceNamesW(resources.module, RT_MANIFEST, CollectName,
                     reinterpret_cast<LONG_PTR>(&manifests));
  if (GetParam().kind == Kind::Library) {
    EXPECT_TRUE(manifests.empty()) << "a DLL carries no manifest";
    return;
  }
  // Resource 1 is the one Windows reads as it starts a process; a second
  // manifest would be ignored at best.
  ASSERT_EQ(manifests, std::vector<ULONG_PTR>{1});
  const std::string manifest =
      Resource(resources.module, RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
  // The search is for exact text: a change of spacing, quotes or attribute order in the manifest
  // fails it even if the meaning stays the same.
  EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
            std::string::npos)
      << manifest;
  // One identifier stands for Windows 10 and Windows 11.
  EXPECT_NE(manifest.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"),
            std::string::npos)
      << manifest;
}

TEST_P(ShippedFileTest, VersionResourceNamesTheFileAndItsKind) {
  const std::wstring path = Path();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The pointers that VerQueryValueW hands back point into info, so info must outlive them.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileType,
            static_cast<DWORD>(GetParam().kind == Kind::Library ? VFT_DLL : VFT_APP));
  void* value = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\OriginalFilename", &value,
                             &length));
  // For camera\Quillmere.exe the part after the last backslash is Quillmere.exe, so renaming a
  // file without changing its resource fails here.
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)),
            path.substr(path.find_last_of(L'\\') + 1));
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedFileTest, testing::ValuesIn(kShipped), CaseName());

}  // namespace

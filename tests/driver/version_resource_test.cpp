// The version resource Windows shows in the executable's properties, read
// back from the built file the way Explorer reads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "SimulatedPlatform.h"

namespace {

// A missing value and an empty one both come back as an empty string, which the comparisons below
// report as a mismatch with the text they expect.
std::wstring StringValue(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return L"";
  // Copied out before the return, as value points into info.
  return static_cast<const wchar_t*>(value);
}

TEST(VersionResource, NamesTheProductAndItsVersion) {
  const std::wstring executable = HostExecutable(Platform::CameraService);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(executable.c_str(), &ignored);
  // A size of 0 means failure, and it would leave info with no data to query.
  ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(executable.c_str(), 0, size, info.data()));

  EXPECT_EQ(StringValue(info, L"ProductName"), L"Quillmere");
  EXPECT_EQ(StringValue(info, L"FileDescription"),
            L"Keeps a virtual camera alive while its input is open");
  EXPECT_EQ(StringValue(info, L"FileVersion"), QUILLMERE_VERSION);
  EXPECT_EQ(StringValue(info, L"ProductVersion"), QUILLMERE_VERSION);
  EXPECT_EQ(StringValue(info, L"OriginalFilename"), L"Quillmere.exe");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Checked before the other fields, because it shows that the data found is a VS_FIXEDFILEINFO.
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first. Version 2.5.3 gives 0x00020005 here and, with the patch in
  // the high word, 0x00030000 in dwFileVersionLS.
  EXPECT_EQ(fixed->dwFileVersionMS,
            static_cast<DWORD>(MAKELONG(QUILLMERE_VERSION_MINOR, QUILLMERE_VERSION_MAJOR)));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, QUILLMERE_VERSION_PATCH)));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

}  // namespace

// The shared input's objects as the feed host makes them, in this process:
// a name someone took first is refused, and the label, which Wine neither
// enforces nor reports to another process, is read back from this
// process's own handles to the objects.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "CaseName.h"
#include "feed/host/InputSection.h"

namespace {

// One name a run, so that rows never meet each other's objects.
HRESULT FixedName(wchar_t (&name)[feed::kInputNameLength]) {
  swprintf(name, feed::kInputNameLength, L"%lsTaken-%lu", feed::kInputNamePrefix,
           GetCurrentProcessId());
  return S_OK;
}

std::wstring NameOf(const wchar_t* suffix) {
  wchar_t name[feed::kInputNameLength];
  FixedName(name);
  return std::wstring(name) + suffix;
}

// Who took the name first: a section of the section's name, or an event of
// the event's.
struct TakenCase {
  const char* name;
  bool section;
};

void PrintTo(const TakenCase& row, std::ostream* out) {
  *out << row.name;
}

class InputNameTakenTest : public ::testing::TestWithParam<TakenCase> {};

TEST_P(InputNameTakenTest, IsRefused) {
  const HANDLE squatter =
      GetParam().section
          ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1 << 20,
                               NameOf(L"").c_str())
          : CreateEventW(nullptr, TRUE, FALSE, NameOf(feed::kInputEventSuffix).c_str());
  ASSERT_NE(squatter, nullptr) << GetLastError();
  {
    feed::InputSection input;
    EXPECT_EQ(input.Create(4608, &FixedName), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  }
  CloseHandle(squatter);
  // And with the name free again, the same call makes both.
  feed::InputSection input;
  EXPECT_EQ(input.Create(4608, &FixedName), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Table, InputNameTakenTest,
                         ::testing::Values(TakenCase{"by_a_section", true},
                                           TakenCase{"by_an_event", false}),
                         CaseName());

// The label read back from a handle of this process's own: medium,
// refusing reads and writes from below, so that a sandboxed process of the
// same user can neither watch nor feed the camera.
::testing::AssertionResult MediumNoReadNoWriteUp(HANDLE object) {
  PACL sacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetSecurityInfo(object, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION,
                                       nullptr, nullptr, nullptr, &sacl, &descriptor);
  if (status != ERROR_SUCCESS)
    return ::testing::AssertionFailure() << "GetSecurityInfo: " << status;
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  ACE_HEADER* header = nullptr;
  wchar_t* sid = nullptr;
  if (!sacl || sacl->AceCount != 1 || !GetAce(sacl, 0, reinterpret_cast<void**>(&header)) ||
      header->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
    result = ::testing::AssertionFailure() << "not one label entry";
  } else {
    auto* label = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(header);
    const ACCESS_MASK wanted =
        SYSTEM_MANDATORY_LABEL_NO_WRITE_UP | SYSTEM_MANDATORY_LABEL_NO_READ_UP;
    if (!ConvertSidToStringSidW(&label->SidStart, &sid) || std::wstring(sid) != L"S-1-16-8192") {
      result = ::testing::AssertionFailure() << "not the medium level";
    } else if (label->Mask != wanted) {
      result = ::testing::AssertionFailure() << "the label's policy is " << label->Mask << ", not "
                                             << wanted << " (no write up, no read up)";
    }
  }
  if (sid) LocalFree(sid);
  LocalFree(descriptor);
  return result;
}

TEST(InputLabel, SectionAndEventRefuseReadsAndWritesFromBelow) {
  feed::InputSection input;
  ASSERT_EQ(input.Create(4608), S_OK);
  EXPECT_TRUE(MediumNoReadNoWriteUp(input.NewFrame())) << "the event";
  // The section's own handle stays inside the object; its owner may read
  // its descriptor.
  const HANDLE section = OpenFileMappingW(READ_CONTROL, FALSE, input.Name());
  ASSERT_NE(section, nullptr) << GetLastError();
  EXPECT_TRUE(MediumNoReadNoWriteUp(section)) << "the section";
  CloseHandle(section);
}

}  // namespace

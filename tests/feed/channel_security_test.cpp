// The channel's objects carry the security they are made with: the slot's
// pipe and a consumer's frame section, read back from the objects
// themselves. Wine runs every process as one user, so this shows what each
// object allows, not another account being refused.
#include <aclapi.h>
#include <sddl.h>

#include "FeedFixture.h"

namespace {

struct Entry {
  std::wstring sid;
  ACCESS_MASK mask;
};

// The DACL's allow entries, and whether it is protected from inheritance.
::testing::AssertionResult ReadDacl(HANDLE object, std::vector<Entry>* entries, bool* isProtected,
                                    std::wstring* owner) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  PSID ownerSid = nullptr;
  const DWORD status = GetSecurityInfo(object, SE_KERNEL_OBJECT,
                                       DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                                       &ownerSid, nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return ::testing::AssertionFailure() << "GetSecurityInfo " << status;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  *isProtected = (control & SE_DACL_PROTECTED) != 0;
  wchar_t* text = nullptr;
  if (ownerSid && ConvertSidToStringSidW(ownerSid, &text)) {
    *owner = text;
    LocalFree(text);
  }
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      entries->push_back({L"not an allow entry", 0});
      continue;
    }
    ACCESS_ALLOWED_ACE* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    if (ConvertSidToStringSidW(&ace->SidStart, &text)) {
      entries->push_back({text, ace->Mask});
      LocalFree(text);
    }
  }
  LocalFree(descriptor);
  return ::testing::AssertionSuccess();
}

std::wstring CurrentUser() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  const std::wstring user = text ? text : L"";
  LocalFree(text);
  return user;
}

const Entry* Find(const std::vector<Entry>& entries, const std::wstring& sid) {
  for (const Entry& entry : entries) {
    if (entry.sid == sid) return &entry;
  }
  return nullptr;
}

constexpr wchar_t kLocalService[] = L"S-1-5-19";
constexpr wchar_t kSystem[] = L"S-1-5-18";

TEST_F(FeedTest, PipeAndSectionAdmitOnlyTheUserAndTheFrameServersAccounts) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Secure", L"gray", L"8x8"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  SlotConsumer consumer(module_, slot);
  ASSERT_EQ(consumer.Status(), S_OK);
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  ASSERT_EQ(feed.Lines(2).size(), 2u) << "the consumer did not attach";
  const std::wstring user = CurrentUser();
  ASSERT_FALSE(user.empty());

  // The pipe, as a client opens it: rights to read its security only.
  wchar_t slotText[40] = {};
  StringFromGUID2(slot, slotText, 40);
  const wchar_t* const slots[] = {
      L"{854C0F68-5D64-4028-98A8-D88AB57BCFC0}", L"{D23B2F47-0860-460F-B3BA-F4EA58D3A629}",
      L"{9363103C-854A-4377-96FB-D9C52D7B4DFB}", L"{2F7A7989-62B7-4F66-878A-78424FBE6D48}",
      L"{5DD43435-6DA4-4474-8CA1-BF5B0F8DD0AE}", L"{3D8FA3C6-24DA-4643-ADCA-E900B7A75AB1}",
      L"{E651E076-8CBF-44ED-83CD-6747D45AEE4D}", L"{EDF97BAB-F67B-462B-8224-15D0FE8E313D}"};
  int slotNumber = 0;
  for (int i = 0; i < 8; ++i) {
    if (_wcsicmp(slots[i], slotText) == 0) slotNumber = i + 1;
  }
  ASSERT_NE(slotNumber, 0);
  const std::wstring pipeName = L"\\\\.\\pipe\\QuillmereFeed-" + std::to_wstring(slotNumber);
  const HANDLE pipe =
      CreateFileW(pipeName.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<Entry> entries;
  bool isProtected = false;
  std::wstring owner;
  ASSERT_TRUE(ReadDacl(pipe, &entries, &isProtected, &owner));
  CloseHandle(pipe);
  EXPECT_TRUE(isProtected);
  EXPECT_EQ(owner, user);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_NE(Find(entries, user), nullptr);
  for (const wchar_t* service : {kLocalService, kSystem}) {
    const Entry* entry = Find(entries, service);
    ASSERT_NE(entry, nullptr) << ::testing::PrintToString(std::wstring(service));
    EXPECT_EQ(entry->mask, 0x12019Bu);
    EXPECT_EQ(entry->mask & FILE_CREATE_PIPE_INSTANCE, 0u) << "may squat the slot";
  }

  // The consumer's section: this process's first.
  const std::wstring sectionName = L"Global\\QuillmereFeed-" + std::to_wstring(slotNumber) + L"-" +
                                   std::to_wstring(GetCurrentProcessId()) + L"-1";
  const HANDLE section = OpenFileMappingW(READ_CONTROL, FALSE, sectionName.c_str());
  ASSERT_NE(section, nullptr) << GetLastError();
  entries.clear();
  ASSERT_TRUE(ReadDacl(section, &entries, &isProtected, &owner));
  CloseHandle(section);
  EXPECT_TRUE(isProtected);
  ASSERT_EQ(entries.size(), 3u);
  const Entry* mapper = Find(entries, user);
  ASSERT_NE(mapper, nullptr) << "the pipe's owner may not map it";
  EXPECT_EQ(mapper->mask, static_cast<ACCESS_MASK>(SECTION_MAP_READ | SECTION_MAP_WRITE));
  EXPECT_NE(Find(entries, kLocalService), nullptr);
  EXPECT_NE(Find(entries, kSystem), nullptr);
}

}  // namespace

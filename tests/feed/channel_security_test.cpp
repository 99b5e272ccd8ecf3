// The channel's objects carry the security they are made with: the slot's
// pipe and a consumer's frame section, read back from the objects
// themselves, and their integrity labels from the descriptors as this
// process builds them (Wine keeps labels but neither enforces them nor
// reports them to another process). Wine runs every process as one user,
// so this shows what each object allows, not another account being
// refused.
#include <aclapi.h>
#include <sddl.h>

#include "FakeFeedHost.h"
#include "FeedFixture.h"
#include "feed/ChannelSecurity.h"
#include "feed/FeedChannel.h"
#include "feed/FeedSlots.h"
#include "feed/SectionName.h"
#include "feed/host/SlotClaim.h"

namespace {

struct Entry {
  std::wstring sid;
  ACCESS_MASK mask;
};

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"not a SID";
  const std::wstring copy = text;
  LocalFree(text);
  return copy;
}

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
  if (ownerSid) *owner = SidText(ownerSid);
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      entries->push_back({L"not an allow entry", 0});
      continue;
    }
    ACCESS_ALLOWED_ACE* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    entries->push_back({SidText(&ace->SidStart), ace->Mask});
  }
  LocalFree(descriptor);
  return ::testing::AssertionSuccess();
}

const Entry* Find(const std::vector<Entry>& entries, const std::wstring& sid) {
  for (const Entry& entry : entries) {
    if (entry.sid == sid) return &entry;
  }
  return nullptr;
}

constexpr wchar_t kLocalService[] = L"S-1-5-19";
constexpr wchar_t kSystem[] = L"S-1-5-18";
constexpr wchar_t kWriteRestricted[] = L"S-1-5-33";
TEST_F(FeedTest, PipeAdmitsOnlyTheUserAndTheFrameServersAccounts) {
  FeedHost feed;
  CLSID slot = {};
  ASSERT_TRUE(feed.Start(L"Secure", L"gray", L"8x8"));
  ASSERT_TRUE(feed.WaitReady(&slot));
  const std::wstring user = CurrentUserSid();

  // The pipe, as a client opens it: rights to read its security only.
  wchar_t pipeName[feed::kPipeNameLength];
  feed::SlotPipeName(static_cast<DWORD>(feed::SlotOfClsid(slot)), pipeName);
  const HANDLE pipe = CreateFileW(pipeName, READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  std::vector<Entry> entries;
  bool isProtected = false;
  std::wstring owner;
  ASSERT_TRUE(ReadDacl(pipe, &entries, &isProtected, &owner));
  CloseHandle(pipe);
  EXPECT_TRUE(isProtected);
  EXPECT_EQ(owner, user);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_NE(Find(entries, user), nullptr);
  // The write-restricted SID beside the accounts: a restricted service's
  // token must be granted its writes through a restricting SID too.
  for (const wchar_t* service : {kLocalService, kSystem, kWriteRestricted}) {
    const Entry* entry = Find(entries, service);
    ASSERT_NE(entry, nullptr) << ::testing::PrintToString(std::wstring(service));
    EXPECT_EQ(entry->mask, 0x12019Bu);
    EXPECT_EQ(entry->mask & FILE_CREATE_PIPE_INSTANCE, 0u) << "may squat the slot";
  }
}

// An object the source makes for its feed host: a protected DACL of four
// entries, the pipe's owner granted `ownerRights` alone, and LOCAL SERVICE,
// SYSTEM and the write-restricted SID all rights, however the platform
// writes them (GA, or the object's own).
void ExpectSourceObjectDacl(HANDLE object, ACCESS_MASK ownerRights, ACCESS_MASK allAccess,
                            const char* ownerMissing) {
  std::vector<Entry> entries;
  bool isProtected = false;
  std::wstring objectOwner;
  ASSERT_TRUE(ReadDacl(object, &entries, &isProtected, &objectOwner));
  EXPECT_TRUE(isProtected);
  ASSERT_EQ(entries.size(), 4u);
  const Entry* pipeOwner = Find(entries, CurrentUserSid());
  ASSERT_NE(pipeOwner, nullptr) << ownerMissing;
  EXPECT_EQ(pipeOwner->mask, ownerRights);
  const Entry* owner = Find(entries, kLocalService);
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(owner->mask == GENERIC_ALL || owner->mask == allAccess) << owner->mask;
  for (const wchar_t* service : {kSystem, kWriteRestricted}) {
    const Entry* entry = Find(entries, service);
    ASSERT_NE(entry, nullptr) << ::testing::PrintToString(std::wstring(service));
    EXPECT_EQ(entry->mask, owner->mask);
  }
}

TEST_F(FeedTest, SectionAdmitsOnlyThePipesOwnerAndTheFrameServersAccounts) {
  // The test is the feed host here, so that it learns the section's name;
  // the consumer is activated before it is there (see channel_boundary_test).
  SlotConsumer consumer(module_, feed::kSlotClsids[kFakeHostSlot]);
  ASSERT_EQ(consumer.Status(), S_OK);
  FakeFeedHost host;
  ASSERT_TRUE(host.CreateAsFeedHost(kFakeHostSlot));
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  feed::AttachRequest request = {};
  ASSERT_EQ(HearFrom(host, consumer, &request), Heard::Request);

  const HANDLE section = OpenFileMappingW(READ_CONTROL, FALSE, request.section);
  ASSERT_NE(section, nullptr) << GetLastError();
  ExpectSourceObjectDacl(section, SECTION_MAP_READ | SECTION_MAP_WRITE, SECTION_ALL_ACCESS,
                         "the pipe's owner may not map it");
  CloseHandle(section);
}

// The frame event beside the section: the feed host may set it and do
// nothing more, where it could otherwise reset or wait on it and starve the
// source's wait.
TEST_F(FeedTest, FrameEventLetsThePipesOwnerOnlySetIt) {
  SlotConsumer consumer(module_, feed::kSlotClsids[kFakeHostSlot]);
  ASSERT_EQ(consumer.Status(), S_OK);
  FakeFeedHost host;
  ASSERT_TRUE(host.CreateAsFeedHost(kFakeHostSlot));
  ASSERT_TRUE(consumer.Start(MFVideoFormat_NV12, 640, 480));
  feed::AttachRequest request = {};
  ASSERT_EQ(HearFrom(host, consumer, &request), Heard::Request);
  EXPECT_EQ(request.fps, 30u);

  const HANDLE event =
      OpenEventW(READ_CONTROL, FALSE, (std::wstring(request.section) + L"-frame").c_str());
  ASSERT_NE(event, nullptr) << GetLastError();
  ExpectSourceObjectDacl(event, EVENT_MODIFY_STATE, EVENT_ALL_ACCESS,
                         "the pipe's owner may not set it");
  CloseHandle(event);
}

// The one label entry: medium, refusing reads and writes from below.
void ExpectMediumNoReadNoWriteUp(PSECURITY_DESCRIPTOR descriptor) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL sacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted));
  ASSERT_TRUE(present && sacl) << "no label";
  ASSERT_EQ(sacl->AceCount, 1u);
  ACE_HEADER* header = nullptr;
  ASSERT_TRUE(GetAce(sacl, 0, reinterpret_cast<void**>(&header)));
  ASSERT_EQ(header->AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  auto* label = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(header);
  EXPECT_EQ(SidText(&label->SidStart), L"S-1-16-8192");
  EXPECT_EQ(label->Mask, static_cast<ACCESS_MASK>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP |
                                                  SYSTEM_MANDATORY_LABEL_NO_READ_UP));
}

TEST(ChannelLabels, PipeRefusesReadsAndWritesFromBelow) {
  feed::ChannelSecurity security;
  ASSERT_EQ(security.ForPipe(), S_OK);
  ExpectMediumNoReadNoWriteUp(security.Attributes()->lpSecurityDescriptor);
}

TEST(ChannelLabels, SectionAndFrameEventRefuseReadsAndWritesFromBelow) {
  PSID owner = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(CurrentUserSid().c_str(), &owner));
  feed::ChannelSecurity section, event;
  const HRESULT sectionMade = section.ForSection(owner);
  const HRESULT eventMade = event.ForArrivalEvent(owner);
  LocalFree(owner);
  ASSERT_EQ(sectionMade, S_OK);
  ASSERT_EQ(eventMade, S_OK);
  ExpectMediumNoReadNoWriteUp(section.Attributes()->lpSecurityDescriptor);
  ExpectMediumNoReadNoWriteUp(event.Attributes()->lpSecurityDescriptor);
}

// No handle to the channel's objects is inheritable: a child the frame
// server or the feed host starts with bInheritHandles would hold the slot's
// pipe, or a consumer's section and event, for as long as it lives. Each
// row makes its object as the code does and reads back the handle's flags,
// which Wine keeps as Windows does.
::testing::AssertionResult NotInheritable(HANDLE handle) {
  DWORD flags = 0;
  if (!GetHandleInformation(handle, &flags)) {
    return ::testing::AssertionFailure() << "GetHandleInformation: " << GetLastError();
  }
  if (flags & HANDLE_FLAG_INHERIT) return ::testing::AssertionFailure() << "inheritable";
  return ::testing::AssertionSuccess();
}

TEST_F(FeedTest, ChannelHandlesAreNotInheritable) {
  feed::ChannelSecurity pipeSecurity;
  ASSERT_EQ(pipeSecurity.ForPipe(), S_OK);
  DWORD slot = 0;
  HANDLE first = INVALID_HANDLE_VALUE;
  ASSERT_EQ(feed::ClaimSlot(pipeSecurity, &slot, &first), S_OK);
  EXPECT_TRUE(NotInheritable(first)) << "the slot's first instance";
  const HANDLE next = feed::CreateSlotPipe(slot, false, pipeSecurity);
  ASSERT_NE(next, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(NotInheritable(next)) << "its next instance";
  CloseHandle(next);
  CloseHandle(first);

  PSID owner = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(CurrentUserSid().c_str(), &owner));
  feed::ChannelSecurity sectionSecurity, eventSecurity;
  const HRESULT sectionMade = sectionSecurity.ForSection(owner);
  const HRESULT eventMade = eventSecurity.ForArrivalEvent(owner);
  LocalFree(owner);
  ASSERT_EQ(sectionMade, S_OK);
  ASSERT_EQ(eventMade, S_OK);
  wchar_t name[feed::kSectionNameLength];
  HANDLE section = nullptr;
  ASSERT_EQ(feed::CreateNamedSection(sectionSecurity.Attributes(), slot, 65536,
                                     &feed::NewSectionName, name, &section),
            S_OK);
  EXPECT_TRUE(NotInheritable(section)) << "a frame section";
  CloseHandle(section);
  wchar_t eventName[feed::kSectionNameLength];
  ASSERT_TRUE(feed::ArrivalEventName(name, eventName));
  const HANDLE event = CreateEventW(eventSecurity.Attributes(), FALSE, FALSE, eventName);
  ASSERT_NE(event, nullptr) << GetLastError();
  EXPECT_TRUE(NotInheritable(event)) << "a frame event";
  CloseHandle(event);
}

// What only another machine or another account would show: the slot's pipe
// refuses remote clients, and a source lets the feed host identify it but
// never impersonate it.
TEST(PipeFlags, RefuseRemoteClientsAndImpersonation) {
  const struct {
    const char* what;
    DWORD flags, mask, expected;
  } rows[] = {
      {"the pipe refuses remote clients", feed::kSlotPipeMode, PIPE_REJECT_REMOTE_CLIENTS,
       PIPE_REJECT_REMOTE_CLIENTS},
      {"the pipe carries messages", feed::kSlotPipeMode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE},
      {"the source states its quality of service", feed::kSourcePipeFlags, SECURITY_SQOS_PRESENT,
       SECURITY_SQOS_PRESENT},
      // The level is a two-bit field: identification, not impersonation or
      // delegation.
      {"at identification level", feed::kSourcePipeFlags, SECURITY_DELEGATION,
       SECURITY_IDENTIFICATION},
      {"and its I/O overlapped", feed::kSourcePipeFlags, FILE_FLAG_OVERLAPPED,
       FILE_FLAG_OVERLAPPED},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.flags & row.mask, row.expected) << row.what;
  }
}

}  // namespace

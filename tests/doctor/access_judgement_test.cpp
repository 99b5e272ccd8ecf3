// The judgement of LOCAL SERVICE's access to a file, from descriptors
// written as SDDL: the folders' usual ACLs, deny and allow in every order,
// inherited and inherit-only ACEs, generic rights, and the account's groups.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <ostream>

#include "CaseName.h"
#include "ExpectedCalls.h"
#include "doctor/AccessJudgement.h"
#include "doctor/FrameServerAccount.h"

namespace {

struct AccessRow {
  const char* name;
  const wchar_t* sddl;  // null: a DACL that is present but null
  bool granted;
};

void PrintTo(const AccessRow& row, std::ostream* out) {
  *out << row.name;
}

class LocalServiceAccess : public testing::TestWithParam<AccessRow> {};

TEST_P(LocalServiceAccess, ToReadAndExecuteTheFile) {
  const AccessRow& row = GetParam();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_DESCRIPTOR nullDacl;
  if (row.sddl) {
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << "error " << GetLastError();
  } else {
    // Built by hand: Wine's parser reads "D:NO_ACCESS_CONTROL" as an empty DACL.
    ASSERT_TRUE(InitializeSecurityDescriptor(&nullDacl, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&nullDacl, TRUE, nullptr, FALSE));
  }
  EXPECT_EQ(GrantsAll(row.sddl ? descriptor : &nullDacl, LocalServiceSids(),
                      FILE_GENERIC_READ | FILE_EXECUTE, FileMapping()),
            row.granted);
  if (descriptor) LocalFree(descriptor);
}

// TrustedInstaller's service SID, which owns what Windows installs.
#define TI L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
// The 0x1200A9 grant is read and execute: FILE_GENERIC_READ | FILE_EXECUTE.
INSTANTIATE_TEST_SUITE_P(
    Doctor, LocalServiceAccess,
    testing::Values(
        // A file installed under Program Files: inherited grants, Users may read
        // and execute, Everyone is not named.
        AccessRow{"ProgramFilesFile",
                  L"O:BAG:SYD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)"
                  L"(A;ID;0x1200a9;;;AC)(A;ID;0x1200a9;;;S-1-15-2-2)",
                  true},
        // A file of Windows' own in System32.
        AccessRow{"System32File",
                  L"O:" TI L"G:" TI L"D:PAI(A;;FA;;;" TI L")(A;;0x1200a9;;;BA)(A;;0x1200a9;;;SY)"
                  L"(A;;0x1200a9;;;BU)(A;;0x1200a9;;;AC)(A;;0x1200a9;;;S-1-15-2-2)",
                  true},
        // Program Files' own ACL: its generic grants are inherit-only, for
        // what is made inside it, and grant nothing on the object itself.
        AccessRow{"InheritOnlyGrantsNothing",
                  L"O:" TI L"D:PAI(A;OICIIO;GA;;;CO)(A;OICIIO;GA;;;SY)(A;OICIIO;GA;;;BA)"
                  L"(A;OICIIO;GXGR;;;BU)(A;;0x1301bf;;;SY)(A;;0x1301bf;;;BA)",
                  false},
        AccessRow{"UserProfileFile",
                  L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1001)",
                  false},
        AccessRow{"GenericReadAndExecute", L"D:(A;;GRGX;;;BU)", true},
        AccessRow{"GenericAllToEveryone", L"D:(A;;GA;;;WD)", true},
        AccessRow{"GenericReadAloneLacksExecute", L"D:(A;;GR;;;BU)", false},
        AccessRow{"FileReadAloneLacksExecute", L"D:(A;;FR;;;BU)", false},
        AccessRow{"GrantsAddedAcrossAces", L"D:(A;;FR;;;BU)(A;;FX;;;SU)", true},
        AccessRow{"DenyBeforeAllow", L"D:(D;;FX;;;SU)(A;;FA;;;WD)", false},
        AccessRow{"DenyAfterAllowComesTooLate", L"D:(A;;FA;;;WD)(D;;FA;;;LS)", true},
        // Read granted, then a deny of read data, then execute: the deny came
        // after the right it names was granted, so the file may be read.
        AccessRow{"DenyOfARightGrantedAlreadyComesTooLate",
                  L"D:(A;;FR;;;WD)(D;;0x1;;;WD)(A;;FX;;;WD)", true},
        AccessRow{"ExplicitDenyBeforeInheritedAllow", L"D:(D;;FR;;;AU)(A;ID;FA;;;WD)", false},
        AccessRow{"InheritedDenyAfterExplicitAllow", L"D:(A;;0x1200a9;;;BU)(D;ID;FA;;;LS)", true},
        AccessRow{"DenyOfAnotherRight", L"D:(D;;WD;;;WD)(A;;0x1200a9;;;BU)", true},
        AccessRow{"InheritOnlyDenyIsSkipped", L"D:(D;OICIIO;FA;;;WD)(A;;0x1200a9;;;BU)", true},
        AccessRow{"DenyToAnotherAccount", L"D:(D;;FA;;;NS)(A;;0x1200a9;;;AU)", true},
        AccessRow{"ToLocal", L"D:(A;;0x1200a9;;;S-1-2-0)", true},
        AccessRow{"ToLocalServiceItself", L"D:(A;;0x1200a9;;;LS)", true},
        AccessRow{"ToInteractiveUsersOnly", L"D:(A;;0x1200a9;;;IU)", false},
        AccessRow{"ToNetworkServiceOnly", L"D:(A;;0x1200a9;;;NS)", false},
        AccessRow{"ToAdministratorsOnly", L"D:(A;;FA;;;BA)(A;;FA;;;SY)", false},
        AccessRow{"NoDacl", L"O:BA", true}, AccessRow{"NullDacl", nullptr, true},
        AccessRow{"EmptyDacl", L"D:", false},
        // The owner holds READ_CONTROL without an ACE for it...
        AccessRow{"OwnerHoldsReadControl", L"O:LSD:(A;;0x1000a9;;;WD)", true},
        AccessRow{"OthersLackReadControl", L"O:BAD:(A;;0x1000a9;;;WD)", false},
        // ...unless an OWNER RIGHTS ACE says what the owner holds.
        AccessRow{"OwnerRightsAceReplacesIt", L"O:LSD:(A;;0x1000a9;;;WD)(A;;0x20;;;OW)", false},
        AccessRow{"OwnerRightsAceGrants", L"O:LSD:(A;;0x1000a9;;;WD)(A;;RC;;;OW)", true}),
    CaseName());

// The service SIDs are S-1-5-80- and the SHA-1 of the upper-case name:
// TrustedInstaller's is the one every System32 file names.
TEST(ServiceSid, IsTheHashOfTheUpperCaseName) {
  for (const wchar_t* name : {L"TrustedInstaller", L"trustedinstaller"}) {
    const std::vector<BYTE> sid = ServiceSid(name);
    ASSERT_FALSE(sid.empty());
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &text));
    EXPECT_STREQ(text, TI);
    LocalFree(text);
  }
}

struct ServiceRow {
  const char* name;
  const wchar_t* account;  // as the service manager has it configured
  const wchar_t* sddl;     // "<frame server>" stands for NT SERVICE\FrameServer
  bool granted;
};

class FrameServerAccess : public testing::TestWithParam<ServiceRow> {};

TEST_P(FrameServerAccess, ByItsAccountAndItsServiceSid) {
  const ServiceRow& row = GetParam();
  std::wstring sddl = row.sddl;
  const size_t at = sddl.find(L"<frame server>");
  if (at != std::wstring::npos) {
    std::vector<BYTE> sid = ServiceSid(L"FrameServer");
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(sid.data(), &text));
    sddl.replace(at, 14, text);
    LocalFree(text);
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  EXPECT_EQ(GrantsAll(descriptor, ServiceProcessSids(row.account, L"FrameServer"),
                      FILE_GENERIC_READ | FILE_EXECUTE, FileMapping()),
            row.granted);
  LocalFree(descriptor);
}

#define LOCAL_SERVICE L"NT AUTHORITY\\LocalService"
INSTANTIATE_TEST_SUITE_P(
    Doctor, FrameServerAccess,
    testing::Values(
        ServiceRow{"ServiceSidAlone", LOCAL_SERVICE, L"D:(A;;0x1200a9;;;<frame server>)", true},
        ServiceRow{"LocalServiceAlone", LOCAL_SERVICE, L"D:(A;;0x1200a9;;;LS)", true},
        ServiceRow{"UsersAsLocalService", LOCAL_SERVICE, L"D:(A;;0x1200a9;;;BU)", true},
        ServiceRow{"AnotherServicesSid", LOCAL_SERVICE, L"D:(A;;0x1200a9;;;" TI L")", false},
        ServiceRow{"NetworkServiceNotLocalService", LOCAL_SERVICE, L"D:(A;;0x1200a9;;;NS)", false},
        ServiceRow{"ServiceSidDenied", LOCAL_SERVICE,
                   L"D:(D;;FX;;;<frame server>)(A;;0x1200a9;;;BU)", false},
        ServiceRow{"SystemAsLocalSystem", L"LocalSystem", L"D:(A;;0x1200a9;;;SY)", true},
        ServiceRow{"AdministratorsAsLocalSystem", L"LocalSystem", L"D:(A;;FA;;;BA)", true},
        ServiceRow{"SystemNotLocalService", LOCAL_SERVICE, L"D:(A;;FA;;;SY)(A;;FA;;;BA)", false},
        ServiceRow{"NetworkServiceAsItself", L"NT AUTHORITY\\NetworkService",
                   L"D:(A;;0x1200a9;;;NS)", true}),
    CaseName());

// The SID type is read from the service's key only where the manager does
// not know the query (Wine 8's ERROR_INVALID_LEVEL); any other failure of
// the query, which only Windows gives, leaves it unread.
struct SidTypeQueryRow {
  const char* name;
  DWORD queryError;
  LONG keyStatus;
  bool fromKey;
};

void PrintTo(const SidTypeQueryRow& row, std::ostream* out) {
  *out << row.name;
}

class SidTypeQuery : public testing::TestWithParam<SidTypeQueryRow> {};

TEST_P(SidTypeQuery, FallsBackToTheKeyOnlyForAnUnknownLevel) {
  const SidTypeQueryRow& row = GetParam();
  EXPECT_EQ(SidTypeFromKey(row.queryError, row.keyStatus), row.fromKey);
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, SidTypeQuery,
    testing::Values(
        SidTypeQueryRow{"UnknownLevelKeyHasIt", ERROR_INVALID_LEVEL, ERROR_SUCCESS, true},
        SidTypeQueryRow{"UnknownLevelKeyHasNone", ERROR_INVALID_LEVEL, ERROR_FILE_NOT_FOUND, true},
        SidTypeQueryRow{"UnknownLevelKeyUnreadable", ERROR_INVALID_LEVEL, ERROR_ACCESS_DENIED,
                        false},
        SidTypeQueryRow{"AccessDenied", ERROR_ACCESS_DENIED, ERROR_SUCCESS, false},
        SidTypeQueryRow{"BufferTooSmall", ERROR_INSUFFICIENT_BUFFER, ERROR_SUCCESS, false},
        SidTypeQueryRow{"InvalidHandle", ERROR_INVALID_HANDLE, ERROR_FILE_NOT_FOUND, false},
        SidTypeQueryRow{"ServiceGone", ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_SUCCESS, false}),
    CaseName());

}  // namespace

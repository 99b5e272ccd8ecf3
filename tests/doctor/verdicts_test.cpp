// The doctor's verdicts that only a Windows machine shows at work: what a
// file's signature comes to with the system's catalogs (Wine has none),
// how the service's SID type reads, and which form a registered path has.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <wintrust.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CaseName.h"
#include "doctor/FrameServerAccount.h"
#include "doctor/ServicePath.h"
#include "doctor/SignatureJudgement.h"

namespace {

// The key under HKEY_LOCAL_MACHINE where Windows keeps the machine-wide environment variables.
const wchar_t kEnvironment[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Holds the status of the file's own signature, whether a catalog lists the file, and the status
// of that catalog's signature. With inCatalog false the catalog status must not count: those rows
// pass 0, the success value, and still expect Unsigned or Untrusted.
struct SignatureRow {
  const char* name;
  LONG embedded;
  bool inCatalog;
  LONG catalog;
  SignatureFinding expected;
};

class Signature : public testing::TestWithParam<SignatureRow> {};

TEST_P(Signature, CountsACatalogBeforeCallingAFileUnsigned) {
  const SignatureRow& row = GetParam();
  EXPECT_EQ(JudgeSignature(row.embedded, row.inCatalog, row.catalog), row.expected);
}

const LONG kNoSignature = static_cast<LONG>(TRUST_E_NOSIGNATURE);
const LONG kUntrustedRoot = static_cast<LONG>(CERT_E_UNTRUSTEDROOT);

// A good catalog outweighs both a missing and an untrusted embedded signature. Without a catalog,
// a file of unknown form counts as unsigned, while an untrusted root stays Untrusted.
INSTANTIATE_TEST_SUITE_P(
    Doctor, Signature,
    testing::Values(
        SignatureRow{"Embedded", ERROR_SUCCESS, false, 0, SignatureFinding::Embedded},
        SignatureRow{"CatalogOnly", kNoSignature, true, ERROR_SUCCESS, SignatureFinding::Catalog},
        SignatureRow{"UntrustedEmbeddedTrustedCatalog", kUntrustedRoot, true, ERROR_SUCCESS,
                     SignatureFinding::Catalog},
        SignatureRow{"CatalogUntrusted", kNoSignature, true, kUntrustedRoot,
                     SignatureFinding::Untrusted},
        SignatureRow{"Neither", kNoSignature, false, 0, SignatureFinding::Unsigned},
        SignatureRow{"UnknownForm", static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN), false, 0,
                     SignatureFinding::Unsigned},
        SignatureRow{"EmbeddedUntrusted", kUntrustedRoot, false, 0, SignatureFinding::Untrusted}),
    CaseName());

TEST(SidType, ReadsAsScQsidtypeNamesIt) {
  EXPECT_EQ(SidTypeName(SERVICE_SID_TYPE_NONE), L"none");
  EXPECT_EQ(SidTypeName(SERVICE_SID_TYPE_UNRESTRICTED), L"unrestricted");
  EXPECT_EQ(SidTypeName(SERVICE_SID_TYPE_RESTRICTED), L"restricted");
  // A value without a name reads as its number.
  EXPECT_EQ(SidTypeName(7), L"7");
}

struct FormRow {
  const char* name;
  const wchar_t* path;
  PathForm expected;
};

class Form : public testing::TestWithParam<FormRow> {};

TEST_P(Form, OfTheRegisteredPath) {
  EXPECT_EQ(FormOf(GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Form,
    testing::Values(
        FormRow{"Drive", L"C:\\Program Files\\a.dll", PathForm::Absolute},
        FormRow{"LongDrive", L"\\\\?\\C:\\a.dll", PathForm::Absolute},
        FormRow{"Volume", L"\\\\?\\Volume{4c1b02c1-d990-11dc-99ae-806e6f6e6963}\\a\\b.dll",
                PathForm::Volume},
        FormRow{"VolumeUpperCase", L"\\\\?\\VOLUME{4C1B02C1-D990-11DC-99AE-806E6F6E6963}\\a.dll",
                PathForm::Volume},
        FormRow{"VolumeWithoutItsBrace",
                L"\\\\?\\Volume{4c1b02c1-d990-11dc-99ae-806e6f6e6963\\a.dll", PathForm::Unc},
        FormRow{"Share", L"\\\\server\\share\\a.dll", PathForm::Unc},
        FormRow{"LongShare", L"\\\\?\\UNC\\server\\share\\a.dll", PathForm::Unc},
        FormRow{"Device", L"\\\\.\\pipe\\a.dll", PathForm::Unc},
        FormRow{"Relative", L"a\\b.dll", PathForm::Relative},
        FormRow{"DriveRelative", L"C:a.dll", PathForm::Relative},
        FormRow{"BareName", L"a.dll", PathForm::BareName}),
    CaseName());

// TEMP and TMP are the account's own: the service has its own, whatever the
// machine's environment holds for them (as it does, on Windows and Wine).
TEST(MachineWideVariable, IsNeverTempOrTmp) {
  HKEY environment = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironment, 0, KEY_QUERY_VALUE, &environment),
            ERROR_SUCCESS);
  for (const wchar_t* name : {L"TEMP", L"TMP"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    // With null buffers the query only asks whether the value exists.
    EXPECT_EQ(RegQueryValueExW(environment, name, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS)
        << "the machine defines it, so only its rule keeps it the account's";
    EXPECT_FALSE(IsMachineWideVariable(name));
  }
  RegCloseKey(environment);
  // The counter-example: a function that answered false for every name would fail here.
  EXPECT_TRUE(IsMachineWideVariable(L"SystemRoot"));
}

// The loader searches the machine's PATH from the service's folder: a
// relative entry there names nothing the doctor can look in, so it is left
// out, and an absolute one kept.
TEST(LoaderFolders, KeepTheMachinePathsAbsoluteEntriesOnly) {
  HKEY environment = nullptr;
  // Writing the machine's Path needs the set right as well as the query right, so the test must
  // run under an account that may change this key.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironment, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                          &environment),
            ERROR_SUCCESS);
  DWORD type = 0, bytes = 0;
  // The first query gives the size in bytes and the type, the second fills the buffer. The type is
  // kept because Path is usually an expandable string and must go back as one.
  ASSERT_EQ(RegQueryValueExW(environment, L"Path", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
  std::vector<BYTE> saved(bytes);
  ASSERT_EQ(RegQueryValueExW(environment, L"Path", nullptr, &type, saved.data(), &bytes),
            ERROR_SUCCESS);
  // One absolute entry, one bare relative and one starting with a dot. The names are unusual so
  // that no real folder is mistaken for them.
  const wchar_t kPath[] = L"C:\\quillmere-absolute;quillmere-relative;.\\quillmere-dot";
  // sizeof counts bytes and includes the terminating null, which a REG_SZ value has to store.
  ASSERT_EQ(RegSetValueExW(environment, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(kPath),
                           sizeof kPath),
            ERROR_SUCCESS);
  // Must run between the write and the restore, while the registry holds the test's Path. The
  // folders are checked only after the saved value is back.
  const std::vector<std::wstring> folders = LoaderFolders();
  RegSetValueExW(environment, L"Path", 0, type, saved.data(), bytes);
  RegCloseKey(environment);
  // Compares whole strings exactly, so a relative entry that had been made absolute would not be
  // found under its old name.
  const auto has = [&](const wchar_t* folder) {
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
  };
  EXPECT_TRUE(has(L"C:\\quillmere-absolute"));
  EXPECT_FALSE(has(L"quillmere-relative"));
  EXPECT_FALSE(has(L".\\quillmere-dot"));
}

}  // namespace

// The doctor's verdicts that only a Windows machine shows at work: what a
// file's signature comes to with the system's catalogs (Wine has none),
// how the service's SID type reads, and which form a registered path has.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <wintrust.h>

#include <string>

#include "CaseName.h"
#include "doctor/FrameServerAccount.h"
#include "doctor/ServicePath.h"
#include "doctor/SignatureJudgement.h"

namespace {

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

}  // namespace

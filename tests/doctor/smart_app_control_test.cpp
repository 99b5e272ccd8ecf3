// smart-app-control's reading of the registry value and its verdict for
// each state and signature, including the readings a case under Wine does
// not set up (a value of another type, one that cannot be read), and which
// trial failures are put down to it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "doctor/SmartAppControl.h"

namespace {

constexpr LONG kNoSignature = -1;  // no source file was judged

struct StateRow {
  const char* name;
  LONG status;  // RegGetValueW's
  DWORD type;
  DWORD size;
  DWORD data;
  LONG signature;  // a SignatureFinding, or kNoSignature
  Outcome outcome;
  const wchar_t* mentioned;
};

void PrintTo(const StateRow& row, std::ostream* out) {
  *out << row.name;
}

class SmartAppControlVerdict : public testing::TestWithParam<StateRow> {};

TEST_P(SmartAppControlVerdict, FollowsTheStateAndTheSignature) {
  const StateRow& row = GetParam();
  const SmartAppControlReading reading =
      SmartAppControlFromValue(row.status, row.type, row.size, row.data);
  const auto signature = static_cast<SignatureFinding>(row.signature);
  const CheckResult result =
      JudgeSmartAppControl(reading, row.signature == kNoSignature ? nullptr : &signature);
  EXPECT_STREQ(result.id, "smart-app-control");
  EXPECT_EQ(result.outcome, row.outcome) << testing::PrintToString(result.detail);
  EXPECT_EQ(result.fix.empty(), row.outcome == Outcome::Ok);
  EXPECT_NE((result.detail + L" Fix: " + result.fix).find(row.mentioned), std::wstring::npos)
      << testing::PrintToString(result.detail + L" Fix: " + result.fix);
}

constexpr LONG kEmbedded = static_cast<LONG>(SignatureFinding::Embedded);
constexpr LONG kCatalog = static_cast<LONG>(SignatureFinding::Catalog);
constexpr LONG kUnsigned = static_cast<LONG>(SignatureFinding::Unsigned);
constexpr LONG kUntrusted = static_cast<LONG>(SignatureFinding::Untrusted);

INSTANTIATE_TEST_SUITE_P(
    Doctor, SmartAppControlVerdict,
    testing::Values(
        StateRow{"NoValue", ERROR_FILE_NOT_FOUND, REG_NONE, 0, 0, kUnsigned, Outcome::Ok,
                 L"off or absent (no VerifiedAndReputablePolicyState value"},
        StateRow{"Off", ERROR_SUCCESS, REG_DWORD, 4, 0, kUnsigned, Outcome::Ok,
                 L"off (VerifiedAndReputablePolicyState = 0"},
        StateRow{"OnUnsigned", ERROR_SUCCESS, REG_DWORD, 4, 1, kUnsigned, Outcome::Fail,
                 L"and the source is unsigned"},
        StateRow{"OnUntrusted", ERROR_SUCCESS, REG_DWORD, 4, 1, kUntrusted, Outcome::Fail,
                 L"that is one-way"},
        StateRow{"OnSigned", ERROR_SUCCESS, REG_DWORD, 4, 1, kEmbedded, Outcome::Ok,
                 L"the source's signature is trusted"},
        StateRow{"OnSignedByCatalog", ERROR_SUCCESS, REG_DWORD, 4, 1, kCatalog, Outcome::Ok,
                 L"the source's signature is trusted"},
        StateRow{"OnNoSourceJudged", ERROR_SUCCESS, REG_DWORD, 4, 1, kNoSignature, Outcome::Warn,
                 L"signature could not be judged"},
        StateRow{"Evaluation", ERROR_SUCCESS, REG_DWORD, 4, 2, kUnsigned, Outcome::Warn,
                 L"in evaluation (VerifiedAndReputablePolicyState = 2"},
        StateRow{"FirstUnknownValue", ERROR_SUCCESS, REG_DWORD, 4, 3, kUnsigned, Outcome::Warn,
                 L"unknown (VerifiedAndReputablePolicyState = 3"},
        StateRow{"NotADword", ERROR_SUCCESS, REG_SZ, 4, 0, kUnsigned, Outcome::Warn,
                 L"unknown (VerifiedAndReputablePolicyState is not a DWORD (registry type 1)"},
        StateRow{"ShortDword", ERROR_SUCCESS, REG_DWORD, 2, 1, kUnsigned, Outcome::Warn,
                 L"unknown (VerifiedAndReputablePolicyState is a DWORD of 2 bytes"},
        StateRow{"Unreadable", ERROR_ACCESS_DENIED, REG_NONE, 0, 0, kUnsigned, Outcome::Warn,
                 L"VerifiedAndReputablePolicyState cannot be read (error 5)"},
        StateRow{"Longer", ERROR_MORE_DATA, REG_BINARY, 8, 0, kUnsigned, Outcome::Warn,
                 L"cannot be read (error 234)"}),
    CaseName());

struct RefusalRow {
  const char* name;
  HRESULT status;
  DWORD state;  // the registry value
  bool noted;
};

void PrintTo(const RefusalRow& row, std::ostream* out) {
  *out << row.name;
}

class SmartAppControlNote : public testing::TestWithParam<RefusalRow> {};

TEST_P(SmartAppControlNote, NamesItOnlyForARefusalWhileItIsOn) {
  const RefusalRow& row = GetParam();
  CheckResult failed = Fail("trial-media-source", L"the call failed", L"the status's fix");
  failed.status = row.status;
  std::vector<CheckResult> results = {Ok("trial-create", L"made"), failed};
  NoteSmartAppControl(SmartAppControlFromValue(ERROR_SUCCESS, REG_DWORD, 4, row.state), &results);
  EXPECT_EQ(results[0].detail, L"made");
  const bool noted = results[1].detail.find(L"Smart App Control is on, and is the likely cause") !=
                     std::wstring::npos;
  EXPECT_EQ(noted, row.noted) << testing::PrintToString(results[1].detail);
  EXPECT_EQ(results[1].fix.find(L"the status's fix") != std::wstring::npos, true);
  EXPECT_EQ(results[1].fix.find(L"signed with a certificate Windows trusts") != std::wstring::npos,
            row.noted);
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, SmartAppControlNote,
    testing::Values(
        RefusalRow{"PolicyViolationWhileOn", static_cast<HRESULT>(0x800711C7), 1, true},
        RefusalRow{"InvalidImageHashWhileOn", static_cast<HRESULT>(0x80070241), 1, true},
        RefusalRow{"ClassLoadFailureWhileOn", CO_E_ERRORINDLL, 1, true},
        RefusalRow{"PolicyViolationWhileOff", static_cast<HRESULT>(0x800711C7), 0, false},
        RefusalRow{"PolicyViolationInEvaluation", static_cast<HRESULT>(0x800711C7), 2, false},
        RefusalRow{"CallFailedWhileOn", static_cast<HRESULT>(0x800706BE), 1, false},
        RefusalRow{"ClassNotRegisteredWhileOn", REGDB_E_CLASSNOTREG, 1, false}),
    CaseName());

}  // namespace

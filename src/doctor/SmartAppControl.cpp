/*
 * Turns one registry value into a state, and that state together with the source's signature
 * finding into a check result with a remedy. ReadSmartAppControl fetches the value and
 * SmartAppControlFromValue classifies it without touching the registry; the reading keeps status,
 * type, size and data so that Reading can quote them in the message. JudgeSmartAppControl predicts
 * a refusal from the signature, while NoteSmartAppControl works on results that have already
 * failed and adds the likely explanation to them.
 */
#include "doctor/SmartAppControl.h"

#include <string>

namespace {

const char kId[] = "smart-app-control";
const wchar_t kPolicyKey[] = L"SYSTEM\\CurrentControlSet\\Control\\CI\\Policy";
const wchar_t kPolicyValue[] = L"VerifiedAndReputablePolicyState";
// ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION as an HRESULT: the low word 0x11C7 is Win32 error 4551.
constexpr HRESULT kIntegrityPolicyViolation = static_cast<HRESULT>(0x800711C7);
// ERROR_INVALID_IMAGE_HASH: the loader's word for a file whose signature
// code integrity refuses.
constexpr HRESULT kInvalidImageHash = static_cast<HRESULT>(0x80070241);

const wchar_t kOneWay[] =
    L"turning Smart App Control off lets it load, but that is one-way: Windows turns it on again "
    L"only with a reinstall";

// The order of the tests matters: type and size mean nothing unless the read succeeded, and raw
// means nothing unless a whole DWORD came back. A good read of 2 gives
// "VerifiedAndReputablePolicyState = 2".
std::wstring Reading(const SmartAppControlReading& reading) {
  const std::wstring name = kPolicyValue;
  if (reading.status == ERROR_FILE_NOT_FOUND) return L"no " + name + L" value";
  if (reading.status != ERROR_SUCCESS) {
    return name + L" cannot be read (error " + std::to_wstring(reading.status) + L")";
  }
  if (reading.type != REG_DWORD) {
    return name + L" is not a DWORD (registry type " + std::to_wstring(reading.type) + L")";
  }
  if (reading.size != sizeof reading.raw) {
    return name + L" is a DWORD of " + std::to_wstring(reading.size) + L" bytes";
  }
  return name + L" = " + std::to_wstring(reading.raw);
}

}  // namespace

SmartAppControlReading SmartAppControlFromValue(LONG status, DWORD type, DWORD size, DWORD data) {
  SmartAppControlReading reading;
  reading.status = status;
  reading.type = type;
  reading.size = size;
  if (status == ERROR_FILE_NOT_FOUND) return reading;  // NoValue
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) {
    reading.state = SmartAppControlState::Unknown;
    return reading;
  }
  // raw is filled only from a whole DWORD. On the earlier returns it keeps its 0, which must not
  // be read as "off"; state tells the two apart. A value of 3 ends as Unknown with raw 3, so the
  // report still shows it.
  reading.raw = data;
  reading.state = data == 0   ? SmartAppControlState::Off
                  : data == 1 ? SmartAppControlState::On
                  : data == 2 ? SmartAppControlState::Evaluation
                              : SmartAppControlState::Unknown;
  return reading;
}

SmartAppControlReading ReadSmartAppControl() {
  // RRF_RT_ANY: a value of another type is read, and reported as unknown,
  // rather than taken for a missing one. A longer value fails with
  // ERROR_MORE_DATA, which is unknown too.
  DWORD type = REG_NONE;
  DWORD data = 0;
  DWORD size = sizeof data;
  // The 64-bit view is named explicitly, so a 32-bit build reads the same key.
  const LONG status = RegGetValueW(HKEY_LOCAL_MACHINE, kPolicyKey, kPolicyValue,
                                   RRF_RT_ANY | RRF_SUBKEY_WOW6464KEY, &type, &data, &size);
  // A missing key means the same as a missing value, so both are passed on as ERROR_FILE_NOT_FOUND
  // and become NoValue rather than Unknown.
  return SmartAppControlFromValue(status == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : status,
                                  type, size, data);
}

CheckResult JudgeSmartAppControl(const SmartAppControlReading& reading,
                                 const SignatureFinding* signature) {
  const std::wstring read = L" (" + Reading(reading) + L" under HKLM\\" + kPolicyKey + L")";
  const wchar_t kSignedFix[] =
      L"use a Quillmere release signed with a certificate Windows trusts (source-signature says "
      L"what this one is)";
  // A null finding is not trusted, but neither is it a failure: with the state On it ends in the
  // warning below.
  const bool trusted = signature && (*signature == SignatureFinding::Embedded ||
                                     *signature == SignatureFinding::Catalog);
  switch (reading.state) {
    case SmartAppControlState::NoValue:
      return Ok(kId, L"Smart App Control is off or absent" + read);
    case SmartAppControlState::Off:
      return Ok(kId, L"Smart App Control is off" + read);
    case SmartAppControlState::Evaluation:
      return Warn(kId,
                  L"Smart App Control is in evaluation" + read +
                      L": Windows may turn it on, and it then refuses unsigned or untrusted DLLs "
                      L"in every process, the frame server's included",
                  std::wstring(kSignedFix) + L"; " + kOneWay);
    case SmartAppControlState::Unknown:
      return Warn(kId,
                  L"Smart App Control's state is unknown" + read +
                      L": where it is on, Windows refuses unsigned or untrusted DLLs in every "
                      L"process, the frame server's included",
                  kSignedFix);
    case SmartAppControlState::On:
      break;
  }
  if (trusted) {
    return Ok(kId, L"Smart App Control is on" + read + L", and the source's signature is trusted");
  }
  // This has to come before the Fail below, which dereferences signature.
  if (!signature) {
    return Warn(kId,
                L"Smart App Control is on" + read +
                    L": it refuses unsigned or untrusted DLLs in the frame server, and the "
                    L"source's signature could not be judged",
                kSignedFix);
  }
  return Fail(kId,
              L"Smart App Control is on" + read + L", and the source is " +
                  (*signature == SignatureFinding::Unsigned
                       ? L"unsigned"
                       : L"signed by a certificate chain Windows does not trust") +
                  L": Smart App Control keeps the frame server from loading it, so the camera "
                  L"fails in every app",
              std::wstring(kSignedFix) + L"; " + kOneWay);
}

// CO_E_ERRORINDLL can have causes other than code integrity, so true is an indication and not
// proof.
bool IsLoadRefusal(HRESULT status) {
  return status == kIntegrityPolicyViolation || status == kInvalidImageHash ||
         status == CO_E_ERRORINDLL;
}

void NoteSmartAppControl(const SmartAppControlReading& reading, std::vector<CheckResult>* results) {
  if (reading.state != SmartAppControlState::On) return;
  for (CheckResult& result : *results) {
    if (result.outcome != Outcome::Fail || !IsLoadRefusal(result.status)) continue;
    result.detail +=
        L"; Smart App Control is on, and is the likely cause: it refuses to load an unsigned or "
        L"untrusted source into the frame server";
    // The earlier fix is kept after "otherwise: ", since the load may have failed for another
    // reason. Nothing marks a result as noted, so a second call on the same results would add the
    // text again.
    result.fix = L"use a Quillmere release signed with a certificate Windows trusts; " +
                 std::wstring(kOneWay) + (result.fix.empty() ? L"" : L"; otherwise: " + result.fix);
  }
}

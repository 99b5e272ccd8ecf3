// smart-app-control: Smart App Control's state as Windows keeps it, and
// what it comes to for the source the doctor checked. Where it is on,
// Windows refuses to load an unsigned DLL, or one whose signature it does
// not trust, into any process, the frame server's included, and the camera
// then fails for every app.
#pragma once

#include <windows.h>

#include <vector>

#include "doctor/Check.h"
#include "doctor/SignatureJudgement.h"

enum class SmartAppControlState { NoValue, Off, On, Evaluation, Unknown };

struct SmartAppControlReading {
  SmartAppControlState state = SmartAppControlState::NoValue;
  // What was read, for the report: the value's type and data, or why none.
  LONG status = ERROR_FILE_NOT_FOUND;
  DWORD type = REG_NONE;
  DWORD size = 0;
  DWORD raw = 0;
};

// HKLM\SYSTEM\CurrentControlSet\Control\CI\Policy, value
// VerifiedAndReputablePolicyState.
SmartAppControlReading ReadSmartAppControl();

// The reading from what RegGetValueW gave: its status, the value's type and
// size, and its data where it is a DWORD. 0 off, 1 on, 2 evaluation;
// pages other than the platform's disagree on 1 and 2, so the raw value is
// always reported beside the reading.
SmartAppControlReading SmartAppControlFromValue(LONG status, DWORD type, DWORD size, DWORD data);

// The check, for the source's signature finding (nullptr when no source
// file was judged).
CheckResult JudgeSmartAppControl(const SmartAppControlReading& reading,
                                 const SignatureFinding* signature);

// Whether a trial's failure status is what Windows gives when it refuses to
// load the source: code integrity's two statuses, or COM's for a DLL it
// found but could not load.
bool IsLoadRefusal(HRESULT status);

// With Smart App Control on, adds to each failed trial result whose status
// is a load refusal that Smart App Control is the likely cause.
void NoteSmartAppControl(const SmartAppControlReading& reading, std::vector<CheckResult>* results);

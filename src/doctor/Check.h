// One finding of the doctor: a fixed id that tools match on, the result,
// what was found and, for a warning or a failure, what to do.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

enum class Outcome { Ok, Warn, Fail, Skipped };

struct CheckResult {
  const char* id;
  Outcome outcome;
  std::wstring detail;
  std::wstring fix;
  // The platform's status where a failed call is the finding, for what is
  // judged from it afterwards (SmartAppControl.h).
  HRESULT status = S_OK;
};

inline CheckResult Ok(const char* id, std::wstring detail) {
  return {id, Outcome::Ok, std::move(detail), {}};
}
inline CheckResult Warn(const char* id, std::wstring detail, std::wstring fix) {
  return {id, Outcome::Warn, std::move(detail), std::move(fix)};
}
inline CheckResult Fail(const char* id, std::wstring detail, std::wstring fix) {
  return {id, Outcome::Fail, std::move(detail), std::move(fix)};
}
inline CheckResult Skipped(const char* id, std::wstring reason) {
  return {id, Outcome::Skipped, std::move(reason), {}};
}

inline bool AnyFailed(const std::vector<CheckResult>& results) {
  for (const CheckResult& result : results) {
    if (result.outcome == Outcome::Fail) return true;
  }
  return false;
}

/*
 * Renders check results as text, one line each: a four-character tag, the id, the detail and, for
 * a warning or failure that has one, the fix.
 */
#include "doctor/Printers.h"

namespace {

const wchar_t* Tag(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return L"ok  ";
    case Outcome::Warn:
      return L"warn";
    case Outcome::Fail:
      return L"FAIL";
    case Outcome::Skipped:
      break;
  }
  return L"skip";
}

}  // namespace

std::wstring RenderText(const std::vector<CheckResult>& results) {
  std::wstring text;
  for (const CheckResult& result : results) {
    text += Tag(result.outcome);
    text += L' ';
    // Ids are narrow strings, widened unit by unit, which holds for ASCII ids only.
    for (const char* unit = result.id; *unit; ++unit) text += static_cast<wchar_t>(*unit);
    text += L": ";
    text += result.detail;
    if ((result.outcome == Outcome::Warn || result.outcome == Outcome::Fail) &&
        !result.fix.empty()) {
      text += L" Fix: ";
      text += result.fix;
    }
    text += L"\r\n";
  }
  return text;
}

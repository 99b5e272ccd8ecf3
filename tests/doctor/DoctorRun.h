#pragma once

// Runs QuillmereDoctor.exe as a tool would, and reads both of its forms.
#include <windows.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "SimulatedPlatform.h"

// One check as a form shows it: the id and "ok", "warn", "fail" or "skipped".
struct Finding {
  std::string id;
  std::string result;
  std::wstring detail;  // not compared
  bool operator==(const Finding& other) const { return id == other.id && result == other.result; }
};

inline void PrintTo(const Finding& finding, std::ostream* out) {
  *out << finding.id << "=" << finding.result;
}

struct DoctorReport {
  DWORD exitStatus = 0xFFFFFFFF;
  std::string output;
  std::string errors;
  std::vector<Finding> findings;
  // A line or JSON member that does not have the documented shape, or "".
  std::string malformed;
  std::string overall;  // JSON only: "ok" or "fail"
};

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

std::wstring DoctorExecutable();
// STANDIN_STATUS_<call> for each status.
Environment StatusVariables(const Statuses& statuses);
// The doctor's text form, each line parsed: "<tag> <id>: <detail>", a warn
// or FAIL with " Fix: <what to do>".
DoctorReport RunDoctorText(const std::vector<std::wstring>& arguments,
                           const Environment& environment = {});
// The JSON form, parsed strictly: exactly the documented members.
DoctorReport RunDoctorJson(std::vector<std::wstring> arguments,
                           const Environment& environment = {});

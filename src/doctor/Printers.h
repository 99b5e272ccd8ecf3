// The two renderings of a run's results, as the bytes to write.
#pragma once

#include <string>
#include <vector>

#include "doctor/Check.h"

// One line per check, "ok", "warn", "FAIL" or "skip", then the id and what
// was found; a warning or failure adds what to do. Lines end in CR LF.
std::wstring RenderText(const std::vector<CheckResult>& results);

// {"result": "ok"|"fail", "checks": [{"id", "result", "detail", "fix"}]} on
// one line, in ASCII: every other UTF-16 unit is written as \uXXXX, so any
// path survives whatever code page reads it.
std::string RenderJson(const std::vector<CheckResult>& results);

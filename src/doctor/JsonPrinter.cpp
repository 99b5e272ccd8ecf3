/*
 * Renders the results as one JSON object on a single line, in the order given. Free text is
 * escaped down to plain ASCII, so the output reads the same in any ASCII-based code page.
 */
#include "doctor/Printers.h"

#include <stdio.h>

namespace {

// Without a default label, a compiler can warn when an outcome is added and not named here.
const char* Name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "ok";
    case Outcome::Warn:
      return "warn";
    case Outcome::Fail:
      return "fail";
    case Outcome::Skipped:
      break;
  }
  return "skipped";
}

void AppendString(std::string* json, const std::wstring& text) {
  *json += '"';
  for (const wchar_t unit : text) {
    if (unit == L'"') {
      *json += "\\\"";
    } else if (unit == L'\\') {
      *json += "\\\\";
    } else if (unit >= 0x20 && unit < 0x7F) {
      *json += static_cast<char>(unit);
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      *json += escape;
    }
  }
  *json += '"';
}

// Does no escaping, so it is only for fixed text without quotes, backslashes or control
// characters.
void AppendAscii(std::string* json, const char* text) {
  *json += '"';
  *json += text;
  *json += '"';
}

}  // namespace

std::string RenderJson(const std::vector<CheckResult>& results) {
  std::string json = "{\"result\": ";
  AppendAscii(&json, AnyFailed(results) ? "fail" : "ok");
  json += ", \"checks\": [";
  for (size_t i = 0; i < results.size(); ++i) {
    const CheckResult& result = results[i];
    if (i > 0) json += ", ";
    json += "{\"id\": ";
    AppendAscii(&json, result.id);
    json += ", \"result\": ";
    AppendAscii(&json, Name(result.outcome));
    json += ", \"detail\": ";
    AppendString(&json, result.detail);
    json += ", \"fix\": ";
    AppendString(&json, result.fix);
    json += '}';
  }
  json += "]}\r\n";
  return json;
}

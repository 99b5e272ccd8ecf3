#pragma once

// Just enough JSON to read the doctor's output strictly: a value is null,
// a boolean, a number (kept as its text), a string (UTF-16, as the escapes
// give it), an array or an object (members in order).
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct JsonValue {
  enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
  std::wstring text;  // string content, number text, "true"/"false"
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  const JsonValue* Member(const std::string& name) const;
};

// False unless the whole text is one JSON value, optionally followed by
// white space.
bool ParseJson(const std::string& text, JsonValue* value);

/*
 * Parses JSON by recursive descent over one string, with a single cursor that moves forward only.
 * Document reads one value and demands that nothing but white space follows; Value calls itself
 * for members and items and leans on the smaller readers for tokens. The first mismatch returns
 * false all the way up with no recovery, so on failure the caller's value may be partly filled.
 */
#include "Json.h"

#include <string.h>

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  bool Document(JsonValue* value) {
    if (!Value(value, 0)) return false;
    Space();
    return at_ == text_.size();
  }

 private:
  void Space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
      ++at_;
    }
  }

  // Skips white space even when it fails, but leaves the unexpected character in place, so a
  // caller can try ',' and then the closing bracket.
  bool Take(char expected) {
    Space();
    if (at_ < text_.size() && text_[at_] == expected) {
      ++at_;
      return true;
    }
    return false;
  }

  // Does not move on a mismatch, which lets Value try one word after another. The cursor must not
  // be past the end, where compare would throw; Value checks that first.
  bool Literal(const char* word) {
    const std::string literal = word;
    if (text_.compare(at_, literal.size(), literal) != 0) return false;
    at_ += literal.size();
    return true;
  }

  bool Hex4(unsigned* unit) {
    if (at_ + 4 > text_.size()) return false;
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
      // Each digit shifts the earlier ones up by four bits: "00E9" goes 0, 0, 0xE, 0xE9.
      const char digit = text_[at_++];
      *unit <<= 4;
      if (digit >= '0' && digit <= '9') {
        *unit |= static_cast<unsigned>(digit - '0');
      } else if (digit >= 'a' && digit <= 'f') {
        *unit |= static_cast<unsigned>(digit - 'a' + 10);
      } else if (digit >= 'A' && digit <= 'F') {
        *unit |= static_cast<unsigned>(digit - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // Raw bytes other than escapes must be printable ASCII here: the doctor
  // writes nothing else.
  bool String(std::wstring* out) {
    if (!Take('"')) return false;
    out->clear();
    while (at_ < text_.size()) {
      const unsigned char unit = static_cast<unsigned char>(text_[at_++]);
      if (unit == '"') return true;
      if (unit < 0x20 || unit >= 0x7F) return false;
      if (unit != '\\') {
        *out += static_cast<wchar_t>(unit);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      unsigned code = 0;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          *out += static_cast<wchar_t>(escape);
          break;
        case 'b':
          *out += L'\b';
          break;
        case 'f':
          *out += L'\f';
          break;
        case 'n':
          *out += L'\n';
          break;
        case 'r':
          *out += L'\r';
          break;
        case 't':
          *out += L'\t';
          break;
        case 'u':
          if (!Hex4(&code)) return false;
          *out += static_cast<wchar_t>(code);
          break;
        default:
          return false;
      }
    }
    return false;
  }

  bool Value(JsonValue* value, int depth) {
    // Bounds the recursion: the outermost value has depth 0, and one nested 33 levels down is
    // refused.
    if (depth > 32) return false;
    Space();
    if (at_ >= text_.size()) return false;
    const char first = text_[at_];
    if (first == '{') {
      ++at_;
      value->kind = JsonValue::Kind::Object;
      // The empty object is settled here because the loop demands a member after the brace and
      // after each comma, which also rules out a trailing comma.
      if (Take('}')) return true;
      do {
        std::wstring name;
        JsonValue member;
        if (!String(&name) || !Take(':') || !Value(&member, depth + 1)) return false;
        value->members.emplace_back(std::string(name.begin(), name.end()), std::move(member));
      } while (Take(','));
      return Take('}');
    }
    if (first == '[') {
      ++at_;
      value->kind = JsonValue::Kind::Array;
      if (Take(']')) return true;
      do {
        JsonValue item;
        if (!Value(&item, depth + 1)) return false;
        value->items.push_back(std::move(item));
      } while (Take(','));
      return Take(']');
    }
    if (first == '"') {
      value->kind = JsonValue::Kind::String;
      return String(&value->text);
    }
    // The kind needs no setting, as each value arrives freshly constructed and so already Null.
    if (Literal("null")) return true;
    if (Literal("true") || Literal("false")) {
      value->kind = JsonValue::Kind::Boolean;
      return true;
    }
    const size_t start = at_;
    while (at_ < text_.size() && strchr("+-0123456789.eE", text_[at_])) ++at_;
    // No number character at all means that the text here starts no known kind of value.
    if (at_ == start) return false;
    value->kind = JsonValue::Kind::Number;
    value->text.assign(text_.begin() + start, text_.begin() + at_);
    return true;
  }

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

const JsonValue* JsonValue::Member(const std::string& name) const {
  // With repeated names the first one wins. The pointer leads into members and is good until that
  // vector changes.
  for (const auto& [key, member] : members) {
    if (key == name) return &member;
  }
  return nullptr;
}

bool ParseJson(const std::string& text, JsonValue* value) {
  *value = JsonValue();
  return Parser(text).Document(value);
}

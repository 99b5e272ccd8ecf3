/*
 * Finds the zone number in a download mark's text. The content is narrowed to single bytes, then
 * read line by line while a flag tracks whether the current section is the wanted one. Letter case
 * and white space around a line, key or value do not matter.
 */
#include "doctor/ZoneIdentifier.h"

#include <ctype.h>

#include <vector>

namespace {

std::string Lower(std::string text) {
  for (char& unit : text) unit = static_cast<char>(tolower(static_cast<unsigned char>(unit)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end && isspace(static_cast<unsigned char>(text[start]))) ++start;
  while (end > start && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(start, end - start);
}

// UTF-16 with a byte order mark, as some tools write it, narrowed to its
// ASCII units; anything else as it is.
std::string Narrow(const std::string& content) {
  if (content.size() < 2 || static_cast<unsigned char>(content[0]) != 0xFF ||
      static_cast<unsigned char>(content[1]) != 0xFE) {
    return content;
  }
  std::string text;
  // Low byte first; an odd byte at the end is dropped.
  for (size_t i = 2; i + 1 < content.size(); i += 2) {
    const unsigned unit = static_cast<unsigned char>(content[i]) |
                          static_cast<unsigned>(static_cast<unsigned char>(content[i + 1])) << 8;
    // A question mark stands in for non-ASCII units, so cutting them to one byte cannot make a
    // false match.
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return text;
}

}  // namespace

int ZoneOfIdentifier(const std::string& content) {
  const std::string text = Narrow(content);
  bool inTransfer = false;
  int zone = -1;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Trimming also removes the carriage return of a CRLF ending.
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line.front() == '[') {
      inTransfer = Lower(line) == "[zonetransfer]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inTransfer || equals == std::string::npos) continue;
    if (Lower(Trim(line.substr(0, equals))) != "zoneid") continue;
    const std::string value = Trim(line.substr(equals + 1));
    // Nine digits, at most 999999999, fit an int, so the sum below cannot overflow.
    if (value.empty() || value.size() > 9) return -1;
    int parsed = 0;
    for (const char digit : value) {
      if (!isdigit(static_cast<unsigned char>(digit))) return -1;
      parsed = parsed * 10 + (digit - '0');
    }
    // Reading goes on, so a later ZoneId replaces this one.
    zone = parsed;
  }
  return zone;
}

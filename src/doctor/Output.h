// Where the doctor's bytes go: standard output and standard error.
#pragma once

#include <string>

// Text to a console as UTF-16, so any path shows as it is; to a file or a
// pipe as UTF-8.
void WriteOutput(const std::wstring& text);
// Bytes as they are.
void WriteOutput(const std::string& bytes);
void WriteErrors(const std::wstring& text);

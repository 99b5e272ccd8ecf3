#pragma once
// regsvr32 on a source's DLL, one row a DLL: each test program instantiates
// the table with the row of the DLL beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

struct ServerRegistration {
  const char* name;
  // The DLL beside the test program, by full path.
  std::wstring (*dll)();
  // Every class it serves, as registry key names.
  std::vector<const wchar_t*> classes;
  // What else holds of the DLL while it is registered; may be null.
  void (*whileRegistered)();
};

class RegistrationTest : public ::testing::TestWithParam<ServerRegistration> {};

inline void PrintTo(const ServerRegistration& row, std::ostream* out) {
  *out << row.name;
}

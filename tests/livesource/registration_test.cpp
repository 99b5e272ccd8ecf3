// regsvr32 writes exactly the one key a class the frame server looks up
// under, for each class the DLL serves, and regsvr32 /u removes them; in
// between, COM finds each class there.
#include <windows.h>
#include <mfidl.h>

#include <string>

#include "Com.h"
#include "MediaFoundationScope.h"
#include "RegistrationTest.h"
#include "Regsvr32.h"

namespace {

// Opens the 64-bit view of the registry even from a 32-bit program. `below` is empty or starts
// with a backslash, and the caller closes the key.
LONG OpenClassKey(HKEY root, const wchar_t* clsid, const std::wstring& below, HKEY* key) {
  const std::wstring path = std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + clsid + below;
  return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key);
}

// The unnamed default value counts among the values. Both counts stay 0 if the query fails.
struct KeyShape {
  DWORD subkeys = 0, values = 0;
};

KeyShape Shape(HKEY key) {
  KeyShape shape;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &shape.subkeys, nullptr, nullptr, &shape.values,
                   nullptr, nullptr, nullptr, nullptr);
  return shape;
}

// A REG_SZ value, or "" with the type seen when it is not one.
std::wstring StringValue(HKEY key, const wchar_t* name, DWORD* type) {
  // A string in the registry need not end in a null. The buffer is zeroed and its last unit is not
  // offered to the query: of 261 units 260 may be filled, so the result is terminated in any case.
  wchar_t value[MAX_PATH + 1] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(value), &bytes) !=
      ERROR_SUCCESS) {
    // A value too long for the buffer ends here too, as the query then fails.
    return L"";
  }
  return value;
}

void ExpectServerKey(const wchar_t* clsid, const std::wstring& dll) {
  HKEY key = nullptr;
  ASSERT_EQ(OpenClassKey(HKEY_LOCAL_MACHINE, clsid, L"", &key), ERROR_SUCCESS);
  KeyShape shape = Shape(key);
  EXPECT_EQ(shape.subkeys, 1u);
  EXPECT_EQ(shape.values, 0u);
  wchar_t name[64] = {};
  DWORD nameLength = 64;
  // The count above was 1, so index 0 names the only subkey.
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"InprocServer32");
  RegCloseKey(key);

  ASSERT_EQ(OpenClassKey(HKEY_LOCAL_MACHINE, clsid, L"\\InprocServer32", &key), ERROR_SUCCESS);
  shape = Shape(key);
  EXPECT_EQ(shape.subkeys, 0u);
  // The default value, which holds the DLL's path, and ThreadingModel.
  EXPECT_EQ(shape.values, 2u);
  DWORD type = REG_NONE;
  EXPECT_EQ(StringValue(key, nullptr, &type), dll);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(StringValue(key, L"ThreadingModel", &type), L"Both");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  RegCloseKey(key);
  // Nothing per user: the frame server's account would not see it.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                          (L"Software\\Classes\\CLSID\\" + std::wstring(clsid)).c_str(), 0,
                          KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

// COM finds the class by its key and serves an activation object whose
// source starts.
void ExpectActivation(const wchar_t* clsid) {
  CLSID id = {};
  ASSERT_EQ(CLSIDFromString(clsid, &id), S_OK);
  Com<IMFActivate> activate;
  ASSERT_EQ(
      CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IMFActivate, activate.PutVoid()),
      S_OK);
  Com<IMFMediaSource> source;
  EXPECT_EQ(activate->ActivateObject(IID_IMFMediaSource, source.PutVoid()), S_OK);
  // A media source has to be shut down before its last reference goes. The EXPECT above lets a
  // failed activation reach this point with a null source.
  if (source) {
    EXPECT_EQ(source->Shutdown(), S_OK);
  }
}

TEST_P(RegistrationTest, Regsvr32WritesExactlyEachServerKeyAndRegsvr32UninstallRemovesThem) {
  if (!MayRegister()) GTEST_SKIP() << "registering needs an administrator";
  const ServerRegistration& row = GetParam();
  const std::wstring dll = row.dll();
  HKEY key = nullptr;
  // Clears what an earlier run may have left, and checks that unregistering succeeds with nothing
  // there.
  ASSERT_EQ(Regsvr32(dll, true), 0u) << "unregistering what is not registered";
  for (const wchar_t* clsid : row.classes) {
    ASSERT_EQ(OpenClassKey(HKEY_LOCAL_MACHINE, clsid, L"", &key), ERROR_FILE_NOT_FOUND);
  }

  ASSERT_EQ(Regsvr32(dll, false), 0u);
  for (const wchar_t* clsid : row.classes) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(clsid)));
    // An ASSERT inside a helper returns from the helper alone; this wrapper makes it end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(ExpectServerKey(clsid, dll));
  }
  {
    // The block ends COM and Media Foundation before the DLL is unregistered. ExpectActivation has
    // released its objects by then, as they are local to it.
    MediaFoundationScope mediaFoundation;
    ASSERT_EQ(mediaFoundation.Status(), S_OK);
    for (const wchar_t* clsid : row.classes) {
      SCOPED_TRACE(::testing::PrintToString(std::wstring(clsid)));
      ASSERT_NO_FATAL_FAILURE(ExpectActivation(clsid));
    }
  }
  if (row.whileRegistered) {
    ASSERT_NO_FATAL_FAILURE(row.whileRegistered());
  }

  ASSERT_EQ(Regsvr32(dll, true), 0u);
  for (const wchar_t* clsid : row.classes) {
    // EXPECT, so that every class whose key is left behind is named and not just the first.
    EXPECT_EQ(OpenClassKey(HKEY_LOCAL_MACHINE, clsid, L"", &key), ERROR_FILE_NOT_FOUND);
  }
}

}  // namespace

// regsvr32 writes exactly the one key the frame server looks the class up
// under, and regsvr32 /u removes it; in between, COM finds the class there.
#include <string>
#include <vector>

#include "TestPatternClsid.h"
#include "TestPatternModule.h"

namespace {

const std::wstring kClassKey =
    std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + testpattern::kClsidString;

// Runs the system's regsvr32 silently on the DLL; its exit status, or the
// error that stopped it.
DWORD Regsvr32(bool unregister) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return GetLastError();
  const std::wstring program = std::wstring(system) + L"\\regsvr32.exe";
  std::wstring command =
      L"\"" + program + L"\" /s " + (unregister ? L"/u " : L"") + L"\"" + TestPatternPath() + L"\"";
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return GetLastError();
  }
  CloseHandle(process.hThread);
  DWORD status = WAIT_TIMEOUT;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &status);
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hProcess);
  return status;
}

LONG OpenClassKey(HKEY root, const std::wstring& below, HKEY* key) {
  return RegOpenKeyExW(root, (kClassKey + below).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key);
}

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
  wchar_t value[MAX_PATH + 1] = {};
  DWORD bytes = sizeof value - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(value), &bytes) !=
      ERROR_SUCCESS) {
    return L"";
  }
  return value;
}

// Registration is machine-wide: on Windows it needs an administrator.
bool MayRegister() {
  HKEY classes = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID", 0,
                    KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY, &classes) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(classes);
  return true;
}

TEST(TestPatternRegistration, Regsvr32WritesExactlyTheServerKeyAndRegsvr32UninstallRemovesIt) {
  if (!MayRegister()) GTEST_SKIP() << "registering needs an administrator";
  HKEY key = nullptr;
  ASSERT_EQ(Regsvr32(true), 0u) << "unregistering what is not registered";
  ASSERT_EQ(OpenClassKey(HKEY_LOCAL_MACHINE, L"", &key), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(Regsvr32(false), 0u);
  ASSERT_EQ(OpenClassKey(HKEY_LOCAL_MACHINE, L"", &key), ERROR_SUCCESS);
  KeyShape shape = Shape(key);
  EXPECT_EQ(shape.subkeys, 1u);
  EXPECT_EQ(shape.values, 0u);
  wchar_t name[64] = {};
  DWORD nameLength = 64;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"InprocServer32");
  RegCloseKey(key);

  ASSERT_EQ(OpenClassKey(HKEY_LOCAL_MACHINE, L"\\InprocServer32", &key), ERROR_SUCCESS);
  shape = Shape(key);
  EXPECT_EQ(shape.subkeys, 0u);
  EXPECT_EQ(shape.values, 2u);
  DWORD type = REG_NONE;
  EXPECT_EQ(StringValue(key, nullptr, &type), TestPatternPath());
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(StringValue(key, L"ThreadingModel", &type), L"Both");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  RegCloseKey(key);
  // Nothing per user: the frame server's account would not see it.
  EXPECT_EQ(RegOpenKeyExW(
                HKEY_CURRENT_USER,
                (L"Software\\Classes\\CLSID\\" + std::wstring(testpattern::kClsidString)).c_str(),
                0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);

  {
    // COM finds the class by that key and serves the activation object.
    MediaFoundationScope mediaFoundation;
    ASSERT_EQ(mediaFoundation.Status(), S_OK);
    Com<IMFActivate> activate;
    ASSERT_EQ(CoCreateInstance(testpattern::kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMFActivate,
                               activate.PutVoid()),
              S_OK);
    Com<IMFMediaSource> source;
    EXPECT_EQ(activate->ActivateObject(IID_IMFMediaSource, source.PutVoid()), S_OK);
    if (source) EXPECT_EQ(source->Shutdown(), S_OK);
  }

  ASSERT_EQ(Regsvr32(true), 0u);
  EXPECT_EQ(OpenClassKey(HKEY_LOCAL_MACHINE, L"", &key), ERROR_FILE_NOT_FOUND);
}

}  // namespace

// The one key the frame server looks each class up under, in the machine's
// 64-bit view, and nothing else.
#include <objbase.h>

#include "SourceServer.h"

namespace livesource {
namespace {

constexpr wchar_t kThreadingModel[] = L"Both";
constexpr wchar_t kClassesKey[] = L"SOFTWARE\\Classes\\CLSID\\";
constexpr wchar_t kServerSubkey[] = L"\\InprocServer32";

// SOFTWARE\Classes\CLSID\{...} for the class, and \InprocServer32 after it
// when asked: spelt out here, since the system's own formatter lives in a
// DLL the source does not otherwise need.
struct ClassKey {
  wchar_t name[sizeof kClassesKey / sizeof(wchar_t) + 38 + sizeof kServerSubkey / sizeof(wchar_t)];

  ClassKey(REFCLSID clsid, bool server) {
    wchar_t* at = name;
    for (const wchar_t* from = kClassesKey; *from;) *at++ = *from++;
    *at++ = L'{';
    at = Hex(at, clsid.Data1, 8);
    *at++ = L'-';
    at = Hex(at, clsid.Data2, 4);
    *at++ = L'-';
    at = Hex(at, clsid.Data3, 4);
    *at++ = L'-';
    for (int i = 0; i < 8; ++i) {
      if (i == 2) *at++ = L'-';
      at = Hex(at, clsid.Data4[i], 2);
    }
    *at++ = L'}';
    if (server) {
      for (const wchar_t* from = kServerSubkey; *from;) *at++ = *from++;
    }
    *at = L'\0';
  }

 private:
  static wchar_t* Hex(wchar_t* at, unsigned long value, int digits) {
    for (int i = digits; i-- > 0;)
      at[digits - 1 - i] = L"0123456789ABCDEF"[(value >> (4 * i)) & 15];
    return at + digits;
  }
};

HRESULT SetString(HKEY key, const wchar_t* name, const wchar_t* value) {
  const DWORD bytes = static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(wchar_t));
  const LONG status =
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
  return HRESULT_FROM_WIN32(status);
}

// The full path of this DLL, wherever it was loaded from.
HRESULT ModulePath(wchar_t* path, DWORD size) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ModulePath), &module)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  const DWORD length = GetModuleFileNameW(module, path, size);
  if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
  if (length == size) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  return S_OK;
}

HRESULT DeleteKey(const wchar_t* name) {
  const LONG status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, name, KEY_WOW64_64KEY, 0);
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(status);
}

HRESULT WriteClassKeys(REFCLSID clsid, const wchar_t* path) {
  HKEY key = nullptr;
  const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ClassKey(clsid, true).name, 0, nullptr, 0,
                                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  HRESULT hr = SetString(key, nullptr, path);
  if (SUCCEEDED(hr)) hr = SetString(key, L"ThreadingModel", kThreadingModel);
  RegCloseKey(key);
  return hr;
}

HRESULT RemoveClassKeys(REFCLSID clsid) {
  const HRESULT hr = DeleteKey(ClassKey(clsid, true).name);
  if (FAILED(hr)) return hr;
  // The class key goes too, unless something else lives under it.
  const HRESULT parent = DeleteKey(ClassKey(clsid, false).name);
  return parent == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ? hr : parent;
}

}  // namespace

HRESULT RegisterClasses(const SourceServer& server) {
  wchar_t path[MAX_PATH];
  HRESULT hr = ModulePath(path, MAX_PATH);
  for (DWORD i = 0; i < server.classCount && SUCCEEDED(hr); ++i)
    hr = WriteClassKeys(server.classes[i], path);
  return hr;
}

// Every class is tried, so that one stuck key leaves no other behind; the
// first failure is the answer.
HRESULT UnregisterClasses(const SourceServer& server) {
  HRESULT first = S_OK;
  for (DWORD i = 0; i < server.classCount; ++i) {
    const HRESULT hr = RemoveClassKeys(server.classes[i]);
    if (SUCCEEDED(first)) first = hr;
  }
  return first;
}

}  // namespace livesource

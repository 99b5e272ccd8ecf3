// DllRegisterServer and DllUnregisterServer: the one key the frame server
// looks the class up under, in the machine's 64-bit view, and nothing else.
#include <windows.h>
#include <objbase.h>

namespace {

// The class of TestPatternClsid.h.

constexpr wchar_t kClassKey[] = L"SOFTWARE\\Classes\\CLSID\\{A1E71D4A-1741-4817-B4AE-D6C5F2E447A6}";
constexpr wchar_t kServerKey[] =
    L"SOFTWARE\\Classes\\CLSID\\{A1E71D4A-1741-4817-B4AE-D6C5F2E447A6}\\InprocServer32";
constexpr wchar_t kThreadingModel[] = L"Both";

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

}  // namespace

STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  HRESULT hr = ModulePath(path, MAX_PATH);
  if (FAILED(hr)) return hr;
  HKEY key = nullptr;
  const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kServerKey, 0, nullptr, 0,
                                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  hr = SetString(key, nullptr, path);
  if (SUCCEEDED(hr)) hr = SetString(key, L"ThreadingModel", kThreadingModel);
  RegCloseKey(key);
  return hr;
}

STDAPI DllUnregisterServer() {
  const HRESULT hr = DeleteKey(kServerKey);
  if (FAILED(hr)) return hr;
  // The class key goes too, unless something else lives under it.
  const HRESULT parent = DeleteKey(kClassKey);
  return parent == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ? hr : parent;
}

/*
 * Turns the status codes and raw output of a failed feed into one-line sentences.
 * NotSupportedWords covers the two statuses that MeansCameraApiMissing accepts, ReportedWords
 * looks a status up in a fixed table, and LaunchWords asks Windows for its own message. These
 * three print the number through Hex, so it has the same form in each sentence. No state is kept
 * between calls.
 */
#include "FeedErrorWords.h"

namespace quillmere {
namespace detail {
namespace {

// Neither of these has a row in kKnown, so ReportedWords would give them only its fallback; test
// with MeansCameraApiMissing first.
constexpr DWORD kEntryPointNotFound = 0xC0000139;
constexpr DWORD kDllNotFound = 0xC0000135;

// The status is a DWORD because a literal such as 0x80040154 does not fit a signed HRESULT without
// narrowing, which brace initialization rejects.
struct KnownStatus {
  DWORD status;
  const wchar_t* symbol;
  const wchar_t* meaning;
};

// The troubleshooting table's rows (docs/windows.md), word for word, and the
// feed's own statuses the packages name besides.
constexpr KnownStatus kKnown[] = {
    {0x80040154, L"REGDB_E_CLASSNOTREG",
     L"no COM class is registered under the CLSID you passed; register the media source (for the "
     L"frame server, machine-wide) or check the CLSID"},
    {0x80070005, L"E_ACCESSDENIED", L"the platform refused the request for this user"},
    {0x800706BE, L"RPC_S_CALL_FAILED",
     L"the remote call failed; the media source failed or crashed inside the platform's frame "
     L"server. Test the source itself"},
    {0x80070057, L"E_INVALIDARG",
     L"the platform rejected an argument, the friendly name or the source identifier"},
    {0x80010106, L"RPC_E_CHANGED_MODE",
     L"COM was already set up differently on the thread. Cannot happen in this host, which joins "
     L"the multithreaded apartment first on its own thread"},
    {0x800401F9, L"CO_E_ERRORINDLL",
     L"COM found the media source's DLL but cannot use it: wrong architecture, a failed "
     L"dependency or a missing export"},
    {0x800711C7, L"ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION",
     L"application control refused to load an unsigned or untrusted file: sign the media "
     L"source's DLL, or allow it in the policy"},
    {0x800401F8, L"CO_E_DLLNOTFOUND", L"the media source's registered DLL cannot be found"},
    {0x80040111, L"CLASS_E_CLASSNOTAVAILABLE", L"the registered DLL does not serve that CLSID"},
    {0x8007000E, L"E_OUTOFMEMORY", L"out of memory"},
    {0x80004005, L"E_FAIL", L"unspecified failure"},
    {0x800700E7, L"ERROR_PIPE_BUSY",
     L"all eight feed slots are taken: another feed must end first"},
};

// The folder where the build puts the feed host beside the stand-in camera
// service, as the packages name it.
constexpr wchar_t kStandInFolder[] = L"build/mingw/tests/feed/feedhost/";

// Accepts either slash. A path without one comes back whole, and a path ending in one gives an
// empty name.
std::wstring FileName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool MeansCameraApiMissing(DWORD status) {
  return status == kEntryPointNotFound || status == kDllNotFound;
}

std::wstring Hex(DWORD status) {
  wchar_t text[11] = L"0x";
  // Takes four bits at a time from the top: i = 0 shifts by 28 and i = 7 by 0. Leading zeros stay,
  // so 5 becomes 0x00000005. Two prefix characters, eight digits and the terminator fill the 11
  // elements.
  for (int i = 0; i < 8; ++i) text[2 + i] = L"0123456789ABCDEF"[(status >> (28 - 4 * i)) & 0xF];
  text[10] = L'\0';
  return text;
}

std::wstring NotSupportedWords(DWORD status, bool reported, const std::wstring& hostPath,
                               bool underWine) {
  const std::wstring program = FileName(hostPath);
  // Every status but the first constant gets the second name, so pass only statuses that
  // MeansCameraApiMissing accepts.
  const std::wstring symbol =
      status == kEntryPointNotFound ? L"STATUS_ENTRYPOINT_NOT_FOUND" : L"STATUS_DLL_NOT_FOUND";
  // Both endings close the parenthesis opened before the program name: "(host.exe reported ERROR
  // 0xC0000139 ...)" or "(host.exe ended with 0xC0000135 ... before any line)".
  std::wstring words =
      L"virtual cameras are not supported here: the camera API needs Windows 11 build 22000 or "
      L"later (" +
      program + (reported ? L" reported ERROR " : L" ended with ") + Hex(status) + L" " + symbol +
      (reported ? L")" : L" before any line)");
  if (underWine) {
    words += L"; under Wine this means mfsensorgroup.dll was not found beside " + program +
             L" (Wine 8 has none of its own); the tests put the stand-in camera service's "
             L"mfsensorgroup.dll there, as in " +
             kStandInFolder;
  }
  return words;
}

std::wstring ReportedWords(HRESULT status) {
  // Failure HRESULTs are negative; the cast keeps their bits and matches the unsigned type of the
  // table and Hex.
  const DWORD value = static_cast<DWORD>(status);
  for (const KnownStatus& known : kKnown) {
    if (known.status == value) {
      return L"the feed host reported ERROR " + Hex(value) + L" (" + known.symbol + L"): " +
             known.meaning;
    }
  }
  return L"the feed host reported ERROR " + Hex(value) +
         L": see the troubleshooting table in docs/windows.md";
}

// The system's message is optional: when none is found, the sentence ends after the number. For
// the lookup, 0x80070002 is reduced to 2, while 0x80040154, of another facility, is passed whole.
std::wstring LaunchWords(const std::wstring& hostPath, HRESULT status) {
  std::wstring words =
      L"cannot start the feed host " + hostPath + L": " + Hex(static_cast<DWORD>(status));
  // The system's words are kept under the Win32 code, not its HRESULT.
  const DWORD code = HRESULT_FACILITY(status) == FACILITY_WIN32 ? HRESULT_CODE(status)
                                                                : static_cast<DWORD>(status);
  // FormatMessageW allocates the buffer and stores its address here; on failure this stays null
  // and the length is 0, which gives an empty message below.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", length);
  // Frees the system's buffer only after the copy above; LocalFree accepts null.
  LocalFree(text);
  // System messages usually end with a full stop and a line break, which would split the sentence
  // inside its parentheses.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (!message.empty()) words += L" (" + message + L")";
  return words;
}

std::wstring HostText(const std::string& bytes) {
  std::wstring text;
  // MultiByteToWideChar treats a length of zero as an error, so empty input skips both calls. The
  // first call measures and the second converts.
  if (!bytes.empty()) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (length > 0) {
      text.resize(static_cast<size_t>(length));
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0],
                          length);
    }
  }
  // Line breaks, tabs and embedded zeros are replaced too, so "a\tb\n" becomes "a?b?" and the
  // length stays the same.
  for (wchar_t& unit : text) {
    if (unit < L' ' || unit == 0x7F) unit = L'?';
  }
  return text;
}

bool RunningUnderWine() {
  // GetModuleHandleW adds no reference, so there is nothing to release.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace detail
}  // namespace quillmere

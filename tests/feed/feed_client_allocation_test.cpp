// Start under memory exhaustion: each allocation Start makes on the
// caller's thread fails in turn, and each time Start returns E_OUTOFMEMORY
// with nothing left running or open. This program's operator new fails
// the one allocation a case arms, on the arming thread only.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <stdlib.h>

#include <new>
#include <string>

#include "TestFolder.h"
#include "quillmere/FeedCamera.h"

namespace {

// Allocations on this thread to let through before one fails; -1: none fails.
thread_local long allocationsBeforeFailure = -1;

void* Allocate(size_t size) {
  if (allocationsBeforeFailure == 0) {
    allocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
  void* block = malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(size_t size) {
  return Allocate(size);
}
void* operator new[](size_t size) {
  return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept {
  free(block);
}
void operator delete[](void* block) noexcept {
  free(block);
}
void operator delete(void* block, size_t) noexcept {
  free(block);
}
void operator delete[](void* block, size_t) noexcept {
  free(block);
}

namespace {

// The scripted feed hosts this process started that still run (another
// case's may still be ending).
int ScriptedHosts() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId() &&
        _wcsicmp(entry.szExeFile, L"scripted_feed_host.exe") == 0) {
      ++count;
    }
  }
  CloseHandle(snapshot);
  return count;
}

TEST(ClientAllocationTest, EachAllocationOfStartFailingGivesOutOfMemoryAndLeavesNothingRunning) {
  SetEnvironmentVariableW(L"QUILLMERE_TEST_SCRIPT",
                          L"out READY {B1D7F4C2-3E0A-4C5B-9A6D-7F8E9A0B1C2D}|hold");
  quillmere::FeedOptions options;
  options.friendlyName = L"Out of memory";
  options.width = 64;
  options.height = 48;
  options.hostPath = TestFolder() + L"scripted_feed_host.exe";
  options.input = quillmere::FeedInput::Pipe;
  ASSERT_EQ(ScriptedHosts(), 0);
  DWORD handles = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &handles));
  long failing = 0;
  for (;; ++failing) {
    ASSERT_LT(failing, 1000) << "Start never got through";
    quillmere::FeedCamera camera;
    allocationsBeforeFailure = failing;
    const HRESULT hr = camera.Start(options);
    const bool failed = allocationsBeforeFailure == -1;
    allocationsBeforeFailure = -1;
    if (!failed) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(camera.Close(), 0);
      break;
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << failing;
    EXPECT_EQ(camera.ProcessId(), 0u) << "allocation " << failing;
    EXPECT_EQ(ScriptedHosts(), 0) << "a feed host left running at allocation " << failing;
  }
  EXPECT_GT(failing, 5) << "Start allocated almost nothing";
  DWORD after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_EQ(after, handles) << "handles left open";
  SetEnvironmentVariableW(L"QUILLMERE_TEST_SCRIPT", nullptr);
}

}  // namespace

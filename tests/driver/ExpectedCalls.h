#pragma once

// What the tests expect of the host: its output bytes and the journal lines
// of the calls it makes, as the stand-ins write them.
#include <windows.h>

#include <string>
#include <vector>

#include "Journal.h"

// Generous: a hang fails the test instead of blocking the run.
constexpr DWORD kWait = 20000;

extern const std::wstring kName;
extern const std::wstring kClsid;
extern const std::string kUsage;
extern const std::string kReady;

constexpr HRESULT kChangedMode = static_cast<HRESULT>(0x80010106);
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);
constexpr HRESULT kRemoteCallFailed = static_cast<HRESULT>(0x800706BE);
constexpr HRESULT kAllBitsSet = static_cast<HRESULT>(0xFFFFFFFF);
constexpr HRESULT kSignBitOnly = static_cast<HRESULT>(0x80000000);

std::string Hex(HRESULT status);
std::string Error(HRESULT status);

std::string CoInitializeEx(HRESULT status = S_OK);
std::string MFStartup(HRESULT status = S_OK);
std::string Create(const std::wstring& name, const std::wstring& clsid, HRESULT status = S_OK);
std::string Create(HRESULT status = S_OK);
std::string Start(HRESULT status = S_OK);
std::string Remove(HRESULT status = S_OK);
extern const std::string kRelease;
std::string MFShutdown(HRESULT status = S_OK);
extern const std::string kCoUninitialize;

using Journal = std::vector<std::string>;

// A whole run with every stand-in: start-up, hold, teardown.
Journal GoodRun(HRESULT removal = S_OK);
// The camera service's part of a whole run.
Journal CameraCalls(const std::wstring& name = kName, const std::wstring& clsid = kClsid);
// What the journal holds while the host holds the camera: everything before
// the removal.
Journal BeforeRemoval(const Journal& journal);

void ExpectAllOnThread(const TempJournal& journal, DWORD threadId);

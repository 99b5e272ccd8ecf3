// The checks of the media source registered under one CLSID, in order: each
// builds on what the ones before it found, and is skipped, with the reason,
// when they found nothing to build on. The DLL is only ever read as a file.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "doctor/Check.h"
#include "doctor/FrameServerAccount.h"
#include "doctor/PeImage.h"
#include "doctor/SignatureJudgement.h"

class SourceChecks {
 public:
  // `frameServer`: the service's configuration, whose account source-access
  // judges.
  SourceChecks(std::wstring clsid, FrameServerConfig frameServer)
      : clsid_(std::move(clsid)), frameServer_(std::move(frameServer)) {}

  // Registration: RegistrationChecks.cpp.
  CheckResult SourceId();
  CheckResult Registration();
  CheckResult ThreadingModel();
  // The path as the service reads it: ServicePath.cpp.
  CheckResult SourcePath();
  CheckResult SourceFile();
  // The DLL: SourceFileChecks.cpp.
  CheckResult SourceArchitecture();
  CheckResult SourceExports();
  CheckResult SourceDependencies();
  CheckResult SourceAccess();
  CheckResult SourceDownloadMark();
  CheckResult SourceSignature();

  std::vector<CheckResult> RunAll();

  // What source-signature found, or nullptr when it judged no file.
  const SignatureFinding* Signature() const;

 private:
  std::wstring InprocServerKey() const;

  std::wstring clsid_;
  FrameServerConfig frameServer_;
  bool idValid_ = false;
  bool registered_ = false;
  std::wstring registeredPath_;
  bool expand_ = false;
  std::wstring path_;  // expanded, and a bare name resolved as the loader would
  bool pathKnown_ = false;
  bool fileRead_ = false;
  std::vector<uint8_t> bytes_;
  bool headersRead_ = false;
  bool signatureJudged_ = false;
  SignatureFinding signature_ = SignatureFinding::Unsigned;
};

// Whether text is a braced CLSID, {8-4-4-4-12} hex digits.
bool IsBracedClsid(const std::wstring& text);

// A string value of an open key; false when it is missing or no string.
bool ReadRegistryString(HKEY key, const wchar_t* name, std::wstring* value, DWORD* type);

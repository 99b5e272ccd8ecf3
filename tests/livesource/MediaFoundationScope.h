#pragma once
#include <windows.h>

// COM's multithreaded apartment and Media Foundation for one test.
class MediaFoundationScope {
 public:
  MediaFoundationScope();
  ~MediaFoundationScope();
  MediaFoundationScope(const MediaFoundationScope&) = delete;
  MediaFoundationScope& operator=(const MediaFoundationScope&) = delete;
  HRESULT Status() const { return status_; }

 private:
  HRESULT com_;
  HRESULT status_;
};

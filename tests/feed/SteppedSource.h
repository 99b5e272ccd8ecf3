#pragma once
// A source whose steps the test takes one at a time, for a case that must
// act between them: it connects to a slot's pipe, and reads the host's
// offer and sends its attach request, naming a section and frame event of
// its own, only when told to. Besides the feed
// source, the one place in the tests that speaks the channel as a source.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "feed/FeedChannel.h"

// What a source that is no source of ours changes before it asks: the
// request, how many bytes short of its size the section is made, and the
// section's header.
struct Spoiling {
  std::function<void(feed::AttachRequest&)> request;
  ULONGLONG fewerBytes = 0;
  std::function<void(feed::SectionHeader&)> header;
};

class SteppedSource {
 public:
  SteppedSource() = default;
  SteppedSource(const SteppedSource&) = delete;
  SteppedSource& operator=(const SteppedSource&) = delete;
  ~SteppedSource();

  // Connects to the slot's pipe (0-based slot).
  ::testing::AssertionResult Connect(DWORD slot);
  // Whether the slot's pipe comes to have that many instances in time: the
  // host has taken a connection once it listens on a new one.
  bool InstancesWithin(DWORD count, DWORD timeoutMs) const;
  // Reads the offer, makes an NV12 section of that size, and asks the host
  // to attach to it at that rate, spoilt as told: under a name of the form
  // the feed source makes, or under `section` where one is given.
  ::testing::AssertionResult Request(UINT32 width, UINT32 height, UINT32 fps = 30,
                                     const Spoiling& spoil = {}, const wchar_t* section = nullptr);
  // Whether the host closes the connection in time.
  bool ClosedWithin(DWORD timeoutMs) const;
  // The section's header, once requested.
  feed::SectionHeader* Header() const { return header_; }

 private:
  DWORD slot_ = 0;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE section_ = nullptr;
  HANDLE arrived_ = nullptr;
  feed::SectionHeader* header_ = nullptr;
};

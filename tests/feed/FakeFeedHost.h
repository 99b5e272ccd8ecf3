#pragma once
// A slot's pipe made by the test itself, as a feed host makes it or with a
// descriptor of the test's choosing: it takes one source at a time and
// says what each connection came to, without waiting.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "FeedFixture.h"
#include "feed/FeedChannel.h"
#include "feed/FeedSlots.h"

enum class Heard {
  Nothing,  // nobody yet, or a connection that has not spoken
  Request,  // an attach request: the source stays connected until Drop
  Silence,  // a connection that went without a word
};

class FakeFeedHost {
 public:
  FakeFeedHost() = default;
  FakeFeedHost(const FakeFeedHost&) = delete;
  FakeFeedHost& operator=(const FakeFeedHost&) = delete;
  ~FakeFeedHost();

  // The slot's first instance (0-based slot), with this security, or with
  // the feed host's own.
  ::testing::AssertionResult Create(DWORD slot, SECURITY_ATTRIBUTES* attributes);
  ::testing::AssertionResult Create(DWORD slot, const std::wstring& sddl);
  ::testing::AssertionResult CreateAsFeedHost(DWORD slot);
  Heard Poll(feed::AttachRequest* request);
  // Lets the attached source go and listens again.
  void Drop();
  // Writes to the attached source, as no feed host does after its offer.
  bool Say(const void* bytes, DWORD size);
  // Whether the attached source has let its end of the pipe go.
  bool SourceGone() const;
  // The offer written to each connection from now on is that many bytes
  // short, as no feed host of ours writes it.
  void ShortenOffer(DWORD bytes) { offerShortBy_ = bytes; }

 private:
  void Listen();
  void BeginRead();

  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  OVERLAPPED connect_ = {};
  OVERLAPPED read_ = {};
  bool connecting_ = false;
  bool reading_ = false;
  bool attached_ = false;
  feed::AttachRequest received_ = {};
  DWORD offerShortBy_ = 0;
};

// The slot the cases that stand in for the feed host take: the last, which
// a feed host claims last.
constexpr DWORD kFakeHostSlot = feed::kSlotCount - 1;

// This process's user, as SDDL text.
std::wstring CurrentUserSid();

// Takes the consumer's samples, which drive its source's attaching, until
// the host hears something other than Nothing or the time is up.
Heard HearFrom(FakeFeedHost& host, SlotConsumer& consumer, feed::AttachRequest* request,
               DWORD timeoutMs = 10000);

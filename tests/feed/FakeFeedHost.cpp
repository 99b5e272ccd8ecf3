/*
 * Plays the host end of one feed slot's named pipe without a thread of its own: connect and read
 * are overlapped, and Poll moves them on when a test calls it. A client that connects is sent a
 * feed offer, then one read waits for its attach request. The flags connecting_, reading_ and
 * attached_ tell which stage the pipe is in. A whole request leaves it attached until Drop; a
 * connection that ends otherwise is disconnected and the same pipe instance listens again.
 */
#include "FakeFeedHost.h"

#include <sddl.h>

#include "feed/ChannelSecurity.h"

FakeFeedHost::~FakeFeedHost() {
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  // Each operation owns its OVERLAPPED until it has completed.
  CancelIoEx(pipe_, nullptr);
  DWORD count = 0;
  if (connecting_) GetOverlappedResult(pipe_, &connect_, &count, TRUE);
  if (reading_) GetOverlappedResult(pipe_, &read_, &count, TRUE);
  CloseHandle(pipe_);
}

::testing::AssertionResult FakeFeedHost::Create(DWORD slot, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return ::testing::AssertionFailure() << "SDDL refused: " << GetLastError();
  }
  // The descriptor has to outlive the pipe's creation, so it is freed only after the inner Create
  // returns.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  ::testing::AssertionResult created = Create(slot, &attributes);
  LocalFree(descriptor);
  return created;
}

::testing::AssertionResult FakeFeedHost::CreateAsFeedHost(DWORD slot) {
  feed::ChannelSecurity security;
  const HRESULT hr = security.ForPipe();
  if (FAILED(hr)) return ::testing::AssertionFailure() << "ForPipe: " << hr;
  return Create(slot, security.Attributes());
}

::testing::AssertionResult FakeFeedHost::Create(DWORD slot, SECURITY_ATTRIBUTES* attributes) {
  wchar_t name[feed::kPipeNameLength];
  feed::SlotPipeName(slot, name);
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes this fail if the name already exists, and the limit of one
  // instance means one client at a time.
  pipe_ = CreateNamedPipeW(
      name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      sizeof(feed::FeedOffer), sizeof(feed::AttachRequest), 0, attributes);
  if (pipe_ == INVALID_HANDLE_VALUE) {
    return ::testing::AssertionFailure() << "CreateNamedPipe: " << GetLastError();
  }
  Listen();
  return ::testing::AssertionSuccess();
}

void FakeFeedHost::Listen() {
  for (;;) {
    connect_ = OVERLAPPED{};
    // ERROR_PIPE_CONNECTED means a client came before this call, so no connect is pending and Poll
    // would have nothing to wait for; the offer goes out here.
    if (ConnectNamedPipe(pipe_, &connect_) || GetLastError() == ERROR_PIPE_CONNECTED) {
      BeginRead();
      return;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
      connecting_ = true;
      return;
    }
    DisconnectNamedPipe(pipe_);  // connected and gone again
  }
}

void FakeFeedHost::BeginRead() {
  // A feed host's first word on every connection; the buffer holds it.
  const feed::FeedOffer offer = {feed::kChannelMagic, feed::kChannelVersion, 640, 480, 30};
  OVERLAPPED write = {};
  DWORD written = 0;
  // The OVERLAPPED is a local, so a pending write must finish before this returns. A nonzero
  // offerShortBy_ cuts that many bytes off the message's end.
  if (!WriteFile(pipe_, &offer, sizeof offer - offerShortBy_, nullptr, &write) &&
      GetLastError() == ERROR_IO_PENDING) {
    GetOverlappedResult(pipe_, &write, &written, TRUE);
  }
  read_ = OVERLAPPED{};
  if (!ReadFile(pipe_, &received_, sizeof received_, nullptr, &read_) &&
      GetLastError() != ERROR_IO_PENDING) {
    // Failed at once: nothing pending, the connection has gone.
    reading_ = false;
    return;
  }
  // Set even when ReadFile finished at once, since Poll collects the result from read_ either way.
  reading_ = true;
}

Heard FakeFeedHost::Poll(feed::AttachRequest* request) {
  if (attached_) return Heard::Nothing;
  DWORD count = 0;
  if (connecting_) {
    if (!HasOverlappedIoCompleted(&connect_)) return Heard::Nothing;
    connecting_ = false;
    if (!GetOverlappedResult(pipe_, &connect_, &count, FALSE)) {
      DisconnectNamedPipe(pipe_);
      Listen();
      return Heard::Nothing;
    }
    BeginRead();
  }
  // Stays false if BeginRead's read failed at once, which then counts as Silence.
  bool read = false;
  if (reading_) {
    if (!HasOverlappedIoCompleted(&read_)) return Heard::Nothing;
    reading_ = false;
    // A shorter message fails the size check and a longer one fails with ERROR_MORE_DATA, so both
    // end as Silence.
    read = GetOverlappedResult(pipe_, &read_, &count, FALSE) && count == sizeof received_;
  }
  if (read) {
    *request = received_;
    attached_ = true;
    return Heard::Request;
  }
  DisconnectNamedPipe(pipe_);
  Listen();
  return Heard::Silence;
}

// The pipe instance must be disconnected before it can listen again. After a Request no connect or
// read is outstanding, so Listen may reuse their OVERLAPPEDs.
void FakeFeedHost::Drop() {
  attached_ = false;
  DisconnectNamedPipe(pipe_);
  Listen();
}

bool FakeFeedHost::Say(const void* bytes, DWORD size) {
  OVERLAPPED write = {};
  DWORD written = 0;
  if (!WriteFile(pipe_, bytes, size, nullptr, &write) && GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  return GetOverlappedResult(pipe_, &write, &written, TRUE) && written == size;
}

// Peeking without buffers takes no data from the pipe; it fails once the client has closed its
// end, and also while none is connected.
bool FakeFeedHost::SourceGone() const {
  return !PeekNamedPipe(pipe_, nullptr, 0, nullptr, nullptr, nullptr);
}

// Alternates host and consumer on one thread, so neither blocks the other's turn for good. A
// timeout and a consumer whose Next returns false both give Nothing; with a timeout of 0 neither
// gets a turn.
Heard HearFrom(FakeFeedHost& host, SlotConsumer& consumer, feed::AttachRequest* request,
               DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  Picture picture;
  while (GetTickCount64() < deadline) {
    const Heard heard = host.Poll(request);
    if (heard != Heard::Nothing) return heard;
    if (!consumer.Next(&picture)) return Heard::Nothing;
  }
  return Heard::Nothing;
}

std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // TOKEN_USER holds a pointer to a SID stored behind it in the same buffer, hence room for the
  // largest one.
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  if (!read || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    return {};
  }
  const std::wstring user = text;
  LocalFree(text);
  return user;
}

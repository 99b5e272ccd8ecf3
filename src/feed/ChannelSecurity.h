#pragma once
#include <windows.h>

// Who may open the channel's objects: the user whose feed host owns the
// pipe, the frame server's account (LOCAL SERVICE, or SYSTEM), and nobody
// else. Each object also carries a medium integrity label that refuses
// writes from below it, so a sandboxed process of the same user cannot feed
// a camera.
namespace feed {

// A security descriptor from the platform's allocator, freed with it.
class ChannelSecurity {
 public:
  ChannelSecurity() = default;
  ChannelSecurity(const ChannelSecurity&) = delete;
  ChannelSecurity& operator=(const ChannelSecurity&) = delete;
  ~ChannelSecurity();

  // For a slot's pipe, made by the feed host: the calling user owns it and
  // may do anything; the frame server's accounts may read and write but not
  // create instances of their own.
  HRESULT ForPipe();
  // For a frame section, made by the source: the frame server's accounts
  // own it; the owner of the connected pipe may map it to read and write.
  HRESULT ForSection(HANDLE pipe);

  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  HRESULT FromText(const wchar_t* text);

  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_ = {};
};

}  // namespace feed

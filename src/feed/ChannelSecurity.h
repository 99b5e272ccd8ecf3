#pragma once
#include <windows.h>

// Who may open the channel's objects: the user whose feed host owns the
// pipe, the frame server's account (LOCAL SERVICE, or SYSTEM), and nobody
// else. Each object also carries a medium integrity label that refuses
// reads and writes from below it: a sandboxed process of the same user
// holds the user's SID, and only the label keeps it from watching or
// feeding a camera.
namespace feed {

// An object's owner SID, copied out.
struct OwnerSid {
  BYTE bytes[SECURITY_MAX_SID_SIZE];
  PSID Sid() { return bytes; }
};
HRESULT ReadOwner(HANDLE object, OwnerSid* owner);

// A security descriptor from the platform's allocator, freed with it.
class ChannelSecurity {
 public:
  ChannelSecurity() = default;
  ChannelSecurity(const ChannelSecurity&) = delete;
  ChannelSecurity& operator=(const ChannelSecurity&) = delete;
  ~ChannelSecurity();

  // For a slot's pipe, made by the feed host: the calling user owns it and
  // may do anything; the frame server's accounts may read and write but not
  // create instances of their own. The same rights go to the
  // write-restricted SID, which grants nothing alone: a service whose SID
  // type is restricted passes a write only if a restricting SID of its
  // token is granted it too.
  HRESULT ForPipe();
  // For a frame section, made by the source: the frame server's accounts
  // own it, and so does the write-restricted SID, as on the pipe, lest a
  // write-restricted frame server be refused its own section; the
  // connected pipe's owner may map it to read and write.
  HRESULT ForSection(PSID pipeOwner);
  // For a frame event, made by the source beside its section: as the
  // section, but the pipe's owner may only set it.
  HRESULT ForArrivalEvent(PSID pipeOwner);

  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  HRESULT FromText(const wchar_t* text);
  HRESULT ForSourceObject(PSID pipeOwner, const wchar_t* ownerRights);

  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_ = {};
};

}  // namespace feed

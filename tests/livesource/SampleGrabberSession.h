#pragma once
// A consumer the source's author did not write: the platform's own media
// session pulling a source's stream into a sample grabber sink.
#include <gtest/gtest.h>
#include <windows.h>
#include <mfidl.h>

#include <vector>

#include "Com.h"

// What the sink was handed of one sample.
struct GrabbedFrame {
  GUID major = GUID_NULL;
  LONGLONG time = 0, duration = 0;
  DWORD size = 0;
  // The centre pixel's Y, U and V, where the sample is a whole NV12 frame
  // of the format's size; zero otherwise.
  BYTE centre[3] = {};
};

class SampleGrabber;

class SampleGrabberSession {
 public:
  SampleGrabberSession();
  ~SampleGrabberSession();
  SampleGrabberSession(const SampleGrabberSession&) = delete;
  SampleGrabberSession& operator=(const SampleGrabberSession&) = delete;

  // Makes the source's offered format at `formatIndex` current, joins the
  // source's stream to the sink and starts the session.
  void Start(IMFMediaSource* source, DWORD formatIndex);
  // Stops, closes and shuts down the session, then the sink.
  void Stop();
  // Every sample the sink has been handed so far, in order.
  std::vector<GrabbedFrame> Frames() const;

 private:
  SampleGrabber* grabber_;
  Com<IMFActivate> sink_;
  Com<IMFMediaSession> session_;
};

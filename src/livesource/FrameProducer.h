#pragma once
#include <windows.h>

#include "VideoFormats.h"

namespace livesource {

// Where one frame goes, as a sample's buffer lays it out: each plane's
// first byte and the bytes from the start of one row to the next, which
// may be more than a row needs. NV12: plane 0 is luma, plane 1 the
// half-height plane of interleaved U and V. YUY2: plane 0 only; plane 1 is
// null.
struct FramePlanes {
  BYTE* data[2];
  LONG stride[2];
  // The frame of this run and format the planes hold already, when they
  // come from a sample used before; 0 when they hold nothing known. A
  // producer may draw only what differs from it.
  ULONGLONG holds;
};

// What makes a source's pixels: the one part a DLL built on this library
// writes. Each source owns one producer and deletes it when it goes. The
// stream calls it under the source's lock, so calls never overlap; each
// should return quickly.
class FrameProducer {
 public:
  virtual ~FrameProducer() = default;

  // A consumer started the stream in this format; frames from now on are
  // of it. Comes again, after StreamStopped, for each new run.
  virtual void StreamStarted(const VideoFormat& format) = 0;
  // The run that StreamStarted began has ended: stopped, deselected or
  // shut down.
  virtual void StreamStopped() = 0;
  // Fills frame `frame` (1, 2, ... of the run) into the planes, for the
  // format of the run. A failure is passed on to the consumer.
  virtual HRESULT FillFrame(ULONGLONG frame, const FramePlanes& planes,
                            const VideoFormat& format) = 0;

  // Called once, before any other call: the formats this source offers,
  // when the producer knows them better than its server's list. Fills up to
  // `capacity` and returns how many; 0 takes the server's list.
  virtual DWORD OfferFormats(VideoFormat* formats, DWORD capacity) {
    (void)formats;
    (void)capacity;
    return 0;
  }

  // A producer whose frames come from elsewhere, rather than being made on
  // the stream's clock, says so; the stream then delivers each new frame as
  // it comes (see LiveStream.h), and asks the two below.
  virtual bool FramesArrive() const { return false; }
  // Signalled when a new frame may have come, or null while none can. The
  // handle stays valid until the next call into the producer.
  virtual HANDLE ArrivalEvent() { return nullptr; }
  // Whether a frame newer than the one last filled has come, and if so the
  // performance counter's time (CounterTime) at which it was made.
  virtual bool HasNewFrame(LONGLONG* madeAt) {
    (void)madeAt;
    return false;
  }
  // Whether the last FillFrame showed such a frame: one may come between
  // the question above and the fill.
  virtual bool FilledNewFrame() const { return false; }
};

}  // namespace livesource

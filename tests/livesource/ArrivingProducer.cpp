/*
 * Frames here are single grey levels handed from a test's thread to a stream. A publish stores the
 * level and its time under the lock and sets the event; HasNewFrame only peeks at that state, and
 * FillFrame consumes it and paints the planes. Only the newest level is kept, so publishing 10 and
 * then 20 before a fill shows 20 alone, and a further fill repeats 20 with filledNew_ false.
 * CreateArrivingSource passes the rate in, and gets the producer back, through two file-level
 * variables.
 */
#include "ArrivingProducer.h"

#include <string.h>

#include <new>

#include "CounterTime.h"
#include "LiveSource.h"
#include "SourceServer.h"

namespace {

// Any CLSID: the source is made here, not through COM.
constexpr CLSID kArrivingClass = {
    0x5D0B7C1E, 0x3A44, 0x4C59, {0x9E, 0x21, 0x6B, 0x0F, 0x83, 0x7A, 0x52, 0xC4}};
constexpr livesource::VideoFormat kUnused = {livesource::PixelLayout::Nv12, 64, 48};

// What the next source's producer is made with, and who it is: sources are
// made on the test's thread, one at a time.
UINT32 nextFps = 30;
ArrivingProducer* lastMade = nullptr;

HRESULT CreateProducer(REFCLSID, livesource::FrameProducer** producer) {
  lastMade = new (std::nothrow) ArrivingProducer(nextFps);
  if (!lastMade) return E_OUTOFMEMORY;
  *producer = lastMade;
  return S_OK;
}

const livesource::SourceServer kServer = {&kArrivingClass, 1, &kUnused, 1, &CreateProducer};

}  // namespace

// The event resets itself, so one publish releases one wait; publishes before that wait merge into
// a single signal.
ArrivingProducer::ArrivingProducer(UINT32 fps)
    : fps_(fps), arrived_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

ArrivingProducer::~ArrivingProducer() {
  if (arrived_) CloseHandle(arrived_);
}

// The caller holds lock_ exclusively. FillFrame comes here rather than to Publish because an SRW
// lock can't be taken again by the thread that holds it.
void ArrivingProducer::PublishLocked(BYTE level, LONGLONG age) {
  newest_ = level;
  publishedAt_ = livesource::CounterTime() - age;
  fresh_ = true;
  SetEvent(arrived_);
}

void ArrivingProducer::Publish(BYTE level, LONGLONG age) {
  AcquireSRWLockExclusive(&lock_);
  PublishLocked(level, age);
  ReleaseSRWLockExclusive(&lock_);
}

void ArrivingProducer::PublishAtNextFill(BYTE level) {
  AcquireSRWLockExclusive(&lock_);
  publishAtNextFill_ = true;
  nextFillLevel_ = level;
  ReleaseSRWLockExclusive(&lock_);
}

LONGLONG ArrivingProducer::PublishedAt() {
  AcquireSRWLockShared(&lock_);
  const LONGLONG at = publishedAt_;
  ReleaseSRWLockShared(&lock_);
  return at;
}

void ArrivingProducer::StreamStarted(const livesource::VideoFormat&) {}

void ArrivingProducer::StreamStopped() {}

// Leaves fresh_ set, and *madeAt untouched when nothing is new.
bool ArrivingProducer::HasNewFrame(LONGLONG* madeAt) {
  AcquireSRWLockShared(&lock_);
  const bool fresh = fresh_;
  if (fresh) *madeAt = publishedAt_;
  ReleaseSRWLockShared(&lock_);
  return fresh;
}

HRESULT ArrivingProducer::FillFrame(ULONGLONG, const livesource::FramePlanes& planes,
                                    const livesource::VideoFormat& format) {
  AcquireSRWLockExclusive(&lock_);
  if (publishAtNextFill_) {
    publishAtNextFill_ = false;
    PublishLocked(nextFillLevel_, 0);
  }
  filledNew_ = fresh_;
  if (fresh_) shown_ = newest_;
  fresh_ = false;
  ReleaseSRWLockExclusive(&lock_);
  // Painting needs no lock, since only fills touch shown_.
  for (UINT32 row = 0; row < format.height; ++row) {
    memset(planes.data[0] + static_cast<size_t>(row) * planes.stride[0], shown_, format.width);
  }
  // NV12 chroma has half the rows, each still width bytes of U and V pairs; 128 is neutral,
  // leaving pure grey.
  for (UINT32 row = 0; row < format.height / 2; ++row) {
    memset(planes.data[1] + static_cast<size_t>(row) * planes.stride[1], 128, format.width);
  }
  return S_OK;
}

DWORD ArrivingProducer::OfferFormats(livesource::VideoFormat* formats, DWORD capacity) {
  if (capacity < 1) return 0;
  formats[0] = {livesource::PixelLayout::Nv12, 64, 48, fps_};
  return 1;
}

HRESULT CreateArrivingSource(UINT32 fps, IMFMediaSource** source, ArrivingProducer** made) {
  // Set before Create, because CreateProducer reads it when it makes the producer.
  nextFps = fps;
  lastMade = nullptr;
  livesource::LiveSource* created = nullptr;
  const HRESULT hr = livesource::LiveSource::Create(kServer, kArrivingClass, nullptr, &created);
  if (FAILED(hr)) return hr;
  *source = created;
  *made = lastMade;
  return S_OK;
}

#include "FrameSample.h"

#include <mfapi.h>

namespace livesource {
namespace {

HRESULT Fill(const VideoFormat& format, FrameProducer& producer, ULONGLONG frame,
             const PooledSample& taken) {
  BYTE* first = nullptr;
  LONG pitch = 0;
  HRESULT hr = taken.planes->Lock2D(&first, &pitch);
  if (FAILED(hr)) return hr;
  FramePlanes planes = {{first, nullptr}, {pitch, 0}, taken.frame};
  if (format.layout == PixelLayout::Nv12) {
    // NV12 chroma follows the luma rows at the same pitch: with a pitch of 1920 and 1080 rows it
    // starts 2073600 bytes in.
    planes.data[1] = first + static_cast<ptrdiff_t>(pitch) * format.height;
    planes.stride[1] = pitch;
  }
  hr = producer.FillFrame(frame, planes, format);
  // Unlocked even when the producer failed; the producer's error is then the one returned.
  const HRESULT unlocked = taken.planes->Unlock2D();
  if (FAILED(hr)) return hr;
  if (FAILED(unlocked)) return unlocked;
  DWORD length = 0;
  hr = taken.planes->GetContiguousLength(&length);
  if (SUCCEEDED(hr)) hr = taken.buffer->SetCurrentLength(length);
  return hr;
}

}  // namespace

HRESULT CreateFrameSample(SamplePool& pool, FrameProducer& producer, ULONGLONG frame, LONGLONG time,
                          LONGLONG deviceTime, IMFSample** sample) {
  PooledSample* taken = nullptr;
  HRESULT hr = pool.Take(&taken);
  if (FAILED(hr)) return hr;
  IMFSample* filled = taken->sample;
  hr = Fill(pool.Format(), producer, frame, *taken);
  if (SUCCEEDED(hr)) hr = filled->SetUINT64(kDeviceTimestamp, static_cast<UINT64>(deviceTime));
  if (SUCCEEDED(hr)) hr = filled->SetSampleTime(time);
  if (SUCCEEDED(hr)) hr = filled->SetSampleDuration(pool.Format().Interval());
  if (SUCCEEDED(hr)) hr = filled->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
  if (FAILED(hr)) {
    // What it holds now is unknown.
    taken->frame = 0;
    pool.PutBack(taken);
    return hr;
  }
  hr = pool.Send(taken, frame);
  if (FAILED(hr)) return hr;
  *sample = filled;
  return S_OK;
}

}  // namespace livesource

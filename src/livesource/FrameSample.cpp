#include "FrameSample.h"

#include <mfapi.h>

namespace livesource {
namespace {

HRESULT FillBuffer(const VideoFormat& format, FrameProducer& producer, ULONGLONG frame,
                   IMFMediaBuffer* buffer) {
  BYTE* bytes = nullptr;
  HRESULT hr = buffer->Lock(&bytes, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  const LONG stride = static_cast<LONG>(format.Stride());
  FramePlanes planes = {{bytes, nullptr}, {stride, 0}, 0};
  if (format.layout == PixelLayout::Nv12) {
    planes.data[1] = bytes + static_cast<size_t>(format.width) * format.height;
    planes.stride[1] = stride;
  }
  hr = producer.FillFrame(frame, planes, format);
  const HRESULT unlocked = buffer->Unlock();
  if (FAILED(hr)) return hr;
  if (FAILED(unlocked)) return unlocked;
  return buffer->SetCurrentLength(format.FrameBytes());
}

}  // namespace

HRESULT CreateFrameSample(const VideoFormat& format, FrameProducer& producer, ULONGLONG frame,
                          LONGLONG time, IMFSample** sample) {
  IMFMediaBuffer* buffer = nullptr;
  HRESULT hr = MFCreateMemoryBuffer(format.FrameBytes(), &buffer);
  if (FAILED(hr)) return hr;
  hr = FillBuffer(format, producer, frame, buffer);
  IMFSample* created = nullptr;
  if (SUCCEEDED(hr)) hr = MFCreateSample(&created);
  if (SUCCEEDED(hr)) hr = created->AddBuffer(buffer);
  buffer->Release();
  if (SUCCEEDED(hr)) hr = created->SetSampleTime(time);
  if (SUCCEEDED(hr)) hr = created->SetSampleDuration(kFrameInterval);
  if (SUCCEEDED(hr)) hr = created->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
  if (FAILED(hr)) {
    if (created) created->Release();
    return hr;
  }
  *sample = created;
  return S_OK;
}

}  // namespace livesource

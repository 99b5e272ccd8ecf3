/*
 * Draws one numbered frame into a new memory buffer and wraps it in a sample, which the caller
 * receives only when every step has succeeded; on failure the out pointer is left untouched.
 */
#include "FrameSample.h"

#include <mfapi.h>

#include "TestPattern.h"

namespace testpattern {
namespace {

HRESULT FillBuffer(const VideoFormat& format, ULONGLONG frame, IMFMediaBuffer* buffer) {
  BYTE* bytes = nullptr;
  HRESULT hr = buffer->Lock(&bytes, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  DrawTestPattern(format, frame, bytes);
  hr = buffer->Unlock();
  if (FAILED(hr)) return hr;
  // A new memory buffer reports a current length of zero, so readers would find no data without
  // this.
  return buffer->SetCurrentLength(format.FrameBytes());
}

}  // namespace

HRESULT CreateFrameSample(const VideoFormat& format, ULONGLONG frame, LONGLONG time,
                          IMFSample** sample) {
  IMFMediaBuffer* buffer = nullptr;
  HRESULT hr = MFCreateMemoryBuffer(format.FrameBytes(), &buffer);
  if (FAILED(hr)) return hr;
  hr = FillBuffer(format, frame, buffer);
  IMFSample* created = nullptr;
  if (SUCCEEDED(hr)) hr = MFCreateSample(&created);
  if (SUCCEEDED(hr)) hr = created->AddBuffer(buffer);
  // AddBuffer took the sample's own reference, so this one goes on either path.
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

}  // namespace testpattern

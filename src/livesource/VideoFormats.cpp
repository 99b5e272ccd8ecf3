/*
 * Translates between VideoFormat and Media Foundation media types, in both directions.
 * CreateMediaType writes out a full description, while FindFormat reads back the subtype, frame
 * size and rate and ignores the rest, so a type differing in colour or stride alone still matches.
 */
#include "VideoFormats.h"

#include <mfapi.h>
#include <mferror.h>

namespace livesource {

const GUID& VideoFormat::Subtype() const {
  return layout == PixelLayout::Nv12 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2;
}

HRESULT CreateMediaType(const VideoFormat& format, IMFMediaType** type) {
  // Built in a local, so the caller's pointer is written just on success; after a failed step the
  // later ones are skipped and the partial type is released.
  IMFMediaType* created = nullptr;
  HRESULT hr = MFCreateMediaType(&created);
  if (FAILED(hr)) return hr;
  hr = created->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = created->SetGUID(MF_MT_SUBTYPE, format.Subtype());
  if (SUCCEEDED(hr))
    hr = MFSetAttributeSize(created, MF_MT_FRAME_SIZE, format.width, format.height);
  if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(created, MF_MT_FRAME_RATE, format.fps, 1);
  if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(created, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
  if (SUCCEEDED(hr)) hr = created->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  if (SUCCEEDED(hr)) hr = created->SetUINT32(MF_MT_DEFAULT_STRIDE, format.Stride());
  if (SUCCEEDED(hr)) hr = created->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT601);
  if (SUCCEEDED(hr)) hr = created->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
  if (SUCCEEDED(hr)) hr = created->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
  if (SUCCEEDED(hr)) hr = created->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
  // At 640x480 this is 640 * 480 * 3 / 2 = 460800 bytes for NV12 and 640 * 480 * 2 = 614400 for
  // YUY2.
  if (SUCCEEDED(hr)) hr = created->SetUINT32(MF_MT_SAMPLE_SIZE, format.FrameBytes());
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  *type = created;
  return S_OK;
}

HRESULT FindFormat(IMFMediaType* type, const VideoFormat* offered, DWORD count,
                   VideoFormat* format) {
  GUID major = GUID_NULL;
  GUID subtype = GUID_NULL;
  UINT32 width = 0;
  UINT32 height = 0;
  if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
      FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
      FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height))) {
    return MF_E_INVALIDMEDIATYPE;
  }
  // A type that names no rate takes the first offered at its size.
  UINT32 numerator = 0;
  UINT32 denominator = 0;
  const bool rated =
      SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator));
  for (DWORD i = 0; i < count; ++i) {
    // Rates are compared by cross-multiplying, which needs no rounding: for 30 fps, 60000/2000
    // matches as 60000 = 30 * 2000, but 30000/1001 does not, as 30 * 1001 = 30030. The 64-bit
    // casts keep the product from wrapping.
    if (offered[i].Subtype() == subtype && offered[i].width == width &&
        offered[i].height == height &&
        (!rated ||
         static_cast<UINT64>(numerator) == static_cast<UINT64>(offered[i].fps) * denominator)) {
      *format = offered[i];
      return S_OK;
    }
  }
  return MF_E_INVALIDMEDIATYPE;
}

}  // namespace livesource

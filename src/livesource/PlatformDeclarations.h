#pragma once
// The Media Foundation and kernel-streaming declarations the source needs,
// from the toolchain's headers, plus what some toolchains lack, declared
// from the platform's documented values. Where a Windows SDK declares an
// interface itself, its declaration is used.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
// Declares IKsControl for user-mode code (ks.h alone declares it only for
// drivers).
#include <devicetopology.h>

// IMFMediaStream2: the frame server asks each stream for it.
#ifndef __IMFMediaStream2_INTERFACE_DEFINED__
// The SDK's own guard name, so that the two declarations never both count.
#define __IMFMediaStream2_INTERFACE_DEFINED__  // NOLINT(bugprone-reserved-identifier)
struct IMFMediaStream2 : public IMFMediaStream {
  virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* value) = 0;
};
#endif

// IMFTrackedSample, and the function that makes one (mfplat, Windows 8 and
// later): a sample that calls its owner back once every other reference
// to it is released.
#ifndef __IMFTrackedSample_INTERFACE_DEFINED__
#define __IMFTrackedSample_INTERFACE_DEFINED__  // NOLINT(bugprone-reserved-identifier)
struct IMFTrackedSample : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetAllocator(IMFAsyncCallback* sampleAllocator,
                                                 IUnknown* state) = 0;
};
#endif
extern "C" HRESULT STDAPICALLTYPE MFCreateTrackedSample(IMFTrackedSample** sample);

// CreateWaitableTimerExW's flag for a timer that keeps to the due time
// whatever the process's timer resolution (Windows 10 1803 and later; an
// older Windows refuses it with ERROR_INVALID_PARAMETER).
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace livesource {

// Own names for the identifiers, so that no SDK definition can clash.
constexpr GUID kIidMediaStream2 = {
    0xC5BC37D6, 0x75C7, 0x46A1, {0xA1, 0x32, 0x81, 0xB5, 0xF7, 0x23, 0xC2, 0x0F}};
constexpr GUID kIidTrackedSample = {
    0x245BF8E9, 0x0755, 0x40F7, {0x88, 0xA5, 0xAE, 0x0F, 0x18, 0xD5, 0x5E, 0x17}};
constexpr GUID kIidKsControl = {
    0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Stream attributes the frame server reads.
constexpr GUID kStreamCategory = {  // MF_DEVICESTREAM_STREAM_CATEGORY
    0x2939E7B8,
    0xA62E,
    0x4579,
    {0xB6, 0x74, 0xD4, 0x07, 0x3D, 0xFA, 0xBB, 0xBA}};
constexpr GUID kStreamIdAttribute = {  // MF_DEVICESTREAM_STREAM_ID
    0x11BD5120,
    0xD124,
    0x446B,
    {0x88, 0xE6, 0x17, 0x06, 0x02, 0x57, 0xFF, 0xF9}};
constexpr GUID kFrameServerShared = {  // MF_DEVICESTREAM_FRAMESERVER_SHARED
    0x1CB378E9,
    0xB279,
    0x41D4,
    {0xAF, 0x97, 0x34, 0xA2, 0x43, 0xE6, 0x83, 0x20}};
constexpr GUID kFrameSourceTypes = {  // MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES
    0x17145FD1,
    0x1B2B,
    0x423C,
    {0x80, 0x01, 0x2B, 0x68, 0x33, 0xED, 0x35, 0x88}};
constexpr GUID kPinNameVideoCapture = {  // PINNAME_VIDEO_CAPTURE
    0xFB6C4281,
    0x0353,
    0x11D1,
    {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
constexpr UINT32 kFrameSourceTypeColor = 1;  // MFFrameSourceTypes_Color

// A sample attribute: the sample's QPC time in 100 ns units, a UINT64.
constexpr GUID kDeviceTimestamp = {  // MFSampleExtension_DeviceTimestamp
    0x8F3E35E7,
    0x2DCD,
    0x4887,
    {0x86, 0x22, 0x2A, 0x58, 0xBA, 0xA6, 0x52, 0xB0}};

}  // namespace livesource

// The camera virtualisation API. Windows SDKs from 10.0.22000 declare it in
// <mfvirtualcamera.h>; MinGW-w64 has no such header, so the declarations the
// host and the doctor need are written out here from the platform's documented
// values. Its import library comes from mfsensorgroup.def in that case.
#pragma once

#include <windows.h>
#include <mfobjects.h>

#if __has_include(<mfvirtualcamera.h>)
#include <mfvirtualcamera.h>
#else
#include <devpropdef.h>

typedef enum MFVirtualCameraType {
  MFVirtualCameraType_SoftwareCameraSource = 0,
} MFVirtualCameraType;

typedef enum MFVirtualCameraLifetime {
  MFVirtualCameraLifetime_Session = 0,
  MFVirtualCameraLifetime_System = 1,
} MFVirtualCameraLifetime;

typedef enum MFVirtualCameraAccess {
  MFVirtualCameraAccess_CurrentUser = 0,
  MFVirtualCameraAccess_AllUsers = 1,
} MFVirtualCameraAccess;

struct IMFCameraSyncObject;
struct IMFMediaSource;

// Every method is declared, in the platform's vtable order, so that the three
// the host calls land in their slots: Start at 36, Remove at 38.
struct IMFVirtualCamera : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR deviceSourceInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddProperty(const DEVPROPKEY* key, DEVPROPTYPE type,
                                                const BYTE* data, ULONG dataSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR entryName, LPCWSTR subkeyPath,
                                                     DWORD registryType, const BYTE* data,
                                                     ULONG dataSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** mediaSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID propertySet, ULONG propertyId,
                                                       ULONG propertyFlags, void* propertyPayload,
                                                       ULONG propertyPayloadLength, void* data,
                                                       ULONG dataLength, ULONG* dataWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID kseventSet, ULONG kseventId,
                                                    ULONG kseventFlags, HANDLE eventHandle,
                                                    IMFCameraSyncObject** cameraSyncObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID kseventSet, ULONG kseventId,
                                                        ULONG kseventFlags, HANDLE semaphoreHandle,
                                                        LONG semaphoreAdjustment,
                                                        IMFCameraSyncObject** cameraSyncObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};

extern "C" HRESULT STDAPICALLTYPE MFCreateVirtualCamera(MFVirtualCameraType type,
                                                        MFVirtualCameraLifetime lifetime,
                                                        MFVirtualCameraAccess access,
                                                        LPCWSTR friendlyName, LPCWSTR sourceId,
                                                        const GUID* categories, ULONG categoryCount,
                                                        IMFVirtualCamera** virtualCamera);

extern "C" HRESULT STDAPICALLTYPE MFIsVirtualCameraTypeSupported(MFVirtualCameraType type,
                                                                 BOOL* supported);
#endif

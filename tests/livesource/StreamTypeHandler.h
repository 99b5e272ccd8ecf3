#pragma once
#include <windows.h>
#include <mfidl.h>

// The type handler of the first stream a presentation descriptor holds, and
// that stream's descriptor where `stream` is not null.
HRESULT StreamTypeHandler(IMFPresentationDescriptor* descriptor, IMFStreamDescriptor** stream,
                          IMFMediaTypeHandler** handler);

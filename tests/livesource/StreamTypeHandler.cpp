/*
 * Takes the descriptor's stream 0 and its type handler, and hands out the stream, with a reference
 * of its own, only if both calls succeed.
 */
#include "StreamTypeHandler.h"

#include "Com.h"

HRESULT StreamTypeHandler(IMFPresentationDescriptor* descriptor, IMFStreamDescriptor** stream,
                          IMFMediaTypeHandler** handler) {
  BOOL selected = FALSE;
  Com<IMFStreamDescriptor> first;
  HRESULT hr = descriptor->GetStreamDescriptorByIndex(0, &selected, first.Put());
  if (SUCCEEDED(hr)) hr = first->GetMediaTypeHandler(handler);
  if (SUCCEEDED(hr) && stream) {
    *stream = first.Get();
    (*stream)->AddRef();
  }
  return hr;
}

/*
 * Carries a test from the DLL's class factory to a running stream, and checks on the way out that
 * nothing is left alive. SetUp fills activate_ and source_, StartIn then fills stream_, and
 * NextSample reads from that stream, so a case calls them in that order. TearDown lets go of all
 * three before it asks the DLL whether it can unload. ExpectEvent and CountedToken serve the cases
 * directly, and a process-wide filter turns a crash into a failing exit code.
 */
#include "TestPatternModule.h"

#include <stdio.h>

#include "StreamTypeHandler.h"
#include "TestPatternClsid.h"
#include "TestFolder.h"

namespace {

// A fault in any thread ends the program with the fault's code at once.
// Left to itself, Wine starts its debugger, which may end the program with
// status 0: a crash would pass.
LONG WINAPI EndOnFault(EXCEPTION_POINTERS* fault) {
  const EXCEPTION_RECORD& record = *fault->ExceptionRecord;
  fprintf(stderr, "unhandled exception 0x%08lx at %p\n", record.ExceptionCode,
          record.ExceptionAddress);
  // TerminateProcess runs no exit handlers and flushes no C streams, so the message has to go out
  // before it.
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Initialising this constant is what installs the filter, so it is in place before main runs the
// first test.
const LPTOP_LEVEL_EXCEPTION_FILTER kSystemsFilter = SetUnhandledExceptionFilter(&EndOnFault);

}  // namespace

// Interface pointers of one object may differ, but COM requires a query for IUnknown to give the
// same pointer each time, so only those are compared.
bool SameObject(IUnknown* one, IUnknown* other) {
  Com<IUnknown> first, second;
  one->QueryInterface(IID_IUnknown, first.PutVoid());
  other->QueryInterface(IID_IUnknown, second.PutVoid());
  return first.Get() == second.Get();
}

std::wstring TestPatternPath() {
  return TestFolder() + L"QuillmereTestPattern.dll";
}

::testing::AssertionResult ExpectEvent(IMFMediaEventGenerator* generator, MediaEventType type,
                                       IMFMediaEvent** event) {
  Com<IMFMediaEvent> next;
  HRESULT hr = NextEvent(generator, 3000, next.Put());
  if (FAILED(hr)) {
    return ::testing::AssertionFailure() << "no event " << type << ": 0x" << std::hex << hr;
  }
  // Both start at values that fail the check below, so a getter that fails without writing cannot
  // pass for the expected event.
  MediaEventType seen = MEUnknown;
  HRESULT status = E_FAIL;
  next->GetType(&seen);
  next->GetStatus(&status);
  if (seen != type || FAILED(status)) {
    return ::testing::AssertionFailure() << "event " << seen << " status 0x" << std::hex << status
                                         << std::dec << ", expected " << type;
  }
  // Written only on success. The local pointer drops its reference on return, so the caller needs
  // one of its own.
  if (event) {
    *event = next.Get();
    (*event)->AddRef();
  }
  return ::testing::AssertionSuccess();
}

namespace {
// Shared by all tokens and changed only by interlocked calls, as a token may be released on
// another thread.
LONG liveTokens = 0;
}  // namespace

LONG CountedToken::Live() {
  // Swaps 0 for 0, which leaves the count as it is and reads it atomically.
  return InterlockedCompareExchange(&liveTokens, 0, 0);
}
CountedToken::CountedToken() {
  InterlockedIncrement(&liveTokens);
}
CountedToken::~CountedToken() {
  InterlockedDecrement(&liveTokens);
}

HRESULT CountedToken::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid != IID_IUnknown) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = this;
  AddRef();
  return S_OK;
}

ULONG CountedToken::AddRef() {
  return InterlockedIncrement(&references_);
}

ULONG CountedToken::Release() {
  const ULONG left = InterlockedDecrement(&references_);
  // The count is returned from the local copy because the member is gone after the delete. Tokens
  // must therefore come from new; the first reference belongs to the creator.
  if (left == 0) delete this;
  return left;
}

// A failed assertion here skips the test body but not TearDown, which is why TearDown checks
// source_ and the module before using them.
void SourceTest::SetUp() {
  ASSERT_EQ(mediaFoundation_.Status(), S_OK);
  ASSERT_TRUE(module_.Loaded()) << "cannot load " << ::testing::PrintToString(TestPatternPath());
  Com<IClassFactory> factory;
  ASSERT_EQ(module_.GetClassObject(testpattern::kClsid, IID_IClassFactory, factory.PutVoid()),
            S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMFActivate, activate_.PutVoid()), S_OK);
  ASSERT_EQ(activate_->ActivateObject(IID_IMFMediaSourceEx, source_.PutVoid()), S_OK);
}

void SourceTest::TearDown() {
  stream_.Reset();
  // The frame server shuts the source down itself, as here; shut down
  // already by the case is as good.
  if (source_) {
    const HRESULT hr = source_->Shutdown();
    EXPECT_TRUE(hr == S_OK || hr == MF_E_SHUTDOWN) << "Shutdown: 0x" << std::hex << hr;
    source_.Reset();
  }
  activate_.Reset();
  // A wake-up already under way holds its stream until it has run.
  const ULONGLONG deadline = GetTickCount64() + 2000;
  // Polls every 5 ms for up to two seconds. The check after the loop asks once more, so running
  // out of time is reported as a failure.
  while (module_.Loaded() && module_.CanUnloadNow() != S_OK && GetTickCount64() < deadline)
    Sleep(5);
  if (module_.Loaded()) EXPECT_EQ(module_.CanUnloadNow(), S_OK) << "an object was not released";
}

// The first failure skips the remaining steps and is returned, as for an index past the last
// format. The choice lives in the descriptor, so it takes effect only when that descriptor is
// passed to Start.
HRESULT SourceTest::ChooseFormat(IMFPresentationDescriptor* descriptor, DWORD index) {
  Com<IMFMediaTypeHandler> handler;
  HRESULT hr = StreamTypeHandler(descriptor, nullptr, handler.Put());
  Com<IMFMediaType> type;
  if (SUCCEEDED(hr)) hr = handler->GetMediaTypeByIndex(index, type.Put());
  if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(type.Get());
  return hr;
}

void SourceTest::StartIn(DWORD formatIndex, LONGLONG* startTime) {
  Com<IMFPresentationDescriptor> descriptor;
  ASSERT_EQ(source_->CreatePresentationDescriptor(descriptor.Put()), S_OK);
  ASSERT_EQ(ChooseFormat(descriptor.Get(), formatIndex), S_OK);
  // An empty position asks the source to start from its current position.
  PROPVARIANT position;
  PropVariantInit(&position);
  ASSERT_EQ(source_->Start(descriptor.Get(), nullptr, &position), S_OK);
  Com<IMFMediaEvent> event;
  HRESULT hr = NextEvent(source_.Get(), 3000, event.Put());
  ASSERT_EQ(hr, S_OK);
  MediaEventType type = MEUnknown;
  event->GetType(&type);
  // A first start announces a new stream and a restart an updated one; taking either lets a case
  // call this again.
  ASSERT_TRUE(type == MENewStream || type == MEUpdatedStream) << type;
  PROPVARIANT value;
  PropVariantInit(&value);
  ASSERT_EQ(event->GetValue(&value), S_OK);
  ASSERT_EQ(value.vt, VT_UNKNOWN);
  hr = value.punkVal->QueryInterface(IID_IMFMediaStream, stream_.PutVoid());
  // Clearing releases the event's stream pointer, so the query comes before it. The result is
  // asserted only afterwards, so that a failed query does not skip the clear.
  PropVariantClear(&value);
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(ExpectEvent(source_.Get(), MESourceStarted, event.Put()));
  ASSERT_EQ(event->GetValue(&value), S_OK);
  ASSERT_EQ(value.vt, VT_I8);
  // Media Foundation time, in units of 100 ns: 10,000,000 is one second.
  if (startTime) *startTime = value.hVal.QuadPart;
  ASSERT_TRUE(ExpectEvent(stream_.Get(), MEStreamStarted));
}

// Does not request a sample: the case calls RequestSample first. Any other event in the queue
// fails the test instead of being skipped.
void SourceTest::NextSample(IMFSample** sample, LONGLONG* seenAt, DWORD timeoutMs) {
  Com<IMFMediaEvent> event;
  const HRESULT hr = NextEvent(stream_.Get(), timeoutMs, event.Put());
  // Read straight after the wait, so that unpacking the event does not add to the time seen. It is
  // set even when the wait fails.
  if (seenAt) *seenAt = MFGetSystemTime();
  ASSERT_EQ(hr, S_OK) << "no sample";
  MediaEventType type = MEUnknown;
  event->GetType(&type);
  ASSERT_EQ(type, MEMediaSample);
  PROPVARIANT value;
  PropVariantInit(&value);
  ASSERT_EQ(event->GetValue(&value), S_OK);
  ASSERT_EQ(value.vt, VT_UNKNOWN);
  const HRESULT queried =
      value.punkVal->QueryInterface(IID_IMFSample, reinterpret_cast<void**>(sample));
  // The query gave the caller a separate reference, so the sample outlives this.
  PropVariantClear(&value);
  ASSERT_EQ(queried, S_OK);
}

#include "SamplePool.h"

#include <new>

#include "ExclusiveLock.h"
#include "ServerLifetime.h"

namespace livesource {
namespace {

// Free samples kept beyond this many go: they were made while others were
// on their way back, and a steady consumer needs no more.
constexpr int kMostFree = 4;

// Takes the entry for `sample` off a list, or returns null.
PooledSample* Unlink(PooledSample** list, IUnknown* sample) {
  for (PooledSample** at = list; *at; at = &(*at)->next) {
    PooledSample* found = *at;
    if (found->sample == sample) {
      *at = found->next;
      return found;
    }
  }
  return nullptr;
}

}  // namespace

SamplePool* SamplePool::Create(const VideoFormat& format) {
  return new (std::nothrow) SamplePool(format);
}

SamplePool::SamplePool(const VideoFormat& format) : format_(format) {
  ObjectCreated();
}

SamplePool::~SamplePool() {
  // Nothing is out: each sent sample holds the pool until it comes back.
  while (free_) {
    PooledSample* pooled = free_;
    free_ = pooled->next;
    Destroy(pooled);
  }
  ObjectDestroyed();
}

void SamplePool::Destroy(PooledSample* pooled) {
  if (pooled->planes) pooled->planes->Release();
  if (pooled->buffer) pooled->buffer->Release();
  if (pooled->sample) pooled->sample->Release();
  delete pooled;
}

HRESULT SamplePool::CreateSample(PooledSample** created) {
  PooledSample* pooled = new (std::nothrow) PooledSample{};
  if (!pooled) return E_OUTOFMEMORY;
  IMFTrackedSample* tracked = nullptr;
  HRESULT hr = MFCreateTrackedSample(&tracked);
  if (SUCCEEDED(hr)) {
    hr = tracked->QueryInterface(IID_IMFSample, reinterpret_cast<void**>(&pooled->sample));
    tracked->Release();
  }
  if (SUCCEEDED(hr)) {
    hr = MFCreate2DMediaBuffer(format_.width, format_.height, format_.Subtype().Data1, FALSE,
                               &pooled->buffer);
  }
  if (SUCCEEDED(hr)) hr = pooled->sample->AddBuffer(pooled->buffer);
  if (SUCCEEDED(hr)) {
    hr = pooled->buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(&pooled->planes));
  }
  if (FAILED(hr)) {
    Destroy(pooled);
    return hr;
  }
  *created = pooled;
  return S_OK;
}

HRESULT SamplePool::Take(PooledSample** taken) {
  {
    ExclusiveLock hold(lock_);
    if (free_) {
      *taken = free_;
      free_ = free_->next;
      --freeCount_;
      return S_OK;
    }
  }
  // Made outside the lock: a sample comes back meanwhile to a pool that
  // does not wait for this.
  return CreateSample(taken);
}

HRESULT SamplePool::Send(PooledSample* taken, ULONGLONG frame) {
  taken->frame = frame;
  {
    ExclusiveLock hold(lock_);
    taken->next = out_;
    out_ = taken;
  }
  IMFTrackedSample* tracked = nullptr;
  HRESULT hr = taken->sample->QueryInterface(kIidTrackedSample, reinterpret_cast<void**>(&tracked));
  if (SUCCEEDED(hr)) {
    hr = tracked->SetAllocator(this, nullptr);
    tracked->Release();
  }
  if (FAILED(hr)) {
    ExclusiveLock hold(lock_);
    Unlink(&out_, taken->sample);
    taken->next = free_;
    free_ = taken;
    ++freeCount_;
  }
  return hr;
}

void SamplePool::PutBack(PooledSample* taken) {
  ExclusiveLock hold(lock_);
  taken->next = free_;
  free_ = taken;
  ++freeCount_;
}

void SamplePool::Close() {
  PooledSample* spent = nullptr;
  {
    ExclusiveLock hold(lock_);
    closed_ = true;
    spent = free_;
    free_ = nullptr;
    freeCount_ = 0;
  }
  while (spent) {
    PooledSample* pooled = spent;
    spent = pooled->next;
    Destroy(pooled);
  }
}

HRESULT SamplePool::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMFAsyncCallback) {
    *object = static_cast<IMFAsyncCallback*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG SamplePool::AddRef() {
  return InterlockedIncrement(&references_);
}

ULONG SamplePool::Release() {
  const ULONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return left;
}

HRESULT SamplePool::GetParameters(DWORD*, DWORD*) {
  return E_NOTIMPL;  // the standard work queue
}

HRESULT SamplePool::Invoke(IMFAsyncResult* result) {
  IUnknown* object = nullptr;
  HRESULT hr = result->GetObject(&object);
  if (FAILED(hr)) return hr;
  IMFSample* sample = nullptr;
  hr = object->QueryInterface(IID_IMFSample, reinterpret_cast<void**>(&sample));
  object->Release();
  if (FAILED(hr)) return hr;
  // What the last delivery set goes now, its token with it, under no lock:
  // a token's last release may call the stream. The reference taken here
  // is the pool's own again.
  sample->DeleteAllItems();
  PooledSample* pooled = nullptr;
  {
    ExclusiveLock hold(lock_);
    pooled = Unlink(&out_, sample);
    if (pooled && !closed_ && freeCount_ < kMostFree) {
      pooled->next = free_;
      free_ = pooled;
      ++freeCount_;
      return S_OK;
    }
  }
  if (pooled) {
    Destroy(pooled);
  } else {
    sample->Release();
  }
  return S_OK;
}

}  // namespace livesource

#pragma once
#include "PlatformDeclarations.h"
#include "VideoFormats.h"

namespace livesource {

// One sample of a pool: a tracked sample holding one 2-D buffer, and the
// frame it was last filled with (0 for none). While the sample is out the
// pool holds no reference to it, or it would never come back.
struct PooledSample {
  IMFSample* sample;
  IMFMediaBuffer* buffer;
  IMF2DBuffer* planes;
  ULONGLONG frame;
  PooledSample* next;  // the pool's own list
};

// Samples of one format, each made once and used again once its consumer
// lets go: a tracked sample calls the pool back, on a Media Foundation work
// queue, when its last reference but the pool's is released. No sample is
// ever handed out twice at once. The pool has its own lock, taken after
// the source's and never while calling out.
class SamplePool final : public IMFAsyncCallback {
 public:
  // Null when out of memory.
  static SamplePool* Create(const VideoFormat& format);

  const VideoFormat& Format() const { return format_; }
  // A sample to fill, free or new, with the caller holding the one
  // reference the pool had. Then either Send or PutBack.
  HRESULT Take(PooledSample** taken);
  // Notes the frame the sample now holds and has it come back when its
  // consumer lets go; the caller's reference is then the consumer's to
  // release. On failure the sample is back in the pool, reference and all.
  HRESULT Send(PooledSample* taken, ULONGLONG frame);
  // Returns a sample taken and not sent, with the caller's reference.
  void PutBack(PooledSample* taken);
  // Lets go of every free sample; those still out are let go of as they
  // come back.
  void Close();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IMFAsyncCallback: a sent sample come back.
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override;
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

 private:
  explicit SamplePool(const VideoFormat& format);
  ~SamplePool();
  HRESULT CreateSample(PooledSample** created);
  static void Destroy(PooledSample* pooled);

  LONG references_ = 1;
  const VideoFormat format_;
  SRWLOCK lock_ = SRWLOCK_INIT;
  bool closed_ = false;
  PooledSample* free_ = nullptr;
  int freeCount_ = 0;
  PooledSample* out_ = nullptr;  // sent and not yet back
};

}  // namespace livesource

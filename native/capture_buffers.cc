#include "capture_buffers.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "capture_blocks.h"
#include "node_compat.h"

namespace {

// Tells V8 that `bytes` more (or, negative, fewer) external bytes are held.
// A decrease only updates V8's count, so it may be told from a weak
// callback in the middle of a collection.
void tell(int64_t bytes) {
  if (bytes == 0 || v8::Isolate::GetCurrent() == nullptr) return;
  Nan::AdjustExternalMemory(static_cast<int>(bytes));
}

// One synchronous capture's block. Its two owners each give up their share
// once: the host, when no ArrayBuffer holds the bytes any more (on any
// thread), and the module, when FreeCaptureData gives the block up or a
// later capture lets it go. The block goes back for reuse only when both
// have happened and it was given up; the record goes with the second.
struct SyncCapture {
  SyncCapture(uint8_t* b, size_t n, Nan::FreeCallback f)
      : block(b), size(n), finaliser(f) {}

  enum Stage : unsigned { kBytesGone = 1, kGivenUp = 2, kLetGo = 4 };

  // Marks `stage` done; when the other owner was done already, gives the
  // block back (if given up) and deletes the record.
  void finish(Stage stage) {
    const unsigned before = stages.fetch_or(stage);
    const unsigned owners = (before | stage);
    if (!(owners & kBytesGone) || !(owners & (kGivenUp | kLetGo))) return;
    if (owners & kGivenUp) releaseCaptureBlock(block, size);
    delete this;
  }

  // From the host's backing store (lines that have them): no ArrayBuffer
  // holds the bytes any more.
  static void bytesGone(char* data, void* hint) {
    auto* capture = static_cast<SyncCapture*>(hint);
    capture->finaliser(data, nullptr);
    capture->finish(kBytesGone);
  }

  uint8_t* const block;
  const size_t size;
  const Nan::FreeCallback finaliser;
  std::atomic<unsigned> stages{0};

  // JavaScript thread only, and only while the host holds the bytes (which
  // `hold` ensures until both are reset, in `collected`): the Buffer's
  // ArrayBuffer, held weakly, and a share of its bytes, so that detaching it
  // frees nothing native code handed the Buffer earlier may still use.
  v8::Global<v8::ArrayBuffer> buffer;
  compat::BytesHold hold;
  bool told = false;  // its bytes are in what this file told V8
};

// The latest synchronous capture, until FreeCaptureData or an empty
// capture; null at load.
SyncCapture* captureData = nullptr;

// Every capture whose ArrayBuffer has not been collected yet: while its
// share of the bytes is held, nothing deletes it.
std::vector<SyncCapture*>& awaitingCollection() {
  static auto* captures = new std::vector<SyncCapture*>;
  return *captures;
}

// The Buffer's ArrayBuffer was collected. With backing stores its share of
// the bytes goes (a transfer may have moved them to another ArrayBuffer,
// which keeps them); without, the bytes never left it and are gone now.
void collected(const v8::WeakCallbackInfo<SyncCapture>& info) {
  SyncCapture* capture = info.GetParameter();
  std::vector<SyncCapture*>& awaiting = awaitingCollection();
  awaiting.erase(std::remove(awaiting.begin(), awaiting.end(), capture),
                 awaiting.end());
  capture->buffer.Reset();
  if (capture->told) tell(-static_cast<int64_t>(capture->size));
  capture->told = false;
  if (compat::BytesHold::kBytesOutliveTheirArrayBuffer) {
    capture->hold.reset();  // may delete the record
  } else {
    capture->finish(SyncCapture::kBytesGone);
  }
}

// The latest capture is no longer the module's to give up.
void forgetLatest() {
  SyncCapture* capture = std::exchange(captureData, nullptr);
  if (capture != nullptr) capture->finish(SyncCapture::kLetGo);
}

}  // namespace

v8::MaybeLocal<v8::Object> newSyncCaptureBuffer(uint8_t* block, size_t size,
                                                Nan::FreeCallback finaliser) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  auto* capture = new SyncCapture(block, size, finaliser);
  // Without backing stores the host's finaliser and `collected` run in
  // either order at one collection, so only `collected` sees the record.
  const bool bytesOutlive = compat::BytesHold::kBytesOutliveTheirArrayBuffer;
  v8::Local<v8::Object> buffer;
  if (!compat::newExternalBuffer(
           isolate, reinterpret_cast<char*>(block), size,
           bytesOutlive ? SyncCapture::bytesGone : finaliser,
           bytesOutlive ? static_cast<void*>(capture) : nullptr)
           .ToLocal(&buffer)) {
    // The host has thrown (a Worker being terminated, say). With backing
    // stores the bytes' deleter still comes, and gives the block back;
    // without, no JavaScript ever saw the bytes, so it goes back now.
    if (bytesOutlive) {
      capture->finish(SyncCapture::kGivenUp);
    } else {
      releaseCaptureBlock(block, size);
      delete capture;
    }
    return v8::MaybeLocal<v8::Object>();
  }
  v8::Local<v8::ArrayBuffer> bytes = buffer.As<v8::Uint8Array>()->Buffer();
  capture->hold.hold(bytes);
  capture->buffer.Reset(isolate, bytes);
  capture->buffer.SetWeak(capture, collected, v8::WeakCallbackType::kParameter);
  awaitingCollection().push_back(capture);
  forgetLatest();
  captureData = capture;
  return buffer;
}

void dropSyncCapture() { forgetLatest(); }

void giveUpSyncCapture(v8::Isolate* isolate) {
  SyncCapture* capture = std::exchange(captureData, nullptr);
  if (capture == nullptr) return;
  if (!capture->buffer.IsEmpty()) {
    v8::Local<v8::ArrayBuffer> buffer = capture->buffer.Get(isolate);
    // Node sets no detach key on Buffers; a refusal would leave the view as
    // it is, reading a block that is still there.
    const bool attached = buffer->ByteLength() > 0;
    compat::detachArrayBuffer(buffer);
    // The host stops counting bytes it no longer shows; `hold` keeps them.
    if (attached && compat::BytesHold::kUncountedOnceDetached) {
      capture->told = true;
      tell(static_cast<int64_t>(capture->size));
    }
  }
  capture->finish(SyncCapture::kGivenUp);
}

v8::MaybeLocal<v8::Object> newOwnedCaptureBuffer(uint8_t* block, size_t size,
                                                 Nan::FreeCallback finaliser,
                                                 void* hint) {
  // Counted first: the finaliser, which uncounts them, may run before the
  // host returns (when it refuses the Buffer).
  compat::CollectableBytes::add(v8::Isolate::GetCurrent(),
                                static_cast<int64_t>(size));
  if (!compat::kHostCountsExternalBuffers) tell(static_cast<int64_t>(size));
  return Nan::NewBuffer(reinterpret_cast<char*>(block), size, finaliser, hint);
}

void releasedOwnedCaptureBuffer(size_t size) {
  compat::CollectableBytes::remove(static_cast<int64_t>(size));
  if (!compat::kHostCountsExternalBuffers) tell(-static_cast<int64_t>(size));
}

void letGoOfSyncCapturesAtTeardown() {
  // V8 runs no weak callback as the heap goes, so `collected` would never
  // come: the shares of the bytes held for native readers go now (no
  // JavaScript runs again to hand a Buffer to one). A block given up then
  // goes back, and is freed, once its ArrayBuffer lets go of its bytes too.
  if (!compat::BytesHold::kBytesOutliveTheirArrayBuffer) return;
  std::vector<SyncCapture*> awaiting;
  awaiting.swap(awaitingCollection());
  for (SyncCapture* capture : awaiting) {
    capture->buffer.Reset();
    capture->hold.reset();  // may delete the record
  }
}

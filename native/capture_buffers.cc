#include "capture_buffers.h"

#include <utility>

#include "capture_blocks.h"
#include "node_compat.h"

namespace {

// Who counts the bytes of an attached external ArrayBuffer: V8 itself
// (until the buffer is detached or collected), or nobody but this file.
// Learnt from the first Buffer made.
enum class Counting { kUnknown, kByV8, kHere };
Counting counting = Counting::kUnknown;

// Tells V8 that `bytes` more (or, negative, fewer) external bytes are held.
// A decrease only updates V8's count, so it may be told from a weak
// callback in the middle of a collection.
void tell(int64_t bytes) {
  if (bytes == 0 || v8::Isolate::GetCurrent() == nullptr) return;
  Nan::AdjustExternalMemory(static_cast<int>(bytes));
}

// A Buffer over the block, learning from the first whether V8 counted it.
v8::Local<v8::Object> newBuffer(uint8_t* block, size_t size,
                                Nan::FreeCallback finaliser, void* hint) {
  const bool learn = counting == Counting::kUnknown;
  const int before = learn ? Nan::AdjustExternalMemory(0) : 0;
  v8::Local<v8::Object> buffer =
      Nan::NewBuffer(reinterpret_cast<char*>(block), size, finaliser, hint)
          .ToLocalChecked();
  if (learn) {
    const auto grown = static_cast<int32_t>(
        static_cast<uint32_t>(Nan::AdjustExternalMemory(0)) -
        static_cast<uint32_t>(before));
    counting =
        grown >= static_cast<int64_t>(size) ? Counting::kByV8 : Counting::kHere;
  }
  return buffer;
}

// One synchronous capture's block, from its Buffer's making until the
// block goes back.
struct SyncCapture {
  SyncCapture(uint8_t* b, size_t n) : block(b), size(n) {}

  uint8_t* block;
  size_t size;
  // The Buffer's ArrayBuffer, held weakly; empty once collected.
  v8::Global<v8::ArrayBuffer> buffer;
  bool givenUp = false;  // by FreeCaptureData
  bool told = false;     // its bytes are in what this file told V8
};

// The latest synchronous capture, until FreeCaptureData or an empty
// capture; null at load.
SyncCapture* captureData = nullptr;

void giveBack(SyncCapture* capture) {
  releaseCaptureBlock(capture->block, capture->size);
  if (capture->told) tell(-static_cast<int64_t>(capture->size));
  delete capture;
}

// The ArrayBuffer was collected: nothing can read the block any more.
void collected(const v8::WeakCallbackInfo<SyncCapture>& info) {
  SyncCapture* capture = info.GetParameter();
  capture->buffer.Reset();
  if (capture->givenUp) return giveBack(capture);
  // The latest stays the module's until FreeCaptureData; one replaced
  // without it stays allocated, as ever, and needs no record.
  if (capture != captureData) delete capture;
}

// The latest capture is no longer the module's to give up.
void forgetLatest() {
  SyncCapture* capture = std::exchange(captureData, nullptr);
  if (capture != nullptr && capture->buffer.IsEmpty()) delete capture;
}

}  // namespace

v8::Local<v8::Object> newSyncCaptureBuffer(uint8_t* block, size_t size,
                                           Nan::FreeCallback finaliser) {
  v8::Local<v8::Object> buffer = newBuffer(block, size, finaliser, nullptr);
  auto* capture = new SyncCapture(block, size);
  capture->buffer.Reset(v8::Isolate::GetCurrent(),
                        buffer.As<v8::Uint8Array>()->Buffer());
  capture->buffer.SetWeak(capture, collected, v8::WeakCallbackType::kParameter);
  forgetLatest();
  captureData = capture;
  if (counting == Counting::kHere) {
    capture->told = true;
    tell(static_cast<int64_t>(size));
  }
  return buffer;
}

void dropSyncCapture() { forgetLatest(); }

void giveUpSyncCapture(v8::Isolate* isolate) {
  SyncCapture* capture = std::exchange(captureData, nullptr);
  if (capture == nullptr) return;
  capture->givenUp = true;
  if (capture->buffer.IsEmpty()) return giveBack(capture);
  v8::Local<v8::ArrayBuffer> buffer = capture->buffer.Get(isolate);
  // Node sets no detach key on Buffers; a refusal would leave the view as
  // it is, reading a block that is still there.
  compat::detachArrayBuffer(buffer);
  // V8 counts a buffer only while it is attached; the block is still held.
  if (counting == Counting::kByV8) {
    capture->told = true;
    tell(static_cast<int64_t>(capture->size));
  }
}

v8::Local<v8::Object> newOwnedCaptureBuffer(uint8_t* block, size_t size,
                                            Nan::FreeCallback finaliser,
                                            void* hint) {
  v8::Local<v8::Object> buffer = newBuffer(block, size, finaliser, hint);
  if (counting == Counting::kHere) tell(static_cast<int64_t>(size));
  return buffer;
}

void releasedOwnedCaptureBuffer(size_t size) {
  if (counting == Counting::kHere) tell(-static_cast<int64_t>(size));
}

/*
 * Collects the changed areas of a desktop and hands them to several listeners, each with its own
 * pending list. The producer calls add, which records areas and pixel reads for each registered
 * listener and then wakes it; the listener later drains the areas with take and may copy pixels
 * with readDamaged instead of capturing. Hub and listeners share one Listeners object through
 * shared_ptr, so a listener may outlive its hub.
 */
#include <algorithm>
#include <utility>

#include "desktop/damage.h"
#include "rgba_pixels.h"

namespace desktop {

// Past kMaxDamageRects the list collapses to one bounding rectangle, so it stays short but may
// cover unchanged ground. If {0, 0, 10, 10} and {90, 40, 10, 10} were merged, the result would be
// {0, 0, 100, 50}.
void addDamage(std::vector<Rect>* list, const Rect& area) {
  if (area.empty()) return;
  list->push_back(area);
  if (list->size() <= kMaxDamageRects) return;
  int64_t left = list->front().left, top = list->front().top;
  int64_t right = list->front().right(), bottom = list->front().bottom();
  for (const Rect& r : *list) {
    left = std::min<int64_t>(left, r.left);
    top = std::min<int64_t>(top, r.top);
    right = std::max(right, r.right());
    bottom = std::max(bottom, r.bottom());
  }
  list->assign({Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                     static_cast<int32_t>(right - left),
                     static_cast<int32_t>(bottom - top)}});
}

// Each listener's pending areas and wake-up, behind the hub's one lock.
struct DamageHub::Listeners {
  struct Entry {
    std::vector<Rect> pending;
    // Pixels read with damage, oldest first, each still what its area
    // shows: an area drawn over since drops them.
    std::vector<std::shared_ptr<const DamagedPixels>> fresh;
    std::function<void()> wake;  // may be empty
  };
  std::mutex mutex;
  // Points into the listeners themselves: each registers its entry on construction and removes it
  // on destruction, both under the mutex.
  std::vector<Entry*> entries;
};

namespace {

// The most pixel reads a listener keeps: older ones go first (their areas
// are then read from the screen).
constexpr size_t kMaxFreshReads = 16;

// Right and bottom edges are exclusive, so rectangles that only touch do not meet.
bool meets(const Rect& a, const Rect& b) {
  return a.left < b.right() && b.left < a.right() && a.top < b.bottom() &&
         b.top < a.bottom();
}

bool holds(const Rect& outer, const Rect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top &&
         outer.right() >= inner.right() && outer.bottom() >= inner.bottom();
}

class HubListener : public DamageListener {
 public:
  explicit HubListener(std::shared_ptr<DamageHub::Listeners> listeners)
      : listeners_(std::move(listeners)) {
    std::lock_guard<std::mutex> lock(listeners_->mutex);
    listeners_->entries.push_back(&entry_);
  }
  ~HubListener() override {
    std::lock_guard<std::mutex> lock(listeners_->mutex);
    auto& all = listeners_->entries;
    all.erase(std::remove(all.begin(), all.end(), &entry_), all.end());
  }

  bool take(std::vector<Rect>* damage) override {
    std::lock_guard<std::mutex> lock(listeners_->mutex);
    // Merged through addDamage because the caller's list may already hold areas; it keeps the same
    // size limit.
    for (const Rect& r : entry_.pending) addDamage(damage, r);
    entry_.pending.clear();
    return true;
  }

  bool readDamaged(const Rect& area, uint8_t* pixels, size_t stride) override {
    // Holding a reference lets the conversion run outside the lock, even if add drops the read
    // meanwhile.
    std::shared_ptr<const DamagedPixels> read;
    {
      std::lock_guard<std::mutex> lock(listeners_->mutex);
      for (auto it = entry_.fresh.rbegin(); it != entry_.fresh.rend(); ++it) {
        if (holds((*it)->area, area)) {
          read = *it;
          break;
        }
      }
    }
    if (read == nullptr || area.empty()) return false;
    // Steps to the area's first pixel within the read: an area at 110,25 in a read at 100,20
    // starts 5 rows and 40 bytes in.
    const uint8_t* from =
        read->pixels.data() +
        static_cast<size_t>(area.top - read->area.top) * read->stride +
        static_cast<size_t>(area.left - read->area.left) * 4;
    bgrxToRgba(from, read->stride, pixels, stride, area.width, area.height);
    return true;
  }

  void setWake(std::function<void()> wake) override {
    std::lock_guard<std::mutex> lock(listeners_->mutex);
    entry_.wake = std::move(wake);
  }

 private:
  std::shared_ptr<DamageHub::Listeners> listeners_;
  DamageHub::Listeners::Entry entry_;  // under listeners_->mutex
};

}  // namespace

DamageHub::DamageHub() : listeners_(std::make_shared<Listeners>()) {}

void DamageHub::add(
    const std::vector<Rect>& areas,
    const std::vector<std::shared_ptr<const DamagedPixels>>& reads) {
  std::lock_guard<std::mutex> lock(listeners_->mutex);
  for (Listeners::Entry* entry : listeners_->entries) {
    bool added = false;
    auto& fresh = entry->fresh;
    for (const Rect& area : areas) {
      if (area.empty()) continue;
      addDamage(&entry->pending, area);
      added = true;
      // Reads older than this change no longer show its area.
      fresh.erase(
          std::remove_if(fresh.begin(), fresh.end(),
                         [&](const auto& r) { return meets(r->area, area); }),
          fresh.end());
    }
    // Added only after the loop above, or this change's own areas would drop the reads that came
    // with it.
    for (const auto& read : reads) {
      if (read == nullptr) continue;
      if (fresh.size() >= kMaxFreshReads) fresh.erase(fresh.begin());
      fresh.push_back(read);
    }
    // Wakes run with the mutex held, so a callback must not call the hub or a listener's take: the
    // mutex is not recursive, and that would deadlock.
    if (added && entry->wake) entry->wake();
  }
}

void DamageHub::wakeAll() {
  std::lock_guard<std::mutex> lock(listeners_->mutex);
  for (Listeners::Entry* entry : listeners_->entries) {
    if (entry->wake) entry->wake();
  }
}

bool DamageHub::listened() const {
  std::lock_guard<std::mutex> lock(listeners_->mutex);
  return !listeners_->entries.empty();
}

std::unique_ptr<DamageListener> DamageHub::listen() {
  return std::make_unique<HubListener>(listeners_);
}

}  // namespace desktop

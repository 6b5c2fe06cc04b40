/*
 * Counts a key's users under the owner's mutex, waiters included, so an entry outlives everyone
 * who needs it.
 */
#include "calendar/item_locks.hpp"

namespace ferrowin::calendar {

ItemLocks::Held::Held(ItemLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(owner_.mutex_);
    auto& slot = owner_.entries_[key_];
    if (!slot) slot = std::make_shared<Entry>();
    ++slot->users;
    entry = slot;
  }
  // Waited for outside the owner's mutex; inside it, one busy key would block every other key.
  entry->mutex.lock();
}

ItemLocks::Held::~Held() {
  std::lock_guard lock(owner_.mutex_);
  const auto found = owner_.entries_.find(key_);
  found->second->mutex.unlock();
  if (--found->second->users == 0) owner_.entries_.erase(found);
}

}  // namespace ferrowin::calendar

#pragma once

// One lock per item key, made when first asked for and dropped when its last holder lets go, so that
// work on one item waits only for other work on that item.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ferrowin::calendar {

class ItemLocks {
 public:
  // Holds the lock of one key until it goes.
  class Held {
   public:
    Held(ItemLocks& owner, std::string key);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    ItemLocks& owner_;
    std::string key_;
  };

  // Waits for the key's lock and holds it.
  Held hold(const std::string& key) { return Held(*this, key); }

 private:
  struct Entry {
    std::mutex mutex;
    int users = 0;
  };
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace ferrowin::calendar

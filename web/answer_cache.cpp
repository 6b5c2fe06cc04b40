#include "web/answer_cache.hpp"

#include <sys/stat.h>

namespace ferrowin::web {

namespace {

// A handful of lists and kinds are ever asked for; the bound only guards against odd query strings.
constexpr std::size_t MAX_KEPT = 32;

}  // namespace

QueueAnswers::QueueAnswers(std::filesystem::path queue_path) : path_(std::move(queue_path)) {}

std::optional<std::string> QueueAnswers::version() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    watch_.reset();
    return std::nullopt;
  }
  // A file replaced under the same name is a different queue: the kept connection would still see
  // the old one.
  const std::string file = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  try {
    if (!watch_ || file != watched_file_) {
      watch_.reset();
      watch_.emplace(util::Db::open(path_.string(), util::Db::Mode::ReadWrite));
      watched_file_ = file;
    }
    auto data_version = watch_->prepare("PRAGMA data_version");
    if (!data_version.step()) return std::nullopt;
    return file + "/" + std::to_string(data_version.int64(0));
  } catch (const std::exception&) {
    watch_.reset();
    return std::nullopt;
  }
}

std::shared_ptr<const std::string> QueueAnswers::get(const std::string& key,
                                                     const std::function<Made()>& make) {
  std::optional<std::string> before;
  std::optional<std::shared_future<std::shared_ptr<const std::string>>> wait_for;
  std::promise<std::shared_ptr<const std::string>> promise;
  {
    std::lock_guard lock(mutex_);
    before = version();
    if (before) {
      auto found = kept_.find(key);
      if (found != kept_.end() && found->second.version == *before &&
          (!found->second.good_until || util::now_utc() < *found->second.good_until))
        return found->second.text;
      auto under_way = making_.find(key);
      if (under_way != making_.end() && under_way->second.version == *before) {
        wait_for = under_way->second.text;
      } else {
        making_[key] = Making{*before, promise.get_future().share()};
      }
    }
  }
  if (wait_for) return wait_for->get();
  // Made outside the lock so that requests for different answers do not wait on each other. Stamped
  // with the version read before it was made: a change committed meanwhile makes the next request
  // make it again.
  std::shared_ptr<const std::string> text;
  Made made;
  try {
    made = make();
    text = std::make_shared<const std::string>(std::move(made.text));
  } catch (...) {
    if (before) {
      std::lock_guard lock(mutex_);
      finish_making(key, *before);
      promise.set_exception(std::current_exception());
    }
    throw;
  }
  if (before) {
    std::lock_guard lock(mutex_);
    if (made.keep) {
      if (kept_.size() >= MAX_KEPT) kept_.clear();
      kept_[key] = Kept{*before, text, made.good_until};
    }
    finish_making(key, *before);
    promise.set_value(text);
  }
  return text;
}

std::uint64_t QueueAnswers::changes() {
  std::lock_guard lock(mutex_);
  const auto now = version();
  if (now && now != counted_) {
    if (counted_) ++changes_;
    counted_ = now;
  }
  return changes_;
}

void QueueAnswers::finish_making(const std::string& key, const std::string& version) {
  auto under_way = making_.find(key);
  if (under_way != making_.end() && under_way->second.version == version) making_.erase(under_way);
}

}  // namespace ferrowin::web

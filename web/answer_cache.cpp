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

std::shared_ptr<const std::string> QueueAnswers::get(const std::string& key, const std::function<Made()>& make) {
  std::optional<std::string> before;
  {
    std::lock_guard lock(mutex_);
    before = version();
    if (before) {
      auto found = kept_.find(key);
      if (found != kept_.end() && found->second.version == *before &&
          (!found->second.good_until || util::now_utc() < *found->second.good_until))
        return found->second.text;
    }
  }
  // Made outside the lock so that requests for different lists do not wait on each other. Stamped
  // with the version read before it was made: a change committed meanwhile makes the next request
  // make it again.
  Made made = make();
  auto text = std::make_shared<const std::string>(std::move(made.text));
  if (before && made.keep) {
    std::lock_guard lock(mutex_);
    if (kept_.size() >= MAX_KEPT) kept_.clear();
    kept_[key] = Kept{*before, text, made.good_until};
  }
  return text;
}

}  // namespace ferrowin::web

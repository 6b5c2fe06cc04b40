/*
 * Turns the parser's events into calls on a subclass's wants() and take(). Outside a wanted value,
 * frames_ holds the open containers and ask() turns them into the path that wants() sees. Once
 * wants() accepts a container, frames_ stands still and building_ holds the open containers of the
 * value being built, until close() empties it and hands the value to take().
 */
#include "sources/exports/json_walk.hpp"

#include <cerrno>
#include <fstream>

#include "sources/exports/common.hpp"

namespace ferrowin::sources::exports {

bool JsonWalk::walk(const std::filesystem::path& file) {
  // Cleared so that an error left by an earlier call is not reported as the reason; EIO serves
  // when opening leaves errno at 0.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw OpenError(file, errno != 0 ? errno : EIO);
  frames_.clear();
  path_.clear();
  capturing_ = false;
  building_.clear();
  root_ = json();
  return json::sax_parse(in, this);
}

bool JsonWalk::key(json::string_t& k) {
  if (capturing_) {
    pending_key_ = std::move(k);
  } else if (!frames_.empty()) {
    frames_.back().key = std::move(k);
  }
  return true;
}

bool JsonWalk::ask(JsonKind kind) {
  if (frames_.size() > max_depth()) return false;
  path_.resize(frames_.size());
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    path_[i].is_index = frames_[i].is_array;
    if (frames_[i].is_array) {
      path_[i].index = frames_[i].count;
      path_[i].key.clear();
    } else {
      path_[i].key = frames_[i].key;
    }
  }
  return wants(path_, kind);
}

// The pointers in building_ stay valid because only the innermost open container grows: its
// parents gain nothing until it has been popped.
JsonWalk::json* JsonWalk::add(json&& value) {
  json& parent = *building_.back();
  if (parent.is_array()) {
    parent.push_back(std::move(value));
    return &parent.back();
  }
  json& slot = parent[pending_key_];
  slot = std::move(value);
  return &slot;
}

void JsonWalk::finish_value() {
  // Counted only once a value has ended, so ask() sees index 0 for an array's first element.
  if (!frames_.empty()) ++frames_.back().count;
}

bool JsonWalk::scalar(json&& value) {
  if (capturing_) {
    add(std::move(value));
    return true;
  }
  if (ask(JsonKind::Scalar)) take(path_, std::move(value));
  finish_value();
  return true;
}

bool JsonWalk::open(bool is_array) {
  json container = is_array ? json::array() : json::object();
  if (capturing_) {
    building_.push_back(add(std::move(container)));
    return true;
  }
  if (ask(is_array ? JsonKind::Array : JsonKind::Object)) {
    capturing_ = true;
    capture_path_ = path_;
    root_ = std::move(container);
    building_.assign(1, &root_);
    return true;
  }
  frames_.push_back(Frame{is_array, 0, {}});
  return true;
}

bool JsonWalk::close() {
  if (capturing_) {
    building_.pop_back();
    if (building_.empty()) {
      capturing_ = false;
      json value = std::move(root_);
      root_ = json();
      take(capture_path_, std::move(value));
      finish_value();
    }
    return true;
  }
  if (!frames_.empty()) frames_.pop_back();
  finish_value();
  return true;
}

}  // namespace ferrowin::sources::exports

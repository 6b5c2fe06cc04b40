/*
 * Provides a notifier that shows nothing, drops the click callback without running it and answers
 * false.
 */
#include "platform/notifier.hpp"

namespace ferrowin::platform {

namespace {

class NullNotifier final : public Notifier {
 public:
  bool show(const Notice&, std::function<void()>) override { return false; }
};

}  // namespace

std::unique_ptr<Notifier> null_notifier() {
  return std::make_unique<NullNotifier>();
}

}  // namespace ferrowin::platform

/*
 * A window that never opens: run() returns false at once without calling either function, so
 * serving the page is left to the caller.
 */
#include "platform/window.hpp"

namespace ferrowin::platform {

namespace {

class NullWindow final : public Window {
 public:
  bool available() const override { return false; }
  bool run(const std::string&, const std::function<void()>&, const std::function<void()>&) override {
    return false;
  }
  bool quit() override { return false; }
};

}  // namespace

std::unique_ptr<Window> null_window() {
  return std::make_unique<NullWindow>();
}

}  // namespace ferrowin::platform

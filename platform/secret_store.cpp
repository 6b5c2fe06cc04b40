/*
 * A secret store that keeps nothing: reading finds no secret, and erasing succeeds because there
 * is none to forget.
 */
#include "platform/secret_store.hpp"

namespace ferrowin::platform {

namespace {

class NullSecretStore final : public SecretStore {
 public:
  bool available() const override { return false; }
  bool answers() const override { return false; }
  std::optional<std::string> read(std::string_view) const override { return std::nullopt; }
  // Throws instead of returning, so no caller takes the secret for kept.
  void write(std::string_view, std::string_view) override {
    throw SecretStoreError(std::string(NO_SECRET_STORE));
  }
  void erase(std::string_view) override {}
};

}  // namespace

std::unique_ptr<SecretStore> null_secret_store() {
  return std::make_unique<NullSecretStore>();
}

}  // namespace ferrowin::platform

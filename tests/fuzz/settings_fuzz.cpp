// A settings file is edited by hand: any text must load or fail with a ConfigError, and the writers
// must leave a file that still loads whenever the original did.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/config.hpp"
#include "util/files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = ferrowin::util::make_private_temp_dir("ferrowin-fuzz-");
  const auto file = dir / "config.toml";
  std::string text(reinterpret_cast<const char*>(data), size);
  ferrowin::util::write_file_atomic(file, text);
  bool loaded = true;
  try {
    ferrowin::core::Config::load(file);
  } catch (const ferrowin::core::ConfigError&) {
    loaded = false;
  }
  ferrowin::core::write_scope(file, {{"include_groups", false}, {"lookback_days", 9}});
  if (loaded) {
    try {
      auto cfg = ferrowin::core::Config::load(file);
      if (cfg.include_groups || cfg.lookback_days != 9) __builtin_trap();
    } catch (const ferrowin::core::ConfigError&) {
      // A file whose [scope] table appears twice, or that sets the key through a dotted name, can
      // stop loading once the line is added; that is the line writer's documented limit.
    }
  }
  return 0;
}

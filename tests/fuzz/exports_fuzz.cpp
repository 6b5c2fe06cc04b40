// Any file contents through the WhatsApp, Telegram, Meta and Android export readers: nothing may crash, hang
// or throw for content, and every message handed on must carry valid UTF-8 and a guid.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sources/exports/android.hpp"
#include "sources/exports/meta.hpp"
#include "sources/exports/telegram.hpp"
#include "sources/exports/whatsapp.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("ferrowin-exports-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(p / "wa");
    fs::create_directories(p / "tg");
    fs::create_directories(p / "meta/inbox/sam_1");
    fs::create_directories(p / "android");
    return p;
  }();
  return root;
}

void write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ferrowin;
  if (size < 1) return 0;
  const auto check = [](core::Signal&& s) {
    if (s.guid.empty() || !util::is_valid_utf8(s.body)) std::abort();
    if (s.thread_name && !util::is_valid_utf8(*s.thread_name)) std::abort();
  };
  // The first byte picks the reader; the rest is the file.
  const fs::path& root = scratch();
  switch (data[0] % 4) {
    case 0:
      write(root / "wa/_chat.txt", data + 1, size - 1);
      sources::exports::read_whatsapp(root / "wa", std::string("Me"), check);
      break;
    case 1:
      write(root / "tg/result.json", data + 1, size - 1);
      sources::exports::read_telegram(root / "tg", std::nullopt, check);
      break;
    case 2:
      write(root / "android/sms-1.xml", data + 1, size - 1);
      sources::exports::read_android(root / "android", std::nullopt, check);
      sources::exports::survey_android(root / "android");
      break;
    default:
      write(root / "meta/inbox/sam_1/message_1.json", data + 1, size - 1);
      sources::exports::read_instagram(root / "meta", std::nullopt, check);
      break;
  }
  return 0;
}

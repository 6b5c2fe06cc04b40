#include "collect/collect.hpp"
#include "sources/exports/meta.hpp"
#include "sources/exports/telegram.hpp"
#include "sources/exports/whatsapp.hpp"

namespace ferrowin::collect {

const std::vector<ExportReader>& READERS() {
  static const std::vector<ExportReader> readers{
      {"instagram", sources::exports::read_instagram},
      {"messenger", sources::exports::read_messenger},
      {"whatsapp", sources::exports::read_whatsapp, sources::exports::survey_whatsapp},
      {"telegram", sources::exports::read_telegram},
  };
  return readers;
}

}  // namespace ferrowin::collect

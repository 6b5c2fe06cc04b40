/*
 * Ties each export's source key to the function that reads it and, for WhatsApp and Android, to a
 * survey and the wording unread_export uses when files gave no messages.
 */
#include "collect/collect.hpp"
#include "sources/exports/android.hpp"
#include "sources/exports/meta.hpp"
#include "sources/exports/telegram.hpp"
#include "sources/exports/whatsapp.hpp"

namespace ferrowin::collect {

namespace {

// Filled by position: file, what counts as one, then the reason for one unread file and for
// several, each continuing a sentence after a dash.
constexpr SurveyWords WHATSAPP_WORDS{
    "chat file", "an export is a .txt or .zip file with \"chat\" in its name.",
    "no line in it begins with a date and time in a form this version reads.",
    "no line in them begins with a date and time in a form this version reads."};
constexpr SurveyWords ANDROID_WORDS{"backup file",
                                    "a backup is the .xml file that SMS Backup & Restore writes (sms-….xml).",
                                    "it holds no text message in the form SMS Backup & Restore writes.",
                                    "they hold no text message in the form SMS Backup & Restore writes."};

}  // namespace

// The table lives until the program ends, so pointers from reader_for stay valid; collect_all
// reads exports in its order.
const std::vector<ExportReader>& READERS() {
  // An entry without a survey gets no unread-file message.
  static const std::vector<ExportReader> readers{
      {"instagram", sources::exports::read_instagram},
      {"messenger", sources::exports::read_messenger},
      {"whatsapp", sources::exports::read_whatsapp, sources::exports::survey_whatsapp, &WHATSAPP_WORDS},
      {"android", sources::exports::read_android, sources::exports::survey_android, &ANDROID_WORDS},
      {"telegram", sources::exports::read_telegram},
  };
  return readers;
}

}  // namespace ferrowin::collect

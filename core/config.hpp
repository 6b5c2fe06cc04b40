#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/environment.hpp"
#include "core/signal.hpp"

namespace ferrowin::core {

namespace fs = std::filesystem;

// The settings file cannot be used: not valid TOML, or a value of the wrong kind. The message is one
// line naming the file, the line and the problem.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Default locations.
fs::path DEFAULT_DB();
fs::path DEFAULT_STATE();
fs::path DEFAULT_QUEUE();
fs::path DEFAULT_LEARN();
fs::path DEFAULT_ACCOUNTS();
fs::path DEFAULT_CONFIG();

// `config.toml` in the working folder when there is one, else DEFAULT_CONFIG().
fs::path default_config_path();

// Client credentials that apply when the settings file names none (values entered in the app, else
// those fixed at build time).
struct ConnectDefaults {
  std::optional<std::string> google_client_id;
  std::optional<std::string> google_client_secret;
  std::optional<std::int64_t> telegram_api_id;
  std::optional<std::string> telegram_api_hash;
};

// The values fixed when the program was built (absent in builds that set none; a Telegram api_id
// that is zero or not a number is absent). Defined in a unit the build generates.
ConnectDefaults build_connect_defaults();

// The add-on ids that `[addons]` may switch.
inline constexpr std::array<std::string_view, 2> ADDON_IDS{"orvel", "gantrey"};

// The immutable settings record.
struct Config {
  fs::path db_path = DEFAULT_DB();
  fs::path state_path = DEFAULT_STATE();
  fs::path queue_path = DEFAULT_QUEUE();
  fs::path learn_path = DEFAULT_LEARN();
  fs::path accounts_path = DEFAULT_ACCOUNTS();
  std::optional<std::string> canvas_feed;
  std::string canvas_task_list = "Varnet";
  std::optional<fs::path> instagram_export;
  std::optional<fs::path> messenger_export;
  std::optional<fs::path> whatsapp_export;
  std::optional<fs::path> android_export;
  std::optional<fs::path> telegram_export;
  std::optional<std::string> display_name;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  bool include_groups = true;
  bool include_outbound = true;
  std::int64_t lookback_days = 30;
  bool include_undated = false;
  bool read_imessage = true;
  bool read_gmail = true;
  bool read_canvas = true;
  bool mail_include_sent = false;
  bool mail_include_undated = false;
  std::int64_t auto_check_seconds = 300;
  bool check_for_updates = true;
  // A desktop notice when a pass of the running app queues new items.
  bool notify = true;
  // The product's site, overriding the one the build names.
  std::optional<std::string> site_url;
  std::int64_t batch_limit = 5000;
  std::string calendar_target = "auto";
  std::optional<std::string> google_client_id;
  std::optional<std::string> google_client_secret;
  std::optional<std::int64_t> telegram_api_id;
  std::optional<std::string> telegram_api_hash;
  bool on_device_model = true;
  double model_budget_seconds = 45.0;
  std::int64_t grace_days = 1;
  // Not from the settings file: what the environment said at start, carried along with the settings.
  Environment env{};
  // What the file holds that nothing reads (a misspelt table or key), one line each naming the file and
  // line, in file order. Such a file still loads; these are for saying so.
  std::vector<std::string> warnings;

  // Reads a settings file; all defaults when `path` is absent or names no file. Never writes.
  // Throws ConfigError, naming the file and line in plain words, when the file is not valid TOML or a
  // value is not of its setting's type. Tables and keys it does not know, and the keys of a platform
  // this build does not offer, are not errors: each is listed in `warnings`.
  static Config load(const std::optional<fs::path>& path,
                     const ConnectDefaults& connect = build_connect_defaults(), const Environment& env = {});

  // The product's site: `site_url`, else the build's, without a trailing "/". Empty when neither names
  // one, or the address is neither https:// nor http:// to a loopback address.
  std::string site() const;

  // Every setting that decides whether a message is looked at, as one text.
  std::string scope_fingerprint() const;
  // Whether a source key is switched on.
  bool reads(std::string_view source) const;
  // Whether an undated candidate of this source survives.
  bool undated_for(std::string_view source) const;
  // Whether a message lies inside the scope.
  bool allows(const Signal& signal) const { return !rejection(signal).has_value(); }
  // The first scope test a message fails, as a skip reason ("source_off", "groups", "outbound",
  // "sent_mail", "thread"), or absent when it is in scope.
  std::optional<std::string_view> rejection(const Signal& signal) const;
};

// How a setting's value is written in the file and read into its field.
enum class SettingType {
  path,              // text naming a place, "~" expanded; empty keeps the default
  optional_path,     // the same, absent when empty
  text,              // text; empty keeps the default
  exact_text,        // text, the empty text included
  optional_text,     // text; empty keeps what the record holds (absent, or a credential given at start)
  text_list,         // a list of texts
  boolean,           // true or false
  integer,           // a whole number
  optional_integer,  // a whole number, or text spelling one; empty text keeps what the record holds
  real,              // a number, whole or not
};

// The `Config` field a setting is read into; its type goes with the setting's type.
using SettingField =
    std::variant<fs::path Config::*, std::optional<fs::path> Config::*, std::string Config::*,
                 std::optional<std::string> Config::*, std::vector<std::string> Config::*, bool Config::*,
                 std::int64_t Config::*, std::optional<std::int64_t> Config::*, double Config::*>;

// One key of the settings file. Its default is the field's value in a default-made `Config`.
struct Setting {
  std::string_view table;
  std::string_view name;
  SettingType type;
  SettingField field;
  // The page may change it; a whole number it writes is kept between `low` and `high`.
  bool writable = false;
  std::int64_t low = 0;
  std::int64_t high = 0;
  // Its name in the scope fingerprint; empty for a setting that does not decide what is read.
  std::string_view fingerprint = {};
  // Where the page shows it: the heading of its group, its label and the line explaining it.
  std::string_view group = {};
  std::string_view label = {};
  std::string_view explain = {};
  // The source the setting belongs to when it serves one platform only; empty otherwise.
  std::string_view platform = {};
};

// Every key of the settings file but the `[addons]` switches, table by table. Loading, the check for
// keys nothing reads, the page's writer and answer, and the scope fingerprint all follow this table.
const std::vector<Setting>& SETTINGS();

// The headings the page shows its switches under, in order. A group's first switch is the one that
// turns its source off; the others follow in table order.
inline constexpr std::array<std::string_view, 3> PAGE_GROUPS{"iMessage", "School", "Mail"};

// The setting of a key name; null for a name no setting has. Never fails.
const Setting* find_setting(std::string_view name);

// The JSON value a setting has in `cfg`: a boolean, number, text, list of text, or null when absent.
nlohmann::ordered_json value_of(const Config& cfg, const Setting& setting);

// The tables of the settings file and the keys each may hold; `[addons]` takes any key.
struct KnownTable {
  std::string_view name;
  std::vector<std::string_view> keys;
};
const std::vector<KnownTable>& KNOWN_TABLES();

// The `[addons]` switches: an add-on is on only when its value is the boolean true. Missing file or
// table gives an empty map. Throws ConfigError like Config::load.
std::map<std::string, bool> load_addons(const fs::path& path);

// The keys the page may change, in table order.
const std::vector<std::string_view>& WRITABLE();

// The writers below change only their own keys' values, wherever the table is written as a [table]
// header or as `table.key` lines at the top, keeping every other byte; a missing key is added after the
// table's last pair, a missing table at the end. Each re-reads and rewrites the whole file atomically.
// They throw ConfigError, leaving the file as it was, when the table is an inline table, a list of
// tables or a plain value, or a key is itself a table; and when the file loaded before but the changed
// text would not load with the new values. A file that is not valid TOML is still changed where its
// lines show the table. They throw util::FileError when the file cannot be read or written.

// Applies the WRITABLE() keys present in `values` to `[scope]`; returns what was applied (empty, and
// nothing written, when nothing applied).
nlohmann::ordered_json write_scope(const fs::path& path, const nlohmann::json& values);

// Sets `calendar_target` in `[run]`; returns the target applied, or empty text when refused (empty,
// or holding a quote, a backslash, a control character or invalid UTF-8).
std::string write_calendar_target(const fs::path& path, std::string_view target);

// Sets `notify` in `[run]`.
void write_notify(const fs::path& path, bool on);

// Sets add-on switches in `[addons]` for recognised ids; returns what was applied.
nlohmann::ordered_json write_addons(const fs::path& path, const nlohmann::json& values);

// Python-style truth of a JSON value: false, 0, "", [], {} and null are false.
bool truthy(const nlohmann::json& value);

}  // namespace ferrowin::core

#include "core/config.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "platform/app_folder.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace ferrowin::core {

fs::path DEFAULT_DB() {
  return util::home_dir() / "Library" / "Messages" / "chat.db";
}
fs::path DEFAULT_STATE() {
  return platform::app_folder() / "state.db";
}
fs::path DEFAULT_QUEUE() {
  return platform::app_folder() / "review.db";
}
fs::path DEFAULT_LEARN() {
  return platform::app_folder() / "learned.db";
}
fs::path DEFAULT_ACCOUNTS() {
  return platform::app_folder() / "accounts.json";
}
fs::path DEFAULT_CONFIG() {
  return platform::app_folder() / "config.toml";
}

fs::path default_config_path() {
  std::error_code ec;
  fs::path here = fs::current_path(ec) / "config.toml";
  if (!ec && fs::is_regular_file(here, ec)) return here;
  return DEFAULT_CONFIG();
}

namespace {

// Turns the file's values into the record's types, naming the file and line when one will not go.
class Reader {
 public:
  Reader(const fs::path& file, const toml::table& root) : file_(file), root_(root) {}

  const toml::node* node(std::string_view table, std::string_view key) const {
    const toml::table* t = root_.get_as<toml::table>(table);
    return t != nullptr ? t->get(key) : nullptr;
  }

  [[noreturn]] void fail(const toml::node& n, std::string_view key, const std::string& problem) const {
    throw ConfigError(file_.string() + ":" + std::to_string(n.source().begin.line) + ": " + std::string(key) +
                      " " + problem);
  }

  std::optional<std::string> text(std::string_view table, std::string_view key) const {
    const toml::node* n = node(table, key);
    if (n == nullptr) return std::nullopt;
    if (auto s = n->value<std::string>()) return *s;
    if (n->is_integer()) return std::to_string(*n->value<std::int64_t>());
    if (n->is_boolean()) return *n->value<bool>() ? "True" : "False";
    if (n->is_floating_point()) return toml_text(*n);
    fail(*n, key, "must be text, not " + kind(*n));
  }

  // Text where an empty value counts as absent.
  std::optional<std::string> optional_text(std::string_view table, std::string_view key) const {
    auto v = text(table, key);
    if (v && v->empty()) return std::nullopt;
    return v;
  }

  std::optional<fs::path> optional_path(std::string_view table, std::string_view key) const {
    auto v = optional_text(table, key);
    if (!v) return std::nullopt;
    return util::expand_user(*v);
  }

  void path(std::string_view table, std::string_view key, fs::path& out) const {
    if (auto v = optional_path(table, key)) out = *v;
  }

  void boolean(std::string_view table, std::string_view key, bool& out) const {
    const toml::node* n = node(table, key);
    if (n == nullptr) return;
    if (auto b = n->value_exact<bool>()) {
      out = *b;
    } else if (auto i = n->value_exact<std::int64_t>()) {
      out = *i != 0;
    } else if (auto d = n->value_exact<double>()) {
      out = *d != 0.0;
    } else if (auto s = n->value_exact<std::string>()) {
      out = !s->empty();
    } else if (const auto* a = n->as_array()) {
      out = !a->empty();
    } else if (const auto* t = n->as_table()) {
      out = !t->empty();
    } else {
      out = true;  // dates and times are true, as any other value
    }
  }

  std::optional<std::int64_t> integer(std::string_view table, std::string_view key) const {
    const toml::node* n = node(table, key);
    if (n == nullptr) return std::nullopt;
    if (auto i = n->value_exact<std::int64_t>()) return *i;
    if (auto b = n->value_exact<bool>()) return *b ? 1 : 0;
    if (auto d = n->value_exact<double>()) {
      if (!std::isfinite(*d) || std::fabs(*d) > 9.2e18)
        fail(*n, key, "must be a whole number, not " + toml_text(*n));
      return static_cast<std::int64_t>(std::trunc(*d));
    }
    if (auto s = n->value_exact<std::string>()) {
      if (auto parsed = util::parse_whole_number(*s)) return parsed;
      fail(*n, key, "must be a whole number, not \"" + *s + "\"");
    }
    fail(*n, key, "must be a whole number, not " + kind(*n));
  }

  void integer(std::string_view table, std::string_view key, std::int64_t& out) const {
    if (auto v = integer(table, key)) out = *v;
  }

  void real(std::string_view table, std::string_view key, double& out) const {
    const toml::node* n = node(table, key);
    if (n == nullptr) return;
    if (auto d = n->value_exact<double>()) {
      out = *d;
    } else if (auto i = n->value_exact<std::int64_t>()) {
      out = static_cast<double>(*i);
    } else if (auto b = n->value_exact<bool>()) {
      out = *b ? 1.0 : 0.0;
    } else if (auto s = n->value_exact<std::string>()) {
      std::string t(util::trim(*s));
      char* end = nullptr;
      double v = t.empty() ? 0.0 : std::strtod(t.c_str(), &end);
      if (t.empty() || end != t.c_str() + t.size()) fail(*n, key, "must be a number, not \"" + *s + "\"");
      out = v;
    } else {
      fail(*n, key, "must be a number, not " + kind(*n));
    }
  }

  void text_list(std::string_view table, std::string_view key, std::vector<std::string>& out) const {
    const toml::node* n = node(table, key);
    if (n == nullptr) return;
    const toml::array* a = n->as_array();
    if (a == nullptr) fail(*n, key, "must be a list of text, like [\"+15551234567\"], not " + kind(*n));
    out.clear();
    for (const auto& item : *a) {
      if (auto s = item.value_exact<std::string>()) {
        out.push_back(*s);
      } else if (auto i = item.value_exact<std::int64_t>()) {
        out.push_back(std::to_string(*i));
      } else {
        fail(item, key, "must hold only text, not " + kind(item));
      }
    }
  }

 private:
  static std::string kind(const toml::node& n) {
    switch (n.type()) {
      case toml::node_type::table:
        return "a table";
      case toml::node_type::array:
        return "a list";
      case toml::node_type::string:
        return "text";
      case toml::node_type::integer:
        return "a whole number";
      case toml::node_type::floating_point:
        return "a number";
      case toml::node_type::boolean:
        return "true or false";
      default:
        return "a date or time";
    }
  }

  static std::string toml_text(const toml::node& n) {
    std::ostringstream out;
    n.visit([&](const auto& v) { out << v; });
    return out.str();
  }

  const fs::path& file_;
  const toml::table& root_;
};

toml::table parse_settings(const fs::path& path, const std::string& text) {
  try {
    return toml::parse(text, path.string());
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    throw ConfigError(path.string() + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                      ": not valid TOML: " + std::string(e.description()));
  }
}

std::optional<toml::table> read_settings(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  std::optional<std::string> text;
  try {
    text = util::read_file(*path);
  } catch (const util::FileError& e) {
    throw ConfigError(e.what());
  }
  if (!text) return std::nullopt;
  return parse_settings(*path, *text);
}

// Edits between two short names, so a warning can offer the name that was probably meant.
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " — did you mean X?" for the nearest candidate within two edits, else nothing.
template <typename Names>
std::string suggestion(std::string_view name, const Names& candidates, std::string_view open,
                       std::string_view close) {
  std::string_view best;
  std::size_t best_distance = 3;
  for (std::string_view candidate : candidates) {
    const std::size_t d = distance(name, candidate);
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  if (best.empty()) return "";
  return " (did you mean " + std::string(open) + std::string(best) + std::string(close) + "?)";
}

std::vector<std::string> unknown_names(const fs::path& file, const toml::table& root) {
  std::vector<std::pair<std::uint32_t, std::string>> found;  // line, words
  auto where = [&](const toml::node& n) {
    return file.string() + ":" + std::to_string(n.source().begin.line) + ": ";
  };
  auto warn = [&](const toml::node& n, std::string words) {
    found.emplace_back(n.source().begin.line, std::move(words));
  };
  std::vector<std::string_view> table_names;
  for (const KnownTable& t : KNOWN_TABLES()) table_names.push_back(t.name);
  for (const auto& [key, node] : root) {
    const std::string_view name = key.str();
    const toml::table* table = node.as_table();
    auto known = std::find_if(KNOWN_TABLES().begin(), KNOWN_TABLES().end(),
                              [&](const KnownTable& t) { return t.name == name; });
    if (known == KNOWN_TABLES().end() || table == nullptr) {
      if (table != nullptr) {
        warn(node, where(node) + "unknown table [" + std::string(name) + "] is ignored" +
                       suggestion(name, table_names, "[", "]"));
      } else if (known == KNOWN_TABLES().end()) {
        warn(node, where(node) + "unknown key " + std::string(name) + " outside any table is ignored");
      }
      continue;
    }
    if (known->name == "addons") continue;
    for (const auto& [inner, value] : *table) {
      const std::string_view key_name = inner.str();
      if (std::find(known->keys.begin(), known->keys.end(), key_name) != known->keys.end()) continue;
      warn(value, where(value) + "unknown key " + std::string(key_name) + " in [" + std::string(name) +
                      "] is ignored" + suggestion(key_name, known->keys, "", ""));
    }
  }
  // The table iterates in name order; the file's own order reads better.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [line, words] : found) out.push_back(std::move(words));
  return out;
}

}  // namespace

const std::vector<KnownTable>& KNOWN_TABLES() {
  static const std::vector<KnownTable> tables{
      {"source",
       {"db_path", "state_path", "queue_path", "learn_path", "accounts_path", "canvas_feed",
        "canvas_task_list", "instagram_export", "messenger_export", "whatsapp_export", "telegram_export",
        "display_name"}},
      {"scope",
       {"include", "exclude", "include_groups", "include_outbound", "lookback_days", "include_undated",
        "read_imessage", "read_gmail", "read_canvas", "mail_include_sent", "mail_include_undated"}},
      {"run", {"auto_check_seconds", "check_for_updates", "batch_limit", "calendar_target"}},
      {"connect", {"google_client_id", "google_client_secret", "telegram_api_id", "telegram_api_hash"}},
      {"decide", {"on_device_model", "model_budget_seconds"}},
      {"addons", {}},
  };
  return tables;
}

Config Config::load(const std::optional<fs::path>& path, const ConnectDefaults& connect,
                    const Environment& env) {
  Config c;
  c.env = env;
  c.google_client_id = connect.google_client_id;
  c.google_client_secret = connect.google_client_secret;
  c.telegram_api_id = connect.telegram_api_id;
  c.telegram_api_hash = connect.telegram_api_hash;
  auto root = read_settings(path);
  if (!root) return c;
  Reader r(*path, *root);

  r.path("source", "db_path", c.db_path);
  r.path("source", "state_path", c.state_path);
  r.path("source", "queue_path", c.queue_path);
  r.path("source", "learn_path", c.learn_path);
  r.path("source", "accounts_path", c.accounts_path);
  c.canvas_feed = r.optional_text("source", "canvas_feed");
  if (auto v = r.optional_text("source", "canvas_task_list")) c.canvas_task_list = *v;
  c.instagram_export = r.optional_path("source", "instagram_export");
  c.messenger_export = r.optional_path("source", "messenger_export");
  c.whatsapp_export = r.optional_path("source", "whatsapp_export");
  c.telegram_export = r.optional_path("source", "telegram_export");
  c.display_name = r.optional_text("source", "display_name");

  r.text_list("scope", "include", c.include);
  r.text_list("scope", "exclude", c.exclude);
  r.boolean("scope", "include_groups", c.include_groups);
  r.boolean("scope", "include_outbound", c.include_outbound);
  r.integer("scope", "lookback_days", c.lookback_days);
  r.boolean("scope", "include_undated", c.include_undated);
  r.boolean("scope", "read_imessage", c.read_imessage);
  r.boolean("scope", "read_gmail", c.read_gmail);
  r.boolean("scope", "read_canvas", c.read_canvas);
  r.boolean("scope", "mail_include_sent", c.mail_include_sent);
  r.boolean("scope", "mail_include_undated", c.mail_include_undated);

  r.integer("run", "auto_check_seconds", c.auto_check_seconds);
  r.boolean("run", "check_for_updates", c.check_for_updates);
  r.integer("run", "batch_limit", c.batch_limit);
  if (auto v = r.text("run", "calendar_target")) c.calendar_target = *v;

  if (auto v = r.optional_text("connect", "google_client_id")) c.google_client_id = v;
  if (auto v = r.optional_text("connect", "google_client_secret")) c.google_client_secret = v;
  if (const toml::node* n = r.node("connect", "telegram_api_id")) {
    bool empty = n->value_exact<std::string>() && util::trim(*n->value_exact<std::string>()).empty();
    if (!empty) c.telegram_api_id = r.integer("connect", "telegram_api_id");
  }
  if (auto v = r.optional_text("connect", "telegram_api_hash")) c.telegram_api_hash = v;

  r.boolean("decide", "on_device_model", c.on_device_model);
  r.real("decide", "model_budget_seconds", c.model_budget_seconds);
  c.warnings = unknown_names(*path, *root);
  return c;
}

std::map<std::string, bool> load_addons(const fs::path& path) {
  std::map<std::string, bool> out;
  auto root = read_settings(path);
  if (!root) return out;
  if (const toml::table* t = root->get_as<toml::table>("addons")) {
    for (const auto& [key, value] : *t) {
      auto b = value.value_exact<bool>();
      out[std::string(key.str())] = b.has_value() && *b;
    }
  }
  return out;
}

std::string Config::scope_fingerprint() const {
  auto flag = [](bool b) { return b ? "1" : "0"; };
  auto joined = [](std::vector<std::string> items) {
    std::sort(items.begin(), items.end());  // char_traits<char> orders as unsigned bytes: code-point order
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out;
  };
  std::string fp;
  fp += std::string("groups=") + flag(include_groups);
  fp += std::string("|outbound=") + flag(include_outbound);
  fp += std::string("|undated=") + flag(include_undated);
  fp += std::string("|imessage=") + flag(read_imessage);
  fp += std::string("|gmail=") + flag(read_gmail);
  fp += std::string("|canvas=") + flag(read_canvas);
  fp += std::string("|mailsent=") + flag(mail_include_sent);
  fp += std::string("|mailundated=") + flag(mail_include_undated);
  fp += "|lookback=" + std::to_string(lookback_days);
  fp += "|include=" + joined(include);
  fp += "|exclude=" + joined(exclude);
  return fp;
}

bool Config::reads(std::string_view source) const {
  if (source == IMESSAGE) return read_imessage;
  if (is_mail_source(source)) return read_gmail;
  if (source == CANVAS) return read_canvas;
  return true;
}

bool Config::undated_for(std::string_view source) const {
  return is_mail_source(source) ? mail_include_undated : include_undated;
}

std::optional<std::string_view> Config::rejection(const Signal& s) const {
  if (!reads(s.source)) return "source_off";
  bool mail = is_mail_source(s.source);
  if (s.is_group && !include_groups && is_chat_source(s.source)) return "groups";
  if (s.direction == Direction::Outbound) {
    if (mail && !mail_include_sent) return "sent_mail";
    if (!mail && !include_outbound) return "outbound";
  }
  auto listed = [&](const std::vector<std::string>& list) {
    auto has = [&](const std::optional<std::string>& id) {
      return id && std::find(list.begin(), list.end(), *id) != list.end();
    };
    return has(s.sender) || has(s.thread_id);
  };
  if (!exclude.empty() && listed(exclude)) return "thread";
  if (!include.empty() && !listed(include)) return "thread";
  return std::nullopt;
}

}  // namespace ferrowin::core

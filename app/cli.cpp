#include "app/cli.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>

#include "accounts/connect.hpp"
#include "app/access.hpp"
#include "app/accounts_report.hpp"
#include "app/arguments.hpp"
#include "app/entry.hpp"
#include "app/instance.hpp"
#include "app/serve.hpp"
#include "calendar/calendar_service.hpp"
#include "calendar/services.hpp"
#include "collect/collect.hpp"
#include "collect/learner_sync.hpp"
#include "core/build_info.hpp"
#include "judgement/learner.hpp"
#include "judgement/on_device.hpp"
#include "platform/app_folder.hpp"
#include "platform/host_app.hpp"
#include "platform/local_calendar.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/secret_store.hpp"
#include "platform/window.hpp"
#include "platform/wording.hpp"
#include "sources/catalogue.hpp"
#include "sources/contacts/contacts.hpp"
#include "sources/messages/reader.hpp"
#include "sources/messages/snapshot.hpp"
#include "stores/review_queue.hpp"
#include "updates/check.hpp"
#include "util/text.hpp"
#include "web/server.hpp"
#include "web/static_files.hpp"
#ifdef FERROWIN_WITH_WINDOW
#include "web/window/frame.hpp"
#include "web/window/window.hpp"
#endif

namespace ferrowin::app {

namespace fs = std::filesystem;

namespace {

constexpr int CHECK_SAMPLE = 2000;

std::string label(std::string_view text) {
  std::string out(text);
  out.append(out.size() < 20 ? 20 - out.size() : 1, ' ');
  return out;
}

struct BodyTally {
  std::int64_t attributed = 0;
  std::int64_t decoded = 0;
  std::int64_t malformed = 0;
};

// Decodes the newest rich-text-only bodies, the rows whose text lives only in the blob.
BodyTally tally_recent_bodies(util::Db& db) {
  BodyTally tally;
  auto stmt = db.prepare(
      "SELECT attributedBody FROM message WHERE (text IS NULL OR text = '') AND attributedBody IS NOT NULL "
      "ORDER BY ROWID DESC LIMIT ?");
  stmt.bind(1, CHECK_SAMPLE);
  while (stmt.step()) {
    ++tally.attributed;
    try {
      if (sources::decode(stmt.blob(0))) ++tally.decoded;
    } catch (const sources::AttributedBodyError&) {
      ++tally.malformed;
    }
  }
  return tally;
}

void print_queue(const core::Config& cfg, std::ostream& out) {
  out << label("Review queue") << cfg.queue_path.string() << "\n";
  stores::Queue queue(cfg.queue_path);
  auto counts = queue.counts();
  auto count = [&](const char* key) -> std::int64_t { return counts.value(key, std::int64_t{0}); };
  out << "  " << count("pending") << " pending, " << count("approved") << " approved, " << count("dismissed")
      << " dismissed\n";
}

void print_scope(const core::Config& cfg, std::ostream& out) {
  out << label("Scope");
  if (cfg.include.empty()) {
    out << "ALL conversations\n";
  } else {
    out << cfg.include.size() << " allowed, groups " << (cfg.include_groups ? "on" : "off") << "\n";
  }
}

// One block per export whose field is set: where it is and whether anything can be read there.
// Returns false when one names a place that holds nothing, or nothing that reads as a message.
bool print_exports(const core::Config& cfg, std::ostream& out, std::ostream& err) {
  bool all_found = true;
  for (const sources::ExportPlatform& p : sources::EXPORTS) {
    if (!sources::offered(p.key)) continue;
    if (auto found = sources::path_for(cfg, p.field())) {
      out << label(std::string(p.label()) + " export") << found->string() << "\n";
      const auto unread = collect::unread_export(p.key, *found);
      if (!unread || !unread->all) out << "  Found\n";
      if (unread) out << "  " << unread->words << "\n";
      if (unread && unread->all) all_found = false;
    } else if (auto missing = sources::missing_export(cfg, p.field())) {
      out << label(std::string(p.label()) + " export") << missing->string() << "\n  NOT FOUND — check "
          << p.field() << " in config.toml\n";
      err << "ferrowin: warning: " << sources::missing_export_note(*missing, p.field()) << "\n";
      all_found = false;
    }
  }
  return all_found;
}

// Whether the second reading can be had, and why not: switched off, no helper, or the helper's own
// words about the model.
void print_model(const core::Config& cfg, std::ostream& out) {
  out << label("On-device model");
  const judgement::JudgeSetup setup = judgement::judge_setup(cfg.env);
  if (setup.off || !cfg.on_device_model) {
    out << "off\n  switched off by "
        << (setup.off ? "FERROWIN_NO_MODEL" : "on_device_model = false under [decide] in config.toml")
        << "\n";
    return;
  }
  out.flush();  // the probe may take a moment; what is known so far is shown first
  const judgement::ModelStatus status = judgement::model_status(setup);
  if (!status.helper) {
    out << "not found\n  NOT FOUND — no ferrowin-judge beside ferrowin; set FERROWIN_JUDGE to where it is\n";
    return;
  }
  out << status.helper->string() << "\n";
  if (status.available) {
    out << "  Available\n";
  } else {
    out << "  NOT AVAILABLE — " << status.why << "\n";
  }
}

// The desktop's notices where this build speaks to the session bus, else none.
std::shared_ptr<platform::Notifier> pick_notifier() {
#if FERROWIN_WITH_GIO
  return platform::desktop_notifier();
#else
  return platform::null_notifier();
#endif
}

// The window of this build: the app's own one when the window component is built in (it keeps its
// size and place beside the queue, in the application folder), else none.
std::shared_ptr<platform::Window> pick_window(const core::Config& cfg) {
#ifdef FERROWIN_WITH_WINDOW
  web::window::WindowSetup setup;
  setup.frame_file = cfg.queue_path.parent_path() / web::window::FRAME_FILE;
  if (auto dir = web::locate_static_dir()) setup.icon_file = *dir / "icon-512.png";
  setup.web_data_dir = platform::cache_folder();
  return web::window::make_window(std::move(setup));
#else
  (void)cfg;
  return platform::null_window();
#endif
}

}  // namespace

// A decision writes the queue and then the learner; a run killed between the two leaves the learner
// off by that example. Brought in step before the first pass scores anything with it. A store that
// cannot be read here is reported and left to the first decision, which tries again. True when the
// learner is in step.
bool bring_learner_in_step(const core::Config& cfg) {
  try {
    stores::Queue queue(cfg.queue_path);
    judgement::Learner learner(cfg.learn_path.string());
    const collect::Reconciled done = collect::reconcile(queue, learner);
    if (done.adopted == judgement::Adopted::rebuilt)
      std::cout << "learner rebuilt from the review queue's decisions" << std::endl;
    if (done.moved > 0)
      std::cout << "learner brought in step with the review queue (" << done.moved << " changed)"
                << std::endl;
    return true;
  } catch (const std::exception& e) {
    std::cerr << "could not bring the learner in step with the review queue: " << e.what() << std::endl;
    return false;
  }
}

std::string usage() {
  std::ostringstream u;
  u << "usage: ferrowin [-h] [--version] [--config PATH] [--port N] [--no-browser] [--windowed] [check | "
       "scan]\n"
       "\n"
       "Ferrowin turns your own messages into a reviewable list of dated obligations.\n"
       "Run without arguments to check access, read new messages and open the review page;\n"
       "everything stays on this machine.\n"
       "\n"
       "commands:\n"
       "  check          verify access and show queue status\n"
       "  scan           read new messages, then exit\n"
       "\n"
       "options:\n"
       "  -h, --help     show this help and exit\n"
       "  --version      show the version and exit\n"
       "  --config PATH  settings file to load (default: config.toml here, else "
    << core::DEFAULT_CONFIG().string()
    << ")\n"
       "  --port N       loopback port for the review server (default: 8787)\n"
       "  --no-browser   do not open a browser tab on the page\n"
       "  --windowed     never exit on a permission error; recover in the page\n";
  return u.str();
}

int cmd_check(const core::Config& cfg, const std::shared_ptr<platform::SecretStore>& secrets,
              std::ostream& out, std::ostream& err) {
  const accounts::Connect connect(secrets);
  if (!cfg.warnings.empty()) {
    out << "Settings file\n";
    for (const std::string& warning : cfg.warnings) out << "  " << warning << "\n";
  }
  out << label("Messages database") << cfg.db_path.string() << "\n";
  // Messages switched off, or never set up, is no fault of this computer: the rest is checked as usual.
  const auto without_messages = [&](std::string_view why) {
    out << why << "\n";
    const bool exports_found = print_exports(cfg, out, err);
    print_queue(cfg, out);
    print_scope(cfg, out);
    print_accounts(cfg, *secrets, connect, out);
    print_model(cfg, out);
    return exports_found ? 0 : 1;
  };
  if (!cfg.read_imessage)
    return without_messages("  Off — read_imessage = false under [scope] in config.toml");
  if (!sources::messages_set_up(cfg)) return without_messages(platform::wording::CHECK_NOT_SET_UP);
  std::error_code ec;
  if (!fs::exists(cfg.db_path, ec)) {
    out << platform::wording::CHECK_NOT_FOUND << "\n";
    print_exports(cfg, out, err);
    print_accounts(cfg, *secrets, connect, out);
    print_model(cfg, out);
    return 1;
  }
  std::int64_t total = 0;
  BodyTally tally;
  try {
    sources::Snapshot snap(cfg.db_path);
    auto stmt = snap.conn().prepare("SELECT COUNT(*) FROM message");
    if (stmt.step()) total = stmt.int64(0);
    tally = tally_recent_bodies(snap.conn());
  } catch (const sources::ChatDBUnavailable& e) {
    out.flush();
    return report_access_failure(e.what(), err);
  } catch (const util::SqliteError& e) {
    out.flush();
    return report_access_failure(
        "cannot read the Messages database at " + cfg.db_path.string() + ": " + e.what(), err);
  }
  out << "  Access granted\n";
  out << "  " << util::with_thousands(total) << " messages\n";
  if (tally.attributed > 0) {
    out << "  Decoded " << util::with_thousands(tally.decoded) << "/"
        << util::with_thousands(tally.attributed) << " recent rich-text messages";
    if (tally.malformed > 0) out << ", " << util::with_thousands(tally.malformed) << " malformed";
    out << "\n";
    if (tally.malformed > 0) out << "  Some messages could not be read — please report this.\n";
  }
  const bool exports_found = print_exports(cfg, out, err);
  print_queue(cfg, out);
  print_scope(cfg, out);
  print_accounts(cfg, *secrets, connect, out);
  print_model(cfg, out);
  return exports_found ? 0 : 1;
}

int cmd_scan(const core::Config& cfg, const std::shared_ptr<platform::SecretStore>& secrets,
             std::ostream& out) {
  const core::Scan scan = collect::collect_all(cfg, {.secrets = secrets});
  out << core::describe(scan) << "\n";
  return 0;
}

int cmd_run(const core::Config& cfg, int port, bool open_browser, bool windowed,
            const std::optional<fs::path>& config_path, std::shared_ptr<platform::SecretStore> secrets,
            std::shared_ptr<accounts::Credentials> credentials) {
  // One app per queue: a second start hands over to the first before it reads or serves anything.
  const fs::path folder = cfg.queue_path.parent_path();
  Claimed claimed;
  for (int attempt = 0; attempt < 3; ++attempt) {
    claimed = claim_instance(folder);
    if (!claimed.holder) break;
    if (const auto status = hand_over(folder, *claimed.holder, windowed || open_browser, std::cout))
      return *status;
  }
  if (claimed.holder) {
    std::cerr << "ferrowin: another Ferrowin keeps starting and stopping on " << folder.string() << "\n";
    return 1;
  }
  // A port that is taken is said before the first pass, not after it.
  if (const auto taken = port_taken(port)) {
    std::cerr << "ferrowin: " << *taken << "\n";
    return 1;
  }
  const bool learner_in_step = bring_learner_in_step(cfg);
  std::optional<core::Scan> initial;
  try {
    initial = collect::collect_all(cfg, {.remote = false, .budget = collect::STARTUP_MODEL_BUDGET});
    std::cout << core::describe(*initial) << std::endl;
  } catch (const sources::ChatDBUnavailable& e) {
    if (!windowed) return report_access_failure(e.what(), std::cerr);
    std::cout << "waiting on access: " << e.what() << std::endl;
    initial = core::failed(collect::SOURCE, e.what());
  }

  web::ServeOptions options;
  options.queue_path = cfg.queue_path;
  // The start-up pass above is local; this one, which the server's first background pass runs at once,
  // reads the mailboxes and the course feed too.
  options.scan_fn = [cfg, config_path, credentials, secrets] {
    // Every later pass reads the settings afresh, so a change made in the page or an editor applies.
    const core::Config current =
        config_path ? core::Config::load(config_path, credentials->defaults(), cfg.env) : cfg;
    try {
      return collect::collect_all(current, {.report_access = true, .secrets = secrets});
    } catch (const sources::ChatDBUnavailable& e) {
      return core::failed(collect::SOURCE, e.what());
    }
  };
  options.port = port;
  options.status_fn = [cfg, app = platform::host_app()] { return access_status(cfg, app); };
  options.open_settings_fn = platform::open_fda_settings;
  options.learn_path = cfg.learn_path;
  options.auto_check_seconds = cfg.auto_check_seconds;
  options.cfg = cfg;
  options.config_path = config_path;
  options.initial = std::move(initial);
  options.env = cfg.env;
  options.learner_in_step = learner_in_step;
  // The platform layers and services this build has; each falls back to its null one.
  options.secrets = std::move(secrets);
  options.credentials = std::move(credentials);
  options.local_calendar = platform::make_local_calendar();
  options.notifier = pick_notifier();
  // The connected accounts are reached only through the connect layer, which holds their credentials.
  auto connect = std::make_shared<accounts::Connect>(options.secrets);
  options.calendar = std::make_shared<calendar::SchedulingService>(
      calendar::ServiceSetup{.connect = connect, .local = options.local_calendar});
  options.tasks = std::make_shared<calendar::GoogleTasksService>(connect);
  Launch launch;
  launch.open_browser = open_browser;
  if (windowed) launch.window = pick_window(cfg);
  launch.hub_state = cfg.env.hub_state.value_or(fs::path());
  serve(std::move(options), launch);
  return 0;
}

int main(const std::vector<std::string>& args, bool settings_chosen_by_app) {
  CLI::App app{"ferrowin", "ferrowin"};
  app.set_help_flag();
  bool help = false;
  bool version = false;
  std::vector<std::string> config_paths;
  std::vector<std::string> ports;
  bool no_browser = false;
  bool windowed = false;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  // Both are gathered rather than limited to one, so that a second one is named in words below.
  app.add_option("--config", config_paths);
  app.add_option("--port", ports);
  app.add_flag("--no-browser", no_browser);
  app.add_flag("--windowed", windowed);
  CLI::App* check = app.add_subcommand("check", "verify access and show queue status");
  CLI::App* scan = app.add_subcommand("scan", "read new messages, then exit");
  for (CLI::App* sub : {check, scan}) {
    sub->set_help_flag();
    sub->fallthrough();
  }
  app.require_subcommand(0, 1);

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes arguments in reverse
  // The mistake first, then where to read more; the whole usage would bury it.
  const auto malformed = [](const std::string& what) {
    std::cerr << "ferrowin: error: " << what << "\n" << USAGE_HINT << "\n";
    return 2;
  };
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const bool unexpected = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr;
    return malformed(explain_arguments(args, unexpected ? "ExtrasError" : e.get_name(), e.what()));
  }
  if (auto problem = option_problem(args)) return malformed(*problem);
  int port = FIRST_PORT;
  if (!ports.empty()) {
    const auto number = port_number(ports.front());
    if (!number) return malformed("--port " + ports.front() + ": a port is a number from 1 to 65535");
    port = *number;
  }
  const std::string config_path = config_paths.empty() ? std::string() : config_paths.front();
  if (help) {
    std::cout << usage();
    return 0;
  }
  if (version) {
    std::cout << "ferrowin " << updates::current_version() << "\n";
    return 0;
  }

  std::optional<fs::path> path = config_path.empty() ? core::default_config_path() : fs::path(config_path);
  if (!config_path.empty() && !settings_chosen_by_app) {
    // A file named on purpose that is not there is a mistake, never a quiet run on the defaults.
    std::error_code ec;
    if (!fs::exists(*path, ec)) {
      std::cerr << "ferrowin: error: no settings file at " << path->string() << "\n";
      return 1;
    }
  }
  // The environment is read here, once, and travels with the settings from now on.
  const core::Environment env = core::read_environment();
  // One secret store for the run: the Secret Service when secret-tool is installed.
  const std::shared_ptr<platform::SecretStore> secrets = platform::make_secret_store();
  const auto credentials = std::make_shared<accounts::Credentials>(secrets);
  core::Config cfg;
  try {
    cfg = core::Config::load(path, credentials->defaults(), env);
  } catch (const core::ConfigError& e) {
    std::cerr << "ferrowin: " << e.what() << "\n";
    return 1;
  }

  for (const std::string& warning : cfg.warnings) std::cerr << "ferrowin: warning: " << warning << "\n";

  // Private copies left behind by runs that were killed hold private messages; none outlives us long.
  sources::remove_orphaned_snapshots();
  sources::contacts::remove_orphaned_copies();

  try {
    if (check->parsed()) return cmd_check(cfg, secrets, std::cout, std::cerr);
    if (scan->parsed()) return cmd_scan(cfg, secrets, std::cout);
    return cmd_run(cfg, port, !no_browser, windowed, path, secrets, credentials);
  } catch (const sources::ChatDBUnavailable& e) {
    return report_access_failure(e.what(), std::cerr);
  } catch (const std::exception& e) {
    // A store that cannot be opened or written ends the run with its own words, never a crash.
    std::cerr << "ferrowin: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ferrowin::app

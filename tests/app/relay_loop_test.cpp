// The relay loop against the mailbox: the real ferrowin-relay on loopback, and the site's fake mailbox
// that fails, hangs, loses an acknowledgement or hands a change out twice.
#include "app/relay_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/phone_listener.hpp"
#include "core/signal.hpp"
#include "phone/relay_call.hpp"
#include "stores/review_queue.hpp"
#include "tests/support/fake_site.hpp"
#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "util/process.hpp"
#include "util/sqlite.hpp"
#include "web/api.hpp"
#include "web/server.hpp"

namespace ferrowin::app {
namespace {

namespace fs = std::filesystem;
namespace relay = phone::relay;
using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::FakeSite;

// One running ferrowin-relay on loopback; killed when the object ends.
class RealRelay {
 public:
  explicit RealRelay(const fs::path& data)
      : child_(util::Child::spawn(
            {RELAY_BIN, "--listen", "127.0.0.1:0", "--data", data.string(), "--rate", "1000000"},
            util::SpawnOptions{.discard_stderr = true})) {
    const auto line = child_.read_line(Steady::now() + 10s);
    if (!line) throw std::runtime_error("ferrowin-relay did not say where it listens");
    port_ = std::stoi(line->substr(line->rfind(':') + 1));
  }
  ~RealRelay() {
    // The kill has to come first: the relay is a server that is not expected to end by itself, and
    // wait() would block on it.
    child_.kill();
    child_.wait();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // What the phone page does with the mailbox.
  json phone(const json& request) const {
    const auto reply = testing::http_post(port_, "/api/relay", request.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
    // With exceptions switched off, a reply that is not JSON gives a discarded value, so the test
    // fails at its own comparison and not inside the parser.
    return json::parse(reply.body, nullptr, false);
  }

 private:
  util::Child child_;
  int port_ = 0;
};

// A clock the test moves by hand.
struct HandClock {
  // Copies of the clock share one counter, so advance() is seen by a loop that already holds its
  // clock. It is atomic because a started loop may read it from another thread.
  std::shared_ptr<std::atomic<Steady::rep>> ticks = std::make_shared<std::atomic<Steady::rep>>(0);
  util::MonotonicClock clock() const {
    // The pointer is captured by value, so the returned function stays valid after the HandClock
    // is gone. Time starts at 0 and stands still until advance() is called.
    return [ticks = ticks] { return Steady::time_point(Steady::duration(ticks->load())); };
  }
  void advance(std::chrono::seconds by) {
    *ticks += std::chrono::duration_cast<Steady::duration>(by).count();
  }
};

// Phone access switched on from the Phone panel.
void api_on(web::Context& ctx) {
  // Only the context is passed, so the listener under test must already have been built on it.
  web::api::change_phone(ctx, web::Call{"/api/phone", {{"enabled", true}}, false});
}

class RelayLoopTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  HandClock hand;

  fs::path queue_path() const { return sandbox.path("data/review.db"); }

  // Fills the queue with item-1 to item-3, all with source imessage, and builds a context over the
  // same file. decide() and status_of() address the items by that source and guid. An empty site
  // leaves cfg.site_url at its default, which is how the panel test gets a context without a relay
  // site.
  std::shared_ptr<web::Context> make(const std::string& site) {
    stores::Queue queue(queue_path());
    for (int i = 1; i <= 3; ++i) {
      core::Signal s;
      s.source = "imessage";
      s.guid = "item-" + std::to_string(i);
      s.sent_at = *util::parse_iso("2026-12-30T10:00:00+00:00");
      s.body = "Can you bring the form on friday?";
      s.sender = "+15550001";
      s.thread_id = "chat1";
      queue.add(s);
    }
    web::ServeOptions o;
    o.queue_path = queue_path();
    o.open_url = [](const std::string&) { return true; };
    core::Config cfg;
    cfg.queue_path = queue_path();
    if (!site.empty()) cfg.site_url = site;
    o.cfg = cfg;
    return web::make_context(o);
  }

  // Time comes from two clocks here. The hand clock measures intervals, so ten minutes pass
  // without waiting, and the fixed wall clock gives the exact "synced" text the tests compare. The
  // limit of 2 s keeps the hanging case short, and its expected message names that number.
  RelayLoopOptions options() const {
    RelayLoopOptions o;
    o.monotonic = hand.clock();
    o.request_limit = 2s;
    o.clock = [] { return *util::parse_iso("2027-01-04T09:30:00+00:00"); };
    return o;
  }

  std::string status_of(const std::string& guid) {
    // Opens the queue file anew on each call, so the answer is what was really stored and not
    // something a context holds in memory. The guid must exist, since the result is dereferenced
    // unchecked.
    return stores::Queue(queue_path()).get("imessage", guid)->status;
  }

  // Builds a decision as the phone would send it. The default base, pending, is the status the
  // items have after make().
  static json decide(const std::string& id, const std::string& guid, const std::string& status,
                     const std::string& base = "pending") {
    return {{"id", id},         {"type", "decide"}, {"guid", guid}, {"source", "imessage"},
            {"status", status}, {"base", base}};
  }
  static std::string sealed(const relay::RelayState& state, const json& change) {
    // The secret is dereferenced unchecked, so the state must be taken after switch_on().
    return relay::seal(*state.secret, relay::CHANGE, change);
  }
  // Missing data gives null, so a caller's checks on the copy fail normally. A text that the
  // state's secret does not fit makes open_sealed throw RelayError, which the reset test relies
  // on.
  static json opened(const relay::RelayState& state, const std::optional<std::string>& data) {
    if (!data) return nullptr;
    return relay::open_sealed(*state.secret, relay::SNAPSHOT, *data, true);
  }
};

TEST_F(RelayLoopTest, AgainstTheRealRelayAChangeIsAppliedAndAResetCutsTheOldLinkOff) {
  RealRelay mailbox(sandbox.path("relay"));
  auto ctx = make(mailbox.url());
  RelayLoop loop(ctx, options());
  loop.switch_on(true);
  // This is a copy, so it still holds the old box and secret after reset() and can play the part
  // of a phone with the old link.
  const auto old = loop.state();
  ASSERT_TRUE(old.box && old.secret && old.enabled);

  // The phone approves one item; the next cycle applies it, lets the mailbox go of it and leaves a
  // copy that says so.
  mailbox.phone(
      {{"op", "send"}, {"box", *old.box}, {"data", sealed(old, decide("c1", "item-1", "approved"))}});
  const RelayCycle first = loop.cycle(true);
  // The streamed text is evaluated only when the expectation fails, and then the error has a
  // value, so the dereference is sound. The same pattern is used for the other cycles.
  EXPECT_FALSE(first.error) << *first.error;
  EXPECT_TRUE(first.applied && first.uploaded);
  EXPECT_EQ(first.taken, 1u);
  EXPECT_EQ(status_of("item-1"), "approved");
  // An empty list shows that the cycle acknowledged the change: the mailbox keeps a text until
  // then, and would otherwise hand c1 out again.
  EXPECT_EQ(mailbox.phone({{"op", "take"}, {"box", *old.box}}), json({{"changes", json::array()}}));
  const json copy = opened(old, mailbox.phone({{"op", "get"}, {"box", *old.box}})["data"].get<std::string>());
  ASSERT_TRUE(copy.is_object());
  EXPECT_TRUE(copy.contains("answers") && copy.contains("details"));
  ASSERT_EQ(copy["sync_log"].size(), 1u);
  EXPECT_EQ(copy["sync_log"][0]["id"], "c1");
  EXPECT_EQ(copy["sync_log"][0]["outcome"], "applied");
  EXPECT_EQ(relay::load(ctx->data_folder()).log, copy["sync_log"]) << "the log is kept in relay.json";
  EXPECT_EQ(loop.status(true)["synced"], "2027-01-04T09:30:00+00:00");

  // A new link: a new box and secret, an empty log; the old box holds nothing the old link opens, and
  // what is sent there is never applied.
  loop.reset();
  const auto renewed = loop.state();
  EXPECT_NE(renewed.box, old.box);
  EXPECT_NE(renewed.secret, old.secret);
  EXPECT_TRUE(renewed.enabled);
  EXPECT_TRUE(renewed.log.empty() && renewed.retry.empty());
  mailbox.phone(
      {{"op", "send"}, {"box", *old.box}, {"data", sealed(old, decide("c2", "item-2", "dismissed"))}});
  // The mailbox accepted the text sent to the old box, but the loop now takes from the new one, so
  // item-2 stays pending.
  const RelayCycle after = loop.cycle(true);
  EXPECT_FALSE(after.error) << *after.error;
  EXPECT_TRUE(after.uploaded);
  EXPECT_EQ(status_of("item-2"), "pending");
  const json old_data = mailbox.phone({{"op", "get"}, {"box", *old.box}})["data"];
  ASSERT_TRUE(old_data.is_string());
  // The old box still returns a text, but no longer the copy uploaded before the reset: even the
  // old secret cannot open it.
  EXPECT_THROW(opened(old, old_data.get<std::string>()), relay::RelayError);
  const json new_data = mailbox.phone({{"op", "get"}, {"box", *renewed.box}})["data"];
  ASSERT_TRUE(new_data.is_string());
  EXPECT_NO_THROW(opened(renewed, new_data.get<std::string>()));
  // A try block is used because the message matters too: the new copy must be refused for its
  // signature, not for being malformed. ADD_FAILURE covers the case where nothing is thrown.
  try {
    opened(old, new_data.get<std::string>());
    ADD_FAILURE() << "the old secret opened the new copy";
  } catch (const relay::RelayError& error) {
    EXPECT_STREQ(error.what(), "signature does not match");
  }
}

TEST_F(RelayLoopTest, AChangeHandedOutTwiceIsAppliedOnce) {
  FakeSite site;
  auto ctx = make(site.url());
  RelayLoop loop(ctx, options());
  loop.switch_on(true);
  const auto state = loop.state();

  // Listed twice in one take, and handed out again after its acknowledgement was lost; meanwhile this
  // computer put the item back, and that decision stands.
  site.set_hand_out_twice(true);
  site.set_drop_acks(true);
  site.relay_send(*state.box, sealed(state, decide("c1", "item-1", "approved")));
  site.relay_send(*state.box, "not a sealed text");
  const RelayCycle first = loop.cycle(false);
  EXPECT_FALSE(first.error) << *first.error;
  // Two texts wait in the box and each is listed twice, so 2 x 2 = 4 are taken. The text that
  // cannot be opened is counted as well, but it adds no log entry and does not fail the cycle.
  EXPECT_EQ(first.taken, 4u) << "the acknowledgement counts every text taken";
  EXPECT_EQ(status_of("item-1"), "approved");
  ASSERT_EQ(loop.state().log.size(), 1u);

  // Item-1 is pending again, which is also the base that c1 carries. Comparing base and status
  // would therefore not expose the repeat; the change has to be known as one already handled.
  ASSERT_TRUE(web::api::apply_decide(*ctx, "item-1", "imessage", "pending", false).value("ok", false));
  const RelayCycle second = loop.cycle(false);
  EXPECT_FALSE(second.error) << *second.error;
  EXPECT_FALSE(second.applied);
  EXPECT_EQ(status_of("item-1"), "pending");
  const json log = loop.state().log;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["outcome"], "applied");
  // The repeated change is acknowledged again although it is not applied, since the mailbox would
  // otherwise keep handing it out.
  EXPECT_EQ(site.relay_requests("ack"), 2u);
}

TEST_F(RelayLoopTest, AFailedChangeIsRetriedWhenTheMailboxNoLongerHasIt) {
  FakeSite site;
  auto ctx = make(site.url());
  RelayLoop loop(ctx, options());
  loop.switch_on(true);
  const auto state = loop.state();
  site.relay_send(*state.box, sealed(state, decide("c1", "item-1", "dismissed")));
  {
    // Another writer holds the queue for longer than its busy wait.
    auto holder = util::Db::open(queue_path().string());
    holder.exec("BEGIN EXCLUSIVE");
    const RelayCycle first = loop.cycle(false);
    // A change that cannot be stored is not an error of the cycle: it goes to the log as failed
    // and to the retry list, and the cycle carries on.
    EXPECT_FALSE(first.error) << *first.error;
    // Releases the lock without having written anything. It must come before status_of(), which
    // opens the same queue.
    holder.exec("ROLLBACK");
  }
  EXPECT_EQ(status_of("item-1"), "pending");
  ASSERT_EQ(loop.state().retry.size(), 1u);
  EXPECT_EQ(loop.state().log[0]["outcome"], "failed");
  // The mailbox has let go of the change, so the loop's retry list is now what keeps it from being
  // lost.
  EXPECT_EQ(site.relay_waiting(*state.box), 0u) << "taken and acknowledged";

  const RelayCycle second = loop.cycle(false);
  EXPECT_FALSE(second.error) << *second.error;
  EXPECT_TRUE(second.applied);
  // Nothing was taken, yet applied is true: the change came from the retry list.
  EXPECT_EQ(second.taken, 0u);
  EXPECT_EQ(status_of("item-1"), "dismissed");
  const auto saved = relay::load(ctx->data_folder());
  EXPECT_TRUE(saved.retry.empty());
  // The entry for c1 went from failed to applied in place; a retry does not add a second one.
  ASSERT_EQ(saved.log.size(), 1u);
  EXPECT_EQ(saved.log[0]["outcome"], "applied");
}

// The hand clock moves only where the test says so. At 599 s the unchanged copy is still held
// back, woken or not; 2 s later, at 601 s, it is put again. With the first upload and the one
// after the decision, that makes 3 puts.
TEST_F(RelayLoopTest, WithNothingChangedTheCopyIsPutAgainOnlyAfterTenMinutes) {
  FakeSite site;
  auto ctx = make(site.url());
  RelayLoop loop(ctx, options());
  loop.switch_on(true);
  EXPECT_TRUE(loop.cycle(true).uploaded) << "the first cycle always uploads";
  EXPECT_FALSE(loop.cycle(true).uploaded) << "woken, the same queue taken again is not put";
  hand.advance(599s);
  EXPECT_FALSE(loop.cycle(false).uploaded);
  EXPECT_FALSE(loop.cycle(true).uploaded);
  EXPECT_EQ(site.relay_requests("put"), 1u);
  hand.advance(2s);
  EXPECT_TRUE(loop.cycle(false).uploaded) << "over 600 s since the last upload";

  // A decision made here changes the copy: put at once when woken.
  web::api::apply_decide(*ctx, "item-3", "imessage", "approved", false);
  EXPECT_TRUE(loop.cycle(true).uploaded);
  EXPECT_EQ(site.relay_requests("put"), 3u);
  const json copy = opened(loop.state(), site.relay_snapshot(*loop.state().box));
  EXPECT_THAT(copy["details"].dump(), HasSubstr("approved"));
}

TEST_F(RelayLoopTest, ABurstOfDecisionsBecomesOneUpload) {
  FakeSite site;
  auto ctx = make(site.url());
  RelayLoopOptions o = options();
  o.coalesce = 3s;
  RelayLoop loop(ctx, o);
  loop.switch_on(true);
  // The decisions are sent over HTTP as the page would send them, so the test also covers the way
  // from the decide request to the waking of the loop.
  web::Server server(ctx, web::Listener::loopback(0));
  // run() keeps its thread busy until server.stop() is called.
  std::thread serving([&server] { server.run(); });
  loop.start();
  // One deadline serves both waiting loops below, so together they take at most about 30 s.
  const auto until = Steady::now() + 30s;
  while (site.relay_requests("put") < 1 && Steady::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(site.relay_requests("put"), 1u) << "the first cycle runs after the start's delay";

  for (const char* guid : {"item-1", "item-2", "item-3"}) {
    const auto reply =
        testing::http_post(server.port(), "/api/decide",
                           json{{"guid", guid}, {"source", "imessage"}, {"status", "approved"}}.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  while (site.relay_requests("put") < 2 && Steady::now() < until) std::this_thread::sleep_for(20ms);
  // 4 s is longer than the 3 s of coalescing, so a second upload caused by the same burst would
  // have shown by now.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(site.relay_requests("put"), 2u);
  // One take belongs to the first cycle and one to the burst; a cycle for each decision would have
  // made it 4.
  EXPECT_EQ(site.relay_requests("take"), 2u) << "one cycle for the burst";
  const json copy = opened(loop.state(), site.relay_snapshot(*loop.state().box));
  EXPECT_EQ(copy["details"]["imessage:item-3"]["status"], "approved") << copy["details"].dump();
  // The loop and the server are stopped before the join, which would otherwise wait for a run()
  // that does not return. The thread must be joined before its destructor runs, or the program is
  // terminated.
  loop.stop();
  server.stop();
  serving.join();
}

// Each case sends one change, breaks the site in one way and runs a cycle, then repairs the site
// and runs another. A failure before the take leaves the change in the mailbox and the item
// pending. When only the upload fails, the change is already applied and acknowledged, and just
// the copy is still owed.
TEST_F(RelayLoopTest, AFailingSiteGivesSyncErrorAndLosesNothing) {
  struct Case {
    const char* what;
    FakeSite::RelayMode mode;
    std::string op;
    const char* error;
    bool applied;  // the change was applied before the failure
  };
  const std::vector<Case> cases{
      {"unreachable", FakeSite::RelayMode::serve, "", "The relay site could not be reached", false},
      {"an error status", FakeSite::RelayMode::fail, "",
       "HTTP status 503: the mailbox could not be read or written; try again later", false},
      {"no answer", FakeSite::RelayMode::hang, "take", "did not answer within 2 seconds", false},
      {"not JSON", FakeSite::RelayMode::not_json, "", "is not JSON", false},
      {"the upload refused", FakeSite::RelayMode::fail, "put", "HTTP status 503", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox.write("data/placeholder", "");
    // Clears the queue and the relay state of the previous case, so that every case starts with a
    // pending item and an empty log.
    fs::remove_all(sandbox.path("data"));
    FakeSite site;
    const std::string address = std::string(c.what) == "unreachable"
                                    ? "http://127.0.0.1:" + std::to_string(testing::free_port())
                                    : site.url();
    auto ctx = make(address);
    RelayLoop loop(ctx, options());
    loop.switch_on(true);
    const auto state = loop.state();
    site.relay_send(*state.box, sealed(state, decide("c1", "item-1", "approved")));
    // Set only after switch_on() and relay_send(), so the failure meets the cycle and not the
    // preparation.
    site.set_relay_mode(c.mode, c.op);
    const RelayCycle failed = loop.cycle(true);
    ASSERT_TRUE(failed.error);
    const json shown = loop.status(true);
    EXPECT_THAT(shown["sync_error"].get<std::string>(), HasSubstr(c.error));
    // Even when the change was applied, a cycle whose upload failed does not count as synced.
    EXPECT_TRUE(shown["synced"].is_null());
    EXPECT_EQ(status_of("item-1"), c.applied ? "approved" : "pending");
    // In the unreachable case the change lies in a fake site that the loop never contacts, so it
    // still counts 1.
    EXPECT_EQ(site.relay_waiting(*state.box), c.applied ? 0u : 1u) << "kept until acknowledged";

    // This loop was given an address where nothing listens, so repairing the fake site could not
    // help it.
    if (std::string(c.what) == "unreachable") continue;
    site.set_relay_mode(FakeSite::RelayMode::serve);
    const RelayCycle good = loop.cycle(false);
    EXPECT_FALSE(good.error) << *good.error;
    // The hand clock has not moved and the loop was not woken; the copy goes up because none has
    // been accepted yet.
    EXPECT_TRUE(good.uploaded) << "the copy not yet put is put now";
    EXPECT_EQ(status_of("item-1"), "approved");
    EXPECT_EQ(site.relay_waiting(*state.box), 0u);
    const json recovered = loop.status(true);
    EXPECT_TRUE(recovered["sync_error"].is_null());
    EXPECT_EQ(recovered["synced"], "2027-01-04T09:30:00+00:00");
    // After a refused upload the good cycle must not apply c1 a second time, so one entry is
    // expected in that case too.
    ASSERT_EQ(loop.state().log.size(), 1u);
    EXPECT_EQ(loop.state().log[0]["outcome"], "applied");
  }
}

TEST_F(RelayLoopTest, ThePhonePanelShowsTheLinkOrWhyThereIsNone) {
  {
    FakeSite site;
    // The slash added here must not be doubled: the expected link has a single one before app.
    auto ctx = make(site.url() + "/");
    auto loop = std::make_shared<RelayLoop>(ctx, options());
    PhoneListener phone(ctx, PhoneListenerOptions{.address = "127.0.0.1", .ports = {0}}, loop);
    api_on(*ctx);
    const json info = phone.info();
    const auto state = loop->state();
    // Box and secret stand after the #, a part of the address that browsers do not send to the
    // server.
    EXPECT_EQ(info["anywhere"],
              site.url() + "/app/#b=" + *state.box + "&k=" + relay::base64url(*state.secret));
    // The relay entry is there only when it has a reason to give for the missing link, as in the
    // two blocks below.
    EXPECT_FALSE(info.contains("relay"));
    loop->cycle(true);
    EXPECT_EQ(phone.info()["synced"], "2027-01-04T09:30:00+00:00");
    site.set_relay_mode(FakeSite::RelayMode::fail);
    loop->cycle(true);
    EXPECT_THAT(phone.info()["sync_error"].get<std::string>(), HasSubstr("503"));
  }
  // Removes the saved phone and relay settings, so the next block switches access on from a fresh
  // start.
  fs::remove_all(sandbox.path("data"));
  {
    // No site: the relay does not run, the panel says where to set one, and the home network's link
    // is there as before.
    auto ctx = make("");
    auto loop = std::make_shared<RelayLoop>(ctx, options());
    PhoneListener phone(ctx, PhoneListenerOptions{.address = "127.0.0.1", .ports = {0}}, loop);
    api_on(*ctx);
    // Access is on, but without a site the cycle does not run at all, which is why sync_error
    // stays null below.
    EXPECT_FALSE(loop->cycle(true).ran);
    const json info = phone.info();
    EXPECT_TRUE(info["anywhere"].is_null());
    EXPECT_EQ(info["relay"], std::string(NO_RELAY_SITE));
    EXPECT_EQ(info["enabled"], true) << info.dump();
    EXPECT_TRUE(info["sync_error"].is_null());
  }
  fs::remove_all(sandbox.path("data"));
  {
    // Plain http is accepted for the loopback relay used above but refused for this host name,
    // with a different reason from that for having no site.
    auto ctx = make("http://relay.example.com");
    auto loop = std::make_shared<RelayLoop>(ctx, options());
    PhoneListener phone(ctx, PhoneListenerOptions{.address = "127.0.0.1", .ports = {0}}, loop);
    api_on(*ctx);
    EXPECT_FALSE(loop->cycle(true).ran);
    EXPECT_EQ(phone.info()["relay"], std::string(BAD_RELAY_SITE));
  }
}

}  // namespace
}  // namespace ferrowin::app

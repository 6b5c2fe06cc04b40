// ferrowin-relay as a host runs it: the real program on loopback, spoken to over HTTP, killed and
// started again on the same folder.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "util/process.hpp"
#include "util/sqlite.hpp"

namespace ferrowin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Both ids have the 24 characters a box needs. The bad-request test shortens and lengthens BOX to
// get ids that are just wrong.
const std::string BOX = "Zm9vYmFyYmF6cXV4MTIzNDU2";
const std::string OTHER = "b3RoZXItYm94LWlkLWhlcmUt";

// One running ferrowin-relay; killed with SIGKILL when the object ends.
class Relay {
 public:
  explicit Relay(const std::vector<std::string>& args) : child_(start(args)) {
    // The relay prints its address once it listens, so when the constructor returns, requests can
    // be sent without a further wait. Silence for ten seconds makes the constructor throw.
    const auto line = child_.read_line(Steady::now() + 10s);
    if (!line) throw std::runtime_error("ferrowin-relay did not say where it listens");
    // Tests ask for port 0, which lets the system pick a free one, so the real port is known only
    // from this line. It is the number after the last colon, since other colons may come earlier.
    port_ = std::stoi(line->substr(line->rfind(':') + 1));
  }
  int port() const { return port_; }
  // SIGKILL: no chance to finish anything.
  void kill() {
    // Waiting after the signal matters: once this returns the process has ended, and a new relay
    // can be started on the same data folder.
    child_.kill();
    child_.wait();
  }
  util::Child& child() { return child_; }

  testing::HttpReply post(const json& body) const {
    return testing::http_post(port_, "/api/relay", body.dump());
  }
  // The answer of an operation that must succeed.
  json ok(const json& body) const {
    // A wrong status is reported but does not stop the test. The parse does not throw either: a
    // body that is not JSON gives a discarded value, which then fails the caller's comparison.
    const auto reply = post(body);
    EXPECT_EQ(reply.status, 200) << body.dump() << " -> " << reply.body;
    return json::parse(reply.body, nullptr, false);
  }

 private:
  // Static because it runs while child_ is still being initialised, before there is a complete
  // object to call it on.
  static util::Child start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{RELAY_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return util::Child::spawn(argv, util::SpawnOptions{.discard_stderr = true});
  }
  util::Child child_;
  int port_ = 0;
};

// Gives each test its own sandbox. Each relay a test starts here uses the same data folder inside
// it, which is what lets the restart tests find what an earlier relay left.
class RelayBinary : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  fs::path data() const { return sandbox.path("data"); }
  Relay start(std::vector<std::string> extra = {}) const {
    // The very high rate keeps the per-minute limit out of tests that are not about it; the queue
    // test alone sends more than 10,000 requests. Tests of the limit build a Relay themselves with
    // a low rate.
    std::vector<std::string> args{"--listen", "127.0.0.1:0", "--data", data().string(), "--rate", "1000000"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Relay(args);
  }
};

// A refusal: a 4xx status and a JSON object whose `error` is a text.
void expect_refused(const testing::HttpReply& reply, int status, const std::string& why) {
  EXPECT_EQ(reply.status, status) << why << ": " << reply.body;
  const auto body = json::parse(reply.body, nullptr, false);
  // The assertion leaves only this helper, not the calling test, and it keeps the lookups below
  // from running on something that is not an object.
  ASSERT_TRUE(body.is_object()) << why << ": " << reply.body;
  EXPECT_TRUE(body.contains("error") && body["error"].is_string()) << why << ": " << reply.body;
  // A missing header is compared as an empty text, so it shows up as a failed check with its
  // reason and not as an exception from at().
  EXPECT_EQ(reply.headers.count("content-type") ? reply.headers.at("content-type") : "", "application/json")
      << why;
}

TEST_F(RelayBinary, EveryOperationKeepsAndHandsBackWhatItWasGiven) {
  auto relay = start();
  // A box nobody has used is not an error: it has a null snapshot and an empty list of changes.
  EXPECT_EQ(relay.ok({{"op", "get"}, {"box", BOX}}), json({{"data", nullptr}}));
  EXPECT_EQ(relay.ok({{"op", "take"}, {"box", BOX}}), json({{"changes", json::array()}}));

  relay.ok({{"op", "put"}, {"box", BOX}, {"data", "snapshot one"}});
  // The second put replaces the first snapshot, unlike send, which adds to a queue.
  relay.ok({{"op", "put"}, {"box", BOX}, {"data", "snapshot two"}});
  EXPECT_EQ(relay.ok({{"op", "get"}, {"box", BOX}}), json({{"data", "snapshot two"}}));

  for (const char* change : {"first", "second", "third"})
    relay.ok({{"op", "send"}, {"box", BOX}, {"data", change}});
  const json waiting = {{"changes", {"first", "second", "third"}}};
  EXPECT_EQ(relay.ok({{"op", "take"}, {"box", BOX}}), waiting);
  EXPECT_EQ(relay.ok({{"op", "take"}, {"box", BOX}}), waiting) << "changes stay until acknowledged";

  // A change sent between a take and its ack is not among those the ack drops.
  relay.ok({{"op", "send"}, {"box", BOX}, {"data", "fourth"}});
  // Four changes wait by now and ack counts from the oldest, so dropping the three that were taken
  // leaves exactly the fourth.
  EXPECT_EQ(relay.ok({{"op", "ack"}, {"box", BOX}, {"n", 3}})["waiting"], 1);
  EXPECT_EQ(relay.ok({{"op", "take"}, {"box", BOX}}), json({{"changes", {"fourth"}}}));

  // Boxes are apart from each other.
  EXPECT_EQ(relay.ok({{"op", "get"}, {"box", OTHER}}), json({{"data", nullptr}}));
  EXPECT_EQ(relay.ok({{"op", "take"}, {"box", OTHER}}), json({{"changes", json::array()}}));

  // Acknowledging more than waits empties the queue without an error, and the snapshot, which is
  // kept apart from the queue, stays.
  relay.ok({{"op", "ack"}, {"box", BOX}, {"n", 50}});
  EXPECT_EQ(relay.ok({{"op", "take"}, {"box", BOX}}), json({{"changes", json::array()}}));
  EXPECT_EQ(relay.ok({{"op", "get"}, {"box", BOX}}), json({{"data", "snapshot two"}}));
}

TEST_F(RelayBinary, ABadRequestIsAJsonErrorAndChangesNothing) {
  auto relay = start();
  relay.ok({{"op", "put"}, {"box", BOX}, {"data", "kept"}});
  // Builds 5000 objects nested in each other, as text, to check that reading such a body ends in a
  // plain refusal and does not bring the relay down.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 5000; ++i) deep += "}";
  // Apart from the nesting in a field the relay has no use for, this is a valid put, so only the
  // depth can be the reason to refuse it.
  const std::string nested_request =
      R"({"op":"put","box":")" + BOX + R"(","data":"x","more":[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]})";
  // The bodies are raw text because some of them are cut short or not JSON at all and could not be
  // built as a json value.
  struct Case {
    const char* why;
    std::string body;
  };
  // The standard Base64 and padded ids are 24 characters long like a good one, so it is their
  // characters that get them refused, not their length.
  const Case cases[] = {
      {"unknown op", json({{"op", "delete"}, {"box", BOX}}).dump()},
      {"no op", json({{"box", BOX}}).dump()},
      {"op not a text", json({{"op", 1}, {"box", BOX}}).dump()},
      {"no box", json({{"op", "take"}}).dump()},
      {"box one short", json({{"op", "take"}, {"box", BOX.substr(1)}}).dump()},
      {"box one long", json({{"op", "take"}, {"box", BOX + "A"}}).dump()},
      {"box in standard Base64", json({{"op", "take"}, {"box", "Zm9vYmFyYmF6cXV4MTIzND+/"}}).dump()},
      {"box padded", json({{"op", "take"}, {"box", "Zm9vYmFyYmF6cXV4MTIzNDU="}}).dump()},
      {"box a path", json({{"op", "take"}, {"box", "../../../../../etc/passwd"}}).dump()},
      {"box a number", json({{"op", "take"}, {"box", 123456789012345678}}).dump()},
      {"put without data", json({{"op", "put"}, {"box", BOX}}).dump()},
      {"put data not a text", json({{"op", "put"}, {"box", BOX}, {"data", {{"a", 1}}}}).dump()},
      {"send data null", json({{"op", "send"}, {"box", BOX}, {"data", nullptr}}).dump()},
      {"ack without n", json({{"op", "ack"}, {"box", BOX}}).dump()},
      {"ack n negative", json({{"op", "ack"}, {"box", BOX}, {"n", -1}}).dump()},
      {"ack n fractional", json({{"op", "ack"}, {"box", BOX}, {"n", 1.5}}).dump()},
      {"ack n a text", json({{"op", "ack"}, {"box", BOX}, {"n", "1"}}).dump()},
      {"not JSON", "op=put&box=" + BOX},
      {"cut short", R"({"op":"put","box":")" + BOX},
      {"an array", json::array({"put", BOX}).dump()},
      {"empty", ""},
      {"deeply nested", deep},
      {"a request nested beyond any request", nested_request},
  };
  // One relay takes all these bodies in turn, so a case that stopped it would make the following
  // ones fail as well.
  for (const auto& c : cases)
    expect_refused(testing::http_post(relay.port(), "/api/relay", c.body), 400, c.why);

  // Several cases were puts or sends aimed at BOX; had one been carried out in spite of its 400,
  // the snapshot or the queue would show it here.
  EXPECT_EQ(relay.ok({{"op", "get"}, {"box", BOX}}), json({{"data", "kept"}}));
  EXPECT_EQ(relay.ok({{"op", "take"}, {"box", BOX}}), json({{"changes", json::array()}}));

  // Other paths and methods, and a body of no declared length.
  expect_refused(testing::http_get(relay.port(), "/api/relay"), 404, "GET of the relay");
  expect_refused(testing::http_post(relay.port(), "/api/other", "{}"), 404, "POST elsewhere");
  // A known path with the wrong method gives 405, whereas a GET of the same path above gives 404.
  expect_refused(testing::http_raw(relay.port(), testing::http_text("PUT", "/api/relay", "x", "", "{}")), 405,
                 "PUT");
  // A chunked body announces no total length beforehand, so the relay asks for one with 411
  // instead of reading on to find out.
  expect_refused(testing::http_raw(relay.port(),
                                   "POST /api/relay HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "5\r\nhello\r\n0\r\n\r\n"),
                 411, "a chunked body");
  // A lenient number parser would read "2x" as 2, which happens to match the two-byte body, so the
  // whole value has to be checked.
  expect_refused(
      testing::http_raw(relay.port(), "POST /api/relay HTTP/1.1\r\nHost: x\r\nContent-Length: 2x\r\n\r\n{}"),
      400, "a length that is not a number");
}

TEST_F(RelayBinary, OversizedTextsAreRefusedAndTheBoxKeepsWhatItHad) {
  auto relay = start();
  relay.ok({{"op", "put"}, {"box", BOX}, {"data", "kept"}});
  relay.ok({{"op", "send"}, {"box", BOX}, {"data", "waiting"}});

  // One byte over the bound; the same put with exactly 8 MiB succeeds further down, so the bound
  // itself is still allowed.
  expect_refused(relay.post({{"op", "put"}, {"box", BOX}, {"data", std::string(8 * 1024 * 1024 + 1, 'A')}}),
                 413, "a snapshot over 8 MiB");
  expect_refused(relay.post({{"op", "send"}, {"box", BOX}, {"data", std::string(8 * 1024 + 1, 'A')}}), 413,
                 "a change over 8 KiB");
  // Nine MiB of spaces is no valid JSON either, so the 413 shows that size is judged before
  // content; otherwise this would be a 400.
  expect_refused(testing::http_post(relay.port(), "/api/relay", std::string(9 * 1024 * 1024, ' ')), 413,
                 "a body over its bound");
  // A declared length over the bound is refused without the body being waited for.
  expect_refused(
      testing::http_raw(relay.port(),
                        "POST /api/relay HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n{"),
      413, "a declared length over the bound");

  relay.ok({{"op", "put"}, {"box", BOX}, {"data", std::string(8 * 1024 * 1024, 'A')}});
  // Whatever type the body claims, it is read as the JSON it is.
  const std::string as_form =
      json({{"op", "put"}, {"box", OTHER}, {"data", std::string(100'000, 'F')}}).dump();
  EXPECT_EQ(
      testing::http_raw(relay.port(),
                        testing::http_text("POST", "/api/relay", "x",
                                           "Content-Type: application/x-www-form-urlencoded\r\n", as_form))
          .status,
      200);
  relay.ok({{"op", "send"}, {"box", BOX}, {"data", std::string(8 * 1024, 'A')}});
  // The change queued before the refusals is still first, followed by the one of exactly 8 KiB, so
  // no refused text slipped in between.
  EXPECT_EQ(relay.ok({{"op", "take"}, {"box", BOX}})["changes"],
            json({"waiting", std::string(8 * 1024, 'A')}));
  EXPECT_EQ(relay.ok({{"op", "get"}, {"box", BOX}})["data"].get<std::string>().size(), 8u * 1024 * 1024);
}

TEST_F(RelayBinary, OnlyAFewLargeTextsAreTakenInAtOnceAndTheirPlacesComeBack) {
  // The limit on connections is set far above the 24 uploads, so that a 429 below comes from the
  // bound on large texts and not from too many connections.
  auto relay = start({"--connections", "1000"});
  const std::string snapshot(2 * 1024 * 1024, 'S');
  // The id comes to 24 characters: 3 for "box", 18 times x and a three-digit number. Counting from
  // 100 keeps that number at three digits for each i used here.
  const auto put = [&](int i) {
    return relay.post(
        {{"op", "put"}, {"box", "box" + std::string(18, 'x') + std::to_string(100 + i)}, {"data", snapshot}});
  };
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock. The replies are read only after all threads are joined.
  std::vector<testing::HttpReply> replies(24);
  std::vector<std::thread> uploads;
  for (int i = 0; i < 24; ++i) uploads.emplace_back([&, i] { replies[i] = put(i); });
  for (auto& upload : uploads) upload.join();
  // How many uploads overlap depends on timing, so the test fixes no number: at least one must be
  // taken, and the others must be refused in the proper form.
  int taken = 0;
  for (const auto& reply : replies) {
    if (reply.status == 200) {
      ++taken;
    } else {
      expect_refused(reply, 429, "a large text while others are taken in");
    }
  }
  EXPECT_GE(taken, 1);

  // Uploads that end half-way, or are refused as too large, give their place back.
  for (int i = 0; i < 8; ++i) {
    // Announces 2,000,000 bytes, sends only the first few and is destroyed at the end of each
    // pass, so the relay sees an upload that breaks off.
    testing::StalledClient cut_short(
        relay.port(), "POST /api/relay HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n{\"op\"");
  }
  for (int i = 0; i < 8; ++i)
    expect_refused(relay.post({{"op", "put"}, {"box", BOX}, {"data", std::string(9 * 1024 * 1024, 'A')}}),
                   413, "a text over the bound");
  // The relay may notice the closed connections a little later, so each upload is tried up to 50
  // times, 20 ms apart, about a second in all. A place that was never given back could keep the
  // answer at 429 until the attempts run out.
  for (int i = 0; i < 8; ++i) {
    int status = 0;
    for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(20ms);
      // The uploads go one after another here, so none of them competes with another upload of
      // this loop.
      status = put(i).status;
    }
    EXPECT_EQ(status, 200) << "upload " << i << " after the others ended";
  }
}

TEST_F(RelayBinary, TenThousandChangesFillTheQueueToItsBoundAndNoFurther) {
  auto relay = start();
  int taken = 0;
  int refused = 0;
  // Ten times the default bound of 1000 changes, so 9000 sends must be refused, each with 409.
  for (int i = 0; i < 10'000; ++i) {
    const auto reply = relay.post({{"op", "send"}, {"box", BOX}, {"data", "change " + std::to_string(i)}});
    if (reply.status == 200) {
      ++taken;
    } else {
      // The first refusal is checked in full; for the rest the status is enough, and the first
      // wrong one ends the test at once instead of failing thousands of times.
      if (refused++ == 0) expect_refused(reply, 409, "a change beyond the queue's bound");
      ASSERT_EQ(reply.status, 409) << reply.body;
    }
  }
  EXPECT_EQ(taken, 1000);
  EXPECT_EQ(refused, 9000);
  const auto changes = relay.ok({{"op", "take"}, {"box", BOX}})["changes"];
  ASSERT_EQ(changes.size(), 1000u);
  // A full queue refuses the new change and does not push out the oldest, so it holds exactly
  // numbers 0 to 999.
  EXPECT_EQ(changes.front(), "change 0");
  EXPECT_EQ(changes.back(), "change 999");

  // Other boxes are not held up by a full one, and acknowledging makes room again.
  relay.ok({{"op", "send"}, {"box", OTHER}, {"data", "elsewhere"}});
  // One of the 1000 is dropped, which leaves 999 and room for just the one change sent next.
  EXPECT_EQ(relay.ok({{"op", "ack"}, {"box", BOX}, {"n", 1}})["waiting"], 999);
  relay.ok({{"op", "send"}, {"box", BOX}, {"data", "after the ack"}});
  EXPECT_EQ(relay.ok({{"op", "take"}, {"box", BOX}})["changes"].back(), "after the ack");
}

// A socket connected to the relay.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The status of a POST to /api/relay sent from the loopback address `source`, 0 without an answer.
int status_of_post_from(const char* source, int port, const std::string& body) {
  // Binding to a chosen source address before connecting makes the relay see a different client.
  // On Linux the whole 127 network is loopback, so such an address needs no setting up.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A relay that never answers ends the wait after ten seconds without data; recv then fails, the
  // loop stops and the result is 0.
  timeval patience{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string answer;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string request = testing::http_text("POST", "/api/relay", "x", "", body);
    // MSG_NOSIGNAL turns a connection closed by the relay into an error return; otherwise SIGPIPE
    // would end the whole test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // Collects the answer in pieces until the relay closes the connection or the receive
      // time-out passes.
      for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  // The prefix "HTTP/1.1 " is nine characters long, so the three digits of the status begin at
  // offset 9.
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

TEST_F(RelayBinary, SlowClientsAreCutOffAndOthersAreStillAnswered) {
  auto relay = start({"--timeout", "1"});
  // Far more stalled connections than the relay has threads, and some that send a byte now and then,
  // each wait shorter than the time-out: the whole connection's time is what is bounded.
  std::vector<std::unique_ptr<testing::StalledClient>> stalled;
  // These clients never send the blank line that would end their headers, so the relay is left
  // waiting for the rest of the request.
  for (int i = 0; i < 40; ++i)
    stalled.push_back(
        std::make_unique<testing::StalledClient>(relay.port(), "POST /api/relay HTTP/1.1\r\nHost: x\r\n"));
  // Set on the dripper thread and read by the test, hence atomic.
  std::atomic<bool> cut_off{false};
  std::atomic<bool> still_dripping{true};
  std::thread dripper([&] {
    const int fd = connect_to(relay.port());
    // The request is 246 bytes and never gets its closing blank line. At one byte every 100 ms it
    // would take over 24 seconds, so the 8-second limit ends the loop first if the relay does not.
    const std::string request = "POST /api/relay HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(200, 'a');
    const auto until = Steady::now() + 8s;
    for (std::size_t i = 0; i < request.size() && Steady::now() < until; ++i) {
      // A connection that was reset shows up as a failed send.
      if (::send(fd, &request[i], 1, MSG_NOSIGNAL) < 0) {
        cut_off = true;
        break;
      }
      std::this_thread::sleep_for(100ms);
      char byte;
      // An orderly close shows up as a read of 0 bytes. Nothing to read on an open connection
      // gives -1 at once because of MSG_DONTWAIT, and the loop goes on.
      if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) {
        cut_off = true;
        break;
      }
    }
    still_dripping = false;
    ::close(fd);
  });

  // Another client, from another address, is answered while they hang on.
  const auto asked = Steady::now();
  // Asked from a second loopback address because the forty clients may use up the share of
  // connections their own address gets.
  EXPECT_EQ(status_of_post_from("127.0.0.2", relay.port(), json({{"op", "get"}, {"box", BOX}}).dump()), 200);
  EXPECT_LT(Steady::now() - asked, 5s);
  for (auto& client : stalled) EXPECT_TRUE(client->closed_by_server(8s));
  // The thread uses the relay and the flags by reference, so it has to end before they go, and
  // before cut_off is judged.
  dripper.join();
  EXPECT_TRUE(cut_off) << "a client sending one byte every 100 ms kept its connection";
}

TEST_F(RelayBinary, AHeadOfEndlessHeadersIsCutOffAtItsBound) {
  auto relay = start();
  const std::string line = "X-Filler: " + std::string(88, 'f') + "\r\n";  // 100 bytes

  // Within the bound, a long head is read and answered.
  std::string within = "GET /version.json HTTP/1.1\r\nHost: x\r\n";
  // 500 lines of 100 bytes make about 50,000 bytes of headers. The 404 means the head was read to
  // its end, since there is just no version.json to serve.
  for (int i = 0; i < 500; ++i) within += line;
  EXPECT_EQ(testing::http_raw(relay.port(), within + "\r\n").status, 404);

  // Headers that never end are not read for as long as the connection may last.
  const int fd = connect_to(relay.port());
  ASSERT_GE(fd, 0);
  const std::string start_line = "GET /version.json HTTP/1.1\r\nHost: x\r\n";
  ::send(fd, start_line.data(), start_line.size(), MSG_NOSIGNAL);
  const auto began = Steady::now();
  std::size_t sent = 0;
  bool cut_off = false;
  // Ends when the relay hangs up, after ten seconds, or after 64 MiB, so a relay without a bound
  // fails the test but cannot hang it.
  while (!cut_off && Steady::now() - began < 10s && sent < 64 * 1024 * 1024) {
    // A non-blocking send fails with EAGAIN when the socket's buffer is full, where a blocking one
    // could wait past the ten seconds. A line sent only in part does no harm, as the head is meant
    // never to end.
    const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // Counts the bytes handed to the system, which may be more than the relay has read.
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      cut_off = true;
    } else {
      char byte;
      // The buffer is full, so the relay has stopped reading for now; a read tells a slow relay
      // from one that has closed the connection. The short sleep keeps the loop from spinning
      // meanwhile.
      const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) cut_off = true;
      std::this_thread::sleep_for(1ms);
    }
  }
  ::close(fd);
  EXPECT_TRUE(cut_off) << sent << " bytes of headers were taken";
  EXPECT_LT(Steady::now() - began, 10s);
}

TEST_F(RelayBinary, AnAddressHoldingItsShareOfConnectionsIsToldSoAtOnce) {
  // A long time-out, so that the stalled clients hold their places for the whole test; with a
  // short one the relay would drop them and the ninth request might be answered.
  auto relay = start({"--timeout", "30"});
  std::vector<std::unique_ptr<testing::StalledClient>> stalled;
  for (int i = 0; i < 8; ++i)
    stalled.push_back(std::make_unique<testing::StalledClient>(relay.port(), "POST /api/relay HTTP/1.1\r\n"));
  std::this_thread::sleep_for(200ms);  // all eight taken in
  const auto asked = Steady::now();
  // The refusal must come as a proper answer and quickly, not by leaving the request in a queue
  // until one of the eight goes away.
  expect_refused(relay.post({{"op", "get"}, {"box", BOX}}), 429, "a ninth connection");
  EXPECT_LT(Steady::now() - asked, 5s);

  // Destroying the clients closes their connections. The relay may need a moment to notice, so the
  // request is repeated for about two and a half seconds at most.
  stalled.clear();
  int status = 0;
  for (int i = 0; i < 50 && status != 200; ++i) {
    std::this_thread::sleep_for(50ms);
    status = relay.post({{"op", "get"}, {"box", BOX}}).status;
  }
  EXPECT_EQ(status, 200) << "the share is given back when the connections close";
}

TEST_F(RelayBinary, KilledAndStartedAgainNothingWaitingIsLost) {
  auto relay = std::make_unique<Relay>(start());
  relay->ok({{"op", "put"}, {"box", BOX}, {"data", "the snapshot"}});
  // Twenty changes go in and the five oldest are acknowledged, so after the restart 15 must wait,
  // beginning with "before 5".
  for (int i = 0; i < 20; ++i)
    relay->ok({{"op", "send"}, {"box", BOX}, {"data", "before " + std::to_string(i)}});
  relay->ok({{"op", "ack"}, {"box", BOX}, {"n", 5}});

  // Changes still being sent when the relay is killed: each one answered is kept.
  std::vector<std::string> answered;
  // Sends from a thread of its own, so that the kill falls in the middle of the traffic.
  std::thread sender([&] {
    for (int i = 0; i < 100'000; ++i) {
      const std::string change = "during " + std::to_string(i);
      // Once the relay is gone a request may fail to connect at all; that ends the stream too.
      int status = 0;
      try {
        status = testing::http_post(relay->port(), "/api/relay",
                                    json({{"op", "send"}, {"box", OTHER}, {"data", change}}).dump())
                     .status;
      } catch (const std::exception&) {
        break;
      }
      if (status != 200) break;
      // Noted only after a 200 has arrived, so this list holds just what the relay promised to
      // keep.
      answered.push_back(change);
      // Stops at the queue's default bound of 1000; a further change would be refused with 409.
      if (answered.size() >= 1000) break;
    }
  });
  std::this_thread::sleep_for(300ms);
  relay->kill();
  // Only after the join may answered be read, since the sender thread fills it without a lock.
  sender.join();
  ASSERT_FALSE(answered.empty());

  Relay again = start();
  const auto changes = again.ok({{"op", "take"}, {"box", BOX}})["changes"];
  ASSERT_EQ(changes.size(), 15u);
  EXPECT_EQ(changes.front(), "before 5");
  EXPECT_EQ(again.ok({{"op", "get"}, {"box", BOX}})["data"], "the snapshot");
  const auto during = again.ok({{"op", "take"}, {"box", OTHER}})["changes"].get<std::vector<std::string>>();
  // There may be more than was answered, as a change can be stored and the relay killed before its
  // reply gets out. The size is asserted first because the comparison below would otherwise read
  // past the end of during.
  ASSERT_GE(during.size(), answered.size());
  EXPECT_TRUE(std::equal(answered.begin(), answered.end(), during.begin()));
}

TEST_F(RelayBinary, OneAddressGetsItsRequestsPerMinuteAndThenAJsonRefusal) {
  // Built directly because start() already passes a rate of its own. Nineteen takes and one GET
  // use up the 20 requests, so the next one is the 21st.
  Relay relay({"--listen", "127.0.0.1:0", "--data", data().string(), "--rate", "20"});
  for (int i = 0; i < 19; ++i) relay.ok({{"op", "take"}, {"box", BOX}});
  EXPECT_EQ(testing::http_get(relay.port(), "/version.json").status, 404);  // every request counts
  const auto refused = relay.post({{"op", "take"}, {"box", BOX}});
  // The minute may turn between the requests; then the count starts again, once.
  if (refused.status == 200) GTEST_SKIP() << "the minute turned during the test";
  expect_refused(refused, 429, "the 21st request in a minute");
  // The same GET gave 404 before; with the count used up the relay refuses it before it looks for
  // the file.
  expect_refused(testing::http_get(relay.port(), "/version.json"), 429, "a GET beyond the bound");
}

TEST_F(RelayBinary, BehindAProxyEachForwardedClientHasItsOwnCount) {
  Relay relay({"--listen", "127.0.0.1:0", "--data", data().string(), "--rate", "3", "--behind-proxy"});
  // Sends a request as a proxy would pass it on, with the chain of addresses in X-Forwarded-For,
  // and returns only the status. A 404 means that it was let through to the missing file.
  const auto from = [&](const std::string& forwarded) {
    return testing::http_raw(relay.port(), testing::http_text("GET", "/version.json", "x",
                                                              "X-Forwarded-For: " + forwarded + "\r\n"))
        .status;
  };
  // All three requests end in the same last entry and use up its count of 3. The final request
  // below names that client first but another one last, so it starts a fresh count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(from("203.0.113.9, 198.51.100.1"), 404);
  const int fourth = from("203.0.113.9, 198.51.100.1");
  if (fourth == 404) GTEST_SKIP() << "the minute turned during the test";
  EXPECT_EQ(fourth, 429);
  // The proxy's own entry, the last one, is the client; what the client claimed before it is not.
  EXPECT_EQ(from("198.51.100.1, 198.51.100.2"), 404);
}

TEST_F(RelayBinary, BoxesUnusedForNinetyDaysAreRemovedAtStart) {
  {
    // The block ends this relay, so the database can be edited directly while no relay has it
    // open; the next block closes the database again before the second relay starts.
    auto relay = start();
    relay.ok({{"op", "put"}, {"box", BOX}, {"data", "old"}});
    relay.ok({{"op", "send"}, {"box", BOX}, {"data", "old change"}});
    relay.ok({{"op", "put"}, {"box", OTHER}, {"data", "recent"}});
    relay.ok({{"op", "send"}, {"box", OTHER}, {"data", "recent change"}});
  }
  {
    auto db = util::Db::open((data() / "relay.db").string(), util::Db::Mode::ReadWrite);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::int64_t day = 86400;
    // Sets the time of last use in Unix seconds: BOX is a minute past 90 days and has to go, OTHER
    // is at 89 days and has to stay, both with their snapshot and queue.
    db.prepare("UPDATE boxes SET used = ? WHERE box = ?").bind_all(now - 90 * day - 60, BOX).run();
    db.prepare("UPDATE boxes SET used = ? WHERE box = ?").bind_all(now - 89 * day, OTHER).run();
  }
  auto relay = start();
  EXPECT_EQ(relay.ok({{"op", "get"}, {"box", BOX}})["data"], nullptr);
  EXPECT_EQ(relay.ok({{"op", "take"}, {"box", BOX}})["changes"], json::array());
  EXPECT_EQ(relay.ok({{"op", "get"}, {"box", OTHER}})["data"], "recent");
  EXPECT_EQ(relay.ok({{"op", "take"}, {"box", OTHER}})["changes"], json({"recent change"}));
}

TEST_F(RelayBinary, VersionJsonIsServedFromTheDataFolderWhenItIsThere) {
  auto relay = start();
  expect_refused(testing::http_get(relay.port(), "/version.json"), 404, "no version.json");
  const std::string manifest = R"({"version": "0.2.0", "url": "https://example.org/f.zip"})";
  // Written while the relay is already running, so the relay has to look for the file when it is
  // asked, not only when it starts.
  sandbox.write("data/version.json", manifest);
  const auto reply = testing::http_get(relay.port(), "/version.json");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, manifest);
  EXPECT_EQ(reply.headers.at("content-type"), "application/json");
}

TEST_F(RelayBinary, TheAppFolderServesItsOwnPlainFilesAndNothingElse) {
  sandbox.write("app/index.html", "<!doctype html><title>phone</title>");
  sandbox.write("app/app.js", "console.log(1)");
  sandbox.write("app/.hidden", "hidden");
  sandbox.write("app/sub/inner.js", "inner");
  // This file and the one in the data folder lie outside the app folder; the requests further down
  // try to reach them by several routes.
  sandbox.write("secret.txt", "secret");
  sandbox.write("data/keep.txt", "data");
  // The link itself lies in the app folder and has an ordinary name, but leads outside it, so
  // checking the name alone would not be enough to refuse it.
  fs::create_symlink(sandbox.path("secret.txt"), sandbox.path("app/link.txt"));
  auto relay = start({"--app", sandbox.path("app").string()});

  const auto index = testing::http_get(relay.port(), "/app/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<!doctype html><title>phone</title>");
  EXPECT_THAT(index.headers.at("content-type"), HasSubstr("text/html"));
  EXPECT_EQ(testing::http_get(relay.port(), "/app/index.html").body, index.body);
  const auto script = testing::http_get(relay.port(), "/app/app.js");
  EXPECT_EQ(script.body, "console.log(1)");
  EXPECT_THAT(script.headers.at("content-type"), HasSubstr("text/javascript"));
  // Without the final slash a browser would resolve relative links in the page against the root,
  // so the relay redirects instead of serving the page here.
  const auto bare = testing::http_get(relay.port(), "/app");
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.headers.at("location"), "/app/");

  // %2e is a dot, %2f a slash and %00 a zero byte, so these paths change meaning once decoded. A
  // zero byte would cut the last name short to index.html in a C string. The file under sub
  // exists, but subfolders are not served.
  for (const std::string target :
       {"/app/../secret.txt", "/app/%2e%2e/secret.txt", "/app/..%2fsecret.txt", "/app/%2e%2e%2fsecret.txt",
        "/app/../data/keep.txt", "/app/sub/inner.js", "/app/sub%2finner.js", "/app/.hidden", "/app/link.txt",
        "/app/missing.js", "/app//etc/passwd", "/app/%2fetc%2fpasswd", "/app/..", "/app/.", "/secret.txt",
        "/app/index.html%00.js"}) {
    const auto reply = testing::http_get(relay.port(), target);
    EXPECT_NE(reply.status, 200) << target;
    // The status alone is not enough: an error page must not carry the file's text either. "root:"
    // is how /etc/passwd usually begins.
    EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("secret"))) << target;
    EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("root:"))) << target;
  }
}

TEST_F(RelayBinary, ItSpeaksHttpsWithItsOwnCertificate) {
  // Makes a throwaway self-signed certificate and its key in the sandbox, so the test needs the
  // openssl program but no prepared files.
  const auto made = util::run_process(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", sandbox.path("key.pem").string(), "-out", sandbox.path("cert.pem").string(), "-days", "2",
       "-subj", "/CN=127.0.0.1"},
      30s);
  ASSERT_TRUE(made.ok()) << made.err;
  auto relay = start({"--tls-cert", sandbox.path("cert.pem").string(), "--tls-key",
                      sandbox.path("key.pem").string(), "--timeout", "1"});
  const std::string url = "https://127.0.0.1:" + std::to_string(relay.port()) + "/api/relay";
  // curl is told to trust just this certificate and still verifies it, so a relay showing another
  // one would fail. Its --data option labels the body as a form by default, which the relay must
  // read as JSON all the same.
  const auto sent =
      util::run_process({"curl", "-s", "--cacert", sandbox.path("cert.pem").string(), "-X", "POST", "--data",
                         json({{"op", "put"}, {"box", BOX}, {"data", "over TLS"}}).dump(), url},
                        30s);
  EXPECT_EQ(sent.out, R"({"ok":true})") << sent.err;
  const auto got = util::run_process({"curl", "-s", "--cacert", sandbox.path("cert.pem").string(), "-X",
                                      "POST", "--data", json({{"op", "get"}, {"box", BOX}}).dump(), url},
                                     30s);
  EXPECT_EQ(got.out, R"({"data":"over TLS"})") << got.err;
  // Plain HTTP on the TLS port is not answered as a request, and a handshake that never comes is not
  // waited for beyond the time-out.
  EXPECT_NE(relay.post({{"op", "get"}, {"box", BOX}}).status, 200);
  // A TLS record header is five bytes long, so these three leave the relay waiting in the middle
  // of it. The one-second time-out must cover the handshake too.
  testing::StalledClient no_handshake(relay.port(), "\x16\x03\x01");
  EXPECT_TRUE(no_handshake.closed_by_server(5s));
}

TEST(RelayCommandLine, MalformedArgumentsPrintTheUsageAndExitTwo) {
  testing::Sandbox sandbox;
  const std::string dir = sandbox.path("data").string();
  // Each row is wrong in one respect: an option that must be there is missing, the port is a name
  // or above 65535, a TLS file comes without its partner, the rate is no number, or a word is
  // unknown.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--data", dir},
      {"--listen", "127.0.0.1:0"},
      {"--listen", "127.0.0.1", "--data", dir},
      {"--listen", "127.0.0.1:http", "--data", dir},
      {"--listen", "127.0.0.1:70000", "--data", dir},
      {"--listen", ":::80", "--data", dir},
      {"--listen", "127.0.0.1:0", "--data", dir, "--tls-cert", "c.pem"},
      {"--listen", "127.0.0.1:0", "--data", dir, "--tls-key", "k.pem"},
      {"--listen", "127.0.0.1:0", "--data", dir, "--rate", "lots"},
      {"--listen", "127.0.0.1:0", "--data", dir, "--bogus"},
      {"--listen", "127.0.0.1:0", "--data", dir, "extra"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{RELAY_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    // A relay that accepted such a line would go on running, so the time limit keeps the test from
    // waiting on it for good.
    const auto result = util::run_process(argv, 10s);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(result.exit_code, 2) << shown;
    EXPECT_THAT(result.err, HasSubstr("usage: ferrowin-relay --listen ADDR:PORT --data DIR")) << shown;
  }
  // The arguments have to be checked completely before the data folder is created, even in the
  // rows where --data itself is fine.
  EXPECT_FALSE(fs::exists(dir)) << "a refused command line made the data folder";
}

}  // namespace
}  // namespace ferrowin

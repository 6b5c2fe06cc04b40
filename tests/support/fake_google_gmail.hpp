#pragma once

// A Gmail mailbox inside the fake Google: users.messages.list (the search's newer_than honoured, pages
// of maxResults with an opaque nextPageToken), users.messages.get with format=full (message resources
// built from real RFC 5322 text: the MIME tree walked, base64 and quoted-printable bodies decoded and
// given as URL-safe Base64, parts with a file name held back as attachments), users.messages.attachments.get,
// and messages Google refuses. The fake Google records every request; this counts them by kind.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/fake_google.hpp"

namespace ferrowin::testing {

class FakeGmail {
 public:
  // The mailbox of `account` on `google`: answers the Gmail requests made with that account's tokens.
  // It may be dropped before `google`; its answers then stop.
  explicit FakeGmail(FakeGoogle& google, std::string account = std::string(FakeGoogle::DEFAULT_ACCOUNT));
  ~FakeGmail();
  FakeGmail(const FakeGmail&) = delete;
  FakeGmail& operator=(const FakeGmail&) = delete;

  // Adds a message from its RFC 5322 text (header lines, folded or not, an empty line, the body),
  // received at `received_ms` (milliseconds since the Unix epoch); returns Gmail's id for it. The
  // thread is `thread_id`, else the message's own id.
  std::string add(std::string_view rfc5322, std::int64_t received_ms, std::string thread_id = "");
  // Adds a message whose messages.get answer is exactly `resource_text` (for shapes no mail program
  // writes); it is listed under `id` like any other.
  void add_resource(const std::string& id, std::string resource_text, std::int64_t received_ms);
  // messages.get of this id answers 403 as Google does for a message it will not give.
  void refuse(const std::string& id);
  // messages.get of this id hangs up before answering, as a connection lost mid-way.
  void hang_up_on(const std::string& id);
  // Attachment requests answer 403 from now on.
  void refuse_attachments(bool refuse);
  // Listing requests answer this HTTP status with Google's error body (0: answer normally).
  void fail_listing(int status);

  // Requests of each kind so far.
  std::size_t lists() const;
  std::size_t gets() const;
  std::size_t attachment_gets() const;
  // The `q` of the last listing request, empty before the first.
  std::string last_query() const;

  // The milliseconds since the epoch of `days_ago` days before now, for received times.
  static std::int64_t days_ago(double days);

 private:
  struct Box;
  std::shared_ptr<Box> box_;
};

}  // namespace ferrowin::testing

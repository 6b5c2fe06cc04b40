// The Gmail step of a pass: every connected mailbox, each with a fresh access token, read through the
// seen ledger so that only new mail is fetched, then judged like any other stream.
#include <iostream>
#include <set>
#include <utility>

#include "accounts/connect.hpp"
#include "collect/collect.hpp"
#include "sources/gmail/fetch.hpp"
#include "stores/state_store.hpp"

namespace ferrowin::collect {

namespace {

namespace gmail = sources::gmail;

core::Scan mailbox_failure(const std::string& label, const std::exception& error) {
  std::cerr << label << ": " << error.what() << "\n";
  return core::failed(label, error.what());
}

// Whether the account's grant has ended, as the accounts list shows it. A mark that cannot be written
// is said on standard error and does not stop the pass.
void mark_reconnect(const core::Config& cfg, const accounts::Connect& connect, const std::string& address,
                    bool needed) {
  try {
    connect.store(cfg).mark(accounts::GOOGLE, address, needed);
  } catch (const std::exception& error) {
    std::cerr << "could not record whether " << address << " must be connected again: " << error.what()
              << "\n";
  }
}

// Reads one mailbox and judges what it gave.
core::Scan read_mailbox(const core::Config& cfg, const accounts::Connect& connect, const std::string& address,
                        const std::string& token) {
  std::vector<core::Signal> mail;
  gmail::ReadTally tally;
  {
    stores::Store state(cfg.state_path);
    const gmail::FreshTest fresh = [&](const std::vector<std::string>& guids) {
      const std::set<std::string> unseen = state.unseen(gmail::SOURCE, guids);
      return std::vector<std::string>(unseen.begin(), unseen.end());
    };
    tally = gmail::read(connect.google(cfg), token, address, cfg.lookback_days, fresh,
                        [&](core::Signal&& s) { mail.push_back(std::move(s)); });
  }
  // Every fetched message is recorded once judged, not only those in scope: a message outside the
  // scope or one the reader passes over would otherwise be fetched again on every pass. A change of
  // scope empties the ledger, so nothing recorded here is lost to a later, wider scope.
  std::vector<std::string> fetched = std::move(tally.passed_over);
  for (const core::Signal& s : mail) fetched.push_back(s.guid);
  core::Scan scan = ingest(cfg, gmail::SOURCE,
                           [&](const SignalSink& sink) {
                             for (core::Signal& s : mail) sink(std::move(s));
                           },
                           {.mark_all = true});
  stores::Store(cfg.state_path).mark_seen(gmail::SOURCE, fetched);
  return scan;
}

}  // namespace

core::Scan collect_gmail(const core::Config& cfg, const accounts::Connect& connect) {
  core::Scan scan;
  for (const accounts::Account& account : connect.mailboxes(cfg)) {
    const std::string label = "gmail (" + account.ident + ")";
    try {
      std::string token;
      try {
        token = connect.google_token(cfg, account.ident);
      } catch (const accounts::ExpiredGrant& error) {
        scan.merge(mailbox_failure(label, error));
        mark_reconnect(cfg, connect, account.ident, true);
        continue;
      }
      mark_reconnect(cfg, connect, account.ident, false);
      scan.merge(read_mailbox(cfg, connect, account.ident, token));
    } catch (const std::exception& error) {
      // One mailbox that cannot be read never keeps the others from being read.
      scan.merge(mailbox_failure(label, error));
    }
  }
  return scan;
}

}  // namespace ferrowin::collect

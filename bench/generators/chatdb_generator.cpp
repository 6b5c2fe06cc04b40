/*
 * Fills a new message database with invented traffic in three passes that share one Dice.
 * make_conversations writes the handles and chats and gives each conversation a weight,
 * make_drafts plans the messages in memory and sorts them by time, and to_spec turns one draft
 * after another into a row. A draft refers to its conversation by index, so that vector must keep
 * its order between the passes. Adding, removing or reordering a single draw changes what is
 * generated after it for the same seed.
 */
#include "bench/generators/chatdb_generator.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/generators/chatdb_builder.hpp"
#include "bench/generators/phrases.hpp"

namespace fs = std::filesystem;

namespace ferrowin::bench {

namespace {

constexpr std::int64_t SECOND = 1000000;
// Goes ahead of the words once per attachment; an attachment-only message has nothing else as its
// full text.
constexpr std::string_view ATTACHMENT = "\xEF\xBF\xBC";
constexpr std::array<std::string_view, 8> AREA_CODES{"212", "415", "312", "617", "206", "512", "303", "718"};
constexpr std::array<std::string_view, 3> MAIL_DOMAINS{"example.com", "example.org", "example.net"};

struct Conversation {
  std::string identifier;
  std::int64_t chat = 0;
  std::optional<std::int64_t> sms_chat;  // created when a message first lands in both
  bool group = false;
  // One entry for a direct chat, the members for a group. Draft::speaker indexes it, so its order
  // must not change once drafts exist.
  std::vector<std::int64_t> handles;
  std::vector<std::string> handle_ids;
  double weight = 1;
};

enum class Shape { Plain, AttachmentOnly, AttachmentWithText, Tapback };

struct Draft {
  // Unix time in microseconds, until to_spec converts it to Apple nanoseconds.
  std::int64_t micros = 0;
  std::size_t conversation = 0;
  bool from_me = false;
  std::size_t speaker = 0;  // index into the conversation's handles
  Shape shape = Shape::Plain;
  // Empty for AttachmentOnly; for Tapback the whole reaction sentence, quote included.
  std::string text;
};

// Draws until `taken` accepts the result, so no two people share a handle. Every round chooses
// afresh between a number and a mail address, so a name whose plain address is gone can still get
// a number. "Liam O'Neill" becomes "liam.oneill", at times with a number from 0 to 99 behind it.
std::string handle_text(Dice& dice, const std::string& name, std::set<std::string>& taken) {
  while (true) {
    std::string id;
    if (dice.chance(0.7)) {
      id = "+1" + std::string(dice.pick(AREA_CODES)) + "555" + std::to_string(1000 + dice.below(9000));
    } else {
      std::string local;
      for (char c : name) {
        if (c == ' ')
          local += '.';
        else if (c != '\'')
          local += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      }
      if (dice.chance(0.3)) local += std::to_string(dice.below(100));
      id = local + "@" + std::string(dice.pick(MAIL_DOMAINS));
    }
    if (taken.insert(id).second) return id;
  }
}

std::string uuid(Dice& dice) {
  static constexpr std::string_view HEX = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += HEX[dice.below(16)];
  }
  return out;
}

void validate(const GeneratorOptions& o) {
  if (o.out.empty()) throw GeneratorError("no output path given");
  std::error_code ec;
  // Looks for the side files too, since SQLite would take a leftover log as belonging to the new
  // database.
  for (std::string suffix : {"", "-wal", "-shm"}) {
    if (fs::exists(o.out.string() + suffix, ec))
      throw GeneratorError(o.out.string() + suffix + " already exists");
  }
  if (o.messages < 1 || o.conversations < 1 || o.days < 1) {
    throw GeneratorError("messages, conversations and days must each be at least 1");
  }
  // Written as negated ranges so that NaN, which fails every comparison, is rejected as well.
  if (!(o.group_share >= 0 && o.group_share <= 1) ||
      !(o.typedstream_share >= 0 && o.typedstream_share <= 1) ||
      !(o.dated_share >= 0 && o.dated_share <= 1)) {
    throw GeneratorError("shares must lie between 0 and 1");
  }
}

// Creates the people first, then the chats. The pool holds one person per direct chat plus two per
// group and two spare (11 direct and 1 group give 15), so `next_person` cannot run past its end.
// Group members come from the whole pool and may also have a direct chat.
std::vector<Conversation> make_conversations(ChatDbBuilder& db, Dice& dice, const GeneratorOptions& o,
                                             int groups) {
  int direct = o.conversations - groups;
  std::set<std::string> taken;
  std::vector<std::pair<std::int64_t, std::string>> people;
  for (int i = 0; i < direct + groups * 2 + 2; ++i) {
    std::string id = handle_text(dice, person_name(dice), taken);
    people.emplace_back(db.add_handle(id), id);
  }
  std::vector<char> is_group(static_cast<std::size_t>(o.conversations), 0);
  std::fill(is_group.begin(), is_group.begin() + groups, 1);
  // Shuffles by hand because std::shuffle may use its random source differently in each standard
  // library.
  for (std::size_t i = is_group.size(); i > 1; --i) std::swap(is_group[i - 1], is_group[dice.below(i)]);

  std::vector<Conversation> out;
  std::size_t next_person = 0;
  bool named_one = false;
  for (char group : is_group) {
    Conversation c;
    c.group = group != 0;
    if (group) {
      std::size_t size = 2 + dice.below(5);
      // The set ignores repeated draws, so members are distinct, and it yields them in pool order.
      std::set<std::size_t> members;
      while (members.size() < size) members.insert(dice.below(people.size()));
      for (auto m : members) {
        c.handles.push_back(people[m].first);
        c.handle_ids.push_back(people[m].second);
      }
      c.identifier =
          "chat" + std::to_string(100000000 + dice.below(900000000)) + std::to_string(dice.below(1000000000));
      // Most groups get a name; the first always does, so even a small file shows one.
      std::optional<std::string> name;
      if (!named_one || dice.chance(0.85)) name = std::string(group_name(dice));
      named_one = true;
      c.chat = db.add_chat(c.identifier, name, GROUP_STYLE, c.handles);
    } else {
      const auto& person = people[next_person++];
      c.handles = {person.first};
      c.handle_ids = {person.second};
      c.identifier = person.second;
      c.chat = db.add_chat(c.identifier, std::nullopt, DIRECT_STYLE, c.handles);
    }
    out.push_back(std::move(c));
  }
  // A few conversations carry most of the traffic, as in anyone's phone.
  std::vector<std::size_t> rank(out.size());
  for (std::size_t i = 0; i < rank.size(); ++i) rank[i] = i;
  for (std::size_t i = rank.size(); i > 1; --i) std::swap(rank[i - 1], rank[dice.below(i)]);
  // Rank 0 weighs 1, rank 1 about 0.54 and rank 2 about 0.37. The ranks are shuffled apart from
  // the creation order, so the busiest chat can be any of them.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i].weight = 1.0 / std::pow(static_cast<double>(rank[i] + 1), 0.9);
  return out;
}

// Finds the first running total above x. With totals 1 and 1.54, x = 1.2 gives index 1. The clamp
// covers a product that rounds up to the last total, where upper_bound returns the end.
std::size_t pick_conversation(Dice& dice, const std::vector<double>& cumulative) {
  double x = dice.unit() * cumulative.back();
  auto it = std::upper_bound(cumulative.begin(), cumulative.end(), x);
  return std::min(static_cast<std::size_t>(it - cumulative.begin()), cumulative.size() - 1);
}

// Openings of an exchange name a day more often than replies do; over a whole file the share of
// dated messages comes out close to `dated_share`.
std::string message_text(Dice& dice, bool first, double dated_share) {
  // With 0.2, an opening is dated below 0.3 and a later message below 0.17. Bursts average 4.5
  // messages, so 1/4.5 × 1.5 + 3.5/4.5 × 0.85 comes to about 0.99 of the share.
  double x = dice.unit();
  if (first)
    return phrase(dice, x < std::min(1.0, dated_share * 1.5) ? PhraseKind::Dated : PhraseKind::Opening);
  if (x < dated_share * 0.85) return phrase(dice, PhraseKind::Dated);
  return phrase(dice, x < 0.72 ? PhraseKind::Reply : PhraseKind::Opening);
}

// Exchanges of a few messages each, at random moments of the period, then sorted by time.
std::vector<Draft> make_drafts(Dice& dice, const GeneratorOptions& o,
                               const std::vector<Conversation>& convs) {
  std::vector<double> cumulative;
  double total = 0;
  for (const auto& c : convs) cumulative.push_back(total += c.weight);
  std::int64_t end = o.now.unix_micros();
  std::int64_t start = end - static_cast<std::int64_t>(o.days) * 86400 * SECOND;
  std::vector<Draft> drafts;
  drafts.reserve(static_cast<std::size_t>(o.messages));
  while (drafts.size() < static_cast<std::size_t>(o.messages)) {
    std::size_t ci = pick_conversation(dice, cumulative);
    const auto& conv = convs[ci];
    auto at = start + static_cast<std::int64_t>(dice.unit() * static_cast<double>(end - start));
    bool from_me = dice.chance(0.4);
    std::size_t burst = 1 + dice.below(8);
    // The size is tested here and again before a reaction, so the file gets exactly `messages`
    // rows, even if the last burst is cut short.
    for (std::size_t k = 0; k < burst && drafts.size() < static_cast<std::size_t>(o.messages); ++k) {
      Draft d{std::min(at, end), ci, from_me, dice.below(conv.handles.size()), Shape::Plain, {}};
      double shape = dice.unit();
      if (shape < 0.02)
        d.shape = Shape::AttachmentOnly;
      else if (shape < 0.04)
        d.shape = Shape::AttachmentWithText;
      if (d.shape != Shape::AttachmentOnly) d.text = message_text(dice, k == 0, o.dated_share);
      // Copied, not moved: the reaction below still quotes d.text.
      drafts.push_back(d);
      if (d.shape == Shape::Plain && dice.chance(0.04) &&
          drafts.size() < static_cast<std::size_t>(o.messages)) {
        // Comes from the other side 5 to 604 seconds later, but not after the end of the period.
        Draft reaction{std::min(at + 5 * SECOND + static_cast<std::int64_t>(dice.below(600)) * SECOND, end),
                       ci,
                       !from_me,
                       dice.below(conv.handles.size()),
                       Shape::Tapback,
                       tapback_text(2000 + static_cast<int>(dice.below(6)), d.text)};
        drafts.push_back(std::move(reaction));
      }
      // Squaring favours short gaps: a draw of 0.5 adds 300 seconds to the fixed 15.
      at += 15 * SECOND + static_cast<std::int64_t>(std::pow(dice.unit(), 2) * 1200.0 * SECOND);
      if (dice.chance(0.7)) from_me = !from_me;
    }
  }
  // Times clamped to the end can be equal; a stable sort then keeps a reaction behind its message.
  std::stable_sort(drafts.begin(), drafts.end(),
                   [](const Draft& a, const Draft& b) { return a.micros < b.micros; });
  return drafts;
}

MessageSpec to_spec(Dice& dice, const GeneratorOptions& o, Conversation& conv, ChatDbBuilder& db,
                    const Draft& d, GeneratorSummary& summary) {
  MessageSpec m;
  m.guid = uuid(dice);
  // Real dates carry nanoseconds; staying under half a microsecond keeps them inside the period.
  m.date = apple_nanos_of_unix_micros(d.micros) + static_cast<std::int64_t>(dice.below(500));
  m.is_from_me = d.from_me;
  // A direct chat names the other person even on sent messages; in a group, sent messages carry 0.
  m.handle_id = conv.group ? (d.from_me ? 0 : conv.handles[d.speaker]) : conv.handles.front();
  m.chats = {conv.chat};
  // The second chat is made once and kept in `conv`, hence the non-const reference; later messages
  // reuse it.
  if (!conv.group && dice.chance(0.01)) {
    if (!conv.sms_chat)
      conv.sms_chat = db.add_chat(conv.identifier, std::nullopt, DIRECT_STYLE, conv.handles, "SMS");
    m.chats.push_back(*conv.sms_chat);
    ++summary.in_two_chats;
  }
  int attachments = d.shape == Shape::AttachmentOnly || d.shape == Shape::AttachmentWithText ? 1 : 0;
  m.has_attachments = attachments > 0;
  if (d.shape == Shape::AttachmentOnly) ++summary.attachment_only;
  if (d.shape == Shape::Tapback) {
    m.associated_message_type = 2000 + static_cast<int>(dice.below(6));
    ++summary.tapbacks;
  }
  std::string full;
  for (int i = 0; i < attachments; ++i) full += ATTACHMENT;
  full += d.text;
  // With 0.33, about a third of the rows have only the blob, and the rest split evenly between
  // text alone and both.
  if (dice.chance(o.typedstream_share)) {
    m.attributed_body = typedstream_body(d.text, attachments);
    ++summary.typedstream_only;
  } else {
    m.text = full;
    if (dice.chance(0.5)) m.attributed_body = typedstream_body(d.text, attachments);
  }
  return m;
}

}  // namespace

GeneratorSummary generate_chatdb(const GeneratorOptions& o) {
  validate(o);
  if (o.out.has_parent_path()) fs::create_directories(o.out.parent_path());
  Dice dice(o.seed);
  // Rounds to the nearest whole group: 12 × 0.1 = 1.2 gives 1. A valid share keeps this between 0
  // and the conversation count.
  int groups = static_cast<int>(std::lround(o.conversations * o.group_share));
  ChatDbBuilder db(o.out);
  auto convs = make_conversations(db, dice, o, groups);
  auto drafts = make_drafts(dice, o, convs);

  GeneratorSummary summary;
  summary.conversations = o.conversations;
  summary.groups = groups;
  // The newest rows stay in the log, as they do in a copy taken while Messages runs.
  std::size_t wal_from = drafts.size() - std::max<std::size_t>(1, drafts.size() / 100);
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    if (i == wal_from) db.checkpoint();
    db.add_message(to_spec(dice, o, convs[drafts[i].conversation], db, drafts[i], summary));
    // Commits after every 20000 rows, and only ahead of the tail that begins at `wal_from`.
    if (i % 20000 == 19999 && i < wal_from) db.commit();
  }
  summary.messages = static_cast<int>(drafts.size());
  summary.in_wal_only = static_cast<int>(drafts.size() - wal_from);
  db.close(true);
  return summary;
}

}  // namespace ferrowin::bench

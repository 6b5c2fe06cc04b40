// Speed of reading one mail's words: `clean` + `summarise` over bodies of growing size (the time per
// byte should stay flat), and a whole message resource read into a Signal. Run: build/bench/bench_mail_text

#include <benchmark/benchmark.h>

#include <string>

#include "bench/generators/mail_builder.hpp"
#include "bench/generators/phrases.hpp"
#include "sources/gmail/message.hpp"
#include "sources/gmail/text.hpp"

namespace {

using namespace ferrowin;

// A mail of about `bytes` bytes: everyday sentences hard-wrapped at 72 columns, a link now and then,
// blank lines between paragraphs, and quoted history at the end.
std::string mail_body(std::size_t bytes) {
  bench::Dice dice(11);
  std::string body = "Hi Sam,\n\n";
  std::size_t column = 0;
  while (body.size() < bytes) {
    std::string sentence = bench::everyday_text(dice, 0.1) + ". ";
    if (dice.below(20) == 0)
      sentence += "See https://example.com/notes/" + std::to_string(dice.below(1000)) + " ";
    for (char c : sentence) {
      body += c;
      ++column;
      if (c == ' ' && column > 72) {
        body += '\n';
        column = 0;
      }
    }
    if (dice.below(8) == 0) body += "\n\n";
  }
  return body + "\n\nOn Mon, Jan 5, 2026 at 9:00 AM Sam Lee <sam@example.com> wrote:\n> earlier\n";
}

void BM_CleanAndSummarise(benchmark::State& state) {
  const std::string body = mail_body(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const std::string cleaned = sources::gmail::clean(body);
    benchmark::DoNotOptimize(sources::gmail::summarise(cleaned, "Budget review"));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CleanAndSummarise)->Arg(5 << 10)->Arg(50 << 10)->Arg(500 << 10)->Complexity(benchmark::oN);

void BM_ReadMessage(benchmark::State& state) {
  using namespace ferrowin::bench;
  const std::string body = mail_body(static_cast<std::size_t>(state.range(0)));
  const std::string resource =
      mail(
          "m1",
          {{"From", "\"Sam Lee\" <sam@example.com>"}, {"To", "me@example.com"}, {"Subject", "Budget review"}},
          multipart("multipart/alternative",
                    {leaf("text/html", "<p>" + body + "</p>"), leaf("text/plain", body)}))
          .dump();
  const auto zone = util::Zone::utc();
  for (auto _ : state) {
    benchmark::DoNotOptimize(sources::gmail::read_message(resource, "me@example.com", {}, zone));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * resource.size()));
}
BENCHMARK(BM_ReadMessage)->Arg(50 << 10);

}  // namespace

BENCHMARK_MAIN();

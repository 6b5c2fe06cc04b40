#include "tools/judge/run.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "tools/judge/prompt.hpp"
#include "tools/judge/protocol.hpp"

namespace ferrowin::judge {

namespace {

// Writes the whole line at once, so the reader sees it the moment it exists. False when the reader
// has gone.
bool emit(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The answer line for one request; empty when its reading cannot be written.
std::string answer_for(const Request& request, ModelServer& model) {
  const Answer answer = model.ask(build_prompt(request));
  if (!answer.reading) return error_line(request.id, answer.error);
  return reading_line(request.id, *answer.reading).value_or(std::string());
}

}  // namespace

void run(std::istream& in, int out_fd, ModelServer& model) {
  const Availability availability = model.connect();
  if (!emit(out_fd, availability_line(availability.available, availability.why)) || !availability.available)
    return;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto request = decode_request(line);
    if (!request) continue;
    const std::string answer = answer_for(*request, model);
    if (!answer.empty() && !emit(out_fd, answer)) return;
  }
}

}  // namespace ferrowin::judge

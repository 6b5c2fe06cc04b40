#pragma once

// The judge helper's wire protocol: one request per input line, one answer per output line, both JSON.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::judge {

// One line of the conversation around the message.
struct ContextLine {
  std::string from;  // "me" or "them" as the caller wrote it
  std::string text;
};

// One decoded request line.
struct Request {
  std::string id;
  std::string text;
  std::optional<std::string> sent{};
  std::optional<std::string> from{};
  std::optional<std::string> who{};
  std::optional<std::string> date{};
  std::vector<ContextLine> context{};
};

// The model's verdict on one request, as written in a reading line.
struct Reading {
  bool schedulable = false;
  int confidence = 50;  // 0 to 100
  std::string title;
  std::string reason;
};

// The request on one input line; absent when the line is not a JSON object, lacks `id` or `text`, or
// has a listed member of the wrong type (a null member counts as absent). Never throws.
std::optional<Request> decode_request(std::string_view line);

// The reading in the model's generated content (a JSON object text), or the error text saying why
// there is none: content that is not a JSON object, or `schedulable` missing or not a boolean.
// Confidence that is missing or not an integer (85.0 counts as one) reads as 50; out-of-range values
// are clamped to 0..100.
// Never throws.
struct ContentRead {
  std::optional<Reading> reading;
  std::string error;  // set exactly when `reading` is absent
};
ContentRead read_content(std::string_view content);

// The answer lines, compact JSON with a final newline.
std::string availability_line(bool available, std::string_view why = {});
// The reading line; absent when it cannot be written (text that is not UTF-8). Never throws.
std::optional<std::string> reading_line(std::string_view id, const Reading& reading);
// The error line; bytes of `error` that are not UTF-8 are replaced. Never throws.
std::string error_line(std::string_view id, std::string_view error);

}  // namespace ferrowin::judge

#pragma once

// The on-device second reading: a local language model's opinion on a borderline message, reached
// through the judge helper program.

#include <string>

namespace ferrowin::judgement {

// One reading of one message.
struct ModelRead {
  bool schedulable = false;  // belongs on a calendar or to-do list
  double confidence = 0.0;   // the model's own certainty, 0 to 1
  std::string title;         // a calendar title of a few words, at most 80 characters
  std::string reason;        // what the message is about, at most 160 characters

  // How strongly the reading favours scheduling, 0.15 to 0.85 (confidence clamped to 0..1).
  double lean() const;

  friend bool operator==(const ModelRead&, const ModelRead&) = default;
};

}  // namespace ferrowin::judgement

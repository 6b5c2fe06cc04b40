#pragma once

// What the conversation rules read in the body of a message around a candidate (does it propose,
// agree, settle, deliver, change the plan), remembered per thread for the bodies met lately. The
// candidates of one conversation share most of their neighbours, so in a flood each neighbour is read
// once rather than once for every candidate that sees it. Remembering changes no answer: each fact is
// a pure function of the body.

#include <cstddef>
#include <string_view>

namespace ferrowin::judgement {

enum class BodyFact : std::size_t { Proposes, Confirms, Settles, Delivers, ChangesPlan };
inline constexpr std::size_t BODY_FACTS = 5;

// `read(body)`, from the thread's memory when this body was read for this fact lately. `read` must
// be the one reading of `fact` (each fact is always read by the same function). Never fails beyond
// what `read` throws.
bool body_fact(std::string_view body, BodyFact fact, bool (*read)(std::string_view body));

}  // namespace ferrowin::judgement

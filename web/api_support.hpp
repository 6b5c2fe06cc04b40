#pragma once

// Helpers the review route files share: reading request members defensively, error answers, queue
// item JSON with the display name, and the one way the routes reach the learner.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/review_item.hpp"
#include "judgement/learner.hpp"
#include "web/context.hpp"

namespace ferrowin::web::api::support {

using Json = nlohmann::ordered_json;

// {"error": text}. Never fails.
Json error(std::string_view text);

// A scalar as Python's str() writes it (text as is, True/False, decimal numbers); absent for null,
// lists and objects. Never fails.
std::optional<std::string> python_text(const nlohmann::json& value);

// A member of a request body as text: `fallback` when the body is not an object, the member is
// missing, or its value is not a scalar. Never fails.
std::string text_member(const nlohmann::json& body, std::string_view key, std::string_view fallback);

// A member's truth value as Python reads it; `fallback` when it is missing. Never fails.
bool flag_member(const nlohmann::json& body, std::string_view key, bool fallback);

// The display name of an item's other party, named from the server's contacts. Never fails.
std::string who_of(const Context& ctx, const core::ReviewItem& item);

// The learner features of a queue item; every learner call of the routes goes through it. Never fails.
std::vector<std::string> features(const core::ReviewItem& item);

// A fresh learner connection when the server was started with a learner path, else absent. Throws
// util::SqliteError or std::filesystem::filesystem_error when the store cannot be opened.
std::optional<judgement::Learner> open_learner(const Context& ctx);

// Runs a route body and turns anything it throws into an error answer, so nothing escapes to the
// server. Never fails.
template <class Body>
Json guarded(Body&& body) {
  try {
    return body();
  } catch (const std::exception& exc) {
    return error(exc.what());
  } catch (...) {
    return error("Something went wrong.");
  }
}

}  // namespace ferrowin::web::api::support

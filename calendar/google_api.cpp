#include "calendar/google_api.hpp"

namespace ferrowin::calendar {

nlohmann::json google_call(const GoogleAccess& access, std::string_view method, std::string_view path,
                           const std::optional<nlohmann::json>& body,
                           const std::optional<accounts::Params>& params) {
  nlohmann::json answer =
      access.google.call(method, access.google.endpoint(path), access.token, body, params);
  // Every resource this program reads is an object; anything else (a list, a bare text) would only be
  // misread further on.
  if (!answer.is_object()) throw accounts::AuthError(std::string(UNREADABLE_ANSWER));
  return answer;
}

}  // namespace ferrowin::calendar

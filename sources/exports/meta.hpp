#pragma once

// The JSON export ("Download your information") that Instagram and Messenger share: one
// `message_*.json` file per conversation, in a folder named after the conversation.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sources/exports/common.hpp"

namespace ferrowin::sources::exports {

// Undoes the exports' habit of writing each byte of UTF-8 text as a Latin-1 character: the text's
// characters taken as bytes, when they are all below U+0100 and those bytes are UTF-8; otherwise the
// text unchanged (so text that is already right passes through). Never fails.
std::string repair_meta_text(std::string_view text);

// Whether a message body is one of the platforms' own notices (reactions, attachments, calls, theme
// and nickname changes), tested at its start and its end. Never fails.
bool is_meta_system_text(std::string_view body);

// Reads an Instagram or Messenger export under `location` as source `source` ("instagram" or
// "messenger"), one conversation file after another, giving each message to `sink` as its file is
// read. Without a user name, the user is recognised as the name that sends in most of the first
// conversations, or stays unknown. Files that cannot be read or parsed are passed over; a missing
// location gives nothing. Throws ExportError when the location exists but cannot be listed.
void read_meta(const fs::path& location, std::string_view source, const std::optional<std::string>& user_name,
               const SignalSink& sink);

// read_meta as source "instagram".
void read_instagram(const fs::path& location, const std::optional<std::string>& user_name,
                    const SignalSink& sink);

// read_meta as source "messenger".
void read_messenger(const fs::path& location, const std::optional<std::string>& user_name,
                    const SignalSink& sink);

}  // namespace ferrowin::sources::exports

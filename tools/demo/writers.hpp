#pragma once

// The demo's files, each in the format the app reads from a real machine: a Messages database, WhatsApp
// chat exports, a Contacts database, and the settings file that points the app at them.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/demo/script.hpp"

namespace ferrowin::demo {

// Writes the Messages conversations of `messages` to a new database at `path` (which must not exist):
// handles, chats (groups named), bodies (every third one only in the rich-text blob, as recent macOS
// stores them) and the tapbacks the script asks for. Returns how many messages were written,
// reactions not counted. Throws util::SqliteError when writing fails.
int write_chat_db(const std::filesystem::path& path, const Script& script,
                  const std::vector<Message>& messages);

// Writes one "WhatsApp Chat with NAME.txt" per WhatsApp conversation into `folder` (created when
// missing), in the format Android's "Export chat" writes with a US date setting. Returns how many
// messages were written. Throws util::FileError when a file cannot be written.
int write_whatsapp(const std::filesystem::path& folder, const Script& script,
                   const std::vector<Message>& messages);

// Writes a Contacts database at `path` (which must not exist; folders are created) holding every
// person of the script marked as a contact, with a phone number or an address. Returns how many
// contacts were written. Throws util::SqliteError or util::FileError when writing fails.
int write_contacts(const std::filesystem::path& path, const Script& script);

// The settings file for a demo folder `dir` (absolute): the Messages database, the WhatsApp exports and
// every store the app keeps inside `dir`, the user's name for the exports, undated items kept, and the
// on-device model off. Never fails.
std::string config_text(const std::filesystem::path& dir, const std::string& my_name);

// `text` as a TOML basic string, quotes included, with backslashes, quotes and control characters
// escaped. Never fails.
std::string toml_string(const std::string& text);

}  // namespace ferrowin::demo

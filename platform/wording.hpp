#pragma once

// Texts the program shows that name a place, tool or control of the system it runs on. Everything
// else the program says is written where it is used; only these change between platforms, so they
// are kept together here.

#include <array>
#include <string_view>

namespace ferrowin::platform::wording {

// The settings file's first comment line; "{folder}" is the application folder, home shortened to "~".
inline constexpr std::string_view SETTINGS_HEADER_FIRST = "# Ferrowin settings. Read from {folder}.";

// `check`, when the Messages database is missing.
inline constexpr std::string_view CHECK_NOT_FOUND =
    "  NOT FOUND — is a copy of your Mac's Messages database here?";

// `check`, when Messages was never set up: no database named in the settings and none at this place.
inline constexpr std::string_view CHECK_NOT_SET_UP =
    "  Not set up — to read iMessage, copy chat.db here from a Mac, or name it with db_path in config.toml";

// The Messages row of the sources, while Messages was never set up: how to give it a database.
inline constexpr std::string_view MESSAGES_HOWTO =
    "To read iMessage, copy chat.db (with chat.db-wal and chat.db-shm) from a Mac to ~/Library/Messages/ "
    "on this computer, or name the copy with db_path in config.toml.";

// The Messages reader, when the database cannot be read for lack of permission. "{db_path}" is the file.
// It must contain the word "permission": that is how a missing grant is told from a missing file.
inline constexpr std::string_view PERMISSION_DENIED =
    "permission denied reading {db_path}. Give the user running this read access to the file and its "
    "folder (for example chmod u+r), then retry.";

// The instructions printed when the database cannot be read; "{app}" is the application to restart.
inline constexpr std::array<std::string_view, 13> ACCESS_HELP{
    "",
    "Ferrowin can't read your Messages yet. The copy of your Messages database",
    "is not readable by your user, and nothing will fix that on its own, so this part is manual:",
    "",
    "  1. Find the file named by db_path in config.toml (or the path above)",
    "  2. Give your user read access to it and to its folder (chmod u+r)",
    "  3. Quit {app} completely -- Ctrl-Q, not just closing the window",
    "  4. Open {app} again and start Ferrowin",
    "",
    "If you have not copied it yet, it is ~/Library/Messages/chat.db on your Mac,",
    "together with chat.db-wal and chat.db-shm beside it.",
    "",
    "Nothing is uploaded anywhere. Your messages stay on this computer.",
};

// Where approved items go when no Google calendar is chosen: the default calendar application, reached
// through an .ics file. The option's value stays "mac" in settings and answers.
inline constexpr std::string_view LOCAL_CALENDAR_LABEL = "This computer";
inline constexpr std::string_view LOCAL_CALENDAR_DETAIL = "Calendar app";

// Taking an item off this computer's own calendar, which the program can add to but not change.
inline constexpr std::string_view REMOVE_LOCAL_EVENT_YOURSELF =
    "Remove it from your calendar app yourself — Ferrowin can only add to this computer's calendar, not "
    "change it.";

// Linking an account or saving a client, when the secret store (the desktop's Secret Service) did not
// take the credential: nothing was linked or saved, and this says how to get a store running.
inline constexpr std::string_view NO_SECRET_STORE_LINKED =
    "No secret store is running, so nothing was linked: Ferrowin keeps sign-ins only in your desktop's "
    "secret store. Start one — GNOME Keyring (gnome-keyring-daemon), or KeePassXC with Secret Service "
    "integration switched on — then connect again.";
inline constexpr std::string_view NO_SECRET_STORE_SAVED =
    "No secret store is running, so the client was not saved: Ferrowin keeps these values only in your "
    "desktop's secret store. Start one — GNOME Keyring (gnome-keyring-daemon), or KeePassXC with Secret "
    "Service integration switched on — then save again.";

// The same when secret-tool, through which the store is reached, is not installed.
inline constexpr std::string_view NO_SECRET_TOOL_LINKED =
    "secret-tool is not installed, so nothing was linked: Ferrowin keeps sign-ins only in your desktop's "
    "secret store and reaches it through secret-tool. Install it (the libsecret-tools package: sudo apt "
    "install libsecret-tools), then connect again.";
inline constexpr std::string_view NO_SECRET_TOOL_SAVED =
    "secret-tool is not installed, so the client was not saved: Ferrowin keeps these values only in your "
    "desktop's secret store and reaches it through secret-tool. Install it (the libsecret-tools package: "
    "sudo apt install libsecret-tools), then save again.";

// `check`: the secret store's line, and the note under it when it does not answer.
inline constexpr std::string_view CHECK_SECRET_STORE = "Secret Service (secret-tool)";
inline constexpr std::string_view CHECK_NO_SECRET_TOOL =
    "NOT INSTALLED — install secret-tool (libsecret-tools) to connect accounts";
inline constexpr std::string_view CHECK_SECRET_STORE_SILENT =
    "NOT ANSWERING — start GNOME Keyring (gnome-keyring-daemon) or KeePassXC's Secret Service to connect "
    "accounts";

// The name used when no desktop application can be found above this process.
inline constexpr std::string_view DEFAULT_HOST_APP = "Terminal";

// The app's own name, as its desktop entry gives it: the application that holds access when it was
// started as the desktop application (the entry's `ferrowin --app`), where macOS names the app bundle.
inline constexpr std::string_view APP_NAME = "Ferrowin";

// The page a phone gets when it opens the phone listener without the key: the link to open is shown
// on this computer.
inline constexpr std::string_view PHONE_REFUSED_HEADING = "Open the link from your computer";
inline constexpr std::string_view PHONE_REFUSED_DETAIL =
    "In Ferrowin on your computer, open Phone in the sidebar and open the link it shows on this phone. "
    "That link carries the key; this address alone does not.";

// An update whose signature does not match the build's key (where the Mac's signature check would
// refuse to open it).
inline constexpr std::string_view UPDATE_NOT_INTACT =
    "The update did not arrive intact \u2014 its signature does not match, so it has not been installed.";

// An installed copy that belongs to the package manager: how to update it there.
inline constexpr std::string_view UPDATE_BY_PACKAGE_MANAGER =
    "This copy of Ferrowin was installed by your package manager. Update it there, for example with "
    "\u201csudo apt update && sudo apt upgrade\u201d.";

// An installed copy this user cannot write; followed by its prefix, then UPDATE_NOT_YOURS_HOW, the prefix
// again and UPDATE_NOT_YOURS_END.
inline constexpr std::string_view UPDATE_NOT_YOURS =
    "This copy of Ferrowin is installed where you cannot change it:";
inline constexpr std::string_view UPDATE_NOT_YOURS_HOW =
    ". Update it the way it was installed: build the new version and run \u201csudo cmake --install build "
    "--prefix ";
inline constexpr std::string_view UPDATE_NOT_YOURS_END = "\u201d.";

}  // namespace ferrowin::platform::wording

// Brings the browser's settings file "tessel.ini" into a known form before an
// upgrade: an 8-bit file becomes UTF-16 with byte-order mark, and the settings
// a new version ("tessel_upd.ini") or an administrator ("tessel_default.ini")
// placed beside it are merged in.
#pragma once

#include <filesystem>

namespace upgrade {

// Prepares folder/tessel.ini. False when it does not exist.
bool prepare_settings(const std::filesystem::path& folder);

// Writes every key line of `from` (after its first line holding "[") into
// `into` under its section, replacing existing keys; returns how many. The
// file is read as 8-bit text and, when that yields no key, as UTF-16.
int merge_settings(const std::filesystem::path& from, const std::filesystem::path& into);

// Writes `into` anew from the UTF-16 work copy: trimmed lines, no empty ones,
// an empty line before each section after the first keys, CR LF endings.
// Deletes the work copy when at least one key line was written; returns the
// number of key lines.
int rewrite_settings(const std::filesystem::path& work, const std::filesystem::path& into);

}  // namespace upgrade

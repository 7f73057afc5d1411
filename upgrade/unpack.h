// Unpacking "upgrade.rtp" over the installation: 7z (tried first) and zip.
// Both report progress to the flow and write the details to the log; both
// undo everything they changed when they fail part-way.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "upgrade/upgrade_log.h"

namespace upgrade {

// Kinds of report the unpackers make.
enum ReportKind : int {
  kReportError = 4,     // text: a message for the user
  kReportProgress = 5,  // text: 0 .. kProgressScale in decimal
  kReportName = 7,      // text: the entry now being written (UTF-8)
  kReportStart = 22,    // unpacking starts
};
inline constexpr int kProgressScale = 32700;

// Result of an unpack the user stopped by closing the window.
inline constexpr int kUnpackCancelled = -2;

// Returns false when the flow was closed: the unpack then stops and undoes its work.
using Reporter = std::function<bool(int kind, const std::string& text, int system_error)>;

struct UnpackContext {
  UpgradeLog& log;
  Reporter report;
  std::filesystem::path root;  // the installation folder (the current directory)
};

// 0 on success; else 1 (cannot open), 2 (memory), 3 (checksum), 4
// (unsupported), 11 (cannot write), 17 (not 7z), another decoder number, or
// kUnpackCancelled.
int unpack_7z(const std::string& archive, UnpackContext& context);

// 0 on success; else the failing step's code (2: cannot open, -1: cannot
// write), or kUnpackCancelled.
int unpack_zip(const std::string& archive, UnpackContext& context);

}  // namespace upgrade

// The upgrader's string table and the fixed texts its window and message
// boxes show. The table's numbers are the ones the flow refers to.
#pragma once

#include <string>

namespace upgrade {

inline constexpr const char* kStringTable[] = {
    "",
    "Orvane Download",
    "Searching...",
    "Unable to receive update (reason %d) - Check the internet connection.",
    "Provided parameters are incorrect.",
    "Sorry, there is no download available for this version.",
    "Unable to locate tessel.ini",
    "Unable to connect to network (reason %d)",
    "receiving response",
    "%d of %d",
    "The download has timed out.  Please try again later.",
    "starting",
};

inline const char* text(int id) { return kStringTable[id]; }

inline constexpr const char* kConnecting = "Connecting...";
inline constexpr const char* kWaitingForApplication = "Waiting for application to exit...";
inline constexpr const char* kWaitingForData = "Waiting for data...";
inline constexpr const char* kFinalizeDownload = "Finalize download";
inline constexpr const char* kInstallingFiles = "Installing files";
inline constexpr const char* kInstallationFailed = "Installation failed";
inline constexpr const char* kUnableToAccess = "Unable to access executable";
inline constexpr const char* kUnableToStart = "Unable to start executable";
// Our own: the signature check.
inline constexpr const char* kCheckingSignature = "Checking the signature...";
inline constexpr const char* kNotInstalled = "The upgrade was not installed";
inline constexpr const char* kSignatureSuffix = ".minisig";  // added to the archive's address
// Our own: the address cannot become a download (too long, or begins with ':').
inline constexpr const char* kInvalidAddress =
    "The download address is not valid (it is longer than 1000 characters or begins with ':').";

// Files in the program's folder.
inline constexpr const char* kSettingsFile = "tessel.ini";
inline constexpr const char* kArchiveFile = "upgrade.rtp";
inline constexpr const char* kLogFile = "upgrade.log";
inline constexpr const char* kOldLogFile = "upgrade_old.log";

}  // namespace upgrade

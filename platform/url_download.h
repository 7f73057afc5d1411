// Downloads in place of URLDownloadToFile: HTTP and HTTPS only, certificates
// verified, redirects followed; the file appears whole or not at all.
#pragma once

#include <atomic>
#include <string>

namespace platform {

// Fetches `url` into the file `path`, replacing it. False on any failure,
// including an HTTP status of 400 or more; then `path` is left as it was.
// Setting `*cancel` ends a transfer under way (it then fails).
bool download_to_file(const std::string& url, const std::string& path, const std::atomic<bool>* cancel = nullptr);

}  // namespace platform

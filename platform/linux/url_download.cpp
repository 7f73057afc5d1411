// libcurl behind the download: into a temporary file beside the target, renamed when complete.
#include "platform/url_download.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace platform {
namespace {

// Downloads a URL with libcurl into a temporary file beside the target and renames that file onto
// the path only after a complete, non-error transfer. The two callbacks stream the body into the
// file and let an optional atomic flag cancel the transfer. libcurl's global setup runs once per
// process before the first transfer. Any failure removes the temporary file and returns false.
std::size_t writeTo(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// A nonzero return makes curl abort the transfer; a null flag never cancels.
int progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(cancel);
  return flag && flag->load() ? 1 : 0;
}

}  // namespace

bool download_to_file(const std::string& url, const std::string& path, const std::atomic<bool>* cancel) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // The process id in the name keeps two processes from writing the same temporary file; keeping
  // it beside the target lets rename replace the target in one step.
  const std::string partial = path + ".part" + std::to_string(getpid());
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (!file) return false;
  CURL* curl = curl_easy_init();
  CURLcode rc = CURLE_FAILED_INIT;
  long status = 0;
  if (curl) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // A location from outside never makes us read local files or speak other protocols.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // The transfer aborts if it averages under 1 byte per second for 60 seconds.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // This stops curl from using signals for timeouts, which matters when it runs off the main
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    // The transfer-info callback is called only when progress reporting is enabled, so
    // cancellation depends on this setting.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
  }
  const bool written = std::fclose(file) == 0;
  // curl reports HTTP error responses as success, so a status of 400 or higher is checked here; a
  // failed close also rejects the file.
  if (rc != CURLE_OK || status >= 400 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace platform

// HTTP and HTTPS downloads in place of WinINet and URLDownloadToFile, over
// libcurl: one blocking request per call, the final reply's head and its body
// handed to a receiver, failures as WinINet-style error numbers; and a whole
// file fetched into place. Certificates and host names are always verified.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Error numbers a request can end with (the values WinINet uses).
namespace inet_error {
constexpr int out_of_memory = 8;
constexpr int timeout = 12002;
constexpr int internal = 12004;
constexpr int invalid_url = 12005;
constexpr int unrecognized_scheme = 12006;
constexpr int name_not_resolved = 12007;
constexpr int cannot_connect = 12029;
constexpr int connection_aborted = 12030;
constexpr int connection_reset = 12031;
constexpr int cert_date_invalid = 12037;
constexpr int cert_name_invalid = 12038;
constexpr int invalid_ca = 12045;
constexpr int invalid_server_response = 12152;
constexpr int redirect_failed = 12156;
constexpr int security_channel = 12157;
}  // namespace inet_error

struct HttpSessionConfig {
  std::string agent;
  std::string proxy;  // "host:port"; empty: the environment's proxy settings (http_proxy, ...)
  std::uint32_t connect_timeout_ms = 30000;
  std::uint32_t receive_timeout_ms = 30000;  // no byte for this long ends the request
  std::string ca_file;                       // trusted certificates; empty: the system's
  bool redirects_to_http = false;            // whether an https request may be sent on to http
};

struct HttpHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;  // absent when the reply announces none
  std::string last_modified;
};

// Called on the requesting thread. Returning false from any call stops the
// request; the call then returns with stopped set.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  virtual bool on_head(const HttpHead& head) = 0;  // once, for the final reply
  virtual bool on_data(const char* data, std::size_t size) = 0;
  virtual bool keep_going() = 0;  // polled at least once a second while waiting
};

struct HttpResult {
  int error = 0;         // 0, or an inet_error number
  bool stopped = false;  // the receiver stopped the request
};

class HttpSession {
 public:
  explicit HttpSession(HttpSessionConfig config);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // GET url (http:// or https:// only; redirects are followed, from https to
  // http only when the configuration allows it). headers go to the server, proxy_headers only to a proxy.
  // The body is read to the end of the connection, so a reply longer or
  // shorter than its announced length is seen as such by the receiver.
  HttpResult get(const std::string& url, const std::vector<std::string>& headers,
                 const std::vector<std::string>& proxy_headers, HttpReceiver& receiver);

 private:
  HttpSessionConfig config_;
};

// Fetches `url` into the file `path`, replacing it; the file appears whole or
// not at all. False on any failure, including an HTTP status of 400 or more
// and a body shorter than announced; then `path` is left as it was. Setting
// `*cancel` ends a transfer under way (it then fails).
bool download_to_file(const std::string& url, const std::string& path, const std::atomic<bool>* cancel = nullptr);

}  // namespace platform

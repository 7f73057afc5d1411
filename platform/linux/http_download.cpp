// libcurl behind the download interface: one easy handle per request, the
// reply head parsed from header lines so that redirects and interim replies
// never reach the receiver, CURLcode mapped to WinINet-style numbers. Whole
// files go to a temporary file beside the target, renamed when complete.
#include "platform/http_download.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/text.h"

namespace platform {
namespace {

// Per-request state that the three libcurl callbacks share through their user pointer. head
// collects the reply now being parsed, and location records whether that reply named a redirect
// target. head_delivered lets the receiver see at most one head, and stopped marks that the
// receiver, not libcurl, ended the transfer.
struct Transfer {
  HttpReceiver& receiver;
  HttpHead head;
  std::string location;
  bool head_delivered = false;
  bool stopped = false;
};

// Strips blanks and tabs at the front, and also CR and LF at the back. So "Content-Length: 12\r\n"
// becomes "Content-Length: 12", and the bare "\r\n" that ends a head becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// libcurl calls this once per header line, including the status line and the blank line of every
// reply in a redirect chain. Returning anything other than n makes libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line = trim(std::string_view(data, n));
  // A status line starts a new reply, so fields gathered from an earlier redirect or interim reply
  // are discarded. For "HTTP/1.1 302 Found" the three characters after the first blank give status
  // 302; a line without a blank leaves status at its default.
  if (starts_with_nocase(line, "HTTP/")) {
    t.head = HttpHead{};
    t.location.clear();
    const auto blank = line.find(' ');
    if (blank != std::string_view::npos) t.head.status = std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
    return n;
  }
  // The blank line ends a head. A 1xx reply, or a redirect that carried a Location, is followed by
  // another reply that libcurl fetches, so it is skipped. A redirect status without Location is
  // final and is delivered like any other.
  if (line.empty()) {
    const int s = t.head.status;
    const bool interim = s / 100 == 1;
    const bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !t.location.empty();
    // Once one head has been delivered, head_delivered also keeps later blank lines, such as the
    // end of trailers, from reaching on_head again.
    if (interim || redirect || t.head_delivered) return n;
    t.head_delivered = true;
    // Returning 0 aborts the transfer; stopped lets get report the abort as the receiver's choice
    // rather than as a libcurl error.
    if (!t.receiver.on_head(t.head)) {
      t.stopped = true;
      return 0;
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const auto name = line.substr(0, colon);
  const auto value = trim(line.substr(colon + 1));
  // The size checks turn the case-insensitive prefix test into an exact name match, so a header
  // named "Content-Length-X" is ignored.
  if (starts_with_nocase(name, "content-length") && name.size() == 14) {
    std::uint64_t v = 0;
    // Any non-digit, including a sign, clears digits and the header is ignored. For "1024", v goes
    // 1, 10, 102, 1024.
    bool digits = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9') digits = false;
      if (digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) t.head.content_length = v;
  } else if (starts_with_nocase(name, "last-modified") && name.size() == 13) {
    // Only the first 63 characters of the Last-Modified value are kept.
    t.head.last_modified = std::string(value.substr(0, 63));
  } else if (starts_with_nocase(name, "location") && name.size() == 8) {
    t.location = std::string(value);
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Bytes that arrive before any head is delivered belong to a skipped reply; returning n swallows
  // them and lets libcurl go on.
  if (!t.head_delivered) return n;  // the body of a redirect
  if (!t.receiver.on_data(data, n)) {
    t.stopped = true;
    return 0;
  }
  return n;
}

// With NOPROGRESS off, libcurl calls this periodically during the transfer. A nonzero return
// aborts it, which is how keep_going cancels a download.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.receiver.keep_going()) {
    t.stopped = true;
    return 1;
  }
  return 0;
}

// message is libcurl's error buffer. It is read only to split certificate verification failures
// into name, date and authority cases by searching its text.
int map_error(CURLcode code, const char* message) {
  const std::string_view text(message);
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return inet_error::name_not_resolved;
    case CURLE_COULDNT_CONNECT:
      return inet_error::cannot_connect;
    case CURLE_OPERATION_TIMEDOUT:
      return inet_error::timeout;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return inet_error::connection_reset;
    case CURLE_PARTIAL_FILE:
      return inet_error::connection_aborted;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return inet_error::invalid_server_response;
    case CURLE_PEER_FAILED_VERIFICATION:
      if (text.find("subject name") != std::string_view::npos || text.find("host name") != std::string_view::npos ||
          text.find("hostname") != std::string_view::npos) {
        return inet_error::cert_name_invalid;
      }
      if (text.find("expired") != std::string_view::npos || text.find("not yet valid") != std::string_view::npos) {
        return inet_error::cert_date_invalid;
      }
      return inet_error::invalid_ca;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return inet_error::security_channel;
    case CURLE_URL_MALFORMAT:
      return inet_error::invalid_url;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return inet_error::unrecognized_scheme;
    case CURLE_TOO_MANY_REDIRECTS:
      return inet_error::redirect_failed;
    case CURLE_OUT_OF_MEMORY:
      return inet_error::out_of_memory;
    // Every code not listed above maps to internal.
    default:
      return inet_error::internal;
  }
}

// Owns a curl_slist and frees it when it goes out of scope. On a null return from
// curl_slist_append, add keeps the list built so far, so the destructor still frees it.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& h) {
    curl_slist* next = curl_slist_append(list, h.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

// curl_global_init must run before easy handles are used; call_once makes concurrent first
// constructions run it a single time per process.
HttpSession::HttpSession(HttpSessionConfig config) : config_(std::move(config)) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpSession::~HttpSession() = default;

// Runs one blocking transfer on a fresh easy handle. The result is stopped when a receiver
// callback ended the transfer; otherwise it carries a mapped error, which is 0 only if a head
// reached the receiver.
HttpResult HttpSession::get(const std::string& url, const std::vector<std::string>& headers,
                            const std::vector<std::string>& proxy_headers, HttpReceiver& receiver) {
  HttpResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = inet_error::out_of_memory;
    return result;
  }
  HeaderList server_list, proxy_list;
  // Connection: close always goes first. ok short-circuits, so after one failed append no more are
  // tried, and HeaderList frees both lists on the early return.
  bool ok = server_list.add("Connection: close");
  for (const auto& h : headers) ok = ok && server_list.add(h);
  for (const auto& h : proxy_headers) ok = ok && proxy_list.add(h);
  if (!ok) {
    curl_easy_cleanup(curl);
    result.error = inet_error::out_of_memory;
    return result;
  }

  // transfer and message must outlive curl_easy_perform, because libcurl keeps pointers to them
  // through the options below.
  Transfer transfer{receiver, {}, {}, false, false};
  char message[CURL_ERROR_SIZE] = {};
  const bool secure = starts_with_nocase(url, "https://");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  // NOSIGNAL keeps libcurl from using signals for name-resolution timeouts, which matters when
  // requests run off the main thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!config_.agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, config_.agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // An https request may by default be redirected only to https; redirects_to_http widens the
  // allowed redirect protocols to both.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure && !config_.redirects_to_http ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, config_.ca_file.c_str());
  if (!config_.proxy.empty()) {
    const std::string proxy = "http://" + config_.proxy;
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout_ms));
  // The receive timeout is expressed as a speed floor: staying below 1 byte per second for
  // receive_timeout_ms/1000 seconds, at least 1, aborts the transfer. So 60000 ms gives 60 s and
  // 500 ms gives 1 s.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(config_.receive_timeout_ms < 1000 ? 1 : config_.receive_timeout_ms / 1000));
  // Framing by the connection's end lets the caller see excess and short bodies.
  curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, server_list.list);
  curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxy_list.list);
  // CURLHEADER_SEPARATE sends headers only to the server and proxy_headers only to the proxy.
  curl_easy_setopt(curl, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  // Callbacks run only inside this call, so transfer holds its final state once it returns and the
  // handle can be cleaned up first.
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // A receiver stop takes precedence over whatever libcurl code the abort produced.
  if (transfer.stopped) {
    result.stopped = true;
    return result;
  }
  result.error = map_error(code, message);
  // A success code with no delivered head, for example when only interim or redirect replies were
  // seen, is reported as an invalid server response.
  if (result.error == 0 && !transfer.head_delivered) result.error = inet_error::invalid_server_response;
  return result;
}

namespace {

// Writes the body of a successful reply, no more than it announced.
class FileReceiver : public HttpReceiver {
 public:
  FileReceiver(std::FILE* file, const std::atomic<bool>* cancel) : file_(file), cancel_(cancel) {}
  // Keeps the announced length for clipping in on_data, and returns false for any status of 400 or
  // above, which stops the transfer.
  bool on_head(const HttpHead& head) override {
    length_ = head.content_length;
    return head.status < 400;
  }
  bool on_data(const char* data, std::size_t size) override {
    // Clips each chunk to the announced length and still reports success, so excess bytes are
    // dropped. With length 100, 90 already received and a 20-byte chunk, only 10 bytes are
    // written.
    if (length_ && received_ + size > *length_) size = static_cast<std::size_t>(*length_ - received_);
    received_ += size;
    return std::fwrite(data, 1, size, file_) == size;
  }
  // A null cancel pointer means the download is never cancelled.
  bool keep_going() override { return !cancel_ || !cancel_->load(); }
  // True when no length was announced, or when exactly that many bytes arrived; a short body makes
  // it false.
  bool whole() const { return !length_ || received_ == *length_; }

 private:
  std::FILE* file_;
  const std::atomic<bool>* cancel_;
  std::optional<std::uint64_t> length_;
  std::uint64_t received_ = 0;
};

}  // namespace

bool download_to_file(const std::string& url, const std::string& path, const std::atomic<bool>* cancel) {
  // The pid suffix keeps concurrent processes that write the same target from sharing one partial
  // file. Because the partial file sits beside the target, the final rename stays in the same
  // directory.
  const std::string partial = path + ".part" + std::to_string(getpid());
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (!file) return false;
  HttpSessionConfig config;
  // Whole-file downloads use a 60 s receive timeout and allow redirects from https to http.
  config.receive_timeout_ms = 60000;
  config.redirects_to_http = true;
  FileReceiver receiver(file, cancel);
  const HttpResult result = HttpSession(config).get(url, {}, {}, receiver);
  // The file is closed before the checks, so a write failure reported by fclose also fails the
  // download.
  const bool written = std::fclose(file) == 0;
  // An error, a stop, a short body, a write failure or a failed rename all remove the partial file
  // and leave the target untouched.
  if (result.error != 0 || result.stopped || !receiver.whole() || !written ||
      std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace platform

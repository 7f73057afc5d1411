// Workers wait for their start event, serve the record in their slot and
// store its final state last (release), so the timer that reads the state
// (acquire) sees the whole buffer, or the closed file, once the state says complete.
#include "upgrade/download_engine.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/http_download.h"
#include "platform/text.h"

namespace upgrade {

// Built once in open and captured by every worker thread through a shared_ptr, so the session,
// clock and header lists stay valid for a worker that close leaves running.
struct DownloadEngine::Shared {
  DownloadOptions options;
  Clock clock;
  std::unique_ptr<platform::HttpSession> session;
  std::vector<std::string> headers;
  std::vector<std::string> proxy_headers;
};

// One thread's mailbox: hand_over fills slot and sets start under the mutex, and the thread clears
// start when it wakes. stop stays set once close sets it, and finished lets close see that the
// loop has ended. slot stays non-null until the record is served, which is how hand_over tells
// that the worker is busy.
struct DownloadEngine::Worker {
  int index = 0;
  std::mutex mutex;
  std::condition_variable cv;
  bool start = false;     // auto-reset
  bool stop = false;      // manual-reset
  bool finished = false;
  std::shared_ptr<DownloadRecord> slot;
  std::thread thread;
};

// Frees the memory buffer (free of null does nothing) and closes a file that settle_file has not
// already closed.
DownloadRecord::~DownloadRecord() {
  std::free(buffer_);
  if (file_) std::fclose(file_);
}

// Example: with 123457 announced, this returns 123457 even halfway through; with no length and
// 5000 bytes in, it returns 5000.
std::uint64_t DownloadRecord::total() const {
  const auto length = length_.load(std::memory_order_acquire);
  return length == kNoLength ? received() : length;
}

// The worker writes last_modified_ in on_head while a reader may call this at any time, so the
// string is guarded by its own mutex rather than an atomic.
std::string DownloadRecord::last_modified() const {
  std::lock_guard lock(modified_mutex_);
  return last_modified_;
}

// Receives one reply into its record; `outcome` is set when the reply itself
// decides the state.
struct Fetch : platform::HttpReceiver {
  // Holds references only: the record and clock must outlive the Fetch. In the worker loop, the
  // record's shared_ptr and the captured Shared keep both alive.
  Fetch(DownloadRecord& r, const DownloadEngine::Clock& c) : record(r), clock(c) {}

  // Serves the record and stores its final state.
  void run(platform::HttpSession& session, const std::vector<std::string>& headers,
           const std::vector<std::string>& proxy_headers);

  // Returning false stops the transfer, and run gives an outcome of 0 or more precedence over
  // whatever the HTTP layer reports.
  bool end_with(int state) {
    outcome = state;
    return false;
  }

  // errno is read as the failing fopen, fwrite or fclose left it; when it is 0, EIO is stored
  // instead, so write_error() is nonzero whenever this path sets kCannotWrite.
  bool cannot_write() {
    record.write_error_.store(errno != 0 ? errno : EIO, std::memory_order_release);
    return end_with(kCannotWrite);
  }

  // Stores the data where the record keeps it.
  bool keep(const char* data, std::size_t size, std::uint64_t have) {
    // File records: a short fwrite counts as a failure, and cannot_write returns false, so the
    // whole expression is then false.
    if (record.file_) return std::fwrite(data, 1, size, record.file_) == size || cannot_write();
    // Memory records grow to the next multiple of kGrowStep above have + size. Example: have 10000
    // and size 500 give (10500 + 10239) / 10240 * 10240 = 20480. A failed realloc leaves the old
    // block in buffer_, so the destructor still frees it.
    if (have + size > record.capacity_) {
      const std::size_t step = DownloadRecord::kGrowStep;
      const std::size_t wanted = static_cast<std::size_t>((have + size + step - 1) / step * step);
      char* grown = static_cast<char*>(std::realloc(record.buffer_, wanted));
      if (!grown) return end_with(kOutOfMemory);
      record.buffer_ = grown;
      record.capacity_ = wanted;
    }
    std::memcpy(record.buffer_ + have, data, size);
    return true;
  }

  // Closes the record's file: kept when the download is complete, removed otherwise.
  int settle_file(int state) {
    if (!record.file_) return state;
    // Cleared so that, when fclose fails, cannot_write reports fclose's own errno.
    errno = 0;
    const bool closed = std::fclose(record.file_) == 0;
    record.file_ = nullptr;
    // A failed close turns a complete download into kCannotWrite, and the next step then removes
    // the file.
    if (state == kComplete && !closed) {
      cannot_write();
      state = kCannotWrite;
    }
    // Any ending other than kComplete removes the target, partial data included; the error_code
    // overload keeps a missing file from throwing.
    if (state != kComplete) {
      std::error_code ec;
      std::filesystem::remove(record.target_, ec);
    }
    return state;
  }

  // Status 304 gives kNotModified, 404 and 406 give kNotAvailable, and any other non-200 gives
  // 1000 + status, e.g. 500 gives 1500. An announced length over a nonzero limit, of zero, or of
  // kNoLength or more (that value means none) ends the download first. The target is opened only
  // after these checks, so a refused reply leaves an existing file untouched.
  bool on_head(const platform::HttpHead& head) override {
    if (head.status == 304) return end_with(kNotModified);
    if (head.status == 404 || head.status == 406) return end_with(kNotAvailable);
    if (head.status != 200) return end_with(1000 + head.status);
    std::size_t reserve = DownloadRecord::kGrowStep;
    if (head.content_length) {
      if (record.limit_ != 0 && *head.content_length > record.limit_) return end_with(kOverLimit);
      if (*head.content_length == 0) return end_with(kEmpty);
      if (*head.content_length >= DownloadRecord::kNoLength) return end_with(kOutOfMemory);
      reserve = static_cast<std::size_t>(*head.content_length);
      // Stored before any body arrives, so on_data can check excess and completion against it.
      record.length_.store(*head.content_length, std::memory_order_release);
    }
    if (!record.target_.empty()) {
      errno = 0;
      record.file_ = std::fopen(record.target_.c_str(), "wb");
      if (!record.file_) return cannot_write();
      // Each block goes straight to the file: blocks are large, and nothing
      // received waits in a buffer where the watcher of the file cannot see it.
      std::setvbuf(record.file_, nullptr, _IONBF, 0);
    } else {
      // Reserve is the whole announced length, so a known length is allocated once; without a
      // length it is one kGrowStep.
      record.buffer_ = static_cast<char*>(std::malloc(reserve));
      if (!record.buffer_) return end_with(kOutOfMemory);
      record.capacity_ = reserve;
    }
    std::lock_guard lock(record.modified_mutex_);
    // At most the first 63 characters are kept.
    record.last_modified_ = head.last_modified.substr(0, 63);
    return true;
  }

  bool on_data(const char* data, std::size_t size) override {
    if (!keep_going()) return false;
    // Relaxed loads are enough because only this worker thread writes received_ and length_.
    const std::uint64_t have = record.received_.load(std::memory_order_relaxed);
    const std::uint64_t length = record.length_.load(std::memory_order_relaxed);
    // Example: length 1000, have 900 and a block of 200 end as kTooMuchData before any of the
    // block is kept.
    if (length != DownloadRecord::kNoLength && have + size > length) return end_with(kTooMuchData);
    if (record.limit_ != 0 && have + size > record.limit_) return end_with(kOverLimit);
    // Collects the first four bytes even when they arrive split across blocks, e.g. 1 then 3.
    if (first.size() < 4) first.append(data, std::min(size, 4 - first.size()));
    if (!keep(data, size, have)) return false;
    // The release store comes after the bytes are written, so a reader that acquires received()
    // sees them in data() or the file.
    record.received_.store(have + size, std::memory_order_release);
    // Each block resets the silence that watch measures for the watchdog.
    record.last_activity_.store(clock(), std::memory_order_relaxed);
    if (!html_checked && first.size() == 4) {
      html_checked = true;
      // The bytes are already kept; with kNotAvailable, settle_file removes a file target.
      if (first.starts_with("<!") || first == "<htm" || first == "<HTM") return end_with(kNotAvailable);
    }
    // The announced count reached is a whole download, whether or not the
    // server closes the connection after it.
    if (length != DownloadRecord::kNoLength && have + size == length) return end_with(kComplete);
    return true;
  }

  // Cancellation returns false without an outcome, so run sees a stopped result and takes its
  // cancelled path. The watchdog flag set by watch gives kTimedOut instead.
  bool keep_going() override {
    if (record.cancelled_.load()) return false;
    if (record.timed_out_.load()) return end_with(kTimedOut);
    return true;
  }

  DownloadRecord& record;
  const DownloadEngine::Clock& clock;
  int outcome = -1;
  std::string first;  // the first four bytes, to tell an HTML page
  bool html_checked = false;
};

namespace {

// Any error without a case here is passed through unchanged as the state, e.g. the
// security-channel error a test expects.
int state_for_error(int error) {
  switch (error) {
    case platform::inet_error::cannot_connect:
    case platform::inet_error::name_not_resolved:
      return kCannotConnect;
    case platform::inet_error::timeout:
      return kTimedOut;
    case platform::inet_error::connection_reset:
      return kConnectionReset;
    default:
      return error;
  }
}

}  // namespace


void Fetch::run(platform::HttpSession& session, const std::vector<std::string>& headers,
                const std::vector<std::string>& proxy_headers) {
  auto& state = record.state_;
  Fetch& fetch = *this;
  state.store(kRunning, std::memory_order_release);
  const std::string& address = record.address();
  const std::string url = platform::starts_with_nocase(address, "https://") || platform::starts_with_nocase(address, "http://")
                              ? address
                              : "http://" + address;
  const auto result = session.get(url, headers, proxy_headers, fetch);
  int final_state;
  const bool announced = record.length_announced();
  // A state decided inside a callback wins over the transfer's own result.
  if (fetch.outcome >= 0) {
    final_state = fetch.outcome;
  } else if (result.stopped) {
    if (record.cancelled_.load()) {
      settle_file(kTimedOut);  // nobody looks at a cancelled record again; its partial file goes
      return;
    }
    final_state = kTimedOut;
  } else if (result.error != 0 &&
             !(announced && result.error == platform::inet_error::connection_reset &&
               record.received() == record.total())) {
    // A connection reset that comes after every announced byte has arrived is not treated as an
    // error here; it falls to the last branch and ends as kComplete.
    final_state = state_for_error(result.error);
  } else if (!announced) {
    // Without an announced length, a clean end of the reply is the only end marker, so it counts
    // as complete.
    platform::sleep_ms(3);
    final_state = kComplete;
  } else {
    // A reply that ends before its announced length is not a complete download.
    final_state = record.received() == record.total() ? kComplete : kConnectionReset;
  }
  // settle_file closes or removes the file before the release store, so a reader that sees
  // kComplete finds the file closed and whole.
  state.store(settle_file(final_state), std::memory_order_release);
}

DownloadEngine::DownloadEngine() = default;

// Ensures the worker threads are stopped, or detached, before the engine goes away.
DownloadEngine::~DownloadEngine() { close(); }

void DownloadEngine::open(const DownloadOptions& options, Clock clock) {
  // A second open while open is ignored; after close, open builds a new Shared and new workers.
  if (open_) return;
  shared_ = std::make_shared<Shared>();
  shared_->options = options;
  shared_->clock = clock ? std::move(clock) : Clock([] { return platform::monotonic_ms(); });
  platform::HttpSessionConfig config;
  char agent[64];
  std::snprintf(agent, sizeof agent, "%s/%.1f+(%d)", "Orvane", 0.0, 0);
  config.agent = agent;
  // The proxy is sent as "address:port".
  if (!options.proxy_address.empty()) config.proxy = options.proxy_address + ":" + std::to_string(options.proxy_port);
  config.connect_timeout_ms = options.connect_timeout_ms;
  config.receive_timeout_ms = options.receive_timeout_ms;
  config.ca_file = options.ca_file;
  shared_->session = std::make_unique<platform::HttpSession>(config);
  shared_->headers = {"Accept: */*", "Pragma: no-cache", "Cache-Control: no-cache"};
  // The credential is outside input placed in a header: a line break in it
  // would let it add headers of its own, so such a value is not sent.
  const auto& auth = options.proxy_auth;
  // A NUL is refused as well as CR and LF; a refused credential means no proxy header at all, not
  // a truncated one.
  if (!auth.empty() && auth.find_first_of("\r\n", 0) == std::string::npos && auth.find('\0') == std::string::npos) {
    shared_->proxy_headers = {"Proxy-Authorization: Basic " + auth};
  }

  for (int i = 0; i < kWorkers; ++i) {
    auto worker = std::make_shared<Worker>();
    worker->index = i;
    auto shared = shared_;
    // Each thread waits for start or stop, takes its slot under the lock, serves it outside the
    // lock so network calls never hold the worker mutex, then clears the slot to show it is free
    // again.
    worker->thread = std::thread([worker, shared] {
      for (;;) {
        std::shared_ptr<DownloadRecord> record;
        {
          std::unique_lock lock(worker->mutex);
          // stop is checked first, so close ends the loop even when a record is waiting in the
          // slot.
          worker->cv.wait(lock, [&] { return worker->start || worker->stop; });
          if (worker->stop) break;
          worker->start = false;
          record = worker->slot;
        }
        if (record) {
          record->last_activity_.store(shared->clock(), std::memory_order_relaxed);
          Fetch fetch(*record, shared->clock);
          fetch.run(*shared->session, shared->headers, shared->proxy_headers);
        }
        std::lock_guard lock(worker->mutex);
        // The record keeps worker_ set, so hand_over never hands a served record out again.
        worker->slot.reset();
      }
      std::lock_guard lock(worker->mutex);
      // Set and notified under the mutex so close's wait_for cannot miss it.
      worker->finished = true;
      worker->cv.notify_all();
    });
    workers_[i] = worker;
  }
  open_ = true;
}

std::shared_ptr<DownloadRecord> DownloadEngine::create(std::string_view address, std::uint64_t size_limit,
                                                       std::filesystem::path target) {
  if (!open_ || address.size() > 1000 || address.starts_with(":")) return nullptr;
  if (address.starts_with("http://")) address.remove_prefix(7);
  auto record = std::shared_ptr<DownloadRecord>(new DownloadRecord(std::string(address), size_limit, std::move(target)));
  {
    std::lock_guard lock(mutex_);
    // Newest first, so hand_over offers the newest queued records to free workers first.
    records_.push_front(record);
  }
  hand_over();
  return record;
}

// With two workers, a third queued record waits until a slot clears and a later watch or create
// calls this again.
void DownloadEngine::hand_over() {
  std::lock_guard lock(mutex_);
  for (auto& record : records_) {
    // worker_ of 0 or more means the record was handed out once; it is never reset.
    if (record->state() != kQueued || record->worker_.load() >= 0) continue;
    for (auto& worker : workers_) {
      std::lock_guard wlock(worker->mutex);
      if (worker->slot) continue;
      worker->slot = record;
      record->worker_.store(worker->index);
      worker->start = true;
      worker->cv.notify_all();
      break;
    }
  }
}

void DownloadEngine::watch() {
  if (!open_) return;
  // Read once, so every record in this pass is measured against the same time.
  const std::uint64_t now = shared_->clock();
  {
    std::lock_guard lock(mutex_);
    for (auto& record : records_) {
      if (record->worker_.load() < 0 || record->state() != kRunning) continue;
      // Example: watchdog 300, last activity 1000 and now 1400 give 400 > 300, so the flag is set;
      // the worker's next keep_going then ends the record with kTimedOut.
      if (now - record->last_activity_.load(std::memory_order_relaxed) > shared_->options.watchdog_ms) {
        record->timed_out_.store(true);
      }
    }
  }
  // Called after the watchdog pass so a slot freed since the last tick takes a queued record.
  hand_over();
}

void DownloadEngine::close() {
  if (!open_) return;
  // Cleared first, so create and watch return at once from here on.
  open_ = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& record : records_) {
      // Only records handed to a worker are flagged; queued ones are simply dropped with the list.
      // A cancelled record keeps its last state, and its partial file is removed.
      if (record->worker_.load() >= 0) record->cancelled_.store(true);
    }
    // Drops the engine's references; a caller's shared_ptr keeps its record readable.
    records_.clear();
  }
  for (auto& worker : workers_) {
    std::unique_lock lock(worker->mutex);
    worker->stop = true;
    worker->cv.notify_all();
    // Up to 2000 ms per worker, so close can take about 4 s with two workers.
    const bool ended = worker->cv.wait_for(lock, std::chrono::milliseconds(2000), [&] { return worker->finished; });
    lock.unlock();
    // A worker stuck in a network call keeps its own references; let it finish alone.
    if (ended) {
      worker->thread.join();
    } else {
      worker->thread.detach();
    }
    // The engine lets go of the worker; a detached thread still holds its own reference.
    worker.reset();
  }
}

}  // namespace upgrade

// The download engine: one record per address, served by two worker threads
// over the HTTP layer, its state and byte counts read by the flow's timer
// without a lock, and a watchdog that times out a silent download. A record
// keeps its data in memory or writes it to a file as it arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace upgrade {

// Record states; any other number is an error too (1000 + an HTTP status, or
// the network error number).
enum DownloadState : int {
  kComplete = 0,
  kQueued = 1,
  kRunning = 2,
  kTimedOut = 3,
  kOverLimit = 4,
  kCannotWrite = 5,  // the record's file could not be created or written (write_error() says why)
  kOutOfMemory = 6,
  kLengthQueryFailed = 7,
  kEmpty = 8,
  kNotModified = 9,
  kNotAvailable = 11,
  kTooMuchData = 13,
  kConnectionReset = 14,
  kCannotConnect = 429,
};

struct DownloadOptions {
  std::string proxy_address;  // empty: the environment's proxy settings
  int proxy_port = 8080;
  std::string proxy_auth;     // for "Proxy-Authorization: Basic ..."; empty: none
  std::string ca_file;        // trusted certificates; empty: the system's
  std::uint32_t watchdog_ms = 30000;
  std::uint32_t connect_timeout_ms = 30000;
  std::uint32_t receive_timeout_ms = 30000;
};

class DownloadRecord {
 public:
  static constexpr std::uint64_t kNoLength = ~std::uint64_t{0};  // no length announced
  static constexpr std::size_t kGrowStep = 10240;

  ~DownloadRecord();

  const std::string& address() const { return address_; }
  int state() const { return state_.load(std::memory_order_acquire); }
  std::uint64_t received() const { return received_.load(std::memory_order_acquire); }
  // The announced length, or the count received when none was announced.
  std::uint64_t total() const;
  bool length_announced() const { return length_.load(std::memory_order_acquire) != kNoLength; }
  // The data of a record kept in memory; complete once the state is kComplete.
  std::string_view data() const {
    return buffer_ ? std::string_view(buffer_, static_cast<std::size_t>(received())) : std::string_view();
  }
  std::size_t capacity() const { return capacity_; }
  std::string last_modified() const;
  // The file a record writes to (empty: kept in memory). It holds the whole
  // download once the state is kComplete and is removed on any other ending.
  const std::filesystem::path& target() const { return target_; }
  // The system error number behind kCannotWrite.
  int write_error() const { return write_error_.load(std::memory_order_acquire); }

 private:
  friend class DownloadEngine;
  friend struct Fetch;
  DownloadRecord(std::string address, std::uint64_t limit, std::filesystem::path target)
      : address_(std::move(address)), limit_(limit), target_(std::move(target)) {}

  std::string address_;
  std::uint64_t limit_;
  std::filesystem::path target_;
  std::FILE* file_ = nullptr;  // written by the worker only
  std::atomic<int> write_error_{0};
  std::atomic<int> state_{kQueued};
  std::atomic<int> worker_{-1};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> length_{kNoLength};
  std::atomic<std::uint64_t> last_activity_{0};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> timed_out_{false};
  char* buffer_ = nullptr;  // written by the worker only
  std::size_t capacity_ = 0;
  mutable std::mutex modified_mutex_;
  std::string last_modified_;
};

class DownloadEngine {
 public:
  using Clock = std::function<std::uint64_t()>;  // milliseconds

  DownloadEngine();
  ~DownloadEngine();
  DownloadEngine(const DownloadEngine&) = delete;
  DownloadEngine& operator=(const DownloadEngine&) = delete;

  // Starts the workers. clock: milliseconds since the program's start.
  void open(const DownloadOptions& options, Clock clock = {});

  // A queued record for the address, handed to a free worker at once; null
  // for an address over 1,000 characters or beginning with ':'. A leading
  // "http://" is dropped (the worker puts it back). With a target the data
  // goes to that file (created or truncated when the reply is accepted), so
  // memory stays bounded whatever the size; without one it is kept in memory.
  std::shared_ptr<DownloadRecord> create(std::string_view address, std::uint64_t size_limit = 0,
                                         std::filesystem::path target = {});

  // Run by every timer tick: times out silent downloads, hands queued records over.
  void watch();

  // Cancels every record, stops the workers (waiting up to 2 s each).
  void close();

  static constexpr int kWorkers = 2;

 private:
  struct Worker;
  struct Shared;
  void hand_over();

  std::shared_ptr<Shared> shared_;  // what workers use; outlives a worker left running at close
  std::mutex mutex_;
  std::list<std::shared_ptr<DownloadRecord>> records_;  // newest first
  std::shared_ptr<Worker> workers_[kWorkers];
  bool open_ = false;
};

}  // namespace upgrade

// Sound capture in place of DirectSound capture: PCM from a named (or the
// default) capture device into a ring buffer, with a notification each time a
// chosen number of bytes has arrived. Over SDL2 audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct PcmFormat {
  int channels = 2;
  int samples_per_second = 44100;
  int bits_per_sample = 16;  // 8 (unsigned) or 16 (signed, little-endian)
  int block_align() const { return channels * bits_per_sample / 8; }
  int bytes_per_second() const { return block_align() * samples_per_second; }
};

// Names of the capture devices, at most `limit`; the default device has no
// entry of its own.
std::vector<std::string> capture_device_names(std::size_t limit = 16);

class AudioCapture {
 public:
  AudioCapture();
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Opens the device whose name equals `device` (the default device when none
  // does) in `format`, with a ring of buffer_bytes and a notification every
  // notify_bytes, and starts capturing. False when no device could be opened.
  bool open(const std::string& device, const PcmFormat& format, std::size_t buffer_bytes, std::size_t notify_bytes);
  void close();
  bool is_open() const;

  // Waits up to timeout_ms (0: only looks) for a notification and consumes it.
  bool wait_notification(int timeout_ms);
  // Copies up to size captured bytes not read yet; returns how many.
  std::size_t read(std::uint8_t* data, std::size_t size);
  // Bytes captured and not read yet (bytes beyond the ring are lost).
  std::size_t available() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

// The MIDI file rules: a header chunk with a non-zero division (ticks per
// quarter, or SMPTE frames and ticks per frame), then as many track chunks
// as it names, each holding whole events: delta times of at most four bytes,
// running status only after a channel message, lengths inside the chunk and
// tempos above zero.
#include "midi_file_check.h"

namespace vidara {
namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  bool skip(std::size_t n) {
    if (n > left()) return false;
    p_ += n;
    return true;
  }
  bool byte(std::uint32_t& out) {
    if (left() < 1) return false;
    out = *p_++;
    return true;
  }
  bool be(std::size_t bytes, std::uint32_t& out) {
    if (left() < bytes) return false;
    out = 0;
    for (std::size_t i = 0; i < bytes; ++i) out = out << 8 | *p_++;
    return true;
  }
  // A variable-length quantity: at most four bytes (28 bits).
  bool vlq(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint32_t b;
      if (!byte(b)) return false;
      out = out << 7 | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool tag(const char (&name)[5]) {
    if (left() < 4) return false;
    for (int i = 0; i < 4; ++i)
      if (p_[i] != static_cast<std::uint8_t>(name[i])) return false;
    p_ += 4;
    return true;
  }
  const std::uint8_t* here() const { return p_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

std::string trackProblem(Reader track) {
  std::uint32_t running = 0;
  while (track.left() > 0) {
    std::uint32_t delta, status;
    if (!track.vlq(delta)) return "a delta time runs past its track or over four bytes";
    if (!track.byte(status)) return "an event without its status";
    if (status < 0x80) {
      if (running == 0) return "running status without a status before it";
      status = running;
      if (!track.skip(((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 0 : 1))
        return "a channel message runs past its track";
      continue;
    }
    if (status == 0xFF) {
      std::uint32_t type, length;
      if (!track.byte(type) || !track.vlq(length)) return "a meta event runs past its track";
      if (type == 0x51) {
        std::uint32_t tempo;
        if (length != 3 || !track.be(3, tempo)) return "a tempo that is not three bytes";
        if (tempo == 0) return "a tempo of zero";
        continue;
      }
      if (type == 0x2F) return {};  // end of track: what follows is not read
      if (!track.skip(length)) return "a meta event runs past its track";
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      std::uint32_t length;
      if (!track.vlq(length) || !track.skip(length)) return "a system-exclusive event runs past its track";
      continue;
    }
    if (status > 0xF0) return "a system message inside a track";
    running = status;
    if (!track.skip(((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2))
      return "a channel message runs past its track";
  }
  return {};
}

}  // namespace

std::string midiFileProblem(const std::uint8_t* data, std::size_t size) {
  Reader file(data, size);
  std::uint32_t headerLength, format, tracks, division;
  if (!file.tag("MThd") || !file.be(4, headerLength) || headerLength < 6 || headerLength > file.left())
    return "no header chunk";
  if (!file.be(2, format) || !file.be(2, tracks) || !file.be(2, division) || !file.skip(headerLength - 6))
    return "no header chunk";
  if (format > 2) return "an unknown format";
  if (tracks == 0) return "no tracks";
  if (division & 0x8000) {
    // SMPTE: minus the frames per second in the high byte, ticks per frame in the low one.
    const int frames = -static_cast<std::int8_t>(division >> 8);
    if ((frames != 24 && frames != 25 && frames != 29 && frames != 30) || (division & 0xFF) == 0)
      return "an SMPTE division without frames or ticks";
  } else if (division == 0) {
    return "a division of zero";
  }
  for (std::uint32_t t = 0; t < tracks; ++t) {
    std::uint32_t length;
    if (!file.tag("MTrk") || !file.be(4, length)) return "fewer track chunks than the header names";
    if (length > file.left()) return "a track chunk runs past the end of the file";
    if (std::string problem = trackProblem(Reader(file.here(), length)); !problem.empty()) return problem;
    file.skip(length);
  }
  return {};
}

}  // namespace vidara

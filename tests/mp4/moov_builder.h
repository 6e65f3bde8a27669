#pragma once
// Hand-built MP4 atoms for the reader's and the rewrite's edge cases.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace mp4 {

namespace mp4test {

inline std::string U32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string Atom(const std::string& type, const std::string& payload) {
  return U32(static_cast<uint32_t>(payload.size() + 8)) + type + payload;
}

inline std::string Atoms(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

// Full-atom tables: version/flags, count, entries.
inline std::string Table(const std::string& type, const std::vector<std::vector<uint32_t>>& entries) {
  std::string payload = U32(0) + U32(static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries)
    for (uint32_t v : e) payload += U32(v);
  return Atom(type, payload);
}

inline std::string Stsz(uint32_t uniform, const std::vector<uint32_t>& sizes, uint32_t count) {
  std::string payload = U32(0) + U32(uniform) + U32(uniform ? count : static_cast<uint32_t>(sizes.size()));
  for (uint32_t s : sizes) payload += U32(s);
  return Atom("stsz", payload);
}

// Version 0 headers: mvhd/mdhd with timescale at 12 and duration at 16, tkhd duration at 20.
inline std::string Mvhd(uint32_t timescale, uint32_t duration, uint8_t version = 0) {
  if (version == 0) return Atom("mvhd", U32(0) + U32(0) + U32(0) + U32(timescale) + U32(duration) + std::string(80, '\0'));
  return Atom("mvhd", std::string(1, static_cast<char>(version)) + std::string(3, '\0') + std::string(16, '\0') +
                          U32(timescale) + std::string(8, '\0') + std::string(80, '\0'));
}
inline std::string Tkhd(uint32_t duration) { return Atom("tkhd", U32(0) + U32(0) + U32(0) + U32(1) + U32(0) + U32(duration) + std::string(60, '\0')); }
inline std::string Mdhd(uint32_t timescale, uint32_t duration) {
  return Atom("mdhd", U32(0) + U32(0) + U32(0) + U32(timescale) + U32(duration) + U32(0));
}

// The handler type says what a track is: "vide", "soun", "text", ...
inline std::string Hdlr(const std::string& handler) {
  return Atom("hdlr", U32(0) + U32(0) + handler + std::string(12, '\0') + std::string(1, '\0'));
}

inline std::string Trak(const std::string& stblChildren, uint32_t timescale = 1000, uint32_t duration = 0,
                        const std::string& handler = "vide") {
  return Atom("trak", Tkhd(duration) + Atom("mdia", Mdhd(timescale, duration) + Hdlr(handler) +
                                                        Atom("minf", Atom("stbl", stblChildren))));
}

// A simple track: n samples of `size` bytes, `perChunk` samples per chunk,
// duration `delta` each, chunks laid out back to back from `base`, sync
// samples every `gop` (0: no stss). A video track when it has sync
// samples, else an audio track, unless handler says otherwise.
inline std::string SimpleTrak(uint32_t n, uint32_t size, uint32_t perChunk, uint32_t delta, uint32_t base, uint32_t gop,
                              uint32_t timescale = 1000, std::string handler = "") {
  if (handler.empty()) handler = gop ? "vide" : "soun";
  std::vector<std::vector<uint32_t>> stco;
  for (uint32_t c = 0; c * perChunk < n; ++c) stco.push_back({base + c * perChunk * size});
  std::vector<std::vector<uint32_t>> stss;
  for (uint32_t i = 1; gop && i <= n; i += gop) stss.push_back({i});
  std::string children = Table("stts", {{n, delta}}) + (gop ? Table("stss", stss) : "") +
                         Table("stsc", {{1, perChunk, 1}}) + Stsz(size, {}, n) + Table("stco", stco);
  return Trak(children, timescale, n * delta, handler);
}

}  // namespace mp4test

}  // namespace mp4

// How the MIDI import grows with the file: tracks, notes and tempo changes, each doubled.
// Near-linear growth (the "Big O" line reads N or N lg N, from sorting) is what a tune file of
// any size needs; libsmf's own ways of finding an event, a tempo or a track made each of these
// grow as N squared (65,535 one-note tracks took minutes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "tunes/formats.hpp"

namespace {

void put_word(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_track(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& events) {
  for (const char c : std::string("MTrk")) out.push_back(static_cast<std::uint8_t>(c));
  put_word(out, static_cast<std::uint32_t>(events.size() + 4), 4);
  out.insert(out.end(), events.begin(), events.end());
  static constexpr std::uint8_t end_of_track[] = {0x00, 0xFF, 0x2F, 0x00};
  out.insert(out.end(), std::begin(end_of_track), std::end(end_of_track));
}

std::vector<std::uint8_t> midi(const std::vector<std::vector<std::uint8_t>>& tracks) {
  std::vector<std::uint8_t> out;
  for (const char c : std::string("MThd")) out.push_back(static_cast<std::uint8_t>(c));
  put_word(out, 6, 4);
  put_word(out, 1, 2);
  put_word(out, static_cast<std::uint32_t>(tracks.size()), 2);
  put_word(out, 96, 2);
  for (const auto& track : tracks) put_track(out, track);
  return out;
}

// N notes, one after another, 16 pulses each.
std::vector<std::uint8_t> notes(std::int64_t n) {
  std::vector<std::uint8_t> events;
  for (std::int64_t i = 0; i < n; ++i) {
    static constexpr std::uint8_t note[] = {0x00, 0x90, 0x3C, 0x40, 0x10, 0x80, 0x3C, 0x40};
    events.insert(events.end(), std::begin(note), std::end(note));
  }
  return events;
}

// N tempo changes 16 pulses apart.
std::vector<std::uint8_t> tempos(std::int64_t n) {
  std::vector<std::uint8_t> events;
  for (std::int64_t i = 0; i < n; ++i) {
    static constexpr std::uint8_t tempo[] = {0x10, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    events.insert(events.end(), std::begin(tempo), std::end(tempo));
  }
  return events;
}

void import(benchmark::State& state, const std::vector<std::uint8_t>& file) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(marquee::tunes::convert_midi(file, "bench.mid"));
  }
  state.SetComplexityN(state.range(0));
}

void BM_midi_one_note_tracks(benchmark::State& state) {
  import(state, midi(std::vector<std::vector<std::uint8_t>>(
                    static_cast<std::size_t>(state.range(0)), notes(1))));
}
BENCHMARK(BM_midi_one_note_tracks)
    ->RangeMultiplier(2)
    ->Range(4096, 65535)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_midi_notes_in_one_track(benchmark::State& state) {
  import(state, midi({notes(state.range(0))}));
}
BENCHMARK(BM_midi_notes_in_one_track)
    ->RangeMultiplier(2)
    ->Range(25'000, 400'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_midi_tempo_changes_under_notes(benchmark::State& state) {
  import(state, midi({tempos(state.range(0)), notes(state.range(0))}));
}
BENCHMARK(BM_midi_tempo_changes_under_notes)
    ->RangeMultiplier(2)
    ->Range(12'500, 200'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

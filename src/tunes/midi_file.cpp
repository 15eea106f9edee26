// MIDI files, read with libsmf: one track or channel becomes one line of tones, the highest
// note winning wherever notes overlap.

// smf.h includes glib.h inside extern "C", where GLib's C++ templates cannot live; included
// first, GLib is already there.
#include <glib.h>
#include <smf.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "tunes/formats.hpp"
#include "tunes/timeline.hpp"

namespace marquee::tunes {
namespace {

constexpr int percussion_channel = 9;    // channel 10 as musicians count
constexpr int lowest_playable_key = 24;  // C1, 33 Hz: octave 0 of the player

// The General MIDI instruments, by program number.
constexpr std::array<std::string_view, 128> instrument_names = {"Acoustic Grand Piano",
                                                                "Bright Acoustic Piano",
                                                                "Electric Grand Piano",
                                                                "Honky-tonk Piano",
                                                                "Electric Piano 1",
                                                                "Electric Piano 2",
                                                                "Harpsichord",
                                                                "Clavinet",
                                                                "Celesta",
                                                                "Glockenspiel",
                                                                "Music Box",
                                                                "Vibraphone",
                                                                "Marimba",
                                                                "Xylophone",
                                                                "Tubular Bells",
                                                                "Dulcimer",
                                                                "Drawbar Organ",
                                                                "Percussive Organ",
                                                                "Rock Organ",
                                                                "Church Organ",
                                                                "Reed Organ",
                                                                "Accordion",
                                                                "Harmonica",
                                                                "Tango Accordion",
                                                                "Acoustic Guitar (nylon)",
                                                                "Acoustic Guitar (steel)",
                                                                "Electric Guitar (jazz)",
                                                                "Electric Guitar (clean)",
                                                                "Electric Guitar (muted)",
                                                                "Overdriven Guitar",
                                                                "Distortion Guitar",
                                                                "Guitar Harmonics",
                                                                "Acoustic Bass",
                                                                "Electric Bass (finger)",
                                                                "Electric Bass (pick)",
                                                                "Fretless Bass",
                                                                "Slap Bass 1",
                                                                "Slap Bass 2",
                                                                "Synth Bass 1",
                                                                "Synth Bass 2",
                                                                "Violin",
                                                                "Viola",
                                                                "Cello",
                                                                "Contrabass",
                                                                "Tremolo Strings",
                                                                "Pizzicato Strings",
                                                                "Orchestral Harp",
                                                                "Timpani",
                                                                "String Ensemble 1",
                                                                "String Ensemble 2",
                                                                "Synth Strings 1",
                                                                "Synth Strings 2",
                                                                "Choir Aahs",
                                                                "Voice Oohs",
                                                                "Synth Voice",
                                                                "Orchestra Hit",
                                                                "Trumpet",
                                                                "Trombone",
                                                                "Tuba",
                                                                "Muted Trumpet",
                                                                "French Horn",
                                                                "Brass Section",
                                                                "Synth Brass 1",
                                                                "Synth Brass 2",
                                                                "Soprano Sax",
                                                                "Alto Sax",
                                                                "Tenor Sax",
                                                                "Baritone Sax",
                                                                "Oboe",
                                                                "English Horn",
                                                                "Bassoon",
                                                                "Clarinet",
                                                                "Piccolo",
                                                                "Flute",
                                                                "Recorder",
                                                                "Pan Flute",
                                                                "Blown Bottle",
                                                                "Shakuhachi",
                                                                "Whistle",
                                                                "Ocarina",
                                                                "Lead 1 (square)",
                                                                "Lead 2 (sawtooth)",
                                                                "Lead 3 (calliope)",
                                                                "Lead 4 (chiff)",
                                                                "Lead 5 (charang)",
                                                                "Lead 6 (voice)",
                                                                "Lead 7 (fifths)",
                                                                "Lead 8 (bass + lead)",
                                                                "Pad 1 (new age)",
                                                                "Pad 2 (warm)",
                                                                "Pad 3 (polysynth)",
                                                                "Pad 4 (choir)",
                                                                "Pad 5 (bowed)",
                                                                "Pad 6 (metallic)",
                                                                "Pad 7 (halo)",
                                                                "Pad 8 (sweep)",
                                                                "FX 1 (rain)",
                                                                "FX 2 (soundtrack)",
                                                                "FX 3 (crystal)",
                                                                "FX 4 (atmosphere)",
                                                                "FX 5 (brightness)",
                                                                "FX 6 (goblins)",
                                                                "FX 7 (echoes)",
                                                                "FX 8 (sci-fi)",
                                                                "Sitar",
                                                                "Banjo",
                                                                "Shamisen",
                                                                "Koto",
                                                                "Kalimba",
                                                                "Bagpipe",
                                                                "Fiddle",
                                                                "Shanai",
                                                                "Tinkle Bell",
                                                                "Agogo",
                                                                "Steel Drums",
                                                                "Woodblock",
                                                                "Taiko Drum",
                                                                "Melodic Tom",
                                                                "Synth Drum",
                                                                "Reverse Cymbal",
                                                                "Guitar Fret Noise",
                                                                "Breath Noise",
                                                                "Seashore",
                                                                "Bird Tweet",
                                                                "Telephone Ring",
                                                                "Helicopter",
                                                                "Applause",
                                                                "Gunshot"};

// libsmf reports through GLib's log; while a file is read its messages are collected, to go
// into the error message instead of onto the terminal.
class GlibMessages {
 public:
  GlibMessages() { previous_ = g_log_set_default_handler(&GlibMessages::collect, this); }
  ~GlibMessages() { g_log_set_default_handler(previous_, nullptr); }
  GlibMessages(const GlibMessages&) = delete;
  GlibMessages& operator=(const GlibMessages&) = delete;

  std::string first() const { return messages_.empty() ? std::string() : messages_.front(); }

 private:
  static void collect(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<GlibMessages*>(self)->messages_.emplace_back(message ? message : "");
  }
  GLogFunc previous_;
  std::vector<std::string> messages_;
};

// smf_delete frees events and tracks one by one, each first looked up from the start of its
// array: time that grows with the square of the events (100,000 of them take seconds). The
// events and tracks are detached here and freed in one pass, which leaves smf_delete only the
// empty arrays and the tempo map.
struct SmfDeleter {
  void operator()(smf_t* smf) const {
    for (guint t = 0; t < smf->tracks_array->len; ++t) {
      auto* track = static_cast<smf_track_t*>(g_ptr_array_index(smf->tracks_array, t));
      for (guint e = 0; e < track->events_array->len; ++e) {
        auto* event = static_cast<smf_event_t*>(g_ptr_array_index(track->events_array, e));
        event->track = nullptr;
        smf_event_delete(event);
      }
      g_ptr_array_set_size(track->events_array, 0);
      track->number_of_events = 0;
      track->smf = nullptr;
      smf_track_delete(track);
    }
    g_ptr_array_set_size(smf->tracks_array, 0);
    smf->number_of_tracks = 0;
    smf_delete(smf);
  }
};

struct SourceNote {
  int track;    // 1-based
  int channel;  // 0..15
  int key;
  int start;  // pulses
  int end;
  int sounded = 0;  // pulses during which it was the highest note
};

// A tempo change as the file gives it, or a time signature (which libsmf keeps in its tempo
// map too), with the place of its meta type byte in the file.
struct TempoEvent {
  int pulse;
  unsigned micros_per_quarter;  // 0 for a time signature
  std::size_t type_at;
};

// Pulses to subticks through the tempo map, exactly (rounded down to a subtick).
class TempoMap {
 public:
  // `events` in the order of the file, track after track.
  TempoMap(unsigned ppqn, std::vector<TempoEvent> events) : ppqn_(ppqn) {
    // By time; at one time the last in the file wins.
    std::stable_sort(events.begin(), events.end(),
                     [](const TempoEvent& a, const TempoEvent& b) { return a.pulse < b.pulse; });
    for (const TempoEvent& event : events) {
      if (event.micros_per_quarter == 0) continue;
      const int pulse = event.pulse;
      const unsigned micros = event.micros_per_quarter;
      if (!changes_.empty() && changes_.back().pulse == pulse) {
        changes_.back().micros_per_quarter = micros;
      } else {
        changes_.push_back({pulse, micros, 0});
      }
    }
    if (changes_.empty() || changes_.front().pulse != 0) {
      changes_.insert(changes_.begin(), {0, 500'000, 0});  // MIDI's default, 120 per minute
    }
    for (std::size_t i = 1; i < changes_.size(); ++i) {
      const Change& before = changes_[i - 1];
      changes_[i].micro_pulses =
          before.micro_pulses +
          static_cast<Wide>(changes_[i].pulse - before.pulse) * before.micros_per_quarter;
    }
  }

  // Microseconds x pulses per quarter note up to `pulse`, over ppqn x 10^6 seconds.
  SubTicks at(int pulse) const {
    auto after = std::upper_bound(changes_.begin(), changes_.end(), pulse,
                                  [](int p, const Change& c) { return p < c.pulse; });
    const Change& change = *(after - 1);
    const Wide micro_pulses =
        change.micro_pulses + static_cast<Wide>(pulse - change.pulse) * change.micros_per_quarter;
    const Wide subticks = micro_pulses * subticks_per_second / (Wide{ppqn_} * 1'000'000);
    const Wide limit = Wide{max_timeline_ticks} * subticks_per_tick;
    return static_cast<SubTicks>(std::min(subticks, limit + 1));
  }

 private:
  struct Change {
    int pulse;
    unsigned micros_per_quarter;
    Wide micro_pulses;  // from the start to this change
  };
  unsigned ppqn_;
  std::vector<Change> changes_;
};

// libsmf trusts what a file says: a broken file can make it read past its buffers or stop on
// an assertion (a track without its end, an F7 escape, running status after a system-exclusive
// message). So the file is first walked here the way libsmf reads it (meta lengths of one byte,
// running status after any event) and refused, naming the place, unless libsmf will get
// through it; what the events mean is then libsmf's to tell. Returns the fault, or nothing.
// The tempo and time-signature events found on the way are added to `tempos`.
std::optional<std::string> structure_fault(std::span<const std::uint8_t> file,
                                           std::vector<TempoEvent>& tempos) {
  const auto hex = [](std::size_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zX", value);
    return std::string(text);
  };
  const auto big_endian = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | file[at + static_cast<std::size_t>(i)];
    return value;
  };
  if (file.size() < 14 || std::memcmp(file.data(), "MThd", 4) != 0 || big_endian(4, 4) != 6) {
    return "no MIDI header (MThd of 6 bytes)";
  }
  const std::uint32_t format = big_endian(8, 2);
  const std::uint32_t tracks = big_endian(10, 2);
  const std::uint32_t division = big_endian(12, 2);
  if (format > 1) return "format " + std::to_string(format) + " (only 0 and 1 are read)";
  if (tracks == 0) return "the header names no tracks";
  if (division == 0) return "time division 0: no pulses per quarter note";
  if (division >= 0x8000) return "times in SMPTE frames (only pulses per quarter note are read)";
  std::size_t chunk = 14;
  for (std::uint32_t track = 1; track <= tracks; ++track) {
    if (file.size() - chunk < 8) {
      return "the header names " + std::to_string(tracks) + " tracks; the file ends after " +
             std::to_string(track - 1);
    }
    const std::size_t length = big_endian(chunk + 4, 4);
    const std::size_t begin = chunk + 8;
    if (length > file.size() - begin) {
      return "chunk " + std::to_string(track) + " at byte " + hex(chunk) + " runs past the end";
    }
    const std::size_t end = begin + length;
    const bool is_track = std::memcmp(file.data() + chunk, "MTrk", 4) == 0;
    chunk = end;
    if (!is_track) continue;  // libsmf passes over other chunks
    // Reads a variable-length number of at most four bytes at `at`.
    const auto number = [&](std::size_t& at) -> std::optional<std::uint32_t> {
      std::uint32_t value = 0;
      for (int i = 0; i < 4 && at < end; ++i) {
        value = value << 7 | (file[at] & 0x7Fu);
        if ((file[at++] & 0x80) == 0) return value;
      }
      return std::nullopt;
    };
    std::size_t at = begin;
    std::uint8_t running = 0;
    std::uint64_t time = 0;
    for (;;) {
      const std::string where = "track " + std::to_string(track) + ", byte " + hex(at) + ": ";
      if (at >= end) return where + "the track ends without an end-of-track event";
      const std::optional<std::uint32_t> delta = number(at);
      if (!delta) return where + "a broken time step";
      time += *delta;
      if (time > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        return where + "the track lasts too many pulses";
      }
      if (at >= end) return where + "an event is cut off";
      const bool has_status = (file[at] & 0x80) != 0;
      const std::uint8_t status = has_status ? file[at] : running;
      const std::size_t data = has_status ? at + 1 : at;  // the byte after the status
      std::size_t message = 0;                            // the status byte and its data
      if (status < 0x80) return where + "data without a status byte";
      if (status == 0xF0) {
        if (!has_status) return where + "running status after a system-exclusive message";
        std::size_t after = data;
        const std::optional<std::uint32_t> size = number(after);
        if (!size || *size >= end - after) return where + "a broken system-exclusive message";
        at = after + *size;
      } else if (status == 0xF7) {
        return where + "an F7 escape, which libsmf cannot read";
      } else {
        if (status == 0xFF) {
          if (end - data < 2) return where + "a meta event is cut off";
          message = std::size_t{file[data + 1]} + 3;
        } else if ((status & 0xF0) != 0xF0) {
          message = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
        } else if (status == 0xF2) {
          message = 3;
        } else if (status == 0xF1 || status == 0xF3) {
          message = 2;
        } else if (status == 0xF6 || (status >= 0xF8 && status != 0xFD)) {
          message = 1;
        } else {
          return where + "status byte " + hex(status) + " is no MIDI event";
        }
        if (message - 1 > end - data) return where + "an event is cut off";
        at = data + message - 1;
      }
      running = status;
      if (status != 0xFF) continue;
      const std::uint8_t kind = file[data];
      const std::uint8_t size = file[data + 1];
      // libsmf reads tempo and time signature without looking at their lengths.
      if ((kind == 0x51 && size < 3) || (kind == 0x58 && size < 4)) {
        return where + "a tempo or time signature too short for its kind";
      }
      if (kind == 0x51 || kind == 0x58) {
        const unsigned micros = kind == 0x51 ? static_cast<unsigned>(big_endian(data + 2, 3)) : 0u;
        tempos.push_back({static_cast<int>(time), micros, data});
      }
      if (kind == 0x2F) break;
    }
  }
  return std::nullopt;
}

// Pulses per quarter note, from a header that structure_fault has found sound.
unsigned big_endian_division(std::span<const std::uint8_t> file) {
  return static_cast<unsigned>(file[12]) << 8 | file[13];
}

class MidiReader {
 public:
  MidiReader(std::span<const std::uint8_t> bytes, const std::string& source,
             const MidiChoice& choice)
      : source_(source), choice_(choice) {
    GlibMessages messages;
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      throw TuneError(source_ + ": too large for a MIDI file");
    }
    std::vector<TempoEvent> tempos;
    if (const std::optional<std::string> fault = structure_fault(bytes, tempos)) {
      throw TuneError(source_ + ": not a MIDI file that can be read (" + *fault + ")");
    }
    // libsmf gives every event its time in seconds by looking through its tempo map from the
    // end, which grows with events times tempo changes. The tempo map is made here, and libsmf
    // reads the tempo and time-signature events as another meta event (sequencer-specific).
    std::vector<std::uint8_t> without_tempos(bytes.begin(), bytes.end());
    for (const TempoEvent& tempo : tempos) without_tempos[tempo.type_at] = 0x7F;
    tempo_ = std::make_unique<TempoMap>(static_cast<unsigned>(big_endian_division(bytes)),
                                        std::move(tempos));
    smf_.reset(
        smf_load_from_memory(without_tempos.data(), static_cast<int>(without_tempos.size())));
    if (!smf_) {
      const std::string why = messages.first();
      throw TuneError(source_ + ": not a MIDI file that can be read" +
                      (why.empty() ? std::string() : " (" + why + ")"));
    }
  }

  ImportedTune read() {
    collect_notes();
    select_notes();
    std::vector<Segment> segments = highest_notes();
    return place(segments);
  }

 private:
  struct Segment {
    int start;
    int end;
    int note;  // index into notes_, or -1 for silence
  };

  [[noreturn]] void fail(const std::string& why) const { throw TuneError(source_ + ": " + why); }

  // Track by track (smf_get_next_event looks through every track for each event, which grows
  // with tracks times events), then in the order of a merged reading: by start, then track.
  void collect_notes() {
    for (int number = 1; number <= smf_->number_of_tracks; ++number) {
      smf_track_t* track = smf_get_track_by_number(smf_.get(), number);
      // Open notes by channel and key.
      std::map<std::array<int, 2>, std::size_t> open;
      for (int i = 1; i <= track->number_of_events; ++i) {
        const smf_event_t* event = smf_track_get_event_by_number(track, i);
        if (event->midi_buffer_length < 1) continue;
        const std::uint8_t status = event->midi_buffer[0];
        if (status == 0xFF) {
          if (event->midi_buffer_length >= 2 && event->midi_buffer[1] == 0x03) {
            track_names_.try_emplace(number, text_of(event));
          }
          continue;
        }
        const int kind = status & 0xF0;
        if (kind == 0xC0 && event->midi_buffer_length >= 2) {
          programs_.try_emplace({number, status & 0x0F}, event->midi_buffer[1] & 0x7F);
          continue;
        }
        if ((kind != 0x80 && kind != 0x90) || event->midi_buffer_length < 3) continue;
        const int channel = status & 0x0F;
        const int key = event->midi_buffer[1] & 0x7F;
        const int time = std::max(event->time_pulses, 0);
        const std::array<int, 2> id{channel, key};
        // A key struck again before its release ends the note that still sounds.
        if (const auto it = open.find(id); it != open.end()) {
          notes_[it->second].end = time;
          open.erase(it);
        }
        if (kind == 0x90 && event->midi_buffer[2] != 0) {
          open[id] = notes_.size();
          notes_.push_back({number, channel, key, time, time});
        }
      }
      for (const auto& [id, index] : open)
        notes_[index].end = std::max(track_end(number), notes_[index].start);
    }
    std::stable_sort(notes_.begin(), notes_.end(), [](const SourceNote& a, const SourceNote& b) {
      return a.start != b.start ? a.start < b.start : a.track < b.track;
    });
    if (notes_.empty()) fail("the file holds no notes");
  }

  // Where the track ends: its end-of-track event, after its last note or later.
  int track_end(int track) const {
    const smf_track_t* t = smf_get_track_by_number(smf_.get(), track);
    const smf_event_t* last = t ? smf_track_get_last_event(t) : nullptr;
    return last ? std::max(last->time_pulses, 0) : 0;
  }

  // Meta text, which old files write in Latin-1 rather than UTF-8: such text is taken as
  // Latin-1, so that what is printed is UTF-8.
  static std::string text_of(const smf_event_t* event) {
    char* text = smf_event_extract_text(event);
    if (!text) return {};
    std::string copy(text);
    free(text);
    const std::size_t first = copy.find_first_not_of(" \t\r\n");
    copy = first == std::string::npos
               ? std::string()
               : copy.substr(first, copy.find_last_not_of(" \t\r\n") - first + 1);
    if (g_utf8_validate(copy.data(), static_cast<gssize>(copy.size()), nullptr)) return copy;
    std::string utf8;
    for (const char ch : copy) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x80) {
        utf8 += ch;
      } else {
        utf8 += static_cast<char>(0xC0 | c >> 6);
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return utf8;
  }

  bool on_channel(const SourceNote& note) const {
    return choice_.channel ? note.channel == *choice_.channel - 1
                           : note.channel != percussion_channel;
  }

  void select_notes() {
    const int tracks = smf_->number_of_tracks;
    if (choice_.track && (*choice_.track < 1 || *choice_.track > tracks)) {
      fail("there is no track " + std::to_string(*choice_.track) + "; the file has " +
           std::to_string(tracks) + (tracks == 1 ? " track" : " tracks"));
    }
    if (choice_.channel && (*choice_.channel < 1 || *choice_.channel > 16)) {
      fail("a channel is numbered 1..16, not " + std::to_string(*choice_.channel));
    }
    std::map<int, std::size_t> per_track, all_per_track;
    for (const SourceNote& note : notes_) {
      if (on_channel(note)) ++per_track[note.track];
      ++all_per_track[note.track];
    }
    if (choice_.track) {
      track_ = *choice_.track;
    } else if (!choice_.channel) {
      // A track that calls itself the melody is believed (planetblupi's "Melody 1" has a
      // twentieth of the notes of its arpeggiated accompaniment).
      std::map<int, std::size_t> named;
      for (const auto& [track, count] : per_track) {
        if (names_the_melody(track)) named.emplace(track, count);
      }
      track_ = melody_track(named.empty() ? per_track : named);
      chosen_as_melody_ = true;
    }
    std::size_t other_tracks = 0, other_channels = 0, percussion = 0;
    std::vector<int> channels;
    for (const SourceNote& note : notes_) {
      if (track_ != 0 && note.track != track_) {
        ++other_tracks;
      } else if (!on_channel(note)) {
        ++(note.channel == percussion_channel && !choice_.channel ? percussion : other_channels);
      } else {
        chosen_.push_back(static_cast<int>(&note - notes_.data()));
        if (std::find(channels.begin(), channels.end(), note.channel) == channels.end()) {
          channels.push_back(note.channel);
        }
      }
    }
    std::sort(channels.begin(), channels.end());
    // The tune lasts as long as the tracks it comes from, so that it loops as they would;
    // another track (often the one with the tempo map) may end elsewhere.
    for (const int index : chosen_) {
      song_end_ = std::max(song_end_, track_end(notes_[static_cast<std::size_t>(index)].track));
    }
    const std::string what =
        track_ != 0 ? "track " + std::to_string(track_) + " of " + std::to_string(tracks) +
                          (choice_.channel ? ", channel " + std::to_string(*choice_.channel)
                                           : std::string())
                    : "channel " + std::to_string(choice_.channel.value_or(0)) + " of all tracks";
    // Where else notes are, so that another track can be asked for.
    std::string elsewhere;
    for (const auto& [track, count] : all_per_track) {
      if (track == track_) continue;
      elsewhere += (elsewhere.empty() ? "" : ", ") + std::to_string(track) + " (" +
                   plural(count, "note") + ")";
    }
    if (chosen_.empty()) {
      if (!choice_.track && !choice_.channel) {
        fail("no notes outside the percussion channel 10 (choose channel 10 to take those)");
      }
      fail(what + " holds no notes" +
           (elsewhere.empty() ? std::string() : "; tracks with notes: " + elsewhere));
    }
    std::string named;
    if (const auto found = track_names_.find(track_);
        track_ != 0 && found != track_names_.end() && !found->second.empty()) {
      named = ", \"" + found->second + "\"";
    }
    report_.push_back("took " + what + named + " (" + instruments(channels) + ")" +
                      (chosen_as_melody_ ? ", as the melody" : "") + ": " +
                      plural(chosen_.size(), "note"));
    if (other_tracks > 0) {
      report_.push_back("left out " + plural(other_tracks, "note") +
                        " of other tracks; tracks with notes: " + elsewhere);
    }
    if (other_channels > 0) {
      report_.push_back("left out " + plural(other_channels, "note") + " of other channels");
    }
    if (percussion > 0) {
      report_.push_back("left out " + plural(percussion, "note") + " of the percussion channel 10");
    }
    if (const auto name = track_names_.find(track_ != 0 ? track_ : 1);
        name != track_names_.end() && !name->second.empty()) {
      name_ = name->second;
    } else if (const auto first = track_names_.find(1);
               first != track_names_.end() && !first->second.empty()) {
      name_ = first->second;
    } else {
      name_ = file_stem(source_);
    }
  }

  // The melody, as measured on abcmidi's examples and the openttd-openmsx tunes: of the
  // tracks with at least a quarter as many notes as the fullest, the one with the highest
  // mean key among those that play one note at a time (two or more notes held for under a
  // quarter of the time they sound) above the bass (mean key G3, 55, or higher); when no
  // track is such a line, the track with the highest mean key. The first of equals.
  int melody_track(const std::map<int, std::size_t>& per_track) const {
    std::size_t most = 0;
    for (const auto& [track, count] : per_track) most = std::max(most, count);
    struct Line {
      int track;
      double mean_key;
      bool single;
    };
    // The notes of each track, gathered once: a look through all notes for each track would
    // grow with tracks times notes.
    std::map<int, std::vector<const SourceNote*>> by_track;
    for (const SourceNote& note : notes_) {
      if (on_channel(note)) by_track[note.track].push_back(&note);
    }
    std::vector<Line> lines;
    for (const auto& [track, count] : per_track) {
      if (count * 4 < most) continue;
      std::vector<std::pair<int, int>> changes;  // time, +1 / -1
      double keys = 0;
      for (const SourceNote* note_of_track : by_track[track]) {
        const SourceNote& note = *note_of_track;
        keys += note.key;
        if (note.end <= note.start) continue;
        changes.emplace_back(note.start, 1);
        changes.emplace_back(note.end, -1);
      }
      std::ranges::sort(changes);  // at equal times, ends first
      long sounding = 0, several = 0;
      int held = 0, since = 0;
      for (const auto& [time, step] : changes) {
        if (held >= 1) sounding += time - since;
        if (held >= 2) several += time - since;
        held += step;
        since = time;
      }
      lines.push_back({track, keys / static_cast<double>(count),
                       several * 4 < sounding && keys / static_cast<double>(count) >= 55});
    }
    const auto best = [&](bool single_only) {
      int chosen = 0;
      double highest = -1;
      for (const Line& line : lines) {
        if ((single_only && !line.single) || line.mean_key <= highest) continue;
        highest = line.mean_key;
        chosen = line.track;
      }
      return chosen;
    };
    const int single = best(true);
    return single != 0 ? single : best(false);
  }

  bool names_the_melody(int track) const {
    const auto found = track_names_.find(track);
    if (found == track_names_.end()) return false;
    std::string name = found->second;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::ranges::any_of(
        std::array<std::string_view, 4>{"melod", "lead", "solo", "vocal"},
        [&](std::string_view word) { return name.find(word) != std::string::npos; });
  }

  // "channel 1, Acoustic Guitar (nylon); channel 2, ..." for the channels of the chosen notes.
  std::string instruments(const std::vector<int>& channels) const {
    std::string text;
    for (const int channel : channels) {
      // The chosen track's own program change, else one on that channel in another track.
      auto found = programs_.find({track_, channel});
      if (found == programs_.end()) {
        found = std::ranges::find_if(programs_,
                                     [&](const auto& p) { return p.first.second == channel; });
      }
      std::string name(
          instrument_names[found == programs_.end() ? 0  // General MIDI's program before any change
                                                    : static_cast<std::size_t>(found->second)]);
      if (channel == percussion_channel) name = "percussion";
      text += (text.empty() ? "" : "; ") + ("channel " + std::to_string(channel + 1)) + ", " + name;
    }
    return text;
  }

  // The speaker sounds one tone: at every moment the highest of the notes held, the latest
  // struck of equal keys. A note lower than another held one waits under it and sounds
  // again, struck anew, when the higher note ends.
  std::vector<Segment> highest_notes() {
    struct Change {
      int time;
      bool starts;
      int note;
    };
    std::vector<Change> changes;
    std::size_t zero_length = 0;
    for (const int index : chosen_) {
      const SourceNote& note = notes_[static_cast<std::size_t>(index)];
      if (note.end <= note.start) {
        ++zero_length;
        continue;
      }
      changes.push_back({note.start, true, index});
      changes.push_back({note.end, false, index});
    }
    if (zero_length > 0) {
      report_.push_back("left out " + plural(zero_length, "note") + " that ended where they began");
    }
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
      return a.time != b.time ? a.time < b.time : (a.starts < b.starts);  // ends first
    });
    // Held notes in order of precedence, the highest last: key, then start, then index.
    std::set<std::array<int, 3>> held;
    const auto rank = [&](int index) {
      const SourceNote& note = notes_[static_cast<std::size_t>(index)];
      return std::array<int, 3>{note.key, note.start, index};
    };
    std::vector<Segment> segments;
    int top = -1;
    int since = 0;
    for (std::size_t i = 0; i < changes.size();) {
      const int time = changes[i].time;
      for (; i < changes.size() && changes[i].time == time; ++i) {
        if (changes[i].starts) {
          held.insert(rank(changes[i].note));
        } else {
          held.erase(rank(changes[i].note));
        }
      }
      const int now = held.empty() ? -1 : (*held.rbegin())[2];
      if (now == top) continue;
      close_segment(segments, since, time, top);
      since = time;
      top = now;
    }
    close_segment(segments, since, std::max(song_end_, since), top);
    return segments;
  }

  void close_segment(std::vector<Segment>& segments, int start, int end, int note) {
    if (end <= start) return;
    if (note >= 0) notes_[static_cast<std::size_t>(note)].sounded += end - start;
    segments.push_back({start, end, note});
  }

  ImportedTune place(const std::vector<Segment>& segments) {
    std::size_t hidden = 0, cut = 0, folded = 0;
    for (const int index : chosen_) {
      const SourceNote& note = notes_[static_cast<std::size_t>(index)];
      if (note.end <= note.start) continue;
      if (note.sounded == 0) {
        ++hidden;
      } else {
        if (note.sounded < note.end - note.start) ++cut;
        if (note.key < lowest_playable_key) ++folded;
      }
    }
    if (hidden > 0) {
      report_.push_back("left out " + plural(hidden, "note") +
                        " that sounded only under higher notes");
    }
    if (cut > 0) {
      report_.push_back("cut " + plural(cut, "note") + " where higher notes sounded over them");
    }
    if (folded > 0) {
      report_.push_back("raised " + plural(folded, "note") +
                        " below C1 (33 Hz) by whole octaves into the lowest octave");
    }
    const TempoMap& tempo = *tempo_;
    Timeline timeline;
    timeline.separate_repeated_tones();
    for (const Segment& segment : segments) {
      TuneNote tone{0, TuneNote::rest, 0, 0};
      if (segment.note >= 0) {
        const int key = notes_[static_cast<std::size_t>(segment.note)].key;
        // MIDI key 60 is middle C, which starts the player's octave 3.
        tone.octave = static_cast<std::uint8_t>(std::max(key / 12 - 2, 0));
        tone.semitone = static_cast<std::uint8_t>(key % 12);
      }
      const SubTicks end = tempo.at(segment.end);
      const std::string where = source_ + ": at pulse " + std::to_string(segment.end) + ": ";
      timeline.add(tone, end - timeline.end(), where);
    }
    ImportedTune imported = timeline.to_tune(name_);
    imported.report.insert(imported.report.begin(), report_.begin(), report_.end());
    return imported;
  }

  const std::string& source_;
  MidiChoice choice_;
  std::unique_ptr<smf_t, SmfDeleter> smf_;
  std::unique_ptr<TempoMap> tempo_;
  std::vector<SourceNote> notes_;
  std::vector<int> chosen_;
  std::map<int, std::string> track_names_;
  std::map<std::pair<int, int>, int> programs_;  // the first program of a track's channel
  std::vector<std::string> report_;
  std::string name_;
  int song_end_ = 0;
  int track_ = 0;  // 0: all tracks
  bool chosen_as_melody_ = false;
};

}  // namespace

ImportedTune convert_midi(std::span<const std::uint8_t> bytes, const std::string& source,
                          const MidiChoice& choice) {
  return MidiReader(bytes, source, choice).read();
}

}  // namespace marquee::tunes

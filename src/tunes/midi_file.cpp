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
#include <queue>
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

struct SmfDeleter {
  void operator()(smf_t* smf) const { smf_delete(smf); }
};

struct SourceNote {
  int track;    // 1-based
  int channel;  // 0..15
  int key;
  int start;  // pulses
  int end;
  int sounded = 0;  // pulses during which it was the highest note
};

// Pulses to subticks through the tempo map, exactly (rounded down to a subtick).
class TempoMap {
 public:
  TempoMap(const smf_t& smf) : ppqn_(static_cast<unsigned>(smf.ppqn)) {
    for (int i = 0;; ++i) {
      const smf_tempo_t* tempo = smf_get_tempo_by_number(&smf, i);
      if (!tempo) break;
      const int pulse = std::max(tempo->time_pulses, 0);
      const auto micros = static_cast<unsigned>(std::max(tempo->microseconds_per_quarter_note, 0));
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
// through it; what the events mean is then libsmf's to tell. A file that merely stops short,
// as common players read it, is mended instead, with a warning each: a header that counts more
// tracks than follow, a chunk whose length runs past the end of the file, a track without its
// end-of-track event (or whose last event is cut off) ends after its last whole event.
struct MidiStructure {
  std::optional<std::string> fault;
  std::vector<std::uint8_t> mended;  // the file as libsmf is to read it; empty: as it is
  std::vector<std::string> warnings;
};

MidiStructure check_structure(std::span<const std::uint8_t> file) {
  MidiStructure result;
  const auto refuse = [&](std::string why) {
    result.fault = std::move(why);
    return result;
  };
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
    return refuse("no MIDI header (MThd of 6 bytes)");
  }
  const std::uint32_t format = big_endian(8, 2);
  const std::uint32_t tracks = big_endian(10, 2);
  const std::uint32_t division = big_endian(12, 2);
  if (format > 1) return refuse("format " + std::to_string(format) + " (only 0 and 1 are read)");
  if (tracks == 0) return refuse("the header names no tracks");
  if (division == 0) return refuse("time division 0: no pulses per quarter note");
  if (division >= 0x8000) {
    return refuse("times in SMPTE frames (only pulses per quarter note are read)");
  }
  // Each chunk as it is to be read: its bytes and, for a track that stops short, where its
  // last whole event ends.
  struct Chunk {
    std::size_t at, begin, end;
    std::optional<std::size_t> cut;
  };
  std::vector<Chunk> chunks;
  bool mend = false;
  std::size_t chunk = 14;
  std::uint32_t found = 0;
  for (std::uint32_t track = 1; track <= tracks; ++track) {
    if (file.size() - chunk < 8) {
      if (track == 1)
        return refuse("the header names " + std::to_string(tracks) + " tracks, but none follows");
      result.warnings.push_back("the header names " + std::to_string(tracks) +
                                " tracks; the file ends after " + std::to_string(track - 1) +
                                ": read those");
      mend = true;
      break;
    }
    ++found;
    const std::size_t length = big_endian(chunk + 4, 4);
    const std::size_t begin = chunk + 8;
    std::size_t end = begin + length;
    if (length > file.size() - begin) {
      result.warnings.push_back("chunk " + std::to_string(track) + " at byte " + hex(chunk) +
                                " gives a length of " + std::to_string(length) +
                                " bytes, but the file ends " + std::to_string(file.size() - begin) +
                                " bytes after its start: read what is there");
      end = file.size();
      mend = true;
    }
    chunks.push_back({chunk, begin, end, std::nullopt});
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
    // The track stops short at `event`, the start of its first incomplete event.
    const auto stop_short = [&](std::size_t event, const std::string& what) {
      result.warnings.push_back("track " + std::to_string(track) + ", byte " + hex(event) + ": " +
                                what + "; read the track up to there");
      chunks.back().cut = event;
      mend = true;
    };
    for (;;) {
      const std::size_t event = at;
      const std::string where = "track " + std::to_string(track) + ", byte " + hex(at) + ": ";
      if (at >= end) {
        stop_short(event, "the track ends without an end-of-track event");
        break;
      }
      const std::optional<std::uint32_t> delta = number(at);
      if (!delta) {
        if (at >= end && end - event < 4) {
          stop_short(event, "the last event is cut off");
          break;
        }
        return refuse(where + "a broken time step");
      }
      time += *delta;
      if (time > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        return refuse(where + "the track lasts too many pulses");
      }
      if (at >= end) {
        stop_short(event, "the last event is cut off");
        break;
      }
      const bool has_status = (file[at] & 0x80) != 0;
      const std::uint8_t status = has_status ? file[at] : running;
      const std::size_t data = has_status ? at + 1 : at;  // the byte after the status
      std::size_t message = 0;                            // the status byte and its data
      if (status < 0x80) return refuse(where + "data without a status byte");
      if (status == 0xF0) {
        if (!has_status) return refuse(where + "running status after a system-exclusive message");
        std::size_t after = data;
        const std::optional<std::uint32_t> size = number(after);
        if (!size && after < end) return refuse(where + "a broken system-exclusive message");
        if (!size || *size >= end - after) {
          stop_short(event, "the last event is cut off");
          break;
        }
        at = after + *size;
      } else if (status == 0xF7) {
        return refuse(where + "an F7 escape, which libsmf cannot read");
      } else {
        if (status == 0xFF) {
          if (end - data < 2) {
            stop_short(event, "the last event is cut off");
            break;
          }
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
          return refuse(where + "status byte " + hex(status) + " is no MIDI event");
        }
        if (message - 1 > end - data) {
          stop_short(event, "the last event is cut off");
          break;
        }
        at = data + message - 1;
      }
      running = status;
      if (status != 0xFF) continue;
      const std::uint8_t kind = file[data];
      const std::uint8_t size = file[data + 1];
      // libsmf reads tempo and time signature without looking at their lengths.
      if ((kind == 0x51 && size < 3) || (kind == 0x58 && size < 4)) {
        return refuse(where + "a tempo or time signature too short for its kind");
      }
      if (kind == 0x2F) break;
    }
  }
  if (!mend) return result;
  // The mended file: the header with the tracks found, every chunk with the length of what is
  // read of it, and an end-of-track event after a track's last whole event.
  std::vector<std::uint8_t>& out = result.mended;
  out.assign(file.begin(), file.begin() + 14);
  out[10] = static_cast<std::uint8_t>(found >> 8);
  out[11] = static_cast<std::uint8_t>(found);
  static constexpr std::uint8_t end_of_track[] = {0x00, 0xFF, 0x2F, 0x00};
  for (const Chunk& c : chunks) {
    const std::size_t kept = c.cut.value_or(c.end) - c.begin;
    const std::size_t length = kept + (c.cut ? sizeof end_of_track : 0);
    out.insert(out.end(), file.begin() + static_cast<long>(c.at),
               file.begin() + static_cast<long>(c.at + 4));
    for (const int shift : {24, 16, 8, 0})
      out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), file.begin() + static_cast<long>(c.begin),
               file.begin() + static_cast<long>(c.begin + kept));
    if (c.cut) out.insert(out.end(), std::begin(end_of_track), std::end(end_of_track));
  }
  return result;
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
    MidiStructure structure = check_structure(bytes);
    if (structure.fault) {
      throw TuneError(source_ + ": not a MIDI file that can be read (" + *structure.fault + ")");
    }
    read_warnings_ = std::move(structure.warnings);
    if (!structure.mended.empty()) bytes = structure.mended;
    smf_.reset(smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size())));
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

  void collect_notes() {
    // Open notes by track, channel and key.
    std::map<std::array<int, 3>, std::size_t> open;
    smf_rewind(smf_.get());
    while (const smf_event_t* event = smf_get_next_event(smf_.get())) {
      if (event->midi_buffer_length < 1) continue;
      const std::uint8_t status = event->midi_buffer[0];
      if (status == 0xFF) {
        if (event->midi_buffer_length >= 2 && event->midi_buffer[1] == 0x03) {
          track_names_.try_emplace(event->track_number, text_of(event));
        }
        continue;
      }
      const int kind = status & 0xF0;
      if (kind == 0xC0 && event->midi_buffer_length >= 2) {
        programs_.try_emplace({event->track_number, status & 0x0F}, event->midi_buffer[1] & 0x7F);
        continue;
      }
      if ((kind != 0x80 && kind != 0x90) || event->midi_buffer_length < 3) continue;
      const int channel = status & 0x0F;
      const int key = event->midi_buffer[1] & 0x7F;
      const int time = std::max(event->time_pulses, 0);
      const std::array<int, 3> id{event->track_number, channel, key};
      // A key struck again before its release ends the note that still sounds.
      if (const auto it = open.find(id); it != open.end()) {
        notes_[it->second].end = time;
        open.erase(it);
      }
      if (kind == 0x90 && event->midi_buffer[2] != 0) {
        open[id] = notes_.size();
        notes_.push_back({event->track_number, channel, key, time, time});
      }
    }
    for (const auto& [id, index] : open)
      notes_[index].end = std::max(track_end(notes_[index].track), notes_[index].start);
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
    std::map<int, std::size_t> all_per_track;
    for (const SourceNote& note : notes_) ++all_per_track[note.track];
    if (choice_.track || choice_.channel) {
      select_asked(all_per_track);
    } else {
      select_melody();
    }
    // The tune lasts as long as the tracks it comes from, so that it loops as they would;
    // another track (often the one with the tempo map) may end elsewhere.
    for (const int index : chosen_) {
      song_end_ = std::max(song_end_, track_end(notes_[static_cast<std::size_t>(index)].track));
    }
    const int named_track = track_ != 0 ? track_ : 1;
    if (const auto name = track_names_.find(named_track);
        name != track_names_.end() && !name->second.empty()) {
      name_ = name->second;
    } else if (const auto first = track_names_.find(1);
               first != track_names_.end() && !first->second.empty()) {
      name_ = first->second;
    } else {
      name_ = file_stem(source_);
    }
  }

  // The notes of the track or channel asked for, every channel but percussion of a track
  // unless one is named.
  void select_asked(const std::map<int, std::size_t>& all_per_track) {
    const int tracks = smf_->number_of_tracks;
    if (choice_.track) track_ = *choice_.track;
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
      fail(what + " holds no notes" +
           (elsewhere.empty() ? std::string() : "; tracks with notes: " + elsewhere));
    }
    report_.push_back("took " + what + track_label(track_) + " (" + instruments(track_, channels) +
                      "), as asked: " + plural(chosen_.size(), "note"));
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
  }

  // One line of music: the notes of one channel of one track. A format-0 file keeps all its
  // channels in its one track, so voices, not tracks, are what the melody is chosen among.
  struct Voice {
    int track = 0;
    int channel = 0;
    std::size_t notes = 0;
    double mean_key = 0;
    std::size_t on_top = 0;  // onsets at which it strikes the highest note sounding
    double score = 0;
    std::vector<std::pair<int, int>> phrases;  // [start, end) in pulses, split at rests
    std::size_t taken = 0;                     // notes that went into the tune
    bool candidate = false;                    // above the bass
  };

  // What a listener hears as the tune, as measured on the MIDI files of abcmidi's examples,
  // openttd-openmsx, planetblupi-music-midi and other Debian game and music packages: the
  // voice that is most often on top. Every voice but percussion and the bass (mean key under
  // G3, 55) is a candidate; each scores the onsets at which it strikes the highest note that
  // any candidate sounds (twice over when its track calls itself the melody, lead, solo or
  // vocal). At every moment the tune follows the best-scoring candidate that is within a
  // phrase, a phrase being a voice's notes with no rest of two beats or more between them: the
  // leading voice is left only at such rests, where the next best that sounds (a bass line only
  // where no candidate does) fills in until the leading one comes back. A melody handed from
  // one track to another is followed, and a line that comes in late or sparsely plays only
  // where it sounds.
  void select_melody() {
    std::map<std::pair<int, int>, Voice> voices;
    for (const SourceNote& note : notes_) {
      if (note.channel == percussion_channel) continue;
      Voice& voice = voices[{note.track, note.channel}];
      voice.track = note.track;
      voice.channel = note.channel;
      ++voice.notes;
      voice.mean_key += note.key;
    }
    if (voices.empty()) {
      fail("no notes outside the percussion channel 10 (choose channel 10 to take those)");
    }
    for (auto& [id, voice] : voices) voice.mean_key /= static_cast<double>(voice.notes);
    constexpr double lowest_melody_key = 55;  // G3
    const bool any_above_bass = std::ranges::any_of(
        voices, [](const auto& v) { return v.second.mean_key >= lowest_melody_key; });
    const auto candidate = [&](const SourceNote& note) {
      if (note.channel == percussion_channel) return false;
      return !any_above_bass || voices.at({note.track, note.channel}).mean_key >= lowest_melody_key;
    };
    std::vector<int> order;  // the sounding notes but percussion, by start
    for (std::size_t i = 0; i < notes_.size(); ++i) {
      if (notes_[i].channel != percussion_channel && notes_[i].end > notes_[i].start)
        order.push_back(static_cast<int>(i));
    }
    if (order.empty()) fail("the file holds no notes that sound");
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return notes_[static_cast<std::size_t>(a)].start < notes_[static_cast<std::size_t>(b)].start;
    });
    // Onsets on top: the notes struck within a beat and still held at each onset.
    const int beat = std::max(smf_->ppqn, 1);
    {
      std::multiset<int> held;
      std::priority_queue<std::pair<int, int>, std::vector<std::pair<int, int>>, std::greater<>>
          ending;  // end, key
      for (std::size_t i = 0; i < order.size();) {
        const int time = notes_[static_cast<std::size_t>(order[i])].start;
        while (!ending.empty() && ending.top().first <= time) {
          held.erase(held.find(ending.top().second));
          ending.pop();
        }
        std::size_t group_end = i;
        for (; group_end < order.size() &&
               notes_[static_cast<std::size_t>(order[group_end])].start == time;
             ++group_end) {
          const SourceNote& note = notes_[static_cast<std::size_t>(order[group_end])];
          if (!candidate(note)) continue;
          // A note counts against the others for a beat: a long note held under a moving
          // line is an accompaniment, not the top the line is heard against.
          held.insert(note.key);
          ending.emplace(std::min(note.end, note.start + beat), note.key);
        }
        const int top = held.empty() ? -1 : *held.rbegin();
        std::set<std::pair<int, int>> scored;
        for (; i < group_end; ++i) {
          const SourceNote& note = notes_[static_cast<std::size_t>(order[i])];
          if (note.key == top && candidate(note) &&
              scored.insert({note.track, note.channel}).second) {
            ++voices.at({note.track, note.channel}).on_top;
          }
        }
      }
    }
    // Phrases: a rest of two beats or more ends one.
    const int rest_pulses = 2 * beat;
    for (const int index : order) {
      const SourceNote& note = notes_[static_cast<std::size_t>(index)];
      auto& phrases = voices.at({note.track, note.channel}).phrases;
      if (!phrases.empty() && note.start - phrases.back().second < rest_pulses) {
        phrases.back().second = std::max(phrases.back().second, note.end);
      } else {
        phrases.emplace_back(note.start, note.end);
      }
    }
    // The candidates, best first, of equals the higher, then the first in the file; then the
    // bass lines, the highest first, which fill in only where no candidate sounds.
    std::vector<Voice*> ranked;
    std::size_t candidates = 0;
    for (auto& [id, voice] : voices) {
      if (voice.phrases.empty()) continue;
      voice.candidate = !any_above_bass || voice.mean_key >= lowest_melody_key;
      candidates += voice.candidate;
      voice.score = static_cast<double>(voice.on_top) * (names_the_melody(voice.track) ? 2 : 1);
      ranked.push_back(&voice);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Voice* a, const Voice* b) {
      if (a->candidate != b->candidate) return a->candidate;
      return a->score != b->score ? a->score > b->score : a->mean_key > b->mean_key;
    });
    // The spans of the tune: at each moment the best voice within a phrase, by a sweep over
    // the phrases' starts and ends with the voices within a phrase held by rank.
    struct Edge {
      int time;
      bool starts;
      std::size_t rank;
    };
    std::vector<Edge> edges;
    for (std::size_t rank = 0; rank < ranked.size(); ++rank) {
      for (const auto& [start, end] : ranked[rank]->phrases) {
        edges.push_back({start, true, rank});
        edges.push_back({end, false, rank});
      }
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
      return a.time != b.time ? a.time < b.time : a.starts < b.starts;  // ends first
    });
    struct Span {
      int start, end;
      Voice* voice;
    };
    std::vector<Span> spans;
    std::set<std::size_t> within;  // ranks of the voices within a phrase
    for (std::size_t e = 0; e < edges.size();) {
      const int from = edges[e].time;
      for (; e < edges.size() && edges[e].time == from; ++e) {
        if (edges[e].starts) {
          within.insert(edges[e].rank);
        } else {
          within.erase(edges[e].rank);
        }
      }
      if (within.empty() || e == edges.size()) continue;
      const int to = edges[e].time;
      Voice* best = ranked[*within.begin()];
      if (!spans.empty() && spans.back().voice == best && spans.back().end == from) {
        spans.back().end = to;
      } else {
        spans.push_back({from, to, best});
      }
    }
    // A voice's notes struck within its spans, cut where another voice takes over. The spans
    // follow one another, as the notes do by their starts.
    auto next = order.begin();
    for (const Span& span : spans) {
      next = std::lower_bound(next, order.end(), span.start, [&](int index, int time) {
        return notes_[static_cast<std::size_t>(index)].start < time;
      });
      for (auto at = next; at != order.end(); ++at) {
        SourceNote& note = notes_[static_cast<std::size_t>(*at)];
        if (note.start >= span.end) break;
        if (note.track != span.voice->track || note.channel != span.voice->channel) continue;
        note.end = std::min(note.end, span.end);
        chosen_.push_back(*at);
        ++span.voice->taken;
      }
    }
    std::sort(chosen_.begin(), chosen_.end());
    const Voice* leading = ranked.front();
    track_ = leading->track;
    std::string line =
        "took " + voice_label(leading->track, leading->channel) +
        " as the melody, the voice most often on top (at " + std::to_string(leading->on_top) +
        " of its " + plural(leading->notes, "note") + "; " + plural(candidates, "voice") +
        " above the bass" +
        (names_the_melody(leading->track) ? "; its track's name says melody" : "") + ")";
    std::string fills;
    for (const Voice* voice : ranked) {
      if (voice == leading || voice->taken == 0) continue;
      fills += (fills.empty() ? "" : ", ") + voice_label(voice->track, voice->channel) + " (" +
               plural(voice->taken, "note") + ")";
    }
    if (!fills.empty()) line += "; in its rests " + fills;
    report_.push_back(line + ": " + plural(chosen_.size(), "note"));
    const std::size_t left_out = notes_.size() - chosen_.size();
    std::size_t percussion = 0;
    for (const SourceNote& note : notes_) percussion += note.channel == percussion_channel;
    if (left_out > percussion) {
      report_.push_back("left out " + plural(left_out - percussion, "note") +
                        " of other voices and of the chosen ones' other phrases");
    }
    if (percussion > 0) {
      report_.push_back("left out " + plural(percussion, "note") + " of the percussion channel 10");
    }
  }

  // ", "Name"" for a track that has a name.
  std::string track_label(int track) const {
    const auto found = track_names_.find(track);
    if (track == 0 || found == track_names_.end() || found->second.empty()) return {};
    return ", \"" + found->second + "\"";
  }

  // "track 3 of 5, "Flute" (channel 2, Flute)", or "channel 2, "Song" (Flute)" in a file of one
  // track.
  std::string voice_label(int track, int channel) const {
    const int tracks = smf_->number_of_tracks;
    if (tracks == 1) {
      return "channel " + std::to_string(channel + 1) + track_label(track) + " (" +
             program(track, channel) + ")";
    }
    return "track " + std::to_string(track) + " of " + std::to_string(tracks) + track_label(track) +
           " (" + instruments(track, {channel}) + ")";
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

  // The instrument of a channel: the track's own program change, else one on that channel in
  // another track, else General MIDI's program before any change.
  std::string program(int track, int channel) const {
    if (channel == percussion_channel) return "percussion";
    auto found = programs_.find({track, channel});
    if (found == programs_.end()) {
      found =
          std::ranges::find_if(programs_, [&](const auto& p) { return p.first.second == channel; });
    }
    return std::string(
        instrument_names[found == programs_.end() ? 0 : static_cast<std::size_t>(found->second)]);
  }

  // "channel 1, Acoustic Guitar (nylon); channel 2, ..." for the channels of the chosen notes.
  std::string instruments(int track, const std::vector<int>& channels) const {
    std::string text;
    for (const int channel : channels) {
      text += (text.empty() ? "" : "; ") + ("channel " + std::to_string(channel + 1)) + ", " +
              program(track, channel);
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
    const TempoMap tempo(*smf_);
    // The tune starts with its first note: a file's silence before it (a count-in, room for
    // other instruments, a voice that comes in late) would only delay every loop of the show.
    const auto first = std::ranges::find_if(segments, [](const Segment& s) { return s.note >= 0; });
    const SubTicks origin = first == segments.end() ? 0 : tempo.at(first->start);
    if (origin > 0) {
      char seconds[64];
      std::snprintf(seconds, sizeof seconds, "dropped %.2f s of silence before the first note",
                    static_cast<double>(origin) / static_cast<double>(subticks_per_second));
      report_.push_back(seconds);
    }
    Timeline timeline;
    timeline.separate_repeated_tones();
    for (auto segment_at = first; segment_at != segments.end(); ++segment_at) {
      const Segment& segment = *segment_at;
      TuneNote tone{0, TuneNote::rest, 0, 0};
      if (segment.note >= 0) {
        const int key = notes_[static_cast<std::size_t>(segment.note)].key;
        // MIDI key 60 is middle C, which starts the player's octave 3.
        tone.octave = static_cast<std::uint8_t>(std::max(key / 12 - 2, 0));
        tone.semitone = static_cast<std::uint8_t>(key % 12);
      }
      const SubTicks end = tempo.at(segment.end) - origin;
      const std::string where = source_ + ": at pulse " + std::to_string(segment.end) + ": ";
      timeline.add(tone, end - timeline.end(), where);
    }
    ImportedTune imported = timeline.to_tune(name_);
    imported.report.insert(imported.report.begin(), report_.begin(), report_.end());
    for (std::string& warning : read_warnings_) {
      imported.warnings.insert(imported.warnings.begin(), {"tune-file", std::move(warning)});
    }
    return imported;
  }

  const std::string& source_;
  MidiChoice choice_;
  std::unique_ptr<smf_t, SmfDeleter> smf_;
  std::vector<SourceNote> notes_;
  std::vector<int> chosen_;
  std::map<int, std::string> track_names_;
  std::map<std::pair<int, int>, int> programs_;  // the first program of a track's channel
  std::vector<std::string> report_;
  std::vector<std::string> read_warnings_;  // what was mended in the file's structure
  std::string name_;
  int song_end_ = 0;
  int track_ = 0;  // 0: all tracks
};

}  // namespace

ImportedTune convert_midi(std::span<const std::uint8_t> bytes, const std::string& source,
                          const MidiChoice& choice) {
  return MidiReader(bytes, source, choice).read();
}

}  // namespace marquee::tunes

#include "machine/machine.hpp"

#include <algorithm>
#include <cstring>

#include "machine/ranges.hpp"
#include "machine/rom_fonts.hpp"

namespace marquee {
namespace {

constexpr std::uint16_t port_pit_channel2 = 0x42;
constexpr std::uint16_t port_pit_control = 0x43;
constexpr std::uint16_t port_system_control = 0x61;
constexpr std::uint16_t port_sequencer_index = 0x3C4;
constexpr std::uint16_t port_sequencer_data = 0x3C5;
constexpr std::uint16_t port_dac_read_index = 0x3C7;
constexpr std::uint16_t port_dac_write_index = 0x3C8;
constexpr std::uint16_t port_dac_data = 0x3C9;
constexpr std::uint16_t port_graphics_index = 0x3CE;
constexpr std::uint16_t port_graphics_data = 0x3CF;
constexpr std::uint16_t port_input_status_1 = 0x3DA;

constexpr std::uint8_t text_attribute_map[16] = {0,  1,  2,  3,  4,  5,  20, 7,
                                                 56, 57, 58, 59, 60, 61, 62, 63};

// Entries 0..63 as the BIOS loads them for the text mode: the 64 colours of the EGA.
void load_ega_colours(std::span<std::uint8_t, 768> dac) {
  for (int i = 0; i < 64; ++i) {
    auto bit = [i](int b) { return (i >> b) & 1; };
    dac[3 * i + 0] = static_cast<std::uint8_t>(42 * bit(2) + 21 * bit(5));
    dac[3 * i + 1] = static_cast<std::uint8_t>(42 * bit(1) + 21 * bit(4));
    dac[3 * i + 2] = static_cast<std::uint8_t>(42 * bit(0) + 21 * bit(3));
  }
  std::fill(dac.begin() + 192, dac.end(), 0);
}

// The BIOS's default 256-colour palette: 16 CGA colours, 16 greys, 9 blocks of 24 hues
// (three intensities at three saturations), then 8 blacks.
void load_default_vga_palette(std::span<std::uint8_t, 768> dac) {
  static constexpr std::uint8_t cga[16][3] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
      {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static constexpr std::uint8_t greys[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                             28, 32, 36, 40, 45, 50, 56, 63};
  static constexpr std::uint8_t levels[9][5] = {
      {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  std::size_t at = 0;
  for (auto& rgb : cga)
    for (std::uint8_t c : rgb) dac[at++] = c;
  for (std::uint8_t g : greys)
    for (int k = 0; k < 3; ++k) dac[at++] = g;
  for (const auto& l : levels) {
    // The hue wheel from blue through magenta, red, yellow and green to cyan and back.
    for (int h = 0; h < 24; ++h) {
      auto ramp = [&l](int x) { return l[std::clamp(x, 0, 4)]; };
      const int seg = h / 4, pos = h % 4;
      int r, g, b;
      switch (seg) {
        case 0:
          r = ramp(pos), g = ramp(0), b = ramp(4);
          break;
        case 1:
          r = ramp(4), g = ramp(0), b = ramp(4 - pos);
          break;
        case 2:
          r = ramp(4), g = ramp(pos), b = ramp(0);
          break;
        case 3:
          r = ramp(4 - pos), g = ramp(4), b = ramp(0);
          break;
        case 4:
          r = ramp(0), g = ramp(4), b = ramp(pos);
          break;
        default:
          r = ramp(0), g = ramp(4 - pos), b = ramp(4);
          break;
      }
      dac[at++] = static_cast<std::uint8_t>(r);
      dac[at++] = static_cast<std::uint8_t>(g);
      dac[at++] = static_cast<std::uint8_t>(b);
    }
  }
  std::fill(dac.begin() + static_cast<std::ptrdiff_t>(at), dac.end(), 0);
}

}  // namespace

Machine::Machine() : frame_buffer_(65536, 0) {
  key_times_.reserve(64);
  load_text_mode_state();
  // The DOS prompt that was on the screen when the show was started.
  const char prompt[] = "C:\\>SHOW";
  for (int i = 0; i < 8; ++i) planes_[0][2 * i] = static_cast<std::uint8_t>(prompt[i]);
  copy_all(text_attribute_map, attribute_map_.begin());
  reschedule();
}

// ---- host side --------------------------------------------------------------------------------

void Machine::set_observer(MachineObserver* observer) {
  observer_ = observer;
  next_retrace_event_ = never_cu;
  if (observer_ && observer_->wants_retrace_starts()) {
    // A retrace that begins right now is seen before the player's next action.
    const bool at_retrace_start = clock_ % frame_cu == 0;
    next_retrace_event_ = retrace_start_cu(frame_index(clock_) + (at_retrace_start ? 0 : 1));
    if (at_retrace_start) {
      next_retrace_event_ += frame_cu;
      observer_->on_retrace_start(frame_index(clock_), *this);
    }
  }
  reschedule();
}

bool Machine::press_key_at(Clock t) {
  buffer_keys_come();
  if (t <= clock_ && keys_buffered_ - keys_read_ >= keyboard_buffer_keys) return false;
  auto to_come = key_times_.begin() + static_cast<std::ptrdiff_t>(keys_buffered_);
  key_times_.insert(std::upper_bound(to_come, key_times_.end(), t), t);
  buffer_keys_come();
  return true;
}

// The keys that have come by now, in the order they came. Deciding them late is the same as
// deciding each when it came: between two looks at the buffer nothing reads it, so it only fills.
void Machine::buffer_keys_come() {
  while (keys_buffered_ < key_times_.size() && key_times_[keys_buffered_] <= clock_) {
    if (keys_buffered_ - keys_read_ >= keyboard_buffer_keys) {
      key_times_.erase(key_times_.begin() + static_cast<std::ptrdiff_t>(keys_buffered_));
    } else {
      ++keys_buffered_;
    }
  }
}

void Machine::set_run_limit(Clock t) {
  run_limit_ = t;
  reschedule();
}

void Machine::map_conventional_memory(std::uint32_t linear_base,
                                      std::span<const std::uint8_t> bytes) {
  conventional_base_ = linear_base;
  conventional_ = bytes;
}

void Machine::load_text_screen(std::span<const std::uint8_t, 4000> cells) {
  for (std::size_t i = 0; i < 2000; ++i) {
    planes_[0][2 * i] = cells[2 * i];
    planes_[1][2 * i] = cells[2 * i + 1];
  }
}

std::size_t Machine::keys_waiting() const {
  std::size_t n = keys_buffered_ - keys_read_;
  for (std::size_t i = keys_buffered_;
       i < key_times_.size() && key_times_[i] <= clock_ && n < keyboard_buffer_keys; ++i) {
    ++n;
  }
  return n;
}

DisplayView Machine::display() const {
  return DisplayView{mode_,      blanked(),  frame_buffer(), dac_,
                     planes_[0], planes_[1], planes_[2],     attribute_map_};
}

// ---- the scheduler ----------------------------------------------------------------------------

void Machine::reschedule() {
  next_event_ = std::min({next_tick_, next_retrace_event_, run_limit_});
}

void Machine::spend(Clock cost) {
  if (in_tick_handler_) return;  // the handler's own accesses do not move the clock
  clock_ += cost;
  if (clock_ >= next_event_) run_due_events();
}

void Machine::advance_to(Clock t) {
  while (next_event_ <= t) {
    clock_ = std::max(clock_, next_event_);
    run_due_events();
  }
  clock_ = std::max(clock_, t);
  check_power();
}

void Machine::run_due_events() {
  while (next_event_ <= clock_) {
    if (next_tick_ == next_event_) {
      run_tick();
      next_tick_ += tick_cu;
    } else if (next_retrace_event_ == next_event_) {
      const std::uint64_t k = frame_index(next_retrace_event_);
      next_retrace_event_ += frame_cu;
      reschedule();
      observer_->on_retrace_start(k, *this);
    } else {
      throw RunEnded{RunEnded::Why::limit, 0};
    }
    reschedule();
  }
  check_power();
}

void Machine::run_tick() {
  ++tick_count_;
  if (tick_routine_ && tick_vector_ == tick_routine_address_) {
    in_tick_handler_ = true;
    tick_event_time_ = next_tick_;
    tick_routine_(tick_routine_context_);
    in_tick_handler_ = false;
  }
}

// ---- ports ------------------------------------------------------------------------------------

void Machine::out(std::uint16_t port, std::uint8_t value) {
  check_power();
  switch (port) {
    case port_sequencer_index:
      sequencer_index_ = value;
      break;
    case port_sequencer_data:
      if (sequencer_index_ < 5) sequencer_[sequencer_index_] = value;
      break;
    case port_graphics_index:
      graphics_index_ = value;
      break;
    case port_graphics_data:
      if (graphics_index_ < 9) graphics_[graphics_index_] = value;
      break;
    case port_dac_write_index:
      dac_write_entry_ = value;
      dac_write_component_ = 0;
      dac_reading_ = false;
      break;
    case port_dac_read_index:
      dac_read_entry_ = value;
      dac_read_component_ = 0;
      dac_reading_ = true;
      break;
    case port_dac_data:
      dac_[3 * dac_write_entry_ + dac_write_component_] = value & 0x3F;
      if (++dac_write_component_ == 3) {
        dac_write_component_ = 0;
        ++dac_write_entry_;
      }
      break;
    case port_pit_control:
      if ((value >> 6) == 2 && (value & 0x30) != 0) {
        pit_access_ = (value >> 4) & 3;
        pit_high_next_ = false;
      }
      break;
    case port_pit_channel2:
      if (pit_access_ == 1) {
        divisor_ = value;
      } else if (pit_access_ == 2) {
        divisor_ = static_cast<std::uint16_t>(value << 8);
      } else if (!pit_high_next_) {
        pit_low_ = value;
        pit_high_next_ = true;
        break;
      } else {
        divisor_ = static_cast<std::uint16_t>(pit_low_ | value << 8);
        pit_high_next_ = false;
      }
      speaker_may_have_changed();
      break;
    case port_system_control:
      port61_ = value;
      speaker_may_have_changed();
      break;
    default:
      break;
  }
  spend(port_access_cu);
}

std::uint8_t Machine::in(std::uint16_t port) {
  check_power();
  std::uint8_t value = 0xFF;
  switch (port) {
    case port_sequencer_index:
      value = sequencer_index_;
      break;
    case port_sequencer_data:
      value = sequencer_index_ < 5 ? sequencer_[sequencer_index_] : 0xFF;
      break;
    case port_graphics_index:
      value = graphics_index_;
      break;
    case port_graphics_data:
      value = graphics_index_ < 9 ? graphics_[graphics_index_] : 0xFF;
      break;
    case port_dac_read_index:
      value = dac_reading_ ? 0x03 : 0x00;
      break;
    case port_dac_write_index:
      value = dac_write_entry_;
      break;
    case port_dac_data:
      value = dac_[3 * dac_read_entry_ + dac_read_component_];
      if (++dac_read_component_ == 3) {
        dac_read_component_ = 0;
        ++dac_read_entry_;
      }
      break;
    case port_input_status_1:
      value = in_retrace(clock_) ? 0x09 : 0x00;
      break;
    case port_pit_channel2:
      value = static_cast<std::uint8_t>(divisor_);
      break;
    case port_system_control:
      value = port61_;
      break;
    default:
      break;
  }
  spend(port_access_cu);
  return value;
}

void Machine::speaker_may_have_changed() {
  const std::uint8_t gate = port61_ & 0x03;
  if (gate == reported_gate_ && divisor_ == reported_divisor_) return;
  reported_gate_ = gate;
  reported_divisor_ = divisor_;
  if (observer_) observer_->on_speaker_changed(event_time(), gate, divisor_);
}

// ---- display memory ---------------------------------------------------------------------------

namespace {
constexpr std::uint32_t window_base[4] = {0xA0000, 0xA0000, 0xB0000, 0xB8000};
constexpr std::uint32_t window_size[4] = {0x20000, 0x10000, 0x8000, 0x8000};
}  // namespace

std::uint32_t Machine::window_offset(std::uint32_t linear) const {
  return (linear - window_base[(graphics_[6] >> 2) & 3]) & 0xFFFF;
}

std::uint8_t* Machine::memory_target(std::uint32_t linear, bool for_write) {
  const unsigned map = (graphics_[6] >> 2) & 3;
  if (linear < window_base[map] || linear >= window_base[map] + window_size[map]) return nullptr;
  const std::uint32_t offset = window_offset(linear);
  if (sequencer_[4] & 0x08) return &frame_buffer_[offset];  // chain-4: the mode 13h frame buffer
  if ((sequencer_[4] & 0x04) == 0) {                        // odd/even: text memory
    const unsigned plane = offset & 1;
    if (for_write && !(sequencer_[2] & (1u << plane))) return nullptr;
    return &planes_[plane][offset & ~1u];
  }
  // Sequential planar access: reads from the selected map, writes to the first enabled plane.
  if (!for_write) return &planes_[graphics_[4] & 3][offset];
  for (unsigned plane = 0; plane < 4; ++plane) {
    if (sequencer_[2] & (1u << plane)) return &planes_[plane][offset];
  }
  return nullptr;
}

template <class PerByte>
void Machine::memory_accesses(std::size_t count, PerByte&& access) {
  check_power();
  std::size_t done = 0;
  while (done < count) {
    std::size_t batch = count - done;
    // Split the copy where an event falls due: the bytes accessed before it are in place
    // when it runs.
    if (!in_tick_handler_ && next_event_ != never_cu) {
      const Clock until = next_event_ - clock_;
      batch = static_cast<std::size_t>(
          std::min<Clock>(batch, (until + memory_access_cu - 1) / memory_access_cu));
    }
    access(done, batch);
    done += batch;
    spend(memory_access_cu * batch);
  }
}

void Machine::write_memory(FarPtr at, std::span<const std::uint8_t> bytes) {
  const bool chained = (sequencer_[4] & 0x08) != 0;
  memory_accesses(bytes.size(), [&](std::size_t first, std::size_t n) {
    const auto start = static_cast<std::uint32_t>(at.offset + first);
    std::uint8_t* target = memory_target((std::uint32_t{at.segment} << 4) + (start & 0xFFFF), true);
    if (chained && target && start + n <= 0x10000 &&
        memory_target(static_cast<std::uint32_t>((std::uint32_t{at.segment} << 4) + start + n - 1),
                      true) == target + n - 1) {
      std::memcpy(target, bytes.data() + first, n);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const auto offset = static_cast<std::uint16_t>(start + i);
      const std::uint32_t linear = FarPtr{at.segment, offset}.linear();
      if (std::uint8_t* p = memory_target(linear, true)) {
        *p = bytes[first + i];
        // Sequential writes may reach several planes at once. The offset comes from the address,
        // not from p: p may lie in any of the four planes, which are separate arrays.
        if (!chained && (sequencer_[4] & 0x04)) {
          const std::uint32_t plane_offset = window_offset(linear);
          for (unsigned plane = 0; plane < 4; ++plane) {
            if (sequencer_[2] & (1u << plane)) planes_[plane][plane_offset] = bytes[first + i];
          }
        }
      }
    }
  });
}

void Machine::write_memory_byte(FarPtr at, std::uint8_t value) {
  write_memory(at, std::span<const std::uint8_t>(&value, 1));
}

void Machine::read_memory(FarPtr at, std::span<std::uint8_t> bytes) {
  memory_accesses(bytes.size(), [&](std::size_t first, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto offset = static_cast<std::uint16_t>(at.offset + first + i);
      const std::uint8_t* p = memory_target(FarPtr{at.segment, offset}.linear(), false);
      bytes[first + i] = p ? *p : 0xFF;
    }
  });
}

std::uint8_t Machine::read_far_byte(FarPtr at) const {
  const std::uint32_t linear = at.linear();
  if (linear >= conventional_base_ && linear - conventional_base_ < conventional_.size()) {
    return conventional_[linear - conventional_base_];
  }
  const std::uint32_t rom = std::uint32_t{rom_font_segment} << 4;
  if (linear >= rom && linear < rom + rom_font_area_bytes) {
    const std::uint32_t o = linear - rom;
    if (o >= rom_font_16_offset) return rom_font_16()[o - rom_font_16_offset];
    if (o >= rom_font_8_offset) return rom_font_8()[o - rom_font_8_offset];
    return rom_font_14()[o - rom_font_14_offset];
  }
  return 0;
}

// ---- waits ------------------------------------------------------------------------------------

void Machine::check_power() {
  if (power_off_requested_) throw RunEnded{RunEnded::Why::powered_off, 0};
}

bool Machine::advance_unless_stopped(Clock t) {
  if (stop_at_ != never_cu && stop_at_ <= t) {
    // The host wants control at stop_at_: up to there, then suspend. The rest of the wait is
    // made when the routine is resumed (its loop finds what is still to wait for).
    advance_to(std::max(clock_, stop_at_));
    stop_at_ = never_cu;
    return false;
  }
  advance_to(t);
  return true;
}

Task Machine::wait_for_retrace() {
  check_power();
  while (!in_retrace(clock_))
    co_await ClockAdvance{*this, retrace_start_cu(frame_index(clock_) + 1)};
  if (observer_) observer_->on_wait_returned(clock_, *this);
}

Task Machine::wait_for_tick_change(std::uint32_t last) {
  check_power();
  while (tick_count_ == last) co_await ClockAdvance{*this, next_tick_};
}

// ---- BIOS and DOS -----------------------------------------------------------------------------

void Machine::load_text_mode_state() {
  mode_ = VideoMode::text;
  sequencer_ = {0x03, 0x00, 0x03, 0x00, 0x02};
  graphics_ = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
  planes_[0].fill(0x20);
  planes_[1].fill(0x07);
  planes_[2].fill(0);
  planes_[3].fill(0);
  const auto font = rom_font_16();
  for (int c = 0; c < 256; ++c) std::memcpy(&planes_[2][32 * c], &font[16 * c], 16);
  load_ega_colours(dac_);
  dac_write_entry_ = dac_write_component_ = dac_read_entry_ = dac_read_component_ = 0;
}

void Machine::bios_set_video_mode(std::uint8_t mode) {
  check_power();
  if ((mode & 0x7F) == 0x13) {
    mode_ = VideoMode::graphics;
    sequencer_ = {0x03, 0x01, 0x0F, 0x00, 0x0E};
    graphics_ = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF};
    fill_all(frame_buffer_, 0);
    load_default_vga_palette(dac_);
    dac_write_entry_ = dac_write_component_ = dac_read_entry_ = dac_read_component_ = 0;
  } else {
    // Every other mode number falls back to the colour text mode.
    load_text_mode_state();
  }
  if (observer_) observer_->on_mode_set(clock_, mode_);
}

FarPtr Machine::bios_font_location(std::uint8_t font_id) const {
  switch (font_id) {
    case 1:
    case 3:
      return {rom_font_segment, rom_font_8_offset};
    case 4:
      return {rom_font_segment, static_cast<std::uint16_t>(rom_font_8_offset + 1024)};
    case 2:
    case 5:
      return {rom_font_segment, rom_font_14_offset};
    case 6:
    case 7:
      return {rom_font_segment, rom_font_16_offset};
    default:
      return {0, 0};  // a vector that points nowhere: reads as zeros
  }
}

bool Machine::bios_key_available() const {
  return keys_read_ < key_times_.size() && key_times_[keys_read_] <= clock_;
}

Task Machine::bios_read_key() {
  check_power();
  while (!bios_key_available()) {
    Clock target = keys_read_ < key_times_.size() ? key_times_[keys_read_] : never_cu;
    target = std::min(target, next_retrace_event_);  // a live host delivers keys at retraces
    if (target == never_cu) target = run_limit_;
    // Nothing can come: no key is due, and no host is to be asked for one.
    if (target == never_cu && stop_at_ == never_cu) throw RunEnded{RunEnded::Why::powered_off, 0};
    co_await ClockAdvance{*this, target};
  }
  buffer_keys_come();
  ++keys_read_;
  if (observer_) observer_->on_key_consumed(clock_);
}

FarPtr Machine::dos_get_vector(std::uint8_t interrupt) const {
  return interrupt == 0x1C ? tick_vector_ : FarPtr{};
}

void Machine::dos_set_vector(std::uint8_t interrupt, FarPtr handler) {
  if (interrupt == 0x1C) tick_vector_ = handler;
}

void Machine::dos_terminate(std::uint8_t code) {
  if (observer_) observer_->on_terminated(clock_, code);
  throw RunEnded{RunEnded::Why::terminated, code};
}

void Machine::attach_tick_routine(FarPtr address, TickRoutine routine, void* context) {
  tick_routine_address_ = address;
  tick_routine_ = routine;
  tick_routine_context_ = context;
}

}  // namespace marquee

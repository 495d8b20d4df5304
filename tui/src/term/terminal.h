// The POSIX terminal backend: raw mode, alternate screen and hidden cursor
// (enter/leave, undone by the destructor), console size, key input with a
// time-out, and frames drawn as differences from the previous frame.
// While entered, a SIGWINCH handler is installed (the previous disposition
// comes back on leave) so that a resize ends the key wait at once.
// A frame writes only the cells that changed, inside a synchronized-update
// pair; an unchanged frame writes nothing; a size change, or the first frame
// after invalidate(), clears and redraws everything. The backend borrows its
// file descriptors, so frames can be written into a pipe. Only one Terminal
// may be entered at a time: it is the one restore_console() gives back to the
// user.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <signal.h>
#include <termios.h>

#include "error.h"
#include "term/buffer.h"
#include "term/input.h"

namespace vellomar::term {

struct Size {
  int width = 0;
  int height = 0;

  bool operator==(const Size&) const = default;
};

// The bytes that turn the screen showing `previous` into `next`; empty when
// nothing changed. A `previous` of another size (an empty Buffer at first)
// means the screen content is unknown: clear and write every cell.
std::string render_diff(const Buffer& previous, const Buffer& next);

// Best effort and allocation-free, for a fatal-error handler: raw mode off,
// alternate screen left, cursor shown, for the Terminal that is entered.
// Does nothing when none is.
void restore_console() noexcept;

class Terminal {
 public:
  Terminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Raw mode on the input, alternate screen and hidden cursor on the output.
  Result<void> enter();
  // Raw mode off, alternate screen left, cursor shown; the next frame is drawn whole.
  Result<void> leave();

  // The console size; 80x24 when the terminal reports zero.
  Result<Size> size() const;
  // True when the console size differs from the last frame drawn.
  Result<bool> resized() const;

  Result<void> draw(const Buffer& frame);
  // Forgets what the screen shows (output from elsewhere may have changed
  // it): the next frame clears the screen and writes every cell.
  void invalidate() { previous_ = Buffer(); }

  // Waits up to timeout_ms (0: only checks) for one key press. An ESC with
  // nothing after it is given a short extra wait for the rest of a sequence.
  // Ends early without a key when the console is resized (while entered) or
  // when the bytes that came hold no key (mouse, focus, unknown sequences),
  // so the caller can redraw; a sequence cut between reads is kept.
  Result<std::optional<KeyEvent>> wait_for_key(int timeout_ms);

  // True when input is waiting to be read (or read but not yet taken by
  // wait_for_key); never waits.
  bool input_waiting() const;

 private:
  using Clock = std::chrono::steady_clock;
  enum class Input : std::uint8_t { Quiet, Bytes, Resized };

  // Waits until `until` for input or a resize; bytes that arrive go to the
  // decoder.
  Result<Input> read_input(Clock::time_point until);

  int in_fd_;
  int out_fd_;
  bool entered_ = false;
  termios saved_{};
  // The resize pipe's read end while entered, -1 otherwise.
  int resize_fd_ = -1;
  std::optional<struct sigaction> previous_winch_;
  Buffer previous_;
  Decoder decoder_;
};

}  // namespace vellomar::term

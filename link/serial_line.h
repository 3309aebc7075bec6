// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/modbus.h"
#include "link/serial_port.h"

namespace zta {

struct LineTiming {
    int rtsLeadMs;
    int rtsHoldMs;
    int replyTimeoutMs;
};

// The row for one of the five rates; 9600's row for anything else.
LineTiming timingFor(unsigned baud);

// The least silence on the line before a request, counted from the last byte on it; the line
// never keeps less than 3.5 characters of the rate, so the poll asks for nothing more.
constexpr int kPollSettleMs = 0;
constexpr int kSearchSettleMs = 3;
constexpr size_t kPollBufferSize = 80;
constexpr size_t kSearchBufferSize = 21;

struct ExchangeResult;

// Told of every exchange on a line, on the line owner's thread, right after it: the frame ring
// and the shell's trace. Must be quick; it holds up the bus.
class FrameObserver {
  public:
    virtual ~FrameObserver() = default;
    virtual void exchanged(const Request& request, const uint8_t* reply,
                           const ExchangeResult& result) = 0;
};

// What a network line adds to the reply time-out: a device server may hold a reply for tens of
// milliseconds before it sends it on (ser2net's default holds one up to about 56 ms).
constexpr int kDefaultNetTimeoutMs = 100;

// What a reply may pause between its bytes beyond 3.5 characters before it counts as ended:
// a USB adapter hands bytes over at its latency timer (16 ms on the common ones).
constexpr int kDefaultAdapterAllowanceMs = 20;

struct LineOptions {
    DirectionSetting direction = DirectionSetting::Auto;
    size_t bufferSize = kPollBufferSize;
    int replyTimeoutMs = 0;  // > 0 overrides the rate's reply time-out (tests only)
    // Added to the reply time-out on a network line (tcp://, rfc2217://, mbtcp://).
    int netTimeoutMs = kDefaultNetTimeoutMs;
    // Added to the 3.5 characters a begun reply may fall silent before it ends as short (and
    // on a network line the network allowance too).
    int adapterAllowanceMs = kDefaultAdapterAllowanceMs;
    FrameObserver* observer = nullptr;  // not owned; must outlive the opening
    // A whole frame from any network number is the answer (the search's probe); otherwise one
    // from another number is set aside and the read goes on.
    bool anyNumberAnswers = false;
};

// Whether the line hands back a copy of every request (many USB RS-485 adapters do). Learned
// from the exchanges of one opening.
enum class LineEcho { Unknown, Quiet, Echoing };

// "auto", "driver" or "program" (any case); false for anything else, leaving `setting` as is.
bool parseDirectionSetting(const std::string& text, DirectionSetting& setting);

// The direction setting named by the environment (ZTA_RS485=driver|program), else Auto.
DirectionSetting directionFromEnvironment();

// The stored form of a chosen port name, which is what is opened and what messages show.
// Windows: up to four characters as is, else "\\.\" + name (a name that already has the
// prefix is kept). Elsewhere: a name with a '/' as given, else "/dev/" + name.
// storedPortName applies the rule of the platform it was built for; both are plain functions.
std::string storedPortName(const std::string& chosen);
std::string storedPortNameWindows(const std::string& chosen);
std::string storedPortNamePosix(const std::string& chosen);

// The operator's text for a failed opening; empty for OpenFailure::Other.
std::string openFailureText(const OpenResult& result, const std::string& storedPortName);

// How a line that went away during a run is reported: a device as a wrong port, a network
// line as one that does not answer.
OpenResult lineGoneFailure(const std::string& storedPortName);

struct ExchangeResult {
    size_t count = 0;  // bytes of the answer (or of what came before the time-out)
    bool writeOk = false;
    bool vanished = false;  // the device went away during this exchange
    // When the request had left (wall clock), and how long the reply took from then until its
    // last byte; -1 when nothing came.
    std::chrono::system_clock::time_point sentAt{};
    long replyUs = -1;
    long waitedUs = 0;      // from the request's end until the read ended
    long gapUs = -1;        // the silence before the request, since the last byte on the line
    size_t strayBytes = 0;  // dropped before the reply read: no part of this exchange
    int lineCopies = 0;     // copies of the request handed back by the line, dropped
    int foreignFrames = 0;  // whole frames from other network numbers, set aside
    LineEcho lineEcho = LineEcho::Unknown;  // what the line is known to do after this exchange
};

// One opening of the line, owned by one worker for its run.
class SerialLine {
  public:
    explicit SerialLine(std::unique_ptr<SerialPort> port = makePlatformPort(),
                        Pauser& pauser = realPauser());
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    OpenResult open(const std::string& storedPortName, unsigned baud,
                    const LineOptions& options = {});
    // Stray input dropped, the line's silence kept, request, read; see the step order in
    // serial_line.cpp. The read ends as soon as a frame's header says it is complete, or when
    // a begun reply falls silent; `expectedLength` bounds a frame whose header names no
    // function the station knows. `settleMs` is the least silence before the request.
    ExchangeResult exchange(const Request& request, size_t expectedLength, int settleMs);
    void close();

    bool isOpen() const { return open_; }
    // Whether the line rate can be changed through this line (not behind a Modbus TCP gateway).
    bool canSetLineRate() const { return port_ && port_->canSetLineRate(); }
    bool isNetwork() const { return port_ && port_->isNetwork(); }
    DirectionMode mode() const { return mode_; }
    const LineTiming& timing() const { return timing_; }
    const uint8_t* reply() const { return buffer_.data(); }
    LineEcho lineEcho() const { return echo_; }
    // How long the line must still stay silent before 3.5 characters have passed since its
    // last byte; 0 when they have.
    long silenceLeftUs();
    // How long a begun reply may fall silent before it ends as short.
    long frameGapUs() const { return frameGapUs_; }

  private:
    struct Collected;
    // Reads frames until the answer to `request` is whole or the time is up.
    void readAnswer(const Request& request, size_t expectedLength,
                    Pauser::Clock::time_point deadline, Collected& c);
    // One wait for more of the frame being read; false when the read must end.
    bool readMore(size_t asked, Pauser::Clock::time_point deadline, Collected& c);
    // Finds a whole frame behind stray bytes in what was read.
    void resync(const Request& request, size_t expectedLength, Collected& c);
    // After a time-out: waits until the line has been quiet for the allowance; the stray count.
    size_t waitForQuiet();
    // Drops stray input and waits until the line has been silent long enough; the stray count.
    size_t keepSilence(int settleMs);
    std::unique_ptr<SerialPort> port_;
    Pauser& pauser_;
    bool open_ = false;
    DirectionMode mode_ = DirectionMode::Program;
    LineTiming timing_{};
    FrameObserver* observer_ = nullptr;
    bool anyNumberAnswers_ = false;
    LineEcho echo_ = LineEcho::Unknown;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> dropped_;
    long charsUs_ = 0;                        // 3.5 characters of the rate
    long frameGapUs_ = 0;                     // what a begun reply may fall silent
    Pauser::Clock::time_point lastByteAt_{};  // the last byte on the line, either way
    bool gapKnown_ = false;
    bool quietAfterTimeout_ = false;  // a late reply may still be on its way
    Pauser::Clock::time_point timedOutAt_{};
};

}  // namespace zta

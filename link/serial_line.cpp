// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serial_line.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "link/net_address.h"
#include "link/reply_view.h"

namespace zta {

LineTiming timingFor(unsigned baud) {
    switch (baud) {
        case 1200:
            return {10, 25, 600};
        case 2400:
            return {7, 18, 500};
        case 4800:
            return {5, 16, 400};
        case 19200:
            return {2, 2, 300};
        case 9600:
        default:
            return {3, 8, 350};
    }
}

bool parseDirectionSetting(const std::string& text, DirectionSetting& setting) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "auto") {
        setting = DirectionSetting::Auto;
    } else if (lower == "driver") {
        setting = DirectionSetting::Driver;
    } else if (lower == "program") {
        setting = DirectionSetting::Program;
    } else {
        return false;
    }
    return true;
}

namespace {

std::string environmentValue(const char* name) {
#ifdef _MSC_VER
    char* value = nullptr;
    size_t length = 0;
    if (_dupenv_s(&value, &length, name) != 0 || value == nullptr) return {};
    std::string result(value);
    std::free(value);
    return result;
#else
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
#endif
}

std::string formatWithName(const char* pattern, const std::string& name) {
    std::string text(pattern);
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, name);
    return text;
}

std::string formatWithCode(const char* pattern, int code) {
    std::string text(pattern);
    const size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(code));
    return text;
}

// How many bytes at the end of `dropped` are a copy of `request`, whole or begun.
size_t copyAtEnd(const std::vector<uint8_t>& dropped, const Request& request) {
    for (size_t k = std::min(dropped.size(), request.size()); k > 0; --k)
        if (std::equal(dropped.end() - static_cast<long>(k), dropped.end(), request.begin()))
            return k;
    return 0;
}

class SleepingPauser : public Pauser {
  public:
    void pauseMs(int ms) override {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    void pauseUs(long us) override {
        if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
};

}  // namespace

DirectionMode chooseDirectionMode(DirectionSetting setting, const DirectionAbilities& port) {
    switch (setting) {
        case DirectionSetting::Driver:
            return DirectionMode::Driver;
        case DirectionSetting::Program:
            return DirectionMode::Program;
        case DirectionSetting::Auto:
            break;
    }
    return port.driverSwitches || !port.modemLines ? DirectionMode::Driver : DirectionMode::Program;
}

DirectionSetting directionFromEnvironment() {
    DirectionSetting setting = DirectionSetting::Auto;
    parseDirectionSetting(environmentValue("ZTA_RS485"), setting);
    return setting;
}

std::string storedPortNameWindows(const std::string& chosen) {
    static const std::string kDevicePrefix = "\\\\.\\";
    if (isNetworkPortName(chosen)) return chosen;
    if (chosen.size() < 5 || chosen.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0) {
        return chosen;
    }
    return kDevicePrefix + chosen;
}

std::string storedPortNamePosix(const std::string& chosen) {
    if (chosen.empty() || chosen.find('/') != std::string::npos) return chosen;
    return "/dev/" + chosen;
}

std::string storedPortName(const std::string& chosen) {
#ifdef _WIN32
    return storedPortNameWindows(chosen);
#else
    return storedPortNamePosix(chosen);
#endif
}

std::string openFailureText(const OpenResult& result, const std::string& storedPortName) {
    switch (result.failure) {
        case OpenFailure::WrongPort:
            return formatWithName("Порт %s указан неверно", storedPortName);
        case OpenFailure::Busy:
            return formatWithName("Порт %s занят.", storedPortName);
        case OpenFailure::SettingsRefused:
            return formatWithCode("Ошибка SetCommState № %d", result.platformCode);
        case OpenFailure::TimeoutsRefused:
            return formatWithCode("Ошибка SetCommTimeouts № %d", result.platformCode);
        case OpenFailure::BadAddress:
            return formatWithName("Адрес %s указан неверно", storedPortName);
        case OpenFailure::HostNotFound: {
            NetAddress address;
            const bool parsed = parseNetAddress(storedPortName, address);
            return formatWithName("Узел %s не найден", parsed ? address.host : storedPortName);
        }
        case OpenFailure::Refused: {
            std::string text = formatWithName("Соединение с %s отклонено", storedPortName);
            if (!result.detail.empty()) text += ": " + result.detail;
            return text;
        }
        case OpenFailure::NoAnswer:
            return formatWithName("%s не отвечает", storedPortName);
        case OpenFailure::None:
        case OpenFailure::Other:
            break;
    }
    return {};
}

OpenResult lineGoneFailure(const std::string& storedPortName) {
    return {
        isNetworkPortName(storedPortName) ? OpenFailure::NoAnswer : OpenFailure::WrongPort, 0, {}};
}

Pauser& realPauser() {
    static SleepingPauser pauser;
    return pauser;
}

struct SerialLine::Collected {
    size_t have = 0;       // bytes of the frame being read, at the buffer's start
    size_t preloaded = 0;  // of which the drop held, as the start of a copy not yet confirmed
    size_t stray = 0;
    int copies = 0;
    int foreign = 0;
    int setAsideFrames = 0;
    bool earlyCopy = false;   // a copy began before the read: the line's, never the analyzer's
    bool tentative = false;   // one copy of a write held while a second one may come
    bool timedOut = false;    // the read ran to its deadline
    bool fellSilent = false;  // a begun frame stopped for longer than the line allows
    Pauser::Clock::time_point tentativeAt{};

    // Drops the whole frame just read; false when the read must end now.
    bool setAside(Pauser& pauser, Pauser::Clock::time_point deadline);
};

namespace {

long microseconds(Pauser::Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

int wholeMsUntil(Pauser::Clock::time_point until, Pauser::Clock::time_point now) {
    if (until <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

}  // namespace

SerialLine::SerialLine(std::unique_ptr<SerialPort> port, Pauser& pauser)
    : port_(std::move(port)), pauser_(pauser) {}

SerialLine::~SerialLine() { close(); }

OpenResult SerialLine::open(const std::string& storedPortName, unsigned baud,
                            const LineOptions& options) {
    close();
    if (!port_) return {OpenFailure::Other, 0};

    DirectionMode mode = DirectionMode::Program;
    const OpenResult result = port_->open(storedPortName, baud, options.direction, mode);
    if (!result.ok()) return result;

    mode_ = mode;
    timing_ = timingFor(baud);
    if (options.replyTimeoutMs > 0) timing_.replyTimeoutMs = options.replyTimeoutMs;
    charsUs_ = wireTimeUs(7, baud) / 2;
    frameGapUs_ = charsUs_ + 1000L * std::max(options.adapterAllowanceMs, 0);
    if (port_->isNetwork()) {
        timing_.replyTimeoutMs += std::max(options.netTimeoutMs, 0);
        // A network splits a frame wherever it likes.
        frameGapUs_ += 1000L * std::max(options.netTimeoutMs, 0);
    }
    port_->purge();
    // What came before the opening is unknown: the line counts as having just been busy.
    lastByteAt_ = pauser_.timeNow();
    gapKnown_ = false;
    quietAfterTimeout_ = false;
    buffer_.assign(options.bufferSize, 0);
    observer_ = options.observer;
    anyNumberAnswers_ = options.anyNumberAnswers;
    echo_ = LineEcho::Unknown;
    open_ = true;
    return result;
}

long SerialLine::silenceLeftUs() {
    if (!open_) return 0;
    return std::max(0L, charsUs_ - microseconds(pauser_.timeNow() - lastByteAt_));
}

size_t SerialLine::waitForQuiet() {
    if (!quietAfterTimeout_) return 0;
    // A reply to the last request may still come: the next request waits until the line has
    // been quiet for the allowance, and what comes meanwhile is stray. A line that never falls
    // quiet is let go after the reply time-out.
    quietAfterTimeout_ = false;
    size_t stray = 0;
    const auto giveUp = pauser_.timeNow() + std::chrono::milliseconds(timing_.replyTimeoutMs);
    uint8_t scratch[256];
    for (;;) {
        const auto now = pauser_.timeNow();
        const auto quietAt =
            std::max(lastByteAt_, timedOutAt_) + std::chrono::microseconds(frameGapUs_);
        if (quietAt <= now || now >= giveUp || port_->vanished()) break;
        const size_t got =
            port_->readSome(scratch, sizeof scratch, wholeMsUntil(std::min(quietAt, giveUp), now));
        if (got == 0) break;
        stray += got;
        lastByteAt_ = pauser_.timeNow();
    }
    return stray;
}

size_t SerialLine::keepSilence(int settleMs) {
    const size_t stray = port_->takeInput(dropped_);
    if (stray > 0) lastByteAt_ = pauser_.timeNow();
    const long needUs = std::max(1000L * settleMs, charsUs_);
    const long leftUs = needUs - microseconds(pauser_.timeNow() - lastByteAt_);
    if (leftUs > 0) pauser_.pauseUs(leftUs);
    return stray;
}

// One exchange:
//  1. After a time-out, wait until the line is quiet (before RTS goes up: a late reply must
//     not meet the station's transmitter).
//  2. Program mode: raise RTS and pause the lead.
//  3. Drop what waits in the input (stray) and keep the line's silence since its last byte.
//  4. Write the request and wait until it has left; the reply time counts from here.
//  5. Program mode: hold, drop RTS, pause 1 ms, and drop what came while the station held the
//     line: the line's copy of the request, or stray.
//  6. Read: every byte from the write on is kept and framed by its content.
ExchangeResult SerialLine::exchange(const Request& request, size_t expectedLength, int settleMs) {
    ExchangeResult result;
    if (!open_) return result;
    // A device that has gone stays gone for this opening: its owner ends the run, and nothing
    // more is asked of the handle in the meantime.
    if (port_->vanished()) {
        result.vanished = true;
        return result;
    }
    const bool program = mode_ == DirectionMode::Program;

    result.strayBytes = waitForQuiet();
    if (program && !port_->vanished()) {
        port_->setRts(true);
        pauser_.pauseMs(timing_.rtsLeadMs);
    }
    if (!port_->vanished()) result.strayBytes += keepSilence(settleMs);
    if (port_->vanished()) {
        result.vanished = true;
        return result;
    }
    const Pauser::Clock::time_point writeAt = pauser_.timeNow();
    if (gapKnown_) result.gapUs = microseconds(writeAt - lastByteAt_);
    result.writeOk = port_->write(request.data(), request.size());
    const Pauser::Clock::time_point written = pauser_.timeNow();
    if (port_->vanished()) {
        result.vanished = true;
        return result;
    }
    // The hold counts from the write's return, but RTS never drops before the last bit has
    // left: whichever ends later.
    port_->drain();
    result.sentAt = std::chrono::system_clock::now();
    const Pauser::Clock::time_point sentAt = pauser_.timeNow();
    lastByteAt_ = sentAt;
    gapKnown_ = true;
    Collected c;
    if (program) {
        const auto holdLeft =
            written + std::chrono::milliseconds(timing_.rtsHoldMs) - pauser_.timeNow();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(holdLeft).count();
        if (ms > 0) pauser_.pauseMs(static_cast<int>(ms));
        port_->setRts(false);
        pauser_.pauseMs(1);
        // No analyzer answers while the station holds the line: what came meanwhile is the
        // line's copy of the request, whole or begun, or stray.
        const size_t dropped = port_->takeInput(dropped_);
        if (dropped > 0) lastByteAt_ = pauser_.timeNow();
        const size_t copyBytes = copyAtEnd(dropped_, request);
        if (copyBytes == request.size()) {
            ++c.copies;
        } else if (copyBytes > 0) {
            std::copy_n(request.begin(), copyBytes, buffer_.begin());
            c.have = c.preloaded = copyBytes;
            c.earlyCopy = true;
        }
        result.strayBytes += dropped - std::min(dropped, copyBytes);
    }
    const auto deadline = pauser_.timeNow() + std::chrono::milliseconds(timing_.replyTimeoutMs);
    if (!port_->vanished()) readAnswer(request, expectedLength, deadline, c);
    const Pauser::Clock::time_point ended = pauser_.timeNow();
    result.waitedUs = microseconds(ended - sentAt);
    quietAfterTimeout_ = c.timedOut;
    timedOutAt_ = ended;
    if (c.tentative) {
        // One copy of a write and nothing after it on a line not known to echo: the analyzer's
        // echo. Whatever broke in after it is stray.
        c.stray += c.have;
        std::copy(request.begin(), request.end(), buffer_.begin());
        c.have = request.size();
        result.replyUs = microseconds(c.tentativeAt - sentAt);
    }
    result.count = c.have;
    result.strayBytes += c.stray;
    result.lineCopies = c.copies;
    result.foreignFrames = c.foreign;
    if (port_->vanished()) {
        result.vanished = true;
        result.count = 0;
        result.replyUs = -1;
    } else if (c.copies > 0) {
        echo_ = LineEcho::Echoing;
    } else if (request[1] == kFnReadInput) {
        // An echoing line hands back every read request, answered or not.
        echo_ = LineEcho::Quiet;
    }
    result.lineEcho = echo_;
    if (result.count > 0 && result.replyUs < 0)
        result.replyUs = std::max(0L, microseconds(lastByteAt_ - sentAt));
    if (observer_) observer_->exchanged(request, buffer_.data(), result);
    return result;
}

bool SerialLine::readMore(size_t asked, Pauser::Clock::time_point deadline, Collected& c) {
    // A frame that has begun ends when the line falls silent; before that only the deadline
    // ends the wait.
    const bool begun = c.have > 0;
    auto until = deadline;
    if (begun) until = std::min(deadline, lastByteAt_ + std::chrono::microseconds(frameGapUs_));
    const int ms = wholeMsUntil(until, pauser_.timeNow());
    const size_t got = std::min(port_->readSome(buffer_.data() + c.have, asked, ms), asked);
    if (got > 0) {
        c.have += got;
        lastByteAt_ = pauser_.timeNow();
        return !port_->vanished();
    }
    if (begun && until < deadline)
        c.fellSilent = true;
    else
        c.timedOut = true;
    return false;
}

void SerialLine::readAnswer(const Request& request, size_t expectedLength,
                            Pauser::Clock::time_point deadline, Collected& c) {
    uint8_t* buf = buffer_.data();
    const size_t size = buffer_.size();
    const bool isRead = request[1] == kFnReadInput;
    for (;;) {
        if (c.preloaded > 0) {
            const size_t n = std::min(c.have, request.size());
            if (!std::equal(buf, buf + n, request.begin())) {
                // Not the start of a copy after all: what the drop held was stray.
                std::memmove(buf, buf + c.preloaded, c.have - c.preloaded);
                c.have -= c.preloaded;
                c.stray += c.preloaded;
                c.preloaded = 0;
                c.earlyCopy = false;
                continue;
            }
            if (n == request.size()) c.preloaded = 0;
        }
        const size_t need = frameLengthFromHeader(buf, c.have, expectedLength);
        const size_t target = std::min(need ? need : kExceptionLength, size);
        if (c.have < target) {
            if (!readMore(target - c.have, deadline, c)) break;
            continue;
        }
        if (need == 0 || need > size) return;  // more than the buffer holds: as far as it goes
        const ReplyView frame(buf, need);
        if (frame.isEchoOf(request)) {
            // A copy of a read is never an answer; of a write, the first one is the line's
            // where the line echoes, and the analyzer's echo follows it.
            if (isRead || (c.copies == 0 && (echo_ == LineEcho::Echoing || c.earlyCopy))) {
                ++c.copies;
                c.earlyCopy = false;
                if (c.setAside(pauser_, deadline)) continue;
                return;
            }
            if (c.copies == 0 && echo_ == LineEcho::Unknown && !c.tentative) {
                c.tentative = true;
                c.tentativeAt = pauser_.timeNow();
                if (c.setAside(pauser_, deadline)) continue;
                return;
            }
            if (c.tentative) {
                c.tentative = false;
                c.copies = 1;
            }
            return;
        }
        if (!frame.crcMatches()) {
            // Perhaps stray bytes and a whole frame behind them: the rest is read until the
            // line falls silent.
            while (c.have < size && readMore(size - c.have, deadline, c)) {
            }
            break;
        }
        if (!anyNumberAnswers_ && frame.address() != request[0]) {
            ++c.foreign;
            if (c.setAside(pauser_, deadline)) continue;
            return;
        }
        return;
    }
    if (c.preloaded == 0 && c.have > 0) resync(request, expectedLength, c);
}

void SerialLine::resync(const Request& request, size_t expectedLength, Collected& c) {
    uint8_t* buf = buffer_.data();
    const bool isRead = request[1] == kFnReadInput;
    size_t copyBytes = 0;
    for (size_t at = 1; at + kExceptionLength <= c.have; ++at) {
        if (!anyNumberAnswers_ && buf[at] != request[0]) continue;
        const size_t need = frameLengthFromHeader(buf + at, c.have - at, expectedLength);
        if (need < kExceptionLength || at + need > c.have) continue;
        const ReplyView frame(buf + at, need);
        if (!frame.crcMatches()) continue;
        if (frame.isEchoOf(request) && (isRead || echo_ != LineEcho::Quiet)) {
            // The line's copy of a read; a write's copy is the analyzer's echo only on a line
            // known not to echo.
            if (isRead) {
                ++c.copies;
                copyBytes += need;
                at += need - 1;
            }
            continue;
        }
        c.stray += c.have - need - copyBytes;
        std::memmove(buf, buf + at, need);
        c.have = need;
        return;
    }
    // No whole frame: the answer is what the first header asked for, as it came.
    const size_t need = frameLengthFromHeader(buf, c.have, expectedLength);
    if (need >= kExceptionLength && need < c.have) {
        c.stray += c.have - need;
        c.have = need;
    }
}

bool SerialLine::Collected::setAside(Pauser& pauser, Pauser::Clock::time_point deadline) {
    have = 0;
    // A line that never stops sending whole frames must not hold the read past its time.
    return ++setAsideFrames < 64 && pauser.timeNow() < deadline;
}

void SerialLine::close() {
    std::vector<uint8_t>().swap(buffer_);
    if (open_) port_->close();
    open_ = false;
}

}  // namespace zta

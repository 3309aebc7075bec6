// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A byte tap between the station and a peer on pseudo-terminals: the station opens the tap's
// own terminal, the tap opens the peer's like a serial device at the same rate, passes every
// byte on and notes when each piece went by, as a tap on the wire would.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/baud.h"

namespace zta::bench {

class ByteTap {
  public:
    using Clock = std::chrono::steady_clock;
    struct Piece {
        bool fromStation;
        Clock::time_point at;
        std::vector<uint8_t> bytes;
    };

    ByteTap(const std::string& peerPath, unsigned baud) {
        station_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (station_ < 0 || ::grantpt(station_) != 0 || ::unlockpt(station_) != 0) return;
        char name[256];
        if (::ptsname_r(station_, name, sizeof name) != 0) return;
        // Held open so that the tap's end never hangs up between openers.
        hold_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        peer_ = ::open(peerPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const BaudRow* row = baudRowForRate(baud);
        termios t{};
        if (hold_ < 0 || peer_ < 0 || !row || ::tcgetattr(peer_, &t) != 0) return;
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, row->speed);
        ::cfsetospeed(&t, row->speed);
        ::tcsetattr(peer_, TCSANOW, &t);
        path_ = name;
        thread_ = std::thread([this] { run(); });
    }
    ~ByteTap() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : {peer_, hold_, station_})
            if (fd >= 0) ::close(fd);
    }
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::vector<Piece> pieces() {
        std::lock_guard lock(mutex_);
        return pieces_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        pieces_.clear();
    }

  private:
    void run() {
        while (!stop_) {
            pollfd p[2] = {{station_, POLLIN, 0}, {peer_, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                uint8_t buf[256];
                const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                if (n <= 0) continue;
                const auto at = Clock::now();
                const int to = i == 0 ? peer_ : station_;
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
                    if (w > 0) done += w;
                }
                std::lock_guard lock(mutex_);
                pieces_.push_back({i == 0, at, std::vector<uint8_t>(buf, buf + n)});
            }
        }
    }

    int station_ = -1, hold_ = -1, peer_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Piece> pieces_;
    std::thread thread_;
};

}  // namespace zta::bench

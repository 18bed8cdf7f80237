#include "load.h"

#include <algorithm>
#include <array>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>

#include "termlink/frame_decoder.h"
#include "termlink/protocol.h"

namespace tivalo::termsim {
namespace {

namespace wire = termlink::wire;
using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kConnectPhase = std::chrono::seconds(10);
constexpr auto kDrainPhase = std::chrono::seconds(2);

const std::vector<std::string>& builtInCodes() {
    static const std::vector<std::string> codes = {
        "7891000100103", "7894900011517", "7896004000015", "7891910000197",
        "7897664130012", "7891149103102", "7896051130012", "7894321711263",
    };
    return codes;
}

// What every terminal of one run shares; I/O thread only.
struct Run {
    explicit Run(const LoadOptions& load_options) : options(load_options) {}

    const LoadOptions& options;
    asio::io_context io;
    std::vector<std::int64_t> latencies_ns;
    std::uint64_t sent = 0;
    int welcomed = 0;
    int failed = 0;
    bool scanning = false;
    std::string first_error;

    void fail(const std::string& what) {
        ++failed;
        if (first_error.empty()) first_error = what;
    }
};

class LoadTerminal : public std::enable_shared_from_this<LoadTerminal> {
public:
    LoadTerminal(Run& run, int index) : run_(run), index_(index), socket_(run.io), timer_(run.io) {}

    void start(const tcp::resolver::results_type& endpoints) {
        asio::async_connect(
            socket_, endpoints,
            [self = shared_from_this()](std::error_code error, const tcp::endpoint&) {
                if (error) return self->fail("connect: " + error.message());
                std::error_code ignored;
                self->socket_.set_option(tcp::no_delay(true), ignored);
                self->write(wire::Hello{});
                self->doRead();
            });
    }

    // Scans at t0 + (offset + k) / rate for k = 0, 1, ...
    void startScanning(SteadyClock::time_point t0, double offset) {
        t0_ = t0;
        next_ = offset;
        scheduleScan();
    }

    void stop() {
        closed_ = true;
        std::error_code ignored;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    std::size_t outstanding() const { return outstanding_.size(); }
    bool welcomed() const { return welcomed_; }

private:
    void fail(const std::string& what) {
        if (closed_) return;
        run_.fail("terminal " + std::to_string(index_ + 1) + ": " + what);
        stop();
    }

    void scheduleScan() {
        if (closed_ || !run_.scanning) return;
        const auto at = t0_ + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(next_ / run_.options.rate));
        timer_.expires_at(at);
        timer_.async_wait([self = shared_from_this()](std::error_code error) {
            if (error || self->closed_ || !self->run_.scanning) return;
            self->scan();
            self->next_ += 1;
            self->scheduleScan();
        });
    }

    void scan() {
        const auto& codes = run_.options.codes.empty() ? builtInCodes() : run_.options.codes;
        const std::string& code =
            codes[(code_index_++ + static_cast<std::size_t>(index_)) % codes.size()];
        outstanding_.push_back(SteadyClock::now());
        ++run_.sent;
        write(wire::Barcode{code});
    }

    void write(const wire::TerminalMessage& message) {
        std::vector<std::uint8_t> frame;
        wire::appendFrame(frame, message);
        writes_.push_back(std::move(frame));
        if (writes_.size() == 1) doWrite();
    }

    void doWrite() {
        asio::async_write(socket_, asio::buffer(writes_.front()),
                          [self = shared_from_this()](std::error_code error, std::size_t) {
                              if (error) return self->fail("write: " + error.message());
                              self->writes_.pop_front();
                              if (!self->writes_.empty()) self->doWrite();
                          });
    }

    void doRead() {
        socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                           std::error_code error, std::size_t n) {
            if (self->closed_) return;
            if (error) return self->fail("the server closed the connection");
            std::span<const std::uint8_t> data(self->buffer_.data(), n);
            while (!data.empty()) {
                const auto status = self->decoder_.next(data);
                if (status == termlink::FrameDecoder::Status::kError) {
                    return self->fail("bad frame from the server");
                }
                if (status == termlink::FrameDecoder::Status::kNeedMore) break;
                wire::FrameError frame_error{};
                auto message = wire::decodeServerMessage(self->decoder_.type(),
                                                         self->decoder_.body(), frame_error);
                if (!message) return self->fail("bad frame from the server");
                self->onMessage(*message);
                if (self->closed_) return;
            }
            self->doRead();
        });
    }

    void onMessage(const wire::ServerMessage& message) {
        if (std::holds_alternative<wire::Welcome>(message)) {
            welcomed_ = true;
            ++run_.welcomed;
        } else if (std::holds_alternative<wire::Ping>(message)) {
            write(wire::Pong{});
        } else if (std::holds_alternative<wire::Price>(message)) {
            if (outstanding_.empty()) return;
            run_.latencies_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            SteadyClock::now() - outstanding_.front())
                                            .count());
            outstanding_.pop_front();
        } else if (const auto* goodbye = std::get_if<wire::Goodbye>(&message)) {
            fail("the server said goodbye (reason " +
                 std::to_string(static_cast<int>(goodbye->reason)) + ")");
        }
    }

    Run& run_;
    const int index_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    termlink::FrameDecoder decoder_{wire::Direction::kToTerminal};
    std::array<std::uint8_t, 2048> buffer_{};
    std::deque<std::vector<std::uint8_t>> writes_;
    std::deque<SteadyClock::time_point> outstanding_;
    SteadyClock::time_point t0_;
    double next_ = 0;
    std::size_t code_index_ = 0;
    bool welcomed_ = false;
    bool closed_ = false;
};

double percentileMs(const std::vector<std::int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * sorted.size()));
    return static_cast<double>(sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1]) / 1e6;
}

}  // namespace

LoadResult runLoad(const LoadOptions& options) {
    LoadResult result;
    result.terminals = options.terminals;
    Run run(options);
    std::error_code error;
    tcp::resolver resolver(run.io);
    const auto endpoints = resolver.resolve(options.host, std::to_string(options.port), error);
    if (error) {
        result.error = "cannot resolve " + options.host + ": " + error.message();
        return result;
    }

    std::vector<std::shared_ptr<LoadTerminal>> terminals;
    for (int i = 0; i < options.terminals; ++i) {
        terminals.push_back(std::make_shared<LoadTerminal>(run, i));
        terminals.back()->start(endpoints);
    }

    // Phases, each driven by one timer: connect, scan (or idle), drain.
    asio::steady_timer phase(run.io);
    const auto connect_deadline = SteadyClock::now() + kConnectPhase;
    SteadyClock::time_point drain_deadline;
    auto stopAll = [&] {
        run.scanning = false;
        for (auto& t : terminals) t->stop();
    };
    std::function<void()> drain = [&] {
        std::size_t waiting = 0;
        for (auto& t : terminals) waiting += t->outstanding();
        if (waiting == 0 || SteadyClock::now() >= drain_deadline) return stopAll();
        phase.expires_after(std::chrono::milliseconds(5));
        phase.async_wait([&](std::error_code) { drain(); });
    };
    auto startScanning = [&] {
        const auto t0 = SteadyClock::now() + std::chrono::milliseconds(10);
        run.scanning = options.rate > 0;
        for (int i = 0; i < options.terminals; ++i) {
            terminals[i]->startScanning(t0, static_cast<double>(i) / options.terminals);
        }
        phase.expires_at(t0 + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(options.seconds)));
        phase.async_wait([&](std::error_code) {
            run.scanning = false;
            drain_deadline = SteadyClock::now() + kDrainPhase;
            drain();
        });
    };
    std::function<void()> awaitConnected = [&] {
        if (run.failed > 0) return stopAll();
        if (run.welcomed == options.terminals) return startScanning();
        if (SteadyClock::now() >= connect_deadline) {
            run.fail("only " + std::to_string(run.welcomed) + " of " +
                     std::to_string(options.terminals) + " terminals connected in time");
            return stopAll();
        }
        phase.expires_after(std::chrono::milliseconds(5));
        phase.async_wait([&](std::error_code) { awaitConnected(); });
    };
    awaitConnected();
    run.io.run();

    result.connected = run.welcomed;
    result.sent = run.sent;
    result.answered = run.latencies_ns.size();
    result.lost = result.sent - result.answered;
    std::sort(run.latencies_ns.begin(), run.latencies_ns.end());
    result.p50_ms = percentileMs(run.latencies_ns, 50);
    result.p90_ms = percentileMs(run.latencies_ns, 90);
    result.p99_ms = percentileMs(run.latencies_ns, 99);
    result.max_ms =
        run.latencies_ns.empty() ? 0 : static_cast<double>(run.latencies_ns.back()) / 1e6;
    result.error = run.first_error;
    if (run.failed > 1) result.error += " (and " + std::to_string(run.failed - 1) + " more)";
    return result;
}

std::string loadJson(const LoadResult& r) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "{\"terminals\":%d,\"sent\":%llu,\"answered\":%llu,\"lost\":%llu,"
                  "\"p50_ms\":%.3f,\"p90_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.3f}",
                  r.terminals, static_cast<unsigned long long>(r.sent),
                  static_cast<unsigned long long>(r.answered),
                  static_cast<unsigned long long>(r.lost), r.p50_ms, r.p90_ms, r.p99_ms, r.max_ms);
    return text;
}

}  // namespace tivalo::termsim

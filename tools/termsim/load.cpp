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
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "termlink/frame_decoder.h"
#include "termlink/protocol.h"

namespace tivalo::termsim {
namespace {

namespace wire = termlink::wire;
using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kConnectPhase = std::chrono::seconds(10);
constexpr auto kDrainPhase = std::chrono::seconds(2);

// Burst end, scan end and send times all pass through this conversion, so recoveredMs compares
// values of one origin.
std::int64_t nanos(SteadyClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A paced burst waits for this many frames of budget between writes.
constexpr double kBurstBatch = 16;
// How long a burst may take beyond its pacing before the run gives up (a
// server that stops reading).
constexpr auto kBurstSlack = std::chrono::seconds(10);
// Response codes go out every this often, as many as the budget holds
// beyond kResponseReserve frames (for the scans and PONGs between).
constexpr auto kResponseInterval = std::chrono::milliseconds(100);
constexpr double kResponseReserve = 8;

// The k-th card code of terminal `index`: both numbers, then letters, cut
// or filled to `length` bytes.
std::string cardCode(int index, std::uint64_t k, std::size_t length) {
    // With index 0, k 12 and length 16 the prefix is "1-12-" and the filler adds "ABCDEFGHIJK", 11
    // letters.
    std::string code = std::to_string(index + 1) + "-" + std::to_string(k) + "-";
    while (code.size() < length) code += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The filler goes in 36 characters at a time and overshoots, so the cut here is what makes the
    // length exact.
    code.resize(length);
    return code;
}

// The list is a function static, so references to its strings, such as the one in NextScan, stay
// valid for the whole run.
const std::vector<std::string>& builtInCodes() {
    static const std::vector<std::string> codes = {
        "7891000100103", "7894900011517", "7896004000015", "7891910000197",
        "7897664130012", "7891149103102", "7896051130012", "7894321711263",
    };
    return codes;
}

// The frames a terminal may still send now: a bucket of kBudgetFrames
// refilled at kBudgetPerSecond. Every frame written is taken from it, even
// when it is empty (a PONG must go), so that the burst waits.
class FrameBudget {
public:
    explicit FrameBudget(SteadyClock::time_point now) : last_(now) {}

    // Refills lazily from the time passed since the last call instead of by a timer. A time at or
    // before last_ adds nothing, so a caller can ask again with the `now` it already captured.
    double available(SteadyClock::time_point now) {
        if (now > last_) {
            tokens_ = std::min(
                kBudgetFrames,
                tokens_ + std::chrono::duration<double>(now - last_).count() * kBudgetPerSecond);
            last_ = now;
        }
        return tokens_;
    }
    void spend(double frames, SteadyClock::time_point now) {
        // The refill has to come first. Otherwise time that passed while the bucket was full would
        // be credited after the frames are taken, and the terminal could exceed its pace.
        available(now);
        // The balance may go below zero: one frame taken from 0.5 leaves -0.5, which later refills
        // must make up before a burst scan may go.
        tokens_ -= frames;
    }

private:
    double tokens_ = kBudgetFrames;
    SteadyClock::time_point last_;
};

// What every terminal of one run shares; I/O thread only.
struct Run {
    explicit Run(const LoadOptions& loadOptions) : options(loadOptions) {}

    // Held by reference, so the options must outlive the run; outstanding scans also point into
    // their `replies`.
    const LoadOptions& options;
    asio::io_context io;
    std::vector<std::int64_t> latenciesNs;
    // Counted when a scan is queued, not when its bytes have left, so scans stuck in a closed
    // terminal's queue end up as lost.
    std::uint64_t sent = 0;
    std::uint64_t wrong = 0;  // replies that differ from their scan's expected one
    int welcomed = 0;
    int failed = 0;
    // This flag and the two like it are the off switch for the terminals' timers: a handler that
    // finds its flag cleared neither sends nor rearms.
    bool scanning = false;
    bool responding = false;  // terminals send response codes (the scanning phase)
    std::uint64_t responses = 0;
    bool carding = false;  // terminals send card codes (the scanning phase)
    std::uint64_t cards = 0;
    std::string firstError;
    // The burst: terminals still writing theirs, the end of the last one, and
    // what the schedule does then.
    int bursting = 0;
    SteadyClock::time_point burstEnd;
    std::function<void()> onBurstWritten;
    // The scans of the scanning phase after a burst, answered so far.
    std::vector<TimedScan> timed;
    std::vector<ScanStamp> stamps;  // with LoadOptions::keepStamps

    void burstWritten(SteadyClock::time_point at) {
        // Keeps the latest end reported, whatever order the terminals finish in.
        burstEnd = std::max(burstEnd, at);
        if (--bursting == 0 && onBurstWritten) {
            // The callback is moved out and the member cleared before the call, so it runs once
            // and does not depend on the member while it starts the next phase.
            const auto then = std::move(onBurstWritten);
            onBurstWritten = nullptr;
            then();
        }
    }

    void fail(const std::string& what) {
        ++failed;
        // Later failures are only counted; collectResult turns the count into the "and N more"
        // suffix.
        if (firstError.empty()) firstError = what;
    }
};

// Each asynchronous handler captures a shared_ptr to its terminal, which keeps the socket, timers
// and buffers alive until the handler has run, even after stop(). The object must therefore be
// owned by a shared_ptr before start() is called.
class LoadTerminal : public std::enable_shared_from_this<LoadTerminal> {
public:
    LoadTerminal(Run& run, int index)
        : run_(run),
          index_(index),
          socket_(run.io),
          timer_(run.io),
          responseTimer_(run.io),
          cardTimer_(run.io),
          budget_(SteadyClock::now()) {}

    void start(const tcp::resolver::results_type& endpoints) {
        asio::async_connect(
            socket_, endpoints,
            [self = shared_from_this()](std::error_code error, const tcp::endpoint&) {
                // A connect cancelled by stop() also arrives here with an error; fail() ignores it
                // because closed_ is already set.
                if (error) return self->fail("connect: " + error.message());
                std::error_code ignored;
                // Without no_delay the TCP stack could hold a small frame back until earlier data
                // is acknowledged, and that wait would show up in the measured latency.
                self->socket_.set_option(tcp::no_delay(true), ignored);
                // HELLO is queued before the first read is armed. From here reading and writing
                // run side by side, one operation of each kind at a time.
                self->write(wire::Hello{});
                self->doRead();
            });
    }

    // Scans at t0 + (offset + k) / rate for k = 0, 1, ...; with `timed`
    // each scan is kept for the recovery.
    void startScanning(SteadyClock::time_point t0, double offset, bool timed) {
        t0_ = t0;
        next_ = offset;
        timed_ = timed;
        scheduleScan();
    }

    // Sends response codes while Run::responding holds, as fast as the
    // frame budget allows.
    void startResponses() { sendResponses(); }

    // Sends card codes at t0 + (offset + k) / cardRate for k = 0, 1, ...
    // while Run::carding holds.
    void startCards(SteadyClock::time_point t0, double offset) {
        cardT0_ = t0;
        cardNext_ = offset;
        scheduleCard();
    }

    // Sends `count` scans as fast as the frame budget allows; the run hears
    // of the end through Run::burstWritten (also when the terminal closes
    // first).
    void startBurst(std::uint64_t count) {
        burstLeft_ = count;
        // Set before the early return so that endBurst() still reports a terminal that is closed
        // or has a share of zero. Without that report Run::bursting would not reach zero.
        burstPending_ = true;
        if (closed_ || count == 0) return endBurst();
        sendBurst();
    }

    void stop() {
        // Set before anything is cancelled: the aborted operations complete later with errors, and
        // this flag keeps them from being counted as failures.
        closed_ = true;
        std::error_code ignored;
        timer_.cancel();
        responseTimer_.cancel();
        cardTimer_.cancel();
        // The socket may not be connected yet, or may already be closed, so errors from shutting
        // down and closing are dropped.
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        // A terminal that dies in mid-burst still reports its end, so the others' burst can finish
        // and the scanning can begin without it.
        if (burstPending_) endBurst();
    }

    std::size_t outstanding() const { return outstanding_.size(); }
    bool welcomed() const { return welcomed_; }

    // The timed scans never answered, as TimedScan with latency -1.
    void addUnanswered(std::vector<TimedScan>& scans) const {
        // Whatever is still queued once the loop has ended got no reply. Burst scans are left out,
        // since recovery looks only at scans sent after the burst.
        for (const Outstanding& scan : outstanding_) {
            if (scan.timed) scans.push_back({nanos(scan.sent), -1});
        }
    }

private:
    // One scan awaiting its reply, oldest at the front of the queue. `expected` points into the
    // run's options and is null when any reply will do.
    struct Outstanding {
        SteadyClock::time_point sent;
        bool timed = false;
        const ExpectedReply* expected = nullptr;
        std::uint64_t number = 0;  // among this terminal's scans
    };
    // Owns the bytes of one asynchronous write, which must stay in place until the write
    // completes. `endsBurst` marks the write whose completion means that the terminal's share of
    // the burst is out.
    struct Write {
        std::vector<std::uint8_t> bytes;
        bool endsBurst = false;
    };

    void fail(const std::string& what) {
        // Several pending operations can fail together; only the first failure counts, so a
        // terminal adds at most one to Run::failed.
        if (closed_) return;
        run_.fail("terminal " + std::to_string(index_ + 1) + ": " + what);
        stop();
    }

    void endBurst(SteadyClock::time_point at = SteadyClock::now()) {
        // The end can be reported by the last write, by stop() or by an empty share. The flag lets
        // only the first through, so Run::bursting drops once per terminal.
        if (!burstPending_) return;
        burstPending_ = false;
        run_.burstWritten(at);
    }

    // Writes as many burst scans as the budget holds in one write, then waits
    // for the budget to refill by a batch (or what is left).
    void sendBurst() {
        if (closed_) return;
        const auto now = SteadyClock::now();
        const double budget = budget_.available(now);
        // Rounds down to whole frames: a budget of 23.7 allows 23 scans. The test for at least 1
        // also keeps a negative balance from being converted to an unsigned number.
        const auto count = std::min<std::uint64_t>(
            burstLeft_, budget >= 1 ? static_cast<std::uint64_t>(budget) : 0);
        if (count > 0) {
            Write write;
            for (std::uint64_t i = 0; i < count; ++i) {
                const NextScan next = nextCode();
                wire::appendFrame(write.bytes, wire::Barcode{next.code});
                // All scans of a batch carry the same send time, taken before the write, so their
                // latencies include the time spent in the write queue.
                outstanding_.push_back({now, false, next.expected, scans_++});
            }
            run_.sent += count;
            burstLeft_ -= count;
            budget_.spend(static_cast<double>(count), now);
            write.endsBurst = burstLeft_ == 0;
            queue(std::move(write));
        }
        // Nothing is left to pace, so no timer is armed; the completion of the write marked
        // `endsBurst` reports the end.
        if (burstLeft_ == 0) return;
        // Waiting for a batch avoids a wakeup per frame. With 5 scans left and 0.2 frames in the
        // bucket it waits for the missing 4.8, not for a full 16.
        const double wanted = std::min<double>(kBurstBatch, static_cast<double>(burstLeft_));
        const double waitS = (wanted - budget_.available(now)) / kBudgetPerSecond;
        // The scanning phase uses this timer too. They don't collide, because scanning starts only
        // after every terminal has finished its burst or closed.
        timer_.expires_at(now + std::chrono::duration_cast<SteadyClock::duration>(
                                    std::chrono::duration<double>(std::max(waitS, 0.0))));
        timer_.async_wait([self = shared_from_this()](std::error_code error) {
            if (!error) self->sendBurst();
        });
    }

    void sendResponses() {
        if (closed_ || !run_.responding) return;
        const auto now = SteadyClock::now();
        // With 20.5 frames in the bucket 12.5 are spare, so 12 codes go out and 8.5 frames stay
        // for scans and PONGs.
        const double spare = budget_.available(now) - kResponseReserve;
        if (spare >= 1) {
            const auto count = static_cast<std::uint64_t>(spare);
            Write write;
            for (std::uint64_t i = 0; i < count; ++i) {
                wire::appendFrame(write.bytes, wire::Response{responseCode_});
                // Steps through 1 to 255 without ever giving 0: 254 becomes 255, and 255 becomes
                // 1.
                responseCode_ = responseCode_ % 255 + 1;
            }
            budget_.spend(static_cast<double>(count), now);
            run_.responses += count;
            queue(std::move(write));
        }
        // Counted from this wakeup, not from a fixed grid. A late wakeup loses little, since the
        // bucket kept filling meanwhile and the next write is larger.
        responseTimer_.expires_at(now + kResponseInterval);
        responseTimer_.async_wait([self = shared_from_this()](std::error_code error) {
            if (!error) self->sendResponses();
        });
    }

    void scheduleCard() {
        if (closed_ || !run_.carding) return;
        // The time is computed from the start of the phase, not from the last card, so timer
        // delays do not add up. At cardRate 4 with offset 0.25 the cards are due after 62.5 ms,
        // 312.5 ms and so on. The division needs a cardRate above zero, which `carding` implies.
        const auto at =
            cardT0_ + std::chrono::duration_cast<SteadyClock::duration>(
                          std::chrono::duration<double>(cardNext_ / run_.options.cardRate));
        cardTimer_.expires_at(at);
        cardTimer_.async_wait([self = shared_from_this()](std::error_code error) {
            if (error || self->closed_ || !self->run_.carding) return;
            self->write(wire::Card{
                1, cardCode(self->index_, self->cardsSent_++, self->run_.options.cardLength)});
            ++self->run_.cards;
            self->cardNext_ += 1;
            self->scheduleCard();
        });
    }

    void scheduleScan() {
        if (closed_ || !run_.scanning) return;
        // Same absolute grid as for the cards. When a wakeup comes late the next due time may
        // already have passed; the timer then fires at once and the terminal catches up instead of
        // lowering its rate.
        const auto at = t0_ + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(next_ / run_.options.rate));
        timer_.expires_at(at);
        timer_.async_wait([self = shared_from_this()](std::error_code error) {
            // Checked again here because the phase may have ended, or the terminal closed, between
            // arming the timer and this call.
            if (error || self->closed_ || !self->run_.scanning) return;
            self->scan();
            self->next_ += 1;
            self->scheduleScan();
        });
    }

    struct NextScan {
        const std::string& code;
        const ExpectedReply* expected;  // null: any reply
    };
    NextScan nextCode() {
        const auto& codes = run_.options.codes.empty() ? builtInCodes() : run_.options.codes;
        // Terminals start at different places in the list and wrap around: with the 8 built-in
        // codes, the terminal of index 2 starts at entry 2 and its seventh scan takes (6 + 2) % 8
        // = 0. The position carries on from the burst into the scanning.
        const std::size_t i = (codeIndex_++ + static_cast<std::size_t>(index_)) % codes.size();
        const auto& replies = run_.options.replies;
        // A reply belongs to the code at the same index. A missing entry or a nullopt gives null,
        // which onMessage takes as "do not compare".
        return {codes[i], i < replies.size() && replies[i] ? &*replies[i] : nullptr};
    }

    void scan() {
        const NextScan next = nextCode();
        // The scan is recorded before it is written, so the k-th entry pushed is the k-th scan on
        // the wire; matching replies by position relies on this.
        outstanding_.push_back({SteadyClock::now(), timed_, next.expected, scans_++});
        ++run_.sent;
        write(wire::Barcode{next.code});
    }

    void write(const wire::TerminalMessage& message) {
        Write write;
        wire::appendFrame(write.bytes, message);
        // Takes the frame without asking whether the budget holds it. Only burst scans and
        // response codes wait for the bucket; HELLO, PONG, rate scans and cards go regardless.
        budget_.spend(1, SteadyClock::now());
        queue(std::move(write));
    }

    void queue(Write write) {
        writes_.push_back(std::move(write));
        // A size of 1 means that no write was in flight. Otherwise the running doWrite() chain
        // will reach the new entry; two overlapping async_write calls on one socket could mix
        // their bytes.
        if (writes_.size() == 1) doWrite();
    }

    void doWrite() {
        asio::async_write(socket_, asio::buffer(writes_.front().bytes),
                          [self = shared_from_this()](std::error_code error, std::size_t) {
                              // The failed entry stays at the front and the chain ends here,
                              // because fail() closes the socket.
                              if (error) return self->fail("write: " + error.message());
                              // Must come before the pop. Ending the burst can start the scanning
                              // phase at once, and with it a write of response codes on this very
                              // terminal. While the finished entry is still queued, queue() only
                              // appends; after the pop it would start a write of its own, and the
                              // line below would start a second one.
                              if (self->writes_.front().endsBurst) self->endBurst();
                              self->writes_.pop_front();
                              if (!self->writes_.empty()) self->doWrite();
                          });
    }

    void doRead() {
        socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                           std::error_code error, std::size_t n) {
            // Tested before `error`, since closing the socket ourselves also ends the read with an
            // error and that is no failure of the server.
            if (self->closed_) return;
            if (error) return self->fail("the server closed the connection");
            // Taken once per read, so replies that arrive together share this stamp, while the
            // latency in onMessage is measured when each one is handled.
            self->readAt_ = SteadyClock::now();
            std::span<const std::uint8_t> data(self->buffer_.data(), n);
            while (!data.empty()) {
                const auto status = self->decoder_.next(data);
                if (status == termlink::FrameDecoder::Status::kError) {
                    return self->fail("bad frame from the server");
                }
                // The frame is not complete yet. The decoder is a member and outlives this read,
                // so the next one can supply the rest.
                if (status == termlink::FrameDecoder::Status::kNeedMore) break;
                wire::FrameError frameError{};
                auto message = wire::decodeServerMessage(self->decoder_.type(),
                                                         self->decoder_.body(), frameError);
                if (!message) return self->fail("bad frame from the server");
                self->onMessage(*message);
                // The message may have closed the terminal, as a GOODBYE does; frames behind it in
                // the buffer are then dropped and no new read is armed.
                if (self->closed_) return;
            }
            self->doRead();
        });
    }

    void onMessage(const wire::ServerMessage& message) {
        if (const auto* welcome = std::get_if<wire::Welcome>(&message)) {
            socketNumber_ = welcome->socket;
            welcomed_ = true;
            ++run_.welcomed;
        } else if (std::holds_alternative<wire::Ping>(message)) {
            write(wire::Pong{});
        } else if (const auto* price = std::get_if<wire::Price>(&message)) {
            // A price with no scan waiting has nothing to be timed against and is ignored.
            if (outstanding_.empty()) return;
            const Outstanding& scan = outstanding_.front();
            if (scan.expected &&
                (price->line1 != scan.expected->line1 || price->line2 != scan.expected->line2)) {
                ++run_.wrong;
            }
            const auto latency =
                std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - scan.sent)
                    .count();
            run_.latenciesNs.push_back(latency);
            if (scan.timed) run_.timed.push_back({nanos(scan.sent), latency});
            if (run_.options.keepStamps) {
                run_.stamps.push_back(
                    {socketNumber_, scan.number, nanos(scan.sent), nanos(readAt_)});
            }
            // Comes last because `scan` is a reference to this front entry.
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
    asio::steady_timer responseTimer_;
    asio::steady_timer cardTimer_;
    termlink::FrameDecoder decoder_{wire::Direction::kToTerminal};
    std::array<std::uint8_t, 2048> buffer_{};
    std::deque<Write> writes_;
    std::deque<Outstanding> outstanding_;
    FrameBudget budget_;
    SteadyClock::time_point t0_;
    double next_ = 0;
    SteadyClock::time_point cardT0_;
    double cardNext_ = 0;
    std::uint64_t cardsSent_ = 0;
    std::size_t codeIndex_ = 0;
    std::int32_t responseCode_ = 1;
    std::uint64_t burstLeft_ = 0;
    std::uint64_t scans_ = 0;         // scans sent so far
    std::int32_t socketNumber_ = 0;   // from WELCOME
    SteadyClock::time_point readAt_;  // when the read being handled completed
    bool burstPending_ = false;
    bool timed_ = false;
    bool welcomed_ = false;
    bool closed_ = false;
};

double percentileMs(const std::vector<std::int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    // Nearest rank on input sorted in ascending order: with 5 values p50 gives ceil(2.5) = 3, the
    // third smallest. The clamp keeps the rank between 1 and the size, so the index stays in
    // range.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * sorted.size()));
    return static_cast<double>(sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1]) / 1e6;
}

using Terminals = std::vector<std::shared_ptr<LoadTerminal>>;

// The server's endpoints; empty, with `error` set, when its name does not
// resolve.
tcp::resolver::results_type resolveServer(Run& run, std::string& error) {
    std::error_code code;
    tcp::resolver resolver(run.io);
    // This call blocks, which is harmless as the loop has no terminals to serve yet.
    auto endpoints = resolver.resolve(run.options.host, std::to_string(run.options.port), code);
    if (code) error = "cannot resolve " + run.options.host + ": " + code.message();
    return endpoints;
}

// Makes the run's terminals, each connecting and saying HELLO.
Terminals openTerminals(Run& run, const tcp::resolver::results_type& endpoints) {
    Terminals terminals;
    for (int i = 0; i < run.options.terminals; ++i) {
        // The shared_ptr must exist before start(), which calls shared_from_this(). The connect
        // handlers run only once runLoad enters the loop.
        terminals.push_back(std::make_shared<LoadTerminal>(run, i));
        terminals.back()->start(endpoints);
    }
    return terminals;
}

// The phases of a run, each started by the one before and driven by one
// timer: connect (until every terminal is welcomed), burst (when asked),
// scan (or idle) and drain. I/O thread only.
class Schedule {
public:
    // Keeps references to the run and the terminals, and its timer handlers capture a plain
    // `this`. All three must stay alive until the loop has returned, which runLoad ensures by
    // holding them as locals.
    Schedule(Run& run, const Terminals& terminals)
        : run_(run),
          options_(run.options),
          terminals_(terminals),
          phase_(run.io),
          connectDeadline_(SteadyClock::now() + kConnectPhase) {}

    // Starts the connect phase; the run's I/O loop runs the rest.
    void start() { awaitConnected(); }

    // The time from the burst's first scan to the end of its writing (0
    // without a burst), and the end of the scanning phase (the epoch when
    // it never began).
    double burstMs() const { return burstMs_; }
    SteadyClock::time_point scanEnd() const { return scanEnd_; }

private:
    void awaitConnected() {
        // Before the burst or the scanning has begun, one failed terminal ends the whole run.
        // Later a failed terminal closes alone and the rest carry on.
        if (run_.failed > 0) return stopAll();
        // Tested before the deadline, so a run whose last terminal is welcomed just in time still
        // goes ahead.
        if (run_.welcomed == options_.terminals) {
            return options_.burst > 0 ? startBurst() : startScanning();
        }
        if (SteadyClock::now() >= connectDeadline_) {
            run_.fail("only " + std::to_string(run_.welcomed) + " of " +
                      std::to_string(options_.terminals) + " terminals connected in time");
            return stopAll();
        }
        phase_.expires_after(std::chrono::milliseconds(5));
        phase_.async_wait([this](std::error_code) { awaitConnected(); });
    }

    void startBurst() {
        burstStart_ = SteadyClock::now();
        const auto count = static_cast<std::uint64_t>(options_.terminals);
        const std::uint64_t each = options_.burst / count;
        // A burst of 10 over 4 terminals gives each = 2 and extra = 2, hence shares of 3, 3, 2 and
        // 2.
        const std::uint64_t extra = options_.burst % count;
        // The slowest terminal's pacing, plus slack.
        const double pacedS =
            std::max(0.0, static_cast<double>(each + (extra > 0 ? 1 : 0)) - kBudgetFrames) /
            kBudgetPerSecond;
        // Holds the full count before any terminal starts. With 3 scans for 5 terminals the last
        // two report their empty share inside the loop below, and the count must not reach zero on
        // their account.
        run_.bursting = options_.terminals;
        run_.onBurstWritten = [this] {
            if (stopped_) return;
            burstMs_ =
                std::chrono::duration<double, std::milli>(run_.burstEnd - burstStart_).count();
            startScanning();
        };
        phase_.expires_at(burstStart_ + kBurstSlack +
                          std::chrono::duration_cast<SteadyClock::duration>(
                              std::chrono::duration<double>(pacedS)));
        phase_.async_wait([this, pacedS](std::error_code waited) {
            // Starting the scanning moves phase_ to a new time, which aborts this wait. The check
            // of `bursting` covers a handler that was already due when the last write completed.
            if (waited || stopped_ || run_.bursting == 0) return;
            run_.fail("the burst was not written within " +
                      std::to_string(static_cast<long long>(pacedS + kBurstSlack.count())) + " s");
            stopAll();
        });
        for (std::uint64_t i = 0; i < count; ++i) {
            terminals_[i]->startBurst(each + (i < extra ? 1 : 0));
        }
    }

    void startScanning() {
        // The 10 ms lead gives the loop below time to arm the terminals before their first scan is
        // due.
        const auto t0 = SteadyClock::now() + std::chrono::milliseconds(10);
        // The flags must be set before the terminals are started, whose scheduling functions
        // return at once when theirs is false. A rate of 0 leaves `scanning` false and so also
        // avoids dividing by it.
        run_.scanning = options_.rate > 0;
        run_.responding = options_.responses;
        run_.carding = options_.cardRate > 0;
        for (int i = 0; i < options_.terminals; ++i) {
            // Spreads the terminals over one scan interval. With 4 terminals at rate 2 the first
            // scans fall at 0, 125, 250 and 375 ms after t0, and each terminal repeats every 500
            // ms.
            const double offset = static_cast<double>(i) / options_.terminals;
            terminals_[i]->startScanning(t0, offset, options_.burst > 0);
            if (run_.responding) terminals_[i]->startResponses();
            if (run_.carding) terminals_[i]->startCards(t0, offset);
        }
        scanEnd_ = t0 + std::chrono::duration_cast<SteadyClock::duration>(
                            std::chrono::duration<double>(options_.seconds));
        phase_.expires_at(scanEnd_);
        phase_.async_wait([this](std::error_code) {
            run_.scanning = false;
            run_.responding = false;
            run_.carding = false;
            drainDeadline_ = SteadyClock::now() + kDrainPhase;
            drain();
        });
    }

    // Waits for the replies still due, until none is or the drain's time
    // is up.
    void drain() {
        // Only scans are waited for; response and card codes get no reply and do not hold up the
        // end.
        std::size_t waiting = 0;
        for (const auto& t : terminals_) waiting += t->outstanding();
        if (waiting == 0 || SteadyClock::now() >= drainDeadline_) return stopAll();
        phase_.expires_after(std::chrono::milliseconds(5));
        phase_.async_wait([this](std::error_code) { drain(); });
    }

    void stopAll() {
        stopped_ = true;
        run_.scanning = false;
        run_.responding = false;
        run_.carding = false;
        // Cleared before the terminals are stopped: stop() reports an unfinished burst as ended,
        // and the last such report would otherwise start the scanning phase.
        run_.onBurstWritten = nullptr;
        for (const auto& t : terminals_) t->stop();
    }

    Run& run_;
    const LoadOptions& options_;
    const Terminals& terminals_;
    asio::steady_timer phase_;
    const SteadyClock::time_point connectDeadline_;
    SteadyClock::time_point drainDeadline_;
    SteadyClock::time_point burstStart_;
    SteadyClock::time_point scanEnd_;
    double burstMs_ = 0;
    bool stopped_ = false;
};

// A result that holds only what the options say.
LoadResult resultOf(const LoadOptions& options) {
    LoadResult result;
    result.terminals = options.terminals;
    result.burst = options.burst;
    return result;
}

// The figures of a run that has ended.
LoadResult collectResult(Run& run, const Terminals& terminals, const Schedule& schedule) {
    // Sorts the latencies in place and moves the timed scans and stamps out of the run, so it can
    // be called only once per run.
    const LoadOptions& options = run.options;
    LoadResult result = resultOf(options);
    result.connected = run.welcomed;
    result.sent = run.sent;
    result.answered = run.latenciesNs.size();
    // Cannot wrap below zero, since a latency is recorded only for a scan taken from an
    // outstanding queue, and those were counted as sent.
    result.lost = result.sent - result.answered;
    const bool expecting = std::any_of(options.replies.begin(), options.replies.end(),
                                       [](const auto& reply) { return reply.has_value(); });
    if (expecting) result.wrong = static_cast<long long>(run.wrong);
    // percentileMs and the maximum taken from back() both rely on this order.
    std::sort(run.latenciesNs.begin(), run.latenciesNs.end());
    result.p50Ms = percentileMs(run.latenciesNs, 50);
    result.p90Ms = percentileMs(run.latenciesNs, 90);
    result.p99Ms = percentileMs(run.latenciesNs, 99);
    result.maxMs = run.latenciesNs.empty() ? 0 : static_cast<double>(run.latenciesNs.back()) / 1e6;
    result.burstMs = schedule.burstMs();
    // A scan end still at the epoch means that the run stopped before scanning began; recoveredMs
    // then keeps its default of -1.
    if (options.burst > 0 && schedule.scanEnd() != SteadyClock::time_point{}) {
        // Unanswered scans must join before the recovery is computed, or a window full of lost
        // scans would look empty instead of slow.
        for (const auto& t : terminals) t->addUnanswered(run.timed);
        result.recoveredMs =
            recoveredMs(std::move(run.timed), nanos(run.burstEnd), nanos(schedule.scanEnd()));
    }
    result.responding = options.responses;
    result.responses = run.responses;
    result.carding = options.cardRate > 0;
    result.cards = run.cards;
    result.stamps = std::move(run.stamps);
    result.error = run.firstError;
    if (run.failed > 1) result.error += " (and " + std::to_string(run.failed - 1) + " more)";
    return result;
}

}  // namespace

LoadResult runLoad(const LoadOptions& options) {
    // Declared before the terminals and the schedule, so it is destroyed after them: their sockets
    // and timers need its io_context to the end.
    Run run(options);
    std::string error;
    const auto endpoints = resolveServer(run, error);
    if (!error.empty()) {
        LoadResult result = resultOf(options);
        result.error = error;
        return result;
    }
    const Terminals terminals = openTerminals(run, endpoints);
    Schedule schedule(run, terminals);
    // Must come before run(), which returns when nothing is pending; this arms the first phase
    // timer. The loop later ends by itself, once stopAll() has closed the terminals and the last
    // handlers have run.
    schedule.start();
    run.io.run();
    return collectResult(run, terminals, schedule);
}

long long recoveredMs(std::vector<TimedScan> scans, std::int64_t burstEndNs,
                      std::int64_t scanEndNs) {
    constexpr std::int64_t kStep = 10'000'000;       // 10 ms
    constexpr std::int64_t kWindow = 1'000'000'000;  // 1 s
    constexpr auto kFast = static_cast<std::int64_t>(kRecoveredP99Ms * 1e6);
    // Both window ends only move forward over the scans, which needs them in order of send time.
    // It also means each scan is added once and removed at most once.
    std::sort(scans.begin(), scans.end(),
              [](const TimedScan& a, const TimedScan& b) { return a.sentNs < b.sentNs; });
    // The scans of the window [start, start + 1 s) are [lo, hi); `fast` of
    // them were answered in under 10 ms.
    std::size_t lo = 0, hi = 0, fast = 0;
    auto isFast = [&](const TimedScan& scan) {
        // A negative latency marks an unanswered scan: it is not fast, yet it still counts in the
        // size of its window.
        return scan.latencyNs >= 0 && scan.latencyNs < kFast;
    };
    for (std::int64_t k = 0;; ++k) {
        const std::int64_t start = burstEndNs + k * kStep;
        if (start >= scanEndNs) return -1;
        // New scans enter before old ones leave. A scan sent before the window start is thus added
        // and taken out again, which keeps `fast` in step with [lo, hi).
        while (hi < scans.size() && scans[hi].sentNs < start + kWindow) {
            if (isFast(scans[hi])) ++fast;
            ++hi;
        }
        while (lo < hi && scans[lo].sentNs < start) {
            if (isFast(scans[lo])) --fast;
            ++lo;
        }
        // The test for p99 below uses whole numbers and so has no rounding: with n = 100, 99 fast
        // scans are enough, but with n = 50 all 50 are needed, as 49 * 100 is less than 99 * 50.
        // An empty window with scans still to come is passed over.
        const std::size_t n = hi - lo;
        if (n == 0 && hi == scans.size()) return -1;  // no scan in this window or after
        // Nearest rank: the p99 is the ceil(0.99 n)-th smallest time, under
        // 10 ms when at least that many are.
        if (n > 0 && fast * 100 >= 99 * n) return k * 10;
    }
}

namespace {

// The figures that both forms of a result start with, written into `text`
// by `format`, which takes them in this order: terminals (%d), sent,
// answered, lost (%llu), then p50, p90, p99 and max (%f, in ms).
int writeFigures(char* text, std::size_t size, const char* format, const LoadResult& r) {
    // Returns the length of the text, which loadJson uses as the offset for the next key. The
    // casts match %llu on platforms where std::uint64_t is another type than unsigned long long.
    return std::snprintf(text, size, format, r.terminals, static_cast<unsigned long long>(r.sent),
                         static_cast<unsigned long long>(r.answered),
                         static_cast<unsigned long long>(r.lost), r.p50Ms, r.p90Ms, r.p99Ms,
                         r.maxMs);
}

}  // namespace

std::string loadJson(const LoadResult& r) {
    // A time in ms to 3 decimals, as a number.
    const auto ms = [](double value) { return std::round(value * 1000.0) / 1000.0; };
    nlohmann::ordered_json json = {
        {"terminals", r.terminals}, {"sent", r.sent},        {"answered", r.answered},
        {"lost", r.lost},           {"p50_ms", ms(r.p50Ms)}, {"p90_ms", ms(r.p90Ms)},
        {"p99_ms", ms(r.p99Ms)},    {"max_ms", ms(r.maxMs)},
    };
    if (r.wrong >= 0) json["wrong"] = r.wrong;
    if (r.burst > 0) {
        json["burst"] = r.burst;
        json["burst_ms"] = ms(r.burstMs);
        json["recovered_ms"] = r.recoveredMs;
    }
    if (r.responding) json["responses"] = r.responses;
    if (r.carding) json["cards"] = r.cards;
    return json.dump();
}

std::string loadText(const LoadResult& r) {
    char text[256];
    writeFigures(text, sizeof text,
                 "%d terminals, %llu scans sent, %llu answered, %llu lost\n"
                 "scan to reply: p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms",
                 r);
    // Copied out so that `text` can be reused as scratch space for the optional lines, each of
    // which brings its own leading line break.
    std::string out = text;
    if (r.burst > 0) {
        char recovered[64] = "never within the run";
        if (r.recoveredMs >= 0) {
            std::snprintf(recovered, sizeof recovered, "after %lld ms", r.recoveredMs);
        }
        std::snprintf(text, sizeof text,
                      "\nburst of %llu scans written in %.3f ms; the p99 of a 1 s window back "
                      "under %g ms %s",
                      static_cast<unsigned long long>(r.burst), r.burstMs, kRecoveredP99Ms,
                      recovered);
        out += text;
    }
    if (r.responding) {
        std::snprintf(text, sizeof text, "\n%llu response codes sent",
                      static_cast<unsigned long long>(r.responses));
        out += text;
    }
    if (r.carding) {
        std::snprintf(text, sizeof text, "\n%llu card codes sent",
                      static_cast<unsigned long long>(r.cards));
        out += text;
    }
    return out;
}

}  // namespace tivalo::termsim

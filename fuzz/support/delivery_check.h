// For the fuzz targets that reach their code over a real socket: a count of the inputs that got
// there, and a run that fails when too few did. A harness that wedges (its peer's address gone
// stale, its query never renewed, a connection left over in a queue) or loses most of its inputs
// would otherwise run on while its coverage stops growing: a run that cannot fail.
//
// An input counts only when the code under test was handed it, whole. Each such harness wraps, at
// link time, the function where that code first takes what arrived (fuzz/CMakeLists.txt wraps
// every function NAME for which a target defines __wrap_NAME), or the read the code itself
// issues, and reports there what the code was handed (handed). Only the input's own bytes, handed
// while the harness delivers that input, count, and only all of them: a datagram handed cut short,
// or a stream of which only a first part arrived, is not the input. A stream's code may stop
// reading at its first error; the rest of the stream then waits in its socket, where the harness
// reads it and reports it (left_unread). Neither a send that succeeded (the datagram may wait
// where nobody reads it) nor a socket found readable (a socket nobody reads stays so) nor a
// datagram read and then dropped before the parser proves anything.
//
// A run fails in two ways: window inputs in a row without one delivered stop it at once (a
// wedge), and a run whose share delivered is below kFloorPercent fails at its end (inputs lost
// on a path that works for the others). scripts/run-fuzzers judges the same share from the totals
// printed at exit, and proves the count by building each harness with its path broken
// (fuzz/proofs/) and watching it fail.
#ifndef FUZZ_SUPPORT_DELIVERY_CHECK_H
#define FUZZ_SUPPORT_DELIVERY_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz_support {

// Honest runs deliver every input (100.00 % in runs of 10 s to 300 s, also with eight targets
// sharing one core): a miss needs a harness caught between two states, such as a query asked
// again whose datagram is late. The floor leaves room for far more misses than that and still
// fails a run that loses more than one input in a hundred: a wrong port for one mode of eight, a
// peer gone stale now and then.
constexpr unsigned kFloorPercent = 99;
// A shorter run (one input replayed from a file) proves nothing either way.
constexpr uint64_t kJudgedInputs = 1000;

class DeliveryCheck {
public:
    explicit DeliveryCheck(const char *target, uint64_t window = 1000) : target_(target), window_(window) {}
    DeliveryCheck(const DeliveryCheck &) = delete;
    DeliveryCheck &operator=(const DeliveryCheck &) = delete;
    ~DeliveryCheck()
    {
        const double share =
            inputs_ ? 100.0 * static_cast<double>(delivered_) / static_cast<double>(inputs_) : 100.0;
        std::fprintf(stderr, "%s: %llu of %llu inputs delivered (%.2f%%, floor %u%%)\n", target_,
                     static_cast<unsigned long long>(delivered_), static_cast<unsigned long long>(inputs_),
                     share, kFloorPercent);
        if (inputs_ >= kJudgedInputs && delivered_ * 100 < inputs_ * kFloorPercent) {
            std::fprintf(
                stderr,
                "%s: the harness loses its inputs: %.2f%% of the run's inputs reached the code under "
                "test, below the floor of %u%%\n",
                target_, share, kFloorPercent);
            std::fflush(nullptr);
            // Inside exit(): only _Exit may end the process with another status.
            std::_Exit(1);
        }
    }

    // One input: the code under test is to be handed the len bytes at bytes; send puts them on
    // their way and run drives that code until it has read what waits for it.
    template <class Send, class Run>
    void deliver(const void *bytes, size_t len, Send send, Run run)
    {
        expected_ = static_cast<const uint8_t *>(bytes);
        expected_len_ = len;
        offset_ = 0;
        reached_ = false;
        delivering_ = this;
        send();
        run();
        delivering_ = nullptr;
        count(reached_ && offset_ == expected_len_);
    }

    // An input the harness had nowhere to send.
    void miss() { count(false); }

    // From a harness's wrapper at the entry of the code under test: it was handed len bytes at
    // data. A stream is handed in order, piece after piece; a datagram whole. Nothing handed (a
    // stream's end) counts only for an input of nothing.
    static void handed(const void *data, size_t len)
    {
        DeliveryCheck *d = delivering_;
        if (d == nullptr || (len == 0 && d->expected_len_ > 0) || !d->follows(data, len))
            return;
        d->offset_ += len;
        d->reached_ = true;
    }

    // From a stream harness once the code under test stopped reading (its first error): the len
    // bytes at data waited unread in the code's socket, up to the stream's end. They complete the
    // input when they continue what the code was handed.
    static void left_unread(const void *data, size_t len)
    {
        DeliveryCheck *d = delivering_;
        if (d == nullptr || !d->reached_ || !d->follows(data, len))
            return;
        d->offset_ += len;
    }

    // The size of the input being delivered (0 between inputs), for a wrapper whose function is
    // not told the length it was handed.
    static size_t expected_size() { return delivering_ ? delivering_->expected_len_ : 0; }

private:
    // The len bytes at data are the input's next ones.
    bool follows(const void *data, size_t len) const
    {
        return len <= expected_len_ - offset_ &&
               (len == 0 || std::memcmp(data, expected_ + offset_, len) == 0);
    }

    void count(bool delivered)
    {
        ++inputs_;
        if (delivered) {
            ++delivered_;
            missed_ = 0;
            return;
        }
        if (++missed_ < window_)
            return;
        std::fprintf(stderr,
                     "%s: the harness has wedged: none of the last %llu inputs reached the code under test "
                     "(%llu of %llu delivered in all)\n",
                     target_, static_cast<unsigned long long>(missed_),
                     static_cast<unsigned long long>(delivered_), static_cast<unsigned long long>(inputs_));
        std::abort();
    }

    inline static DeliveryCheck *delivering_ = nullptr;
    const char *target_;
    uint64_t window_;
    const uint8_t *expected_ = nullptr;
    size_t expected_len_ = 0;
    size_t offset_ = 0;
    bool reached_ = false;
    uint64_t inputs_ = 0;
    uint64_t delivered_ = 0;
    uint64_t missed_ = 0;
};

} // namespace fuzz_support

#endif

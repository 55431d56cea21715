// For the fuzz targets that reach their code over a real socket: a count of the inputs that got
// there. A harness that wedges (its peer's address gone stale, its query never renewed) would run
// on while every input is lost and its coverage stops growing, a run that cannot fail. Here a
// stretch of inputs without one delivered ends the run with a report, and the run's totals are
// printed at exit.
#ifndef FUZZ_SUPPORT_DELIVERY_CHECK_H
#define FUZZ_SUPPORT_DELIVERY_CHECK_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz_support {

class DeliveryCheck {
public:
    // A healthy harness delivers nearly every input: window inputs in a row without one is a wedge.
    explicit DeliveryCheck(const char *target, uint64_t window = 1000) : target_(target), window_(window) {}
    DeliveryCheck(const DeliveryCheck &) = delete;
    DeliveryCheck &operator=(const DeliveryCheck &) = delete;
    ~DeliveryCheck()
    {
        std::fprintf(stderr, "%s: %llu of %llu inputs delivered\n", target_,
                     static_cast<unsigned long long>(delivered_), static_cast<unsigned long long>(inputs_));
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

private:
    const char *target_;
    uint64_t window_;
    uint64_t inputs_ = 0;
    uint64_t delivered_ = 0;
    uint64_t missed_ = 0;
};

} // namespace fuzz_support

#endif

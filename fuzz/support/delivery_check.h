// For the fuzz targets that reach their code over a real socket: a count of the inputs that got
// there. A harness that wedges (its peer's address gone stale, its query never renewed) would run
// on while every input is lost and its coverage stops growing, a run that cannot fail. Here a
// stretch of inputs without one delivered ends the run with a report, and the run's totals are
// printed at exit.
//
// An input counts only when the code under test read it: it waited at that code's socket after
// the send and was gone once the code ran (read_by). A send that succeeded proves nothing: the
// datagram may have gone to a port nobody reads.
//
// CI proves each check by breaking delivery on purpose: TARVO_FUZZ_SABOTAGE names the way
// ("skip-send", "wrong-port", "stale-peer", "wrong-peer"), the harness plays it, and the run must
// end with the wedge report. Only the harnesses read the switch; the code under test never does.
#ifndef FUZZ_SUPPORT_DELIVERY_CHECK_H
#define FUZZ_SUPPORT_DELIVERY_CHECK_H

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace fuzz_support {

enum class Sabotage {
    none,
    skip_send,  // the input is never sent
    wrong_port, // sent to a socket of the harness that nobody reads
    stale_peer, // sent to where the code under test was before it moved
    wrong_peer, // sent the wrong way along a connection
};

inline const char *sabotage_name(Sabotage s)
{
    switch (s) {
    case Sabotage::skip_send:
        return "skip-send";
    case Sabotage::wrong_port:
        return "wrong-port";
    case Sabotage::stale_peer:
        return "stale-peer";
    case Sabotage::wrong_peer:
        return "wrong-peer";
    case Sabotage::none:
        break;
    }
    return "none";
}

// True while bytes or a datagram wait unread at fd.
inline bool unread(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

class DeliveryCheck {
public:
    // A healthy harness delivers nearly every input: window inputs in a row without one is a wedge.
    // known: the sabotages this harness can play; asked for another, the run stops at once.
    DeliveryCheck(const char *target, std::initializer_list<Sabotage> known, uint64_t window = 1000)
        : target_(target), window_(window)
    {
        const char *asked = std::getenv("TARVO_FUZZ_SABOTAGE");
        if (asked == nullptr || *asked == '\0')
            return;
        for (Sabotage s : known) {
            if (std::strcmp(asked, sabotage_name(s)) == 0) {
                sabotage_ = s;
                std::fprintf(stderr, "%s: delivery sabotaged on purpose (%s)\n", target_, asked);
                return;
            }
        }
        std::fprintf(stderr, "%s: no sabotage \"%s\" in this harness\n", target_, asked);
        std::exit(2);
    }
    DeliveryCheck(const DeliveryCheck &) = delete;
    DeliveryCheck &operator=(const DeliveryCheck &) = delete;
    ~DeliveryCheck()
    {
        std::fprintf(stderr, "%s: %llu of %llu inputs delivered\n", target_,
                     static_cast<unsigned long long>(delivered_), static_cast<unsigned long long>(inputs_));
    }

    Sabotage sabotage() const { return sabotage_; }

    // Counts one input that send puts at the socket fd of the code under test, which run then
    // drives. Delivered: the socket held nothing before, held the input after the send, and holds
    // nothing once the code ran.
    template <class Send, class Run>
    void read_by(int fd, Send send, Run run)
    {
        const bool clear = fd >= 0 && !unread(fd);
        const bool arrived = send() && clear && unread(fd);
        run();
        count(arrived && !unread(fd));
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
    Sabotage sabotage_ = Sabotage::none;
    uint64_t inputs_ = 0;
    uint64_t delivered_ = 0;
    uint64_t missed_ = 0;
};

} // namespace fuzz_support

#endif

// The routing glue's log lines under the daemon's own log configuration: every line the glue writes
// while a device turns ACTIVE and its channels go stale reaches the log at INFO, uncoloured.
#include <string>
#include <vector>

#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/LoggingEvent.hh>

#include "log4cpp_wrap.h"
#include "routing_glue_fixture.h"

namespace {

// Keeps what the category lets through, with its priority.
class Capture : public log4cpp::AppenderSkeleton {
public:
    struct Line {
        int priority;
        std::string text;
    };
    Capture() : log4cpp::AppenderSkeleton("capture") {}
    void close() override {}
    bool requiresLayout() const override { return false; }
    void setLayout(log4cpp::Layout *layout) override { delete layout; }
    std::vector<Line> lines;

protected:
    void _append(const log4cpp::LoggingEvent &event) override
    {
        lines.push_back({event.priority, event.message});
    }
};

class RoutingGlueLog : public routing_glue::Fixture {
protected:
    void SetUp() override
    {
        routing_glue::Fixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The shipped file sets the threshold; its console appender gives way to the capture.
        ASSERT_EQ(_log4cpp_init(TARVO_PROPERTIES), 0);
        category().removeAllAppenders();
        capture = new Capture;
        category().addAppender(capture); // the category owns it from here
    }
    void TearDown() override
    {
        category().removeAllAppenders();
        category().setPriority(log4cpp::Priority::NOTSET);
        category().setAdditivity(true);
        routing_glue::Fixture::TearDown();
    }
    static log4cpp::Category &category() { return log4cpp::Category::getInstance("subcategory"); }

    Capture *capture = nullptr;
};

const char *kDevice =
    R"({"name": "av", "media": true, "rx_channel_count": 2, "tx_channel_count": 2,
  "rx_channels": {"1": {"name": "In1", "status": 9, "sub": {"channel": "Out", "device": "far"}}},
  "tx_flows": {"1": {"name": "f1", "slots": [2, 0]}}})";

TEST_F(RoutingGlueLog, ChangeStaleAndCacheLinesAreInfo)
{
    ASSERT_TRUE(start(kDevice));
    tarvo_dev_t *dev = active("av");
    ASSERT_NE(dev, nullptr);
    tarvo_routing_info_t &audio = dev->routing_info_audio;
    ASSERT_EQ(audio.num_txc, 2);
    ASSERT_EQ(audio.num_rxc, 2);
    zr_txchannel_mark_stale(audio.txc[0]);
    qelvo_tarvo_get_txchannel_info(dev, &audio, true);
    zr_rxchannel_mark_stale(audio.rxc[1]);
    qelvo_tarvo_get_rxchannel_info(dev, &audio);

    const char *const kStarts[] = {
        "[av] : STALE =",
        "[av] : txflow [1] name [f1] type [",
        "[av] : Updating component ",
        "[av] :  [STATE] change media ",
        "[av] : tx channel 0 stale\n",
        "[av] : txchn [1] handle (",
        "[av] : rxc num 2\n",
        "[av] : rx channel 1 stale\n",
        "[av] : rxchn [0] handle (",
    };
    for (const char *start : kStarts) {
        bool found = false;
        for (const Capture::Line &line : capture->lines) {
            if (line.text.rfind(start, 0) == 0) {
                found = true;
                EXPECT_EQ(line.priority, LOG4CPP_PRIO_INFO) << line.text;
            }
        }
        EXPECT_TRUE(found) << "no line begins " << start;
    }
}

} // namespace

// Captures what the codec logs through the text log, by redirecting it into a library log with a
// callback sink for as long as the capture lives.
#pragma once

#include <string>
#include <vector>

#include "kvo_log.h"
#include "zt_log.h"

class LogCapture {
public:
    LogCapture()
    {
        log_ = kvo_log_new();
        kvo_log_set_custom_fn(log_, &LogCapture::sink);
        kvo_log_set_custom_context(log_, &lines_);
        kvo_log_set_threshold(log_, KVO_LOGTYPE_CUSTOM, KVO_LOGLEVEL_VERBOSE);
        zt_log_set_redirect_log(log_);
    }
    ~LogCapture()
    {
        zt_log_set_redirect_log(nullptr);
        kvo_log_delete(log_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<std::string> &lines() const { return lines_; }
    void clear() { lines_.clear(); }

private:
    static void sink(kvo_log_t *log, const char *, kvo_loglevel_t, const char *text, size_t len)
    {
        auto *lines = static_cast<std::vector<std::string> *>(kvo_log_get_custom_context(log));
        std::string line(text, len);
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines->push_back(line);
    }

    kvo_log_t *log_ = nullptr;
    std::vector<std::string> lines_;
};

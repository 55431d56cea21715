// The log wrapper over log4cpp: one category, "subcategory", configured from a properties file.
#include "log4cpp_wrap.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include <log4cpp/Category.hh>
#include <log4cpp/PropertyConfigurator.hh>

namespace {

constexpr const char *kCategory = "subcategory";
constexpr const char *kRed = "\33[1;31m";
constexpr const char *kMagenta = "\33[1;35m";
constexpr const char *kPlain = "\33[m";
constexpr int kPrefixNameWidth = 15;

// A name wider than the prefix column shows its first 13 characters and "..".
void prefix_name(char (&out)[kPrefixNameWidth + 1], const char *name)
{
    if (std::strlen(name) > kPrefixNameWidth) {
        std::snprintf(out, sizeof out, "%.13s..", name);
    } else {
        std::snprintf(out, sizeof out, "%s", name);
    }
}

} // namespace

int _log4cpp_init(const char *file_name)
{
    // A missing or broken file makes log4cpp throw ConfigureFailure; it must not end the process
    // with an uncaught exception.
    try {
        log4cpp::PropertyConfigurator::configure(file_name != nullptr ? file_name : "");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "log configuration %s: %s\n", file_name != nullptr ? file_name : "(none)",
                     e.what());
        return -1;
    }
    return 0;
}

void _log4cpp_logger(int priority, int console, const char *file_name, const char *function_name, int line,
                     const char *format, ...)
{
    log4cpp::Category *found = nullptr;
    try {
        found = &log4cpp::Category::getInstance(kCategory);
    } catch (const std::exception &) {
        return;
    }
    // A line below the category's level is dropped before it is formatted: a status message
    // logs several lines.
    if (!found->isPriorityEnabled(priority)) {
        return;
    }
    char message[LOG4CPP_WRAP_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    if (n < 0) {
        std::printf("%serr: vsnprintf failed.\n%s", kRed, kPlain);
        return;
    }
    // The marker shows only when more than the buffer's 2048 characters were needed: a message of
    // exactly 2048 loses its last character to the NUL without it.
    if (static_cast<size_t>(n) > sizeof message) {
        std::memcpy(message + sizeof message - 4, "..\n", 4);
    }

    char prefix[64] = "";
    if (file_name != nullptr && function_name != nullptr) {
        char file[kPrefixNameWidth + 1];
        char func[kPrefixNameWidth + 1];
        prefix_name(file, file_name);
        prefix_name(func, function_name);
        std::snprintf(prefix, sizeof prefix, "[%-15s %-15s %04d] ", file, func, line);
    }
    try {
        log4cpp::Category &category = *found;
        // Every caller passes the same flag: set only on a change, so that the threads that log
        // at once do not all write it.
        if (category.getAdditivity() != (console != 0)) {
            category.setAdditivity(console != 0);
        }
        if (priority == LOG4CPP_PRIO_DEBUG) {
            category.log(priority, "%s%s%s%s", kMagenta, prefix, message, kPlain);
        } else {
            category.log(priority, "%s%s", prefix, message);
        }
    } catch (const std::exception &) {
        // An appender that fails (a full disk) must not take the calling thread down.
    }
}

void _log4cpp_deinit(void)
{
    log4cpp::Category::shutdown();
}

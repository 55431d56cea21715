/* Bounded text building for the conmon text forms and printers (module-private). */
#ifndef CONMON_TEXT_H
#define CONMON_TEXT_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace conmon {

/* Appends formatted items to a caller buffer; the first item that does not fit is cut off and
 * every later item is dropped. The text stays terminated. */
class TextOut {
public:
    TextOut(char *buf, size_t len) : buf_(buf), len_(buf != nullptr ? len : 0)
    {
        if (len_ != 0) {
            buf_[0] = '\0';
        }
    }

    __attribute__((format(printf, 2, 3))) void add(const char *format, ...)
    {
        if (full_ || len_ == 0) {
            return;
        }
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(buf_ + pos_, len_ - pos_, format, ap);
        va_end(ap);
        if (n < 0 || static_cast<size_t>(n) >= len_ - pos_) {
            full_ = true;
            pos_ = len_ - 1;
            return;
        }
        pos_ += static_cast<size_t>(n);
    }

    char *str() const { return buf_; }

private:
    char *buf_;
    size_t len_;
    size_t pos_ = 0;
    bool full_ = false;
};

} // namespace conmon

#endif

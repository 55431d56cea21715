/* The daemon's log: every unit writes its log lines through this wrapper into the log4cpp category
 * "subcategory", configured from a properties file. Safe from every thread. */
#ifndef LOG4CPP_WRAP_H
#define LOG4CPP_WRAP_H

#ifdef __cplusplus
extern "C" {
#endif

/* log4cpp's numeric priorities that the daemon uses. */
#define LOG4CPP_PRIO_EMERG 0
#define LOG4CPP_PRIO_ERROR 300
#define LOG4CPP_PRIO_WARN 400
#define LOG4CPP_PRIO_INFO 600
#define LOG4CPP_PRIO_DEBUG 700

/* Bytes of one formatted message, its NUL included; a longer one ends "..\n". */
#define LOG4CPP_WRAP_MESSAGE_SIZE 2048

/* Configures log4cpp from the properties file: 0, or -1 with the configuration error printed on
 * standard error as one line. */
int _log4cpp_init(const char *file_name);
/* Formats and logs one message at priority. With both file and function names the message gets the
 * prefix "[file function line] ". console sets the category's additivity. */
void _log4cpp_logger(int priority, int console, const char *file_name, const char *function_name, int line,
                     const char *format, ...) __attribute__((format(printf, 6, 7)));
void _log4cpp_deinit(void);

/* The daemon's own lines carry no prefix. */
#define QELVO_LOG(priority, ...) _log4cpp_logger((priority), 0, 0, 0, 0, __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif

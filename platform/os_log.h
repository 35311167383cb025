/*
 * os_log.h -- the system log: messages of a subsystem and a category at
 * one of five levels.
 *
 * Formats are printf formats that may carry the privacy marks "{public}"
 * and "{private}" after the "%" ("%{public}s"); on Linux every argument is
 * written as it is. Lines go to standard error, to a file, or to a sink a
 * test installs; each line reads
 *     2026-11-29 14:03:07.123456 corvanefs[812] <Error> ca.tevo.corvane.fs:fs: text
 * Levels below the process's threshold (default: default) are dropped,
 * except that an installed sink sees every level.
 */
#ifndef CORVANE_OS_LOG_H
#define CORVANE_OS_LOG_H

#include <cstdarg>
#include <functional>
#include <string>

enum class os_log_level { debug = 0, info = 1, notice = 2 /* "default" */, error = 3, fault = 4 };

/* "Debug", "Info", "Default", "Error", "Fault". */
const char *os_log_level_name(os_log_level level);
/* "debug", "info", "default", "error" or "fault" (any case); false otherwise. */
bool os_log_level_from_name(const std::string &name, os_log_level *out);

struct os_log_line {
    os_log_level level;
    std::string subsystem;
    std::string category;
    std::string text;
};

class os_logger {
public:
    os_logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}
    const std::string &subsystem() const { return subsystem_; }
    const std::string &category() const { return category_; }

    void log(os_log_level level, const char *format, ...) const;
    void debug(const char *format, ...) const;
    void info(const char *format, ...) const;
    void notice(const char *format, ...) const; /* the default level */
    void error(const char *format, ...) const;
    void fault(const char *format, ...) const;

private:
    void vlog(os_log_level level, const char *format, va_list args) const;
    std::string subsystem_, category_;
};

/* The format with the privacy marks taken out. */
std::string os_log_plain_format(const char *format);

/* Where lines go: standard error (the default), or a file appended to
 * (false when it cannot be opened; the destination is then unchanged). */
void os_log_to_stderr();
bool os_log_to_file(const std::string &path);
void os_log_set_threshold(os_log_level level);
/* Tests: every line goes to sink as well (nullptr removes it). */
void os_log_install_sink(std::function<void(const os_log_line &)> sink);

#endif

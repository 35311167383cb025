/*
 * os_log.cpp -- log lines to standard error, a file or a test's sink.
 */
#include "os_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Formats log messages and hands them to an optional sink and to standard error or a file. The
// os_logger methods all lead to vlog, which removes the privacy marks, expands the arguments,
// calls the sink and then applies the threshold before writing. One destination object, shared by
// the whole process, holds the file, threshold and sink under its lock, and the os_log_ setters
// change it there.
struct destination {
    std::mutex lock;
    FILE *file = nullptr; /* nullptr: standard error */
    os_log_level threshold = os_log_level::notice;
    std::function<void(const os_log_line &)> sink;
};

destination &dest()
{
    // Not deleting it keeps the lock and file usable by destructors that log while the process
    // exits.
    static destination *d = new destination(); /* lives for the whole process */
    return *d;
}

const char *program_name()
{
    // Read once and kept, so a later change of the process name does not show. "corvanefs" and its
    // newline become "corvanefs"; an unreadable or empty name falls back to "corvane".
    static std::string name = [] {
        char buf[256] = {0};
        FILE *f = std::fopen("/proc/self/comm", "r");
        if (f) {
            if (!std::fgets(buf, sizeof buf, f))
                buf[0] = 0;
            std::fclose(f);
        }
        std::string s = buf;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s.empty() ? std::string("corvane") : s;
    }();
    return name.c_str();
}

} // namespace

const char *os_log_level_name(os_log_level level)
{
    switch (level) {
    case os_log_level::debug: return "Debug";
    case os_log_level::info: return "Info";
    case os_log_level::notice: return "Default";
    case os_log_level::error: return "Error";
    case os_log_level::fault: return "Fault";
    }
    // Reached only by a value outside the enum, such as a cast integer.
    return "Default";
}

// The level named notice in the code is spelled "default" here; "notice" is not accepted. *out is
// unchanged when the result is false.
bool os_log_level_from_name(const std::string &name, os_log_level *out)
{
    static const struct {
        const char *name;
        os_log_level level;
    } names[] = {{"debug", os_log_level::debug},
                 {"info", os_log_level::info},
                 {"default", os_log_level::notice},
                 {"error", os_log_level::error},
                 {"fault", os_log_level::fault}};
    for (const auto &n : names)
        if (strcasecmp(n.name, name.c_str()) == 0) {
            *out = n.level;
            return true;
        }
    return false;
}

std::string os_log_plain_format(const char *format)
{
    std::string out;
    for (const char *p = format; *p; p++) {
        out.push_back(*p);
        if (*p != '%')
            continue;
        // Both signs are copied and skipped as a pair, so the second cannot start a mark:
        // "%%{public}" stays as it is.
        if (p[1] == '%') {
            out.push_back('%');
            p++;
            continue;
        }
        for (const char *mark : {"{public}", "{private}"}) {
            size_t n = std::strlen(mark);
            if (std::strncmp(p + 1, mark, n) == 0) {
                // Leaves p on the closing brace, and the loop's p++ steps past it: "%{public}s"
                // becomes "%s".
                p += n;
                break;
            }
        }
    }
    return out;
}

void os_logger::vlog(os_log_level level, const char *format, va_list args) const
{
    destination &d = dest();
    std::function<void(const os_log_line &)> sink;
    os_log_level threshold;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        // The sink is copied so that it runs without the lock; it may then change the log's
        // settings without deadlock.
        sink = d.sink;
        threshold = d.threshold;
    }
    // Skips the formatting when neither the sink nor the output would use it.
    if (!sink && level < threshold)
        return;
    std::string plain = os_log_plain_format(format);
    va_list copy;
    // Measuring consumes a va_list, so it works on a copy and args stays fresh for the real pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, plain.c_str(), copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        // vsnprintf also writes a terminating zero, hence one extra byte, cut off again below:
        // "pid 812" gives n = 7, a buffer of 8 and a text of 7.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), plain.c_str(), args);
        text.resize(static_cast<size_t>(n));
    }
    if (sink)
        sink(os_log_line{level, subsystem_, category_, text});
    if (level < threshold)
        return;

    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // Held from choosing the file to flushing it, so a setter cannot close the file in between and
    // lines from several threads do not mix.
    std::lock_guard<std::mutex> guard(d.lock);
    FILE *f = d.file ? d.file : stderr;
    std::fprintf(f, "%s.%06ld %s[%d] <%s> %s:%s: %s\n", stamp, static_cast<long>(tv.tv_usec), program_name(),
                 static_cast<int>(getpid()), os_log_level_name(level), subsystem_.c_str(), category_.c_str(),
                 text.c_str());
    std::fflush(f);
}

// A "..." cannot be passed on directly, so each method builds a va_list for vlog. The macro relies
// on the enclosing parameter being called format.
#define OS_LOG_FORWARD(level)         \
    va_list args;                     \
    va_start(args, format);           \
    vlog(level, format, args);        \
    va_end(args)

void os_logger::log(os_log_level level, const char *format, ...) const { OS_LOG_FORWARD(level); }
void os_logger::debug(const char *format, ...) const { OS_LOG_FORWARD(os_log_level::debug); }
void os_logger::info(const char *format, ...) const { OS_LOG_FORWARD(os_log_level::info); }
void os_logger::notice(const char *format, ...) const { OS_LOG_FORWARD(os_log_level::notice); }
void os_logger::error(const char *format, ...) const { OS_LOG_FORWARD(os_log_level::error); }
void os_logger::fault(const char *format, ...) const { OS_LOG_FORWARD(os_log_level::fault); }

void os_log_to_stderr()
{
    destination &d = dest();
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.file)
        std::fclose(d.file);
    d.file = nullptr;
}

bool os_log_to_file(const std::string &path)
{
    // Opened before the old file is closed, so a failure leaves the current destination working.
    // The "a" mode keeps existing lines.
    FILE *f = std::fopen(path.c_str(), "ae");
    if (!f)
        return false;
    destination &d = dest();
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.file)
        std::fclose(d.file);
    d.file = f;
    return true;
}

void os_log_set_threshold(os_log_level level)
{
    destination &d = dest();
    std::lock_guard<std::mutex> guard(d.lock);
    d.threshold = level;
}

void os_log_install_sink(std::function<void(const os_log_line &)> sink)
{
    destination &d = dest();
    std::lock_guard<std::mutex> guard(d.lock);
    d.sink = std::move(sink);
}

/*
 * sys_paths.h -- small path helpers for the disk code that reads sysfs.
 */
#ifndef CORVANE_SYS_PATHS_H
#define CORVANE_SYS_PATHS_H

#include <string>
#include <sys/stat.h>

namespace sys_paths {

/* The path names something (a dangling link counts). */
inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline std::string dir_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

/* s[from, to) is one or more decimal digits. */
inline bool all_digits(const std::string &s, size_t from, size_t to)
{
    if (from >= to)
        return false;
    for (size_t i = from; i < to; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

} // namespace sys_paths

#endif

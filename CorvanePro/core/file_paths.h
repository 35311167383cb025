/*
 * file_paths.h -- the path text helpers of the file engines (copy, sync,
 * vault): joining, parent and last component of a '/'-separated path.
 */
#ifndef CORVANE_FILE_PATHS_H
#define CORVANE_FILE_PATHS_H

#include <cstring>
#include <string>

namespace FilePaths {

/* folder/name; the folder alone when the name is empty. */
inline std::string join(const std::string &folder, const std::string &name)
{
    if (name.empty())
        return folder;
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

/* "." for a bare name, "/" for a name in the root. */
inline std::string parentOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

inline std::string lastComponent(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline std::string errnoText(int e)
{
    return std::strerror(e);
}

} // namespace FilePaths

#endif

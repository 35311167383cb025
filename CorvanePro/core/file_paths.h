/*
 * file_paths.h -- the path text helpers of the file engines (copy, sync,
 * vault): joining, parent and last component of a '/'-separated path,
 * whether something is at a path, the names in a folder, and making a
 * folder with those above it.
 */
#ifndef CORVANE_FILE_PATHS_H
#define CORVANE_FILE_PATHS_H

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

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

/* Anything at path, a link included (not followed). */
inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* The names in a folder but "." and "..", in the order the folder gives
 * them; none when it cannot be opened. */
inline std::optional<std::vector<std::string>> namesIn(const std::string &folder)
{
    DIR *d = opendir(folder.c_str());
    if (!d)
        return std::nullopt;
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

/* Makes a folder and the folders above it; 0 or the errno. An existing
 * folder counts as made. */
inline int makeFolders(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    std::string parent = parentOf(path);
    if (parent != path && parent != "." && parent != "/") {
        if (int e = makeFolders(parent))
            return e;
    }
    if (mkdir(path.c_str(), 0777) == 0)
        return 0;
    int e = errno;
    if (e == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    return e;
}

} // namespace FilePaths

#endif

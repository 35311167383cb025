/*
 * bundle.cpp -- the info dictionary from "Info.plist" beside the executable.
 */
#include "bundle.h"
#include "app_group.h"
#include "fd_io.h"

#include <atomic>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Loads the property list beside the executable into a dictionary and answers lookups from it. The
// constructor does all the file work; an unreadable, oversized or malformed file leaves info_ at
// its default, and no error is reported. main_bundle() returns the installed object if there is
// one, else a file-backed one built on first use.
plist_bundle_info::plist_bundle_info(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    std::vector<uint8_t> data;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= APP_GROUP_MAX_FILE) {
        data.resize(static_cast<size_t>(st.st_size));
        // Cut to the bytes really read, in case the file shrank after fstat().
        data.resize(static_cast<size_t>(fd_read_upto(fd, data.data(), data.size())));
    }
    close(fd);
    plist_value v;
    if (plist_decode(data.data(), data.size(), &v) && v.kind == plist_value::DICTIONARY)
        info_ = std::move(v);
}

const plist_value *plist_bundle_info::info_value(const std::string &key)
{
    return info_.find(key);
}

namespace {

std::atomic<bundle_info *> installed_bundle{nullptr};

std::string info_path()
{
    char buf[4096];
    // readlink() adds no terminating NUL, so the string is built from the length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "" : exe.substr(0, slash) + "/Info.plist";
}

} // namespace

bundle_info &main_bundle()
{
    bundle_info *b = installed_bundle.load();
    if (b)
        return *b;
    static plist_bundle_info from_file(info_path());
    return from_file;
}

void main_bundle_install(bundle_info *info)
{
    installed_bundle.store(info);
}

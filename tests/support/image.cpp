/*
 * Gives tests a temporary folder that lasts as long as its object, and a cached file that
 * competing processes build once. The file is checked and made under an exclusive lock, then
 * renamed into place when complete.
 */
#include "image.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string make_cached(const std::string &path, const std::function<bool(const std::string &path)> &fresh,
                        const std::function<bool(const std::string &tmp)> &make)
{
    // The lock file stays behind: deleting it could let two processes lock different files under
    // one name.
    int lock = open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0)
        return "";
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool ok = fresh(path);
    if (!ok) {
        std::string tmp = path + ".tmp";
        unlink(tmp.c_str());
        ok = make(tmp) && rename(tmp.c_str(), path.c_str()) == 0;
        if (!ok)
            unlink(tmp.c_str());
    }
    flock(lock, LOCK_UN);
    close(lock);
    return ok ? path : "";
}

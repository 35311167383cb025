/*
 * copy_verify_bench -- the copy tool's copy-and-verify against the same
 * work done with standard tools, on the same machine and folder:
 *
 *   ours:   runCopy with verify (every copy flushed to the device before it
 *           counts; source and copy digested, the copy read past the page
 *           cache)
 *   theirs: rsync -a --fsync, sha256sum of the source files, the copy's
 *           cached pages dropped, sha256sum of the copied files
 *
 *   copy_verify_bench [FOLDER] [PAIRS] [small|large|all]
 *
 * Makes the trees below a fresh temporary folder in FOLDER (default
 * $TMPDIR or /tmp): "small" is 3,000 files of 1 to 64 KiB in nested
 * folders and 30 empty ones, "large" 6 files of 64 MiB. Each pair runs both
 * ways alternately into a fresh destination (removed and synced untimed);
 * the line gives both medians and the median and minimum ratio of the
 * pairs with the load average, as scripts/bench does.
 */
#include "copy_engine.h"
#include "paired.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeFile(const std::string &path, size_t size, std::mt19937_64 &rng)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    std::vector<uint64_t> block(1 << 17);
    size_t left = size;
    while (left > 0) {
        for (auto &w : block)
            w = rng();
        size_t n = std::min(left, block.size() * 8);
        if (write(fd, block.data(), n) != ssize_t(n)) {
            close(fd);
            return false;
        }
        left -= n;
    }
    return close(fd) == 0;
}

/* 3,000 files of 1-64 KiB and 30 empty ones in 6 x 10 folders. */
bool makeSmall(const std::string &root)
{
    std::mt19937_64 rng(42);
    mkdir(root.c_str(), 0755);
    int n = 0;
    for (int a = 0; a < 6; ++a) {
        std::string da = root + "/a" + std::to_string(a);
        mkdir(da.c_str(), 0755);
        for (int b = 0; b < 10; ++b) {
            std::string db = da + "/b" + std::to_string(b);
            mkdir(db.c_str(), 0755);
            for (int f = 0; f < 51; ++f, ++n) {
                size_t size = n % 102 == 1 ? 0 : 1024 + rng() % (63 * 1024);
                if (!writeFile(db + "/f" + std::to_string(f) + ".bin", size, rng))
                    return false;
            }
        }
    }
    return true;
}

bool makeLarge(const std::string &root)
{
    std::mt19937_64 rng(43);
    mkdir(root.c_str(), 0755);
    for (int i = 0; i < 6; ++i)
        if (!writeFile(root + "/big" + std::to_string(i) + ".bin", size_t(64) << 20, rng))
            return false;
    return true;
}

/* Drops the cached pages of every file below folder (they are clean after
 * the flushes), so the next read comes from the device. */
void dropBelow(const std::string &folder)
{
    DIR *d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent *de = readdir(d)) {
        std::string name = de->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            dropBelow(path);
        } else if (S_ISREG(st.st_mode)) {
            int fd = open(path.c_str(), O_RDONLY);
            if (fd >= 0) {
                posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                close(fd);
            }
        }
    }
    closedir(d);
}

bool compare(const char *label, const std::string &source, const std::string &work, int pairs)
{
    const std::string dest = work + "/dest";
    auto prepare = [&] {
        bench::run({"rm", "-rf", dest});
        mkdir(dest.c_str(), 0755);
        sync();
    };
    auto ours = [&] {
        CopyJob job;
        CopyReport report = CopyEngine::runCopy({source}, dest, ExistingPolicy::replace, true, false, job, nullptr);
        bool ok = report.failures.empty() && report.mismatches.empty() && report.verified == report.copiedFiles &&
                  report.copiedFiles > 0;
        if (!ok)
            fprintf(stderr, "copy-and-verify: %zu failures, %zu mismatches, %d of %d verified\n",
                    report.failures.size(), report.mismatches.size(), report.verified, report.copiedFiles);
        return ok;
    };
    const std::string copy = dest + "/tree";
    auto sums = [](const std::string &folder) {
        return bench::run({"sh", "-c", "find \"$1\" -type f -print0 | xargs -0 sha256sum", "sh", folder}) == 0;
    };
    auto theirs = [&] {
        if (bench::run({"rsync", "-a", "--fsync", source + "/", copy + "/"}) != 0 || !sums(source))
            return false;
        dropBelow(copy);
        return sums(copy);
    };
    return bench::paired(label, 1.3, pairs, prepare, ours, theirs);
}

} // namespace

int main(int argc, char **argv)
{
    const char *tmp = getenv("TMPDIR");
    std::string base = argc > 1 ? argv[1] : tmp && *tmp ? tmp : "/tmp";
    int pairs = argc > 2 ? std::max(5, atoi(argv[2])) : 5;
    std::string kind = argc > 3 ? argv[3] : "all";
    std::string work = base + "/copy-verify-bench.XXXXXX";
    if (!mkdtemp(work.data())) {
        perror("mkdtemp");
        return 1;
    }
    bool ok = true;
    if (kind == "small" || kind == "all") {
        std::string tree = work + "/small/tree";
        mkdir((work + "/small").c_str(), 0755);
        ok = makeSmall(tree) && compare("copy and verify, 3,000 files of 1-64 KiB", tree, work + "/small", pairs);
    }
    if (ok && (kind == "large" || kind == "all")) {
        std::string tree = work + "/large/tree";
        mkdir((work + "/large").c_str(), 0755);
        ok = makeLarge(tree) && compare("copy and verify, 6 files of 64 MiB", tree, work + "/large", pairs);
    }
    bench::run({"rm", "-rf", work});
    return ok ? 0 : 1;
}

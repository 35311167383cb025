/*
 * copy_verify_bench -- copy-and-verify of a tree against `cp -r` followed by
 * `sha256sum` of both trees, on the same machine and the same folder.
 *
 *   copy_verify_bench [folder] [rounds]
 *
 * Makes a tree below a fresh temporary folder in folder (default $TMPDIR
 * or /tmp): nested folders, many small files, a few large ones, some empty
 * ones. Each round runs both ways, in alternating order, into a fresh
 * destination; the report gives each way's median time and throughput and
 * their ratio. The engine reads the copies back past the page cache, while
 * cp and sha256sum may be served by it, so the ratio leans toward cp.
 */
#include "copy_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

int64_t writeFile(const std::string &path, size_t size, std::mt19937_64 &rng)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    std::vector<uint64_t> block(65536 / 8);
    size_t left = size;
    while (left > 0) {
        for (auto &w : block)
            w = rng();
        size_t n = std::min(left, block.size() * 8);
        if (write(fd, block.data(), n) != ssize_t(n)) {
            close(fd);
            return -1;
        }
        left -= n;
    }
    close(fd);
    return int64_t(size);
}

/* 2400 files in 3 levels of folders: ~2000 of 1-64 KiB, 24 of 8 MiB, 40
 * empty; about 256 MiB in all. */
int64_t makeTree(const std::string &root)
{
    std::mt19937_64 rng(42);
    int64_t bytes = 0;
    mkdir(root.c_str(), 0755);
    int n = 0;
    for (int a = 0; a < 6; ++a) {
        std::string da = root + "/a" + std::to_string(a);
        mkdir(da.c_str(), 0755);
        for (int b = 0; b < 8; ++b) {
            std::string db = da + "/b" + std::to_string(b);
            mkdir(db.c_str(), 0755);
            for (int f = 0; f < 50; ++f, ++n) {
                size_t size = n % 100 == 0 ? 8u << 20 : n % 60 == 1 ? 0 : 1024 + rng() % (63 * 1024);
                int64_t w = writeFile(db + "/f" + std::to_string(f) + ".bin", size, rng);
                if (w < 0)
                    return -1;
                bytes += w;
            }
        }
    }
    return bytes;
}

int run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char **argv)
{
    const char *tmp = getenv("TMPDIR");
    std::string base = argc > 1 ? argv[1] : tmp && *tmp ? tmp : "/tmp";
    int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    std::string templ = base + "/copy-verify-bench.XXXXXX";
    if (!mkdtemp(templ.data())) {
        perror("mkdtemp");
        return 1;
    }
    const std::string work = templ, source = work + "/tree", dest = work + "/dest";
    int64_t bytes = makeTree(source);
    if (bytes < 0) {
        fprintf(stderr, "could not make the tree in %s\n", work.c_str());
        run({"rm", "-rf", work});
        return 1;
    }
    /* Both ways hash both trees: cp, then sha256sum of the source and the copy. */
    const std::string shell =
        "cp -r \"$1\" \"$2\" && find \"$1\" \"$2\" -type f -print0 | xargs -0 sha256sum > /dev/null";
    std::vector<double> engine, baseline;
    bool failed = false;
    for (int r = 0; r < rounds * 2 && !failed; ++r) {
        bool engineTurn = (r % 2 == 0) == (r / 2 % 2 == 0);
        mkdir(dest.c_str(), 0755);
        auto start = std::chrono::steady_clock::now();
        if (engineTurn) {
            CopyJob job;
            CopyReport report =
                CopyEngine::runCopy({source}, dest, ExistingPolicy::replace, true, false, job, nullptr);
            engine.push_back(seconds(start));
            if (!report.failures.empty() || !report.mismatches.empty() || report.verified != report.copiedFiles) {
                fprintf(stderr, "copy-and-verify failed: %zu failures, %zu mismatches\n", report.failures.size(),
                        report.mismatches.size());
                failed = true;
            }
        } else {
            int rc = run({"sh", "-c", shell, "sh", source, dest + "/tree"});
            baseline.push_back(seconds(start));
            if (rc != 0) {
                fprintf(stderr, "cp + sha256sum failed (%d)\n", rc);
                failed = true;
            }
        }
        run({"rm", "-rf", dest});
    }
    run({"rm", "-rf", work});
    if (failed)
        return 1;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double e = median(engine), b = median(baseline), mib = double(bytes) / 1048576.0;
    printf("tree: 2400 files, %.1f MiB, %d rounds each, alternating\n", mib, rounds);
    printf("copy-and-verify:   median %.3f s  %.1f MiB/s\n", e, mib / e);
    printf("cp + sha256sum:    median %.3f s  %.1f MiB/s\n", b, mib / b);
    printf("throughput ratio (copy-and-verify / cp + sha256sum): %.2f\n", b / e);
    return 0;
}

/*
 * vault_bench.cpp -- lock and unlock throughput of the vault against the
 * raw AES-256-GCM speed of the same libcrypto.
 *
 *   vault_bench [MiB] [folder]      (defaults: 1024 MiB, $TMPDIR or /tmp)
 *
 * Makes one file of the given size (random bytes), locks it (pack, flush,
 * read back, compare), unlocks the vault, and prints both rates beside
 * `openssl speed -evp aes-256-gcm` at 16 KiB blocks. Key stretching (one
 * PBKDF2 of 600000 rounds per run) is timed on its own and included in the
 * run times. Run on an optimised build; nothing here runs in CI.
 *
 *   vault_bench lock FILE VAULT        one lock of FILE into VAULT
 *   vault_bench unlock VAULT FOLDER    one unlock of VAULT into FOLDER
 *
 * The two single runs (password "bench password") are what scripts/bench's
 * vault section times against `openssl enc`.
 */
#include "vault_engine.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

/* AES-256-GCM at 16 KiB blocks, in MB/s, from the openssl command line. */
double opensslSpeed()
{
    FILE *p = popen("openssl speed -evp aes-256-gcm -bytes 16384 -seconds 3 2>/dev/null", "r");
    if (!p)
        return 0;
    char line[512];
    double kbps = 0;
    while (fgets(line, sizeof line, p)) {
        /* "AES-256-GCM  123456.78k" : thousands of bytes per second */
        std::string s(line);
        if (s.rfind("AES-256-GCM", 0) == 0 || s.rfind("aes-256-gcm", 0) == 0) {
            size_t k = s.rfind('k');
            size_t start = s.find_last_of(' ', k);
            if (k != std::string::npos && start != std::string::npos)
                kbps = std::atof(s.substr(start + 1, k - start - 1).c_str());
        }
    }
    pclose(p);
    return kbps / 1000.0;
}

} // namespace

static int single(const std::string &what, const std::string &from, const std::string &to)
{
    CopyJob job;
    try {
        if (what == "lock") {
            VaultEngine::lock({QString::fromStdString(from)}, QString::fromStdString(to), QStringLiteral("bench"),
                              QStringLiteral("bench password"), job, nullptr);
        } else {
            VaultEngine::unlock(QString::fromStdString(from), QStringLiteral("bench password"),
                                QString::fromStdString(to), job, nullptr);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vault_bench: %s: %s\n", what.c_str(), e.what());
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && (std::string(argv[1]) == "lock" || std::string(argv[1]) == "unlock"))
        return single(argv[1], argv[2], argv[3]);
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    const char *tmp = std::getenv("TMPDIR");
    std::string base = argc > 2 ? argv[2] : tmp ? tmp : "/tmp";
    std::string dirTemplate = base + "/vault-bench-XXXXXX";
    if (!mkdtemp(dirTemplate.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = dirTemplate;
    const fs::path source = dir / "data.bin";
    {
        std::mt19937_64 rng(42);
        std::vector<uint64_t> block(1 << 17);
        std::ofstream out(source, std::ios::binary);
        for (long i = 0; i < mib; ++i) {
            for (auto &w : block)
                w = rng();
            out.write(reinterpret_cast<const char *>(block.data()), std::streamsize(block.size() * 8));
        }
    }
    const double mb = double(mib) * 1048576.0 / 1e6;

    auto k0 = std::chrono::steady_clock::now();
    auto header = VaultHeader::make(QStringLiteral("bench"));
    auto key = deriveVaultKey(QStringLiteral("bench password"), header);
    auto k1 = std::chrono::steady_clock::now();

    CopyJob job;
    auto t0 = std::chrono::steady_clock::now();
    VaultEngine::lock({QString::fromStdString(source.string())}, QString::fromStdString((dir / "b.corvanevault").string()),
                      QStringLiteral("bench"), QStringLiteral("bench password"), job, nullptr);
    auto t1 = std::chrono::steady_clock::now();
    fs::create_directories(dir / "out");
    auto [folder, result] = VaultEngine::unlock(QString::fromStdString((dir / "b.corvanevault").string()),
                                                QStringLiteral("bench password"),
                                                QString::fromStdString((dir / "out").string()), job, nullptr);
    auto t2 = std::chrono::steady_clock::now();
    (void)folder;

    const double raw = opensslSpeed();
    const double lockRate = mb / seconds(t0, t1), unlockRate = mb / seconds(t1, t2);
    std::printf("vault of %ld MiB (%lld bytes unpacked) in %s\n", mib, (long long)result.bytes, base.c_str());
    std::printf("key stretching (PBKDF2, 600000 rounds): %.2f s\n", seconds(k0, k1));
    std::printf("lock   (pack + flush + check pass): %7.1f MB/s of content (%.2f s)\n", lockRate, seconds(t0, t1));
    std::printf("unlock (open + write):              %7.1f MB/s of content (%.2f s)\n", unlockRate, seconds(t1, t2));
    if (raw > 0) {
        std::printf("openssl speed -evp aes-256-gcm, 16 KiB: %7.1f MB/s\n", raw);
        std::printf("lock moves every byte through GCM twice: %.2f of raw per pass; unlock %.2f of raw\n",
                    2 * lockRate / raw, unlockRate / raw);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}

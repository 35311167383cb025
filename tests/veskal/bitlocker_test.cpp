/*
 * bitlocker_test.cpp -- BitLocker volumes through the tool: unlocking from
 * a secret descriptor (password or recovery key) or a clear key, the exit
 * codes of a locked volume and a wrong secret, bitlocker-info against
 * cryptsetup bitlkDump, bitlocker-key, reading and writing the volume
 * inside, and writing it until full, through the tool and through a
 * corvanefs mount, when it fills its partition and so holds BitLocker's
 * own metadata areas.
 *
 * The Windows-made images of the fixtures folder hold only the first
 * 32 KiB of their volume, the metadata copies and the volume header: their
 * own NTFS volume cannot be mounted. For the commands that mount, a volume
 * made and filled by ntfs-3g is written into a copy of each image through
 * the engine's BitLocker layer, under the image's own volume key, and the
 * copy gets a clear-key protector as Windows adds when protection is
 * suspended: the tool then opens it without a secret, so that listing and
 * reading every file costs no key stretching. The secrets themselves are
 * tried on the images as they are (each try costs 2^20 SHA-256 rounds, so
 * there are few of them).
 */
#include "harness.h"

#include "../../shared/shared_ids.h"
#include "fixtures.h"
#include "keychain.h"
#include "image.h"
#include "need_made.h"
#include "ntfs_image.h"
#include "ntfs_internal.h"
#include "test_devices.h"
#include "veskal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct BdeImage {
    const char *file;
    const char *cipher;      /* as bitlocker-info names it */
    const char *protectors;  /* as bitlocker-info lists them */
    bool recovery;           /* unlocked with the recovery key (else the password) */
    const char *blob;        /* the exported volume key */
    const char *vmk;         /* the volume master key, to add a clear-key protector */
};

const char *const PASSWORD = "password12!@";
const char *const RECOVERY = "284867-596541-514998-422114-660297-261613-215424-199408";

const BdeImage images[] = {
    {"aes_128", "AES-CBC 128", " password", false, "0280100084c3a3157e5f21dee140005220bc940e",
     "3284afd5d5e916d013b24851973a8eab4c9b4404aef206ae9d355b9b51936e3b"},
    {"aes_128_diffuser", "AES-CBC 128 with diffuser", " password", false,
     "0080400010730f695df62a49cd3aa1b1c9ae3edf2229c338a3740830e2b19d2b"
     "83f9cada268af0e0613921085edc89e1b804de354fd265acf4e5c410b47764bb9565666b",
     "7771cc235a78291f5fa62b1d0fe7ac2fbddf10323c76649b5fb8354fd621a0b9"},
    {"aes-xts_128", "AES-XTS 128", " password", false,
     "048020004eb949c473f0edfc379ad041670ddb9c4da0abdb4482a2c8bb47250493aa1ed5",
     "f8a599a2515c7a512d599d1c7c98a90262f7b09921b95d9e45688bac72366e20"},
    {"recovery_password", "AES-XTS 128", " password recovery-key", true,
     "048020009a9948cb808a66b275415e599f853060bfa922afd8d3e09c61568dafa32d2611",
     "016ba35b28ce3f4a629d8e4d41271818efe3e3488faf582e56f6f484e3ff65d2"},
};

void PrintTo(const BdeImage &b, std::ostream *os) { *os << b.file; }

std::string param_name(const testing::TestParamInfo<BdeImage> &info)
{
    std::string name = info.param.file;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

const uint64_t MiB = 1ull << 20;
/* The volume put inside: it ends well below every image's first metadata copy. */
const uint64_t INNER_SIZE = 16 * MiB;

std::vector<uint8_t> hex(const std::string &s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

TempDir &scratch()
{
    static TempDir dir;
    return dir;
}

/* ---- secrets on descriptors ---------------------------------------------- */

/* A pipe holding text, its write end closed: the tool reads it to the end. */
struct SecretPipe {
    int fd[2] = {-1, -1};
    explicit SecretPipe(const std::string &text)
    {
        if (pipe(fd) != 0)
            return;
        if (write(fd[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            close(fd[0]);
            fd[0] = -1;
        }
        close(fd[1]);
        fd[1] = -1;
    }
    ~SecretPipe()
    {
        if (fd[0] >= 0)
            close(fd[0]);
    }
    std::string number() const { return std::to_string(fd[0]); }
    /* What the tool left unread. */
    std::string rest()
    {
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = read(fd[0], buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

/* The built program with the secret on a pipe at descriptor 4, as the
 * helper starts it. */
ToolResult run_binary_with_secret(const std::vector<std::string> &args, const std::string &secret)
{
    ToolResult r;
    TempDir tmp;
    std::string out_path = tmp.file("out"), err_path = tmp.file("err");
    SecretPipe p(secret);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (p.fd[0] < 0 || out < 0 || err < 0)
        return r;
    std::string binary = veskal_binary();
    std::vector<std::string> copies = {"veskal", "--bitlocker-fd", "4"};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : copies)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out, 1);
        dup2(err, 2);
        dup2(p.fd[0], 4);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(out);
    close(err);
    int status = 0;
    if (pid < 0)
        return r;
    if (!wait_child(pid, 120000, &status))
        ADD_FAILURE() << "veskal did not finish in two minutes";
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

/* In process, the secret on a fresh pipe. */
ToolResult run_with_secret(std::vector<std::string> args, const std::string &secret, std::string *rest = nullptr)
{
    SecretPipe p(secret);
    args.insert(args.begin(), {"--bitlocker-fd", p.number()});
    ToolResult r = run_tool(args);
    if (rest)
        *rest = p.rest();
    return r;
}

/* ---- images ------------------------------------------------------------------ */

/* A fresh copy of a fixture image; "" when the fixtures are absent. */
std::string unpack(const TempDir &dir, const BdeImage &image)
{
    std::string path = dir.file(std::string(image.file) + ".bin");
    if (fixtures_dir().empty() || !unpack_fixture(std::string("bitlocker/") + image.file + ".bin.gz", path))
        return "";
    return path;
}

#define UNPACK_OR_SKIP(dir, image, path)                                 \
    if (fixtures_dir().empty())                                          \
        GTEST_SKIP() << "the fixtures folder is absent";                 \
    std::string path = unpack(dir, image);                               \
    ASSERT_FALSE(path.empty()) << (image).file

/* The volume put inside the images, made and filled by ntfs-3g once. */
const std::string &inner_volume(std::string *why)
{
    static std::string path, reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string image = scratch().file("inner.img");
        MkntfsOptions o;
        o.size = INNER_SIZE;
        o.label = "Inside";
        reason = make_varied_image(image, o, 11);
        if (reason.empty())
            path = image;
    }
    *why = reason;
    return path;
}

/* Every file of the inner volume as an ntfs-3g mount reads it. */
const std::map<std::string, std::string> &inner_files(const std::string &inner)
{
    static std::map<std::string, std::string> files;
    if (files.empty()) {
        std::vector<OracleEntry> list;
        if (!oracle_list(inner, &list))
            return files;
        NtfsMount mount(inner, scratch().file("files.mnt"), "ro");
        if (!mount.ok())
            return files;
        for (const OracleEntry &e : list)
            if (!e.dir)
                files[e.path] = read_file(mount.path() + e.path);
        mount.unmount();
    }
    return files;
}

/* A handle on an image unlocked with its volume key, and its device. */
struct Unlocked {
    FileDevice raw;
    ntfs_bde *bde = nullptr;
    ntfs_device dev{};
    int rc = -1;
    Unlocked(const std::string &path, const std::vector<uint8_t> &blob, bool writable) : raw(path, writable)
    {
        if (!raw.ok())
            return;
        if ((rc = ntfs_bde_open(raw.dev(), &bde)) == 0 && (rc = ntfs_bde_unlock_key(bde, blob.data(), blob.size())) == 0)
            rc = ntfs_bde_device(bde, writable ? 1 : 0, &dev);
    }
    ~Unlocked() { ntfs_bde_close(bde); }
};

/* Writes the whole inner volume through the layer. */
void put_inside(const std::string &path, const BdeImage &image, const std::string &inner)
{
    Unlocked u(path, hex(image.blob), true);
    ASSERT_EQ(u.rc, 0);
    int in = open(inner.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    std::vector<uint8_t> buf(MiB);
    for (uint64_t at = 0; at < INNER_SIZE; at += MiB) {
        ASSERT_EQ(pread(in, buf.data(), MiB, static_cast<off_t>(at)), static_cast<ssize_t>(MiB));
        ASSERT_EQ(u.dev.write(u.dev.context, at, buf.data(), MiB), 0) << "at " << at;
    }
    close(in);
    ASSERT_EQ(u.dev.flush(u.dev.context), 0);
}

/* The decrypted inner volume, read through the layer, as a file. */
void dump_inside(const std::string &path, const BdeImage &image, const std::string &dest)
{
    Unlocked u(path, hex(image.blob), false);
    ASSERT_EQ(u.rc, 0);
    std::vector<uint8_t> buf(MiB);
    for (uint64_t at = 0; at < INNER_SIZE; at += MiB) {
        ASSERT_EQ(u.dev.read(u.dev.context, at, buf.data(), MiB), 0);
        ASSERT_TRUE(write_at(dest, at, buf.data(), MiB));
    }
}

/*
 * Suspends protection as Windows does: a clear-key protector is added to
 * every metadata copy, holding a key in the clear and the volume master
 * key sealed (AES-CCM) with it.
 */
void suspend(const std::string &path, const BdeImage &image)
{
    std::vector<uint8_t> vmk = hex(image.vmk);
    std::vector<uint8_t> clear_key(32);
    for (size_t i = 0; i < clear_key.size(); i++)
        clear_key[i] = static_cast<uint8_t>(0xC0 + i * 7);

    /* The sealed volume master key: size 44, a key entry, version 1. */
    uint8_t vmk_struct[44] = {};
    put16(vmk_struct, 44);
    put16(vmk_struct + 4, 1);
    put16(vmk_struct + 6, 1);
    put16(vmk_struct + 8, 0x2000);
    std::memcpy(vmk_struct + 12, vmk.data(), 32);

    std::vector<uint8_t> entry(8 + 28 + 44 + 80, 0);
    uint8_t *e = entry.data();
    put16(e, static_cast<uint16_t>(entry.size()));
    put16(e + 2, 2); /* volume master key */
    put16(e + 4, 8);
    put16(e + 6, 1);
    for (int i = 0; i < 16; i++) /* the protector's identifier */
        e[8 + i] = static_cast<uint8_t>(0x51 + i);
    put16(e + 8 + 26, 0x0000); /* protection type: clear key */
    uint8_t *key_entry = e + 8 + 28;
    put16(key_entry, 44);
    put16(key_entry + 4, 1); /* a key */
    put16(key_entry + 6, 1);
    put16(key_entry + 8, 0x2000);
    std::memcpy(key_entry + 12, clear_key.data(), 32);
    uint8_t *sealed = key_entry + 44;
    put16(sealed, 80);
    put16(sealed + 4, 5); /* AES-CCM encrypted key */
    put16(sealed + 6, 1);
    uint8_t *nonce = sealed + 8;
    for (int i = 0; i < 12; i++)
        nonce[i] = static_cast<uint8_t>(0x90 + i);
    ASSERT_EQ(ntfs_bde_ccm_encrypt(clear_key.data(), 32, nonce, 12, nullptr, 0, vmk_struct, sizeof vmk_struct,
                                   nonce + 28, nonce + 12, 16),
              0);

    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t first[512];
    ASSERT_EQ(pread(fd, first, sizeof first, 0), 512);
    ASSERT_EQ(std::memcmp(first + 3, "-FVE-FS-", 8), 0);
    std::vector<uint8_t> block(65536);
    for (int k = 0; k < 3; k++) {
        uint64_t at = le64(first + 0xB0 + 8 * k);
        ASSERT_EQ(pread(fd, block.data(), block.size(), static_cast<off_t>(at)), 65536);
        ASSERT_EQ(std::memcmp(block.data(), "-FVE-FS-", 8), 0);
        uint32_t size = le32(&block[64]);
        ASSERT_LE(64 + size + entry.size(), block.size());
        std::memcpy(&block[64 + size], entry.data(), entry.size());
        uint32_t grown = size + static_cast<uint32_t>(entry.size());
        std::memcpy(&block[64], &grown, 4);
        ASSERT_EQ(pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)), 65536);
    }
    ASSERT_EQ(close(fd), 0);
}

/* A copy of an image holding the inner volume, its protection suspended. */
std::string suspended_copy(const TempDir &dir, const BdeImage &image, std::string *why)
{
    const std::string &inner = inner_volume(why);
    if (inner.empty() || fixtures_dir().empty()) {
        if (why->empty())
            *why = "the fixtures folder is absent";
        return "";
    }
    std::string path = unpack(dir, image);
    if (path.empty())
        return "";
    put_inside(path, image, inner);
    suspend(path, image);
    return testing::Test::HasFatalFailure() ? "" : path;
}

#define SUSPENDED_OR_SKIP(dir, image, path)                     \
    std::string why_##path;                                     \
    std::string path = suspended_copy(dir, image, &why_##path); \
    if (path.empty() && fixtures_dir().empty())                 \
        GTEST_SKIP() << why_##path;                             \
    NEED_MADE(!path.empty(), true, "the inner volume: " << why_##path)

/* ---- bitlocker-info --------------------------------------------------------- */

struct BitlkDump {
    std::string cipher_mode;
    std::string key_bits;
    std::string guid;
    std::string description;
    std::string protectors;
};

/* What cryptsetup bitlkDump says about an image, in bitlocker-info's words. */
bool bitlk_dump(const std::string &path, BitlkDump *out)
{
    std::string text;
    if (run_command("cryptsetup bitlkDump " + shell_quote(path) + " 2>/dev/null", &text) != 0)
        return false;
    bool password = false, recovery = false, clear = false;
    for (const std::string &line : lines_of(text)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (key == "GUID" && out->guid.empty())
            out->guid = value;
        else if (key == "Description")
            out->description = value;
        else if (key == "Cipher mode")
            out->cipher_mode = value;
        else if (key == "Cipher key")
            out->key_bits = value.substr(0, value.find(' '));
        else if (key.find("Protection") != std::string::npos) {
            password |= value == "VMK protected with passphrase";
            recovery |= value == "VMK protected with recovery passphrase";
            clear |= value.find("clear key") != std::string::npos;
        }
    }
    out->protectors = std::string(password ? " password" : "") + (recovery ? " recovery-key" : "") +
                      (clear ? " suspended" : "");
    return !out->guid.empty();
}

/* bitlkDump's GUID text as the 16 bytes in stored order, in hexadecimal. */
std::string stored_order(const std::string &guid)
{
    std::string h;
    for (char c : guid)
        if (c != '-')
            h += c;
    if (h.size() != 32)
        return "";
    auto swap = [&](size_t at, size_t n) {
        std::string out;
        for (size_t i = n; i > 0; i--)
            out += h.substr(at + 2 * (i - 1), 2);
        return out;
    };
    return swap(0, 4) + swap(8, 2) + swap(12, 2) + h.substr(16);
}

std::string info_block(const BdeImage &image, const std::string &protectors, const std::string &description,
                       const std::string &identifier)
{
    return std::string("bitlocker:         yes\n") + "cipher:            " + image.cipher + "\n" +
           "protectors:       " + protectors + "\n" + "partly encrypted:  no\n" + "description:       " +
           description + "\n" + "identifier:        " + identifier + "\n";
}

class BitLockerImage : public testing::TestWithParam<BdeImage> {};

/* What protects each image, as bitlkDump reads it; no secret needed. */
TEST_P(BitLockerImage, InfoAgreesWithBitlkDump)
{
    const BdeImage &image = GetParam();
    TempDir dir;
    UNPACK_OR_SKIP(dir, image, path);
    ToolResult r = run_tool({path, "bitlocker-info"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], "bitlocker:         yes");
    EXPECT_EQ(lines[1], std::string("cipher:            ") + image.cipher);
    EXPECT_EQ(lines[2], std::string("protectors:       ") + image.protectors);
    EXPECT_EQ(lines[3], "partly encrypted:  no");

    if (run_command("command -v cryptsetup >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cryptsetup is not installed: bitlkDump cannot be compared";
    BitlkDump dump;
    ASSERT_TRUE(bitlk_dump(path, &dump));
    const std::map<std::string, std::string> ciphers = {
        {"cbc-elephant 256", "AES-CBC 128 with diffuser"}, {"cbc-elephant 512", "AES-CBC 256 with diffuser"},
        {"cbc-eboiv 128", "AES-CBC 128"},                  {"cbc-eboiv 256", "AES-CBC 256"},
        {"xts-plain64 256", "AES-XTS 128"},                {"xts-plain64 512", "AES-XTS 256"},
    };
    std::string mode = dump.cipher_mode + " " + dump.key_bits;
    ASSERT_TRUE(ciphers.count(mode)) << mode;
    EXPECT_EQ(r.out, info_block(image, dump.protectors, dump.description, stored_order(dump.guid)));
    EXPECT_EQ(ciphers.at(mode), image.cipher);

    /* Found inside a partitioned disk as well. */
    std::string disk = dir.file("disk.img");
    ASSERT_TRUE(write_mbr_disk(disk, path, 0));
    ToolResult on_disk = run_tool({disk, "bitlocker-info"});
    EXPECT_EQ(on_disk.code, 0);
    EXPECT_EQ(on_disk.out, r.out);
}

/*
 * The password (or the recovery key) on a descriptor unlocks each image;
 * bitlocker-key prints the volume key, and that key opens the volume again.
 * One key stretch per image.
 */
TEST_P(BitLockerImage, KeyFromItsSecretUnlocksAgain)
{
    const BdeImage &image = GetParam();
    TempDir dir;
    UNPACK_OR_SKIP(dir, image, path);
    const std::string before = file_digest(path);
    const std::string secret = image.recovery ? RECOVERY : PASSWORD;
    std::vector<std::string> args = {path, "bitlocker-key"};
    if (image.recovery)
        args.insert(args.begin(), "--bitlocker-recovery");
    ToolResult r;
    std::string rest;
    if (image.recovery) {
        /* As the helper runs it: the built program, the secret on descriptor 4. */
        r = run_binary_with_secret(args, secret + "\n");
    } else {
        /* A line ending in CR LF, and more after it that must stay unread. */
        r = run_with_secret(args, secret + "\r\nnext line\n", &rest);
        EXPECT_EQ(rest, "next line\n");
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(image.blob) + "\n");
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(file_digest(path), before) << "bitlocker-key wrote to the image";

    std::string printed = r.out.substr(0, r.out.size() - 1);
    Unlocked u(path, hex(printed), false);
    ASSERT_EQ(u.rc, 0);
    uint8_t boot[512];
    ASSERT_EQ(u.dev.read(u.dev.context, 0, boot, sizeof boot), 0);
    EXPECT_EQ(std::memcmp(boot + 3, "NTFS    ", 8), 0);
    EXPECT_EQ(le16(boot + 510), 0xAA55);
}

/*
 * A suspended copy holding a whole volume opens without a secret: the
 * listing is what ntfsls lists, every file reads as the ntfs-3g mount
 * reads it, bitlocker-info shows the suspension and bitlocker-key the key.
 */
TEST_P(BitLockerImage, SuspendedVolumeListsAndReadsEveryFile)
{
    const BdeImage &image = GetParam();
    TempDir dir;
    SUSPENDED_OR_SKIP(dir, image, path);
    std::string why;
    const std::string &inner = inner_volume(&why);
    const std::map<std::string, std::string> &files = inner_files(inner);
    ASSERT_GT(files.size(), 10u);

    ToolResult info = run_tool({path, "bitlocker-info"});
    EXPECT_EQ(info.code, 0);
    EXPECT_NE(info.out.find(std::string("protectors:       ") + image.protectors + " suspended\n"),
              std::string::npos)
        << info.out;
    BitlkDump dump;
    if (bitlk_dump(path, &dump)) {
        EXPECT_EQ(dump.protectors, std::string(image.protectors) + " suspended");
    }

    ToolResult key = run_tool({path, "bitlocker-key"});
    EXPECT_EQ(key.code, 0) << key.err;
    EXPECT_EQ(key.out, std::string(image.blob) + "\n");

    ToolResult volume = run_tool({path, "info"});
    EXPECT_EQ(volume.code, 0) << volume.err;
    EXPECT_EQ(lines_of(volume.out).at(0), "label:             Inside");

    std::vector<OracleEntry> oracle;
    ASSERT_TRUE(oracle_list(inner, &oracle));
    std::multiset<std::string> expected;
    for (const OracleEntry &e : oracle)
        expected.insert(e.path + (e.dir ? "/" : ""));
    ToolResult ls = run_tool({path, "ls", "-R"});
    ASSERT_EQ(ls.code, 0) << ls.err;
    std::vector<std::string> listed = lines_of(ls.out);
    EXPECT_EQ(std::multiset<std::string>(listed.begin(), listed.end()), expected);

    /* Every file on one image; the others skip the 350 small ones of /many. */
    const bool every = std::string(image.file) == "aes-xts_128";
    size_t read = 0;
    for (const auto &[name, data] : files) {
        if (!every && name.rfind("/many/", 0) == 0 && name != "/many/file_0349.txt")
            continue;
        ToolResult cat = run_tool({path, "cat", name});
        EXPECT_EQ(cat.code, 0) << name << ": " << cat.err;
        EXPECT_TRUE(cat.out == data) << name << " differs";
        read++;
    }
    EXPECT_GT(read, 30u);
}

/* With --bitlocker-write, writing commands change the volume through the
 * layer; unlocked again, the volume holds what was written, as the ntfs-3g
 * tools read it. */
TEST_P(BitLockerImage, WritesWithBitLockerWrite)
{
    const BdeImage &image = GetParam();
    TempDir dir;
    SUSPENDED_OR_SKIP(dir, image, path);
    std::string local = dir.file("local.bin");
    std::string data;
    for (int i = 0; i < 70000; i++)
        data += static_cast<char>((i * 131) ^ (i >> 5));
    ASSERT_TRUE(write_at(local, 0, data.data(), data.size()));

    /* Refused without the option, before anything is written. */
    const std::string before = file_digest(path);
    ToolResult refused = run_tool({path, "mkdir", "/made"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err,
              "veskal: writing to a BitLocker volume is experimental and off by default. Pass --bitlocker-write "
              "to allow it, on a drive whose content you have elsewhere.\n");
    EXPECT_EQ(file_digest(path), before);

    ToolResult made = run_tool({"--bitlocker-write", path, "mkdir", "/made"});
    ASSERT_EQ(made.code, 0) << made.err;
    ToolResult put = run_tool({"--bitlocker-write", path, "put", local, "/made/file.bin"});
    ASSERT_EQ(put.code, 0) << put.err;
    ToolResult moved = run_tool({"--bitlocker-write", path, "mv", "/small/one.txt", "/made/one.txt"});
    ASSERT_EQ(moved.code, 0) << moved.err;

    ToolResult cat = run_tool({path, "cat", "/made/file.bin"});
    EXPECT_EQ(cat.code, 0);
    EXPECT_TRUE(cat.out == data);

    std::string plain = dir.file("plain.img");
    ASSERT_NO_FATAL_FAILURE(dump_inside(path, image, plain));
    std::string got;
    ASSERT_TRUE(oracle_cat(plain, "/made/file.bin", &got));
    EXPECT_TRUE(got == data);
    std::vector<OracleEntry> list;
    ASSERT_TRUE(oracle_list(plain, &list));
    bool moved_there = false, still_here = false;
    for (const OracleEntry &e : list) {
        moved_there |= e.path == "/made/one.txt";
        still_here |= e.path == "/small/one.txt";
    }
    EXPECT_TRUE(moved_there);
    EXPECT_FALSE(still_here);
    std::string report;
    EXPECT_EQ(run_command(shell_quote(find_tool("ntfsresize")) + " -i -f " + shell_quote(plain) + " 2>&1", &report),
              0)
        << report;
}

INSTANTIATE_TEST_SUITE_P(Images, BitLockerImage, testing::ValuesIn(images), param_name);

/* ---- writing until the volume is full ----------------------------------------- */

/*
 * Windows encrypts a partition whose NTFS volume fills it: the metadata
 * copies and the volume header then lie inside the NTFS volume, where the
 * layer refuses every write. A fixture grown back to the size of the
 * partition it was cut from gets an mkntfs volume of that whole size
 * (the metadata areas fall at 33 to 53 MiB of its 63 MiB), and the volume
 * is written until it is full, through the tool and through a corvanefs
 * mount, for the three kinds of cipher.
 */
const uint64_t PARTITION_SIZE = 65994752;
const uint64_t FILL_PIECE = MiB;

/* The areas the layer keeps for itself, in volume offsets. */
struct MetadataRanges {
    int count = 0;
    uint64_t offsets[4] = {};
    uint64_t lengths[4] = {};
    bool touches(uint64_t at, uint64_t length) const
    {
        for (int i = 0; i < count; i++)
            if (at < offsets[i] + lengths[i] && offsets[i] < at + length)
                return true;
        return false;
    }
    /* Clusters of the NTFS volume they cover, each once. */
    uint64_t clusters(uint64_t cluster_size) const
    {
        std::set<uint64_t> covered;
        for (int i = 0; i < count; i++)
            for (uint64_t c = offsets[i] / cluster_size; c * cluster_size < offsets[i] + lengths[i]; c++)
                covered.insert(c);
        return covered.size();
    }
};

/* The size of the NTFS volume put inside an image: the whole partition,
 * but for the image whose first metadata copy lies at 33 MiB, where mkntfs
 * puts $LogFile on a volume of the whole partition (at its middle); its
 * volume stops 3 MiB short of the partition's end, still holding all three
 * copies. */
uint64_t volume_size_for(const BdeImage &image)
{
    return std::string(image.file) == "aes_128_diffuser" ? 60 * MiB : PARTITION_SIZE;
}

/* An mkntfs volume of this size, made once; "" with *why set when the
 * tools are missing. */
std::string full_volume(uint64_t size, std::string *why)
{
    static std::map<uint64_t, std::string> made;
    *why = "";
    if (!have_ntfs_tools()) {
        *why = "the ntfs-3g tools (mkntfs) are not installed";
        return "";
    }
    auto at = made.find(size);
    if (at != made.end())
        return at->second;
    std::string image = scratch().file("full-" + std::to_string(size) + ".img");
    MkntfsOptions o;
    o.size = size;
    o.label = "Full";
    std::string path = make_ntfs_image(image, o) ? image : "";
    made[size] = path;
    return path;
}

uint64_t info_number(const std::string &info, const std::string &field)
{
    for (const std::string &line : lines_of(info))
        if (line.rfind(field, 0) == 0)
            return std::stoull(line.substr(field.size()));
    return UINT64_MAX;
}

/* A fixture grown to its partition, the full-size volume written inside
 * through the layer (nothing of it falls into the metadata areas), its
 * protection suspended. */
void fill_image(const TempDir &dir, const BdeImage &image, const std::string &full, std::string *path,
                MetadataRanges *ranges)
{
    *path = unpack(dir, image);
    ASSERT_FALSE(path->empty());
    ASSERT_EQ(0, truncate(path->c_str(), static_cast<off_t>(PARTITION_SIZE)));
    {
        Unlocked u(*path, hex(image.blob), true);
        ASSERT_EQ(u.rc, 0);
        ranges->count = ntfs_bde_metadata_ranges(u.bde, ranges->offsets, ranges->lengths);
        ASSERT_EQ(4, ranges->count);
        int in = open(full.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        struct stat st;
        ASSERT_EQ(0, fstat(in, &st));
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        ASSERT_LE(size, PARTITION_SIZE);
        for (int i = 0; i < ranges->count; i++)
            ASSERT_LE(ranges->offsets[i] + ranges->lengths[i], size) << "outside the NTFS volume";
        std::vector<uint8_t> buf(FILL_PIECE);
        for (uint64_t at = 0; at < size; at += FILL_PIECE) {
            const uint64_t piece = std::min(FILL_PIECE, size - at);
            ASSERT_EQ(pread(in, buf.data(), piece, static_cast<off_t>(at)), static_cast<ssize_t>(piece));
            if (!ranges->touches(at, piece)) {
                ASSERT_EQ(u.dev.write(u.dev.context, at, buf.data(), piece), 0) << "at " << at;
                continue;
            }
            for (uint64_t b = 0; b < piece; b += 4096) {
                if (!ranges->touches(at + b, 4096)) {
                    ASSERT_EQ(u.dev.write(u.dev.context, at + b, buf.data() + b, 4096), 0) << "at " << at + b;
                    continue;
                }
                ASSERT_TRUE(std::all_of(buf.begin() + b, buf.begin() + b + 4096, [](uint8_t c) { return c == 0; }))
                    << "mkntfs wrote into a metadata area at " << at + b;
            }
        }
        close(in);
        ASSERT_EQ(u.dev.flush(u.dev.context), 0);
    }
    suspend(*path, image);
}

/* The raw bytes of the three metadata copies. */
std::string metadata_copies(const std::string &path, const MetadataRanges &ranges)
{
    std::string all = read_file(path), copies;
    for (int i = 0; i < 3; i++)
        copies += all.substr(ranges.offsets[i], ranges.lengths[i]);
    return copies;
}

/* What stays of the BitLocker side after the volume was filled: the
 * metadata copies byte for byte, the information, and the password opens
 * the volume again with the same key. The NTFS volume is checked by the
 * tool and, decrypted, by ntfsresize; fill.bin reads back as written. */
void expect_intact_after_fill(const TempDir &dir, const std::string &path, const BdeImage &image,
                              const MetadataRanges &ranges, const std::string &copies, const std::string &info,
                              const std::string &written)
{
    EXPECT_TRUE(metadata_copies(path, ranges) == copies) << "a metadata copy was written";
    EXPECT_EQ(info, run_tool({path, "bitlocker-info"}).out);
    ToolResult key = run_with_secret({path, "bitlocker-key"}, std::string(PASSWORD) + "\n");
    EXPECT_EQ(key.code, 0) << key.err;
    EXPECT_EQ(std::string(image.blob) + "\n", key.out);
    ToolResult check = run_tool({path, "check"});
    EXPECT_EQ(check.code, 0) << check.err;
    std::vector<std::string> said = lines_of(check.out);
    EXPECT_TRUE(!said.empty() && said.back() == "consistent") << check.out;

    std::string plain = dir.file("plain.img");
    {
        Unlocked u(path, hex(image.blob), false);
        ASSERT_EQ(u.rc, 0);
        std::vector<uint8_t> buf(FILL_PIECE);
        for (uint64_t at = 0; at < PARTITION_SIZE; at += FILL_PIECE) {
            const uint64_t piece = std::min(FILL_PIECE, PARTITION_SIZE - at);
            ASSERT_EQ(u.dev.read(u.dev.context, at, buf.data(), piece), 0);
            ASSERT_TRUE(write_at(plain, at, buf.data(), piece));
        }
    }
    std::string got;
    ASSERT_TRUE(oracle_cat(plain, "/fill.bin", &got));
    EXPECT_TRUE(got == written) << "fill.bin: " << got.size() << " bytes read, " << written.size() << " written";
    std::string report;
    EXPECT_EQ(run_command(shell_quote(find_tool("ntfsresize")) + " -i -f " + shell_quote(plain) + " 2>&1", &report), 0)
        << report;
}

class BitLockerFill : public testing::TestWithParam<BdeImage> {};

#define FULL_OR_SKIP(image, full)                                  \
    std::string why_##full;                                        \
    const std::string full = full_volume(volume_size_for(image), &why_##full); \
    if (full.empty() && !why_##full.empty())                       \
        GTEST_SKIP() << why_##full;                                \
    ASSERT_FALSE(full.empty()) << "mkntfs failed";                 \
    if (fixtures_dir().empty())                                    \
        GTEST_SKIP() << "the fixtures folder is absent"

/* Free space leaves the metadata areas out, and a file put until the
 * volume is full runs past them to the end, stopped for want of space and
 * never refused: all but the last piece (1 MiB) that no longer fit is in. */
TEST_P(BitLockerFill, ThroughTheTool)
{
    const BdeImage &image = GetParam();
    FULL_OR_SKIP(image, full);
    TempDir dir;
    std::string path;
    MetadataRanges ranges;
    ASSERT_NO_FATAL_FAILURE(fill_image(dir, image, full, &path, &ranges));
    const std::string copies = metadata_copies(path, ranges);
    const std::string info = run_tool({path, "bitlocker-info"}).out;

    ToolResult plain = run_tool({full, "info"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    ToolResult before = run_tool({path, "info"});
    ASSERT_EQ(before.code, 0) << before.err;
    const uint64_t cluster = info_number(before.out, "cluster size:");
    const uint64_t free_bytes = info_number(before.out, "free bytes:");
    EXPECT_EQ(info_number(plain.out, "free bytes:") - ranges.clusters(cluster) * cluster, free_bytes);

    const std::string data = pattern_bytes(PARTITION_SIZE, 47);
    std::string local = dir.file("fill.bin");
    ASSERT_TRUE(put_file(local, data));
    ToolResult put = run_tool({"--bitlocker-write", path, "put", local, "/fill.bin"});
    EXPECT_EQ(put.code, 1);
    EXPECT_EQ("veskal: put: " + std::string(veskal_result_text(NTFS_ENOSPC)) + "\n", put.err);
    ToolResult stat = run_tool({path, "stat", "/fill.bin"});
    ASSERT_EQ(stat.code, 0) << stat.err;
    const uint64_t size = info_number(stat.out, "size:");
    ToolResult after = run_tool({path, "info"});
    const uint64_t left = info_number(after.out, "free bytes:");
    EXPECT_LT(left, MiB) << "free after the fill";
    /* Besides the file, only the records' own growth takes space. */
    EXPECT_LE(free_bytes - left - size, 32 * cluster) << "written: " << size << " of " << free_bytes;

    expect_intact_after_fill(dir, path, image, ranges, copies, info, data.substr(0, size));
}

/* ---- the same through a corvanefs mount ---- */

std::string host_path()
{
    return std::string(CORVANE_BINARY_DIR) + "/bin/corvanefs";
}

/* corvanefs -f IMAGE MOUNTPOINT as our child, with its own notification
 * and configuration folders; unmounted and reaped by the destructor. */
struct FillHost {
    std::string mountpoint;
    std::string log;
    pid_t pid = -1;
    bool mounted = false;
    int status = -1;

    FillHost(const TempDir &dir, const std::string &image, const std::string &bsd, const std::string &config)
        : mountpoint(dir.file("mnt")), log(dir.file("host.log"))
    {
        std::string runtime = dir.file("runtime");
        mkdir(runtime.c_str(), 0700);
        mkdir(mountpoint.c_str(), 0755);
        std::string bin = host_path();
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(err, 2);
            execl(bin.c_str(), bin.c_str(), "-f", "--name", bsd.c_str(), image.c_str(), mountpoint.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 1200 && pid > 0; i++) {
            if (is_mounted(mountpoint)) {
                mounted = true;
                break;
            }
            int ws = 0;
            if (waitpid(pid, &ws, WNOHANG) == pid) {
                status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
                pid = -1;
                break;
            }
            usleep(50000);
        }
    }
    /* Unmounts and waits: the host's exit status, -1 when it did not end. */
    int unmount()
    {
        if (pid > 0) {
            if (is_mounted(mountpoint))
                unmount_fuse(mountpoint);
            int ws = 0;
            status = wait_child(pid, 60000, &ws) ? (WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws)) : -1;
            pid = -1;
        }
        return status;
    }
    ~FillHost() { unmount(); }
};

/* Appends pieces of data to fd until the volume is full: the bytes that
 * went in; *error gets the errno that stopped it. */
uint64_t write_until_full(int fd, const std::string &data, size_t piece, uint64_t at, int *error)
{
    *error = 0;
    while (at < data.size()) {
        size_t n = std::min<uint64_t>(piece, data.size() - at);
        ssize_t w = pwrite(fd, data.data() + at, n, static_cast<off_t>(at));
        if (w < 0) {
            *error = errno;
            break;
        }
        at += static_cast<uint64_t>(w);
    }
    return at;
}

TEST_P(BitLockerFill, ThroughAMount)
{
    const BdeImage &image = GetParam();
    FULL_OR_SKIP(image, full);
    if (access("/dev/fuse", R_OK | W_OK) != 0 || find_tool("fusermount3").empty() || !have_fuse())
        GTEST_SKIP() << "FUSE mounts do not work here";
    ASSERT_EQ(0, access(host_path().c_str(), X_OK)) << "corvanefs was not built";
    TempDir dir;
    std::string path;
    MetadataRanges ranges;
    ASSERT_NO_FATAL_FAILURE(fill_image(dir, image, full, &path, &ranges));
    const std::string copies = metadata_copies(path, ranges);
    const std::string info = run_tool({path, "bitlocker-info"}).out;
    ToolResult plain = run_tool({full, "info"});
    ASSERT_EQ(plain.code, 0) << plain.err;

    /* The session key and the write gate, as corvanefs --help tells. */
    std::string bsd = "fill" + std::to_string(getpid()) + image.file;
    std::replace(bsd.begin(), bsd.end(), '-', '_');
    kernel_keychain keys(KERNEL_KEYRING_USER, 300);
    keychain_query query;
    query.service = kBitLockerSessionService;
    query.account = bsd;
    query.access_group = kKeychainAccessGroup;
    query.data_protection = true;
    std::vector<uint8_t> blob = hex(image.blob);
    keys.remove(query);
    if (keys.add(query, blob.data(), blob.size(), keychain_accessible::when_unlocked_this_device_only) != 0)
        GTEST_SKIP() << "no kernel keyring for the session key here";
    struct KeyGone {
        kernel_keychain &keys;
        keychain_query query;
        ~KeyGone() { keys.remove(query); }
    } gone{keys, query};
    if (!find_tool("keyctl").empty() && !find_tool("xxd").empty()) {
        /* Stored again the way the help shows, by hand. */
        keys.remove(query);
        const std::string description =
            std::string("corvane:") + kKeychainAccessGroup + ":" + kBitLockerSessionService + ":" + bsd;
        ASSERT_EQ(0, run_command("printf %s " + shell_quote(image.blob) + " | xxd -r -p | keyctl padd user " +
                                 shell_quote(description) + " @u >/dev/null"));
    }
    std::string config = dir.file("config");
    std::string group = config + "/corvane/" + kAppGroupIdentifier;
    for (const std::string &folder : {config, config + "/corvane", group})
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_TRUE(put_file(group + "/gate.plist", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                "<plist version=\"1.0\"><dict><key>lockedVolumes</key><array/>\n"
                                                "<key>bitLockerWrite</key><true/></dict></plist>\n"));

    std::string written;
    {
        FillHost host(dir, path, bsd, config);
        ASSERT_TRUE(host.mounted) << read_file(host.log);
        struct statvfs sv;
        ASSERT_EQ(0, statvfs(host.mountpoint.c_str(), &sv));
        const uint64_t cluster = sv.f_frsize;
        const uint64_t free_bytes = sv.f_bfree * sv.f_frsize;
        EXPECT_EQ(info_number(plain.out, "free bytes:") - ranges.clusters(cluster) * cluster, free_bytes);

        const std::string data = pattern_bytes(PARTITION_SIZE, 49);
        std::string file = host.mountpoint + "/fill.bin";
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        int error = 0;
        uint64_t at = write_until_full(fd, data, FILL_PIECE, 0, &error);
        EXPECT_EQ(ENOSPC, error) << std::strerror(error) << " after " << at << " bytes";
        /* What a whole piece no longer fits, smaller pieces fill. */
        at = write_until_full(fd, data, 4096, at, &error);
        EXPECT_EQ(ENOSPC, error) << std::strerror(error) << " after " << at << " bytes";
        EXPECT_EQ(0, fsync(fd));
        EXPECT_EQ(0, close(fd));
        written = data.substr(0, at);
        ASSERT_EQ(0, statvfs(host.mountpoint.c_str(), &sv));
        EXPECT_EQ(0u, sv.f_bfree) << "free after the fill";
        /* Besides the file, only the records' own growth takes space. */
        EXPECT_LE(free_bytes - at, 32 * cluster) << "written: " << at << " of " << free_bytes;
        EXPECT_TRUE(read_file(file) == written);
        EXPECT_EQ(0, host.unmount()) << read_file(host.log);
        const std::string log = read_file(host.log);
        EXPECT_EQ(std::string::npos, log.find("Permission denied")) << log;
    }
    expect_intact_after_fill(dir, path, image, ranges, copies, info, written);
}

/* The help says where the session key and the write gate are found. */
TEST(BitLockerServing, HelpTellsWhereTheKeyAndTheGateAre)
{
    if (access(host_path().c_str(), X_OK) != 0)
        GTEST_SKIP() << "corvanefs was not built";
    std::string help;
    ASSERT_EQ(0, run_command(shell_quote(host_path()) + " --help 2>&1", &help));
    for (const std::string &said :
         {std::string("corvane:") + kKeychainAccessGroup + ":" + kBitLockerSessionService + ":BSDNAME",
          std::string("veskal bitlocker-key"), std::string("corvane/") + kAppGroupIdentifier + "/gate.plist",
          std::string("<key>bitLockerWrite</key><true/>"), std::string("<key>lockedVolumes</key><array/>")})
        EXPECT_NE(std::string::npos, help.find(said)) << said << "\n" << help;
}

/* corvanefs says plainly why it does not serve a BitLocker volume: no key
 * yet (and where to read how to give one), or a key that does not open it. */
TEST(BitLockerServing, RefusalsSayWhyInTheirLastLine)
{
    if (access(host_path().c_str(), X_OK) != 0)
        GTEST_SKIP() << "corvanefs was not built";
    TempDir dir;
    UNPACK_OR_SKIP(dir, images[0], path);
    const std::string bsd = "refused" + std::to_string(getpid());
    kernel_keychain keys(KERNEL_KEYRING_USER, 300);
    keychain_query query;
    query.service = kBitLockerSessionService;
    query.account = bsd;
    query.access_group = kKeychainAccessGroup;
    query.data_protection = true;
    keys.remove(query);
    struct KeyGone {
        kernel_keychain &keys;
        keychain_query query;
        ~KeyGone() { keys.remove(query); }
    } gone{keys, query};
    std::vector<uint8_t> wrong = hex(images[0].blob);
    wrong.back() ^= 0x5a;
    struct Case {
        const char *what;
        bool key;
        std::string last_line;
    } cases[] = {
        {"no key", false, path + " is a locked BitLocker volume: unlock it first (corvanefs --help says how)"},
        {"a wrong key", true, path + ": the BitLocker key is not the right one"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.key &&
            keys.add(query, wrong.data(), wrong.size(), keychain_accessible::when_unlocked_this_device_only) != 0)
            GTEST_SKIP() << "no kernel keyring for the session key here";
        std::string runtime = dir.file(std::string("runtime-") + (c.key ? "1" : "0"));
        std::string mnt = dir.file(std::string("mnt-") + (c.key ? "1" : "0"));
        ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
        ASSERT_EQ(0, mkdir(mnt.c_str(), 0755));
        std::string out;
        int rc = run_command("XDG_RUNTIME_DIR=" + shell_quote(runtime) + " XDG_CONFIG_HOME=" +
                                 shell_quote(dir.file("config")) + " timeout 60 " + shell_quote(host_path()) +
                                 " -f -o ro --name " + bsd + " " + shell_quote(path) + " " + shell_quote(mnt) +
                                 " 2>&1",
                             &out);
        EXPECT_NE(0, rc) << out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        std::string last = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
        EXPECT_EQ("corvanefs: " + c.last_line, last) << out;
        EXPECT_EQ(std::string::npos, out.find("Permission denied")) << out;
    }
}

const BdeImage fill_images[] = {images[0], images[1], images[2]}; /* CBC, diffuser, XTS */
INSTANTIATE_TEST_SUITE_P(Ciphers, BitLockerFill, testing::ValuesIn(fill_images), param_name);

/* ---- failures ----------------------------------------------------------- */

const BdeImage &image_named(const std::string &name)
{
    for (const BdeImage &i : images)
        if (name == i.file)
            return i;
    return images[0];
}

/* Locked, empty, malformed, unsuitable and wrong secrets; one key stretch. */
TEST(BitLockerSecrets, ExitCodesAndMessages)
{
    TempDir dir;
    UNPACK_OR_SKIP(dir, images[0], path);
    const std::string p = "veskal: " + path;
    struct Case {
        std::vector<std::string> options;
        std::string secret; /* "-": no descriptor */
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{}, "-", 4,
         p + " is locked with BitLocker. Give its password (--bitlocker-fd) or its recovery key (--bitlocker-fd "
             "with --bitlocker-recovery).\n"},
        {{}, "", 2, "veskal: no password was given on descriptor %d\n"},
        {{}, "\n", 2, "veskal: no password was given on descriptor %d\n"},
        {{}, "\r\r\n", 2, "veskal: no password was given on descriptor %d\n"},
        {{"--bitlocker-recovery"}, "284867-596541-514998", 1,
         p + ": that is not a well-formed recovery key (48 digits in eight groups)\n"},
        {{"--bitlocker-recovery"}, std::string(RECOVERY) + "\n", 1,
         p + ": this volume cannot be opened that way (it has no such protector)\n"},
        {{}, "password12!\n", 5, p + ": the password or recovery key is not the right one\n"},
    };
    for (const Case &c : cases) {
        for (const char *command : {"ls", "bitlocker-key"}) {
            /* the wrong password costs a key stretch: once is enough */
            if (c.code == 5 && std::string(command) == "ls")
                continue;
            SCOPED_TRACE(c.secret + " " + command);
            std::vector<std::string> args = c.options;
            args.push_back(path);
            args.push_back(command);
            ToolResult r;
            std::string err = c.err;
            if (c.secret == "-") {
                r = run_tool(args);
            } else {
                SecretPipe pipe(c.secret);
                args.insert(args.begin(), {"--bitlocker-fd", pipe.number()});
                r = run_tool(args);
                size_t at = err.find("%d");
                if (at != std::string::npos)
                    err.replace(at, 2, pipe.number());
            }
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.err, err);
            EXPECT_EQ(r.out, "");
        }
    }
}

/* A writing command on a BitLocker volume without --bitlocker-write stops
 * before the secret is read. */
TEST(BitLockerSecrets, WritingWithoutPermissionLeavesTheSecretUnread)
{
    TempDir dir;
    UNPACK_OR_SKIP(dir, images[0], path);
    std::string rest;
    ToolResult r = run_with_secret({path, "mkdir", "/x"}, std::string(PASSWORD) + "\n", &rest);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(rest, std::string(PASSWORD) + "\n");
    EXPECT_NE(r.err.find("Pass --bitlocker-write to allow it"), std::string::npos);
}

TEST(BitLockerSecrets, PlainNtfsAndDamagedMetadata)
{
    std::string volume = small_volume("Plain");
    if (volume.empty())
        GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfscp) are not installed";
    ToolResult info = run_tool({volume, "bitlocker-info"});
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(info.out, "bitlocker:         no\n");
    EXPECT_EQ(info.err, "");
    ToolResult key = run_tool({volume, "bitlocker-key"});
    EXPECT_EQ(key.code, 1);
    EXPECT_EQ(key.err, "veskal: " + volume + " is not a BitLocker volume\n");
    EXPECT_EQ(key.out, "");

    /* Every metadata copy damaged: the header still says BitLocker. */
    TempDir dir;
    UNPACK_OR_SKIP(dir, images[0], path);
    uint8_t first[512];
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pread(fd, first, sizeof first, 0), 512);
    for (int k = 0; k < 3; k++)
        ASSERT_EQ(pwrite(fd, "-FVE-XX-", 8, static_cast<off_t>(le64(first + 0xB0 + 8 * k))), 8);
    close(fd);
    const std::string damaged = "veskal: " + path + ": the BitLocker metadata of this volume is damaged\n";
    for (const char *command : {"bitlocker-info", "ls"}) {
        ToolResult r = run_tool({path, command});
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_EQ(r.err, damaged) << command;
        EXPECT_EQ(r.out, "") << command;
    }
}

/* Unlocked, but the volume inside is not NTFS: bitlocker-key says so (6). */
TEST(BitLockerSecrets, KeyOfAVolumeThatIsNotNtfs)
{
    TempDir dir;
    const BdeImage &image = image_named("aes-xts_128");
    SUSPENDED_OR_SKIP(dir, image, path);
    {
        Unlocked u(path, hex(image.blob), true);
        ASSERT_EQ(u.rc, 0);
        uint8_t boot[512];
        ASSERT_EQ(u.dev.read(u.dev.context, 0, boot, sizeof boot), 0);
        std::memcpy(boot + 3, "EXFAT   ", 8);
        ASSERT_EQ(u.dev.write(u.dev.context, 0, boot, sizeof boot), 0);
    }
    ToolResult r = run_tool({path, "bitlocker-key"});
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "veskal: " + path +
                         " was unlocked, but the volume inside is not NTFS (BitLocker on an exFAT or FAT32 drive): it "
                         "cannot be opened here.\n");
}

/* A volume whose encryption was interrupted: reading works, writing
 * commands are refused even with --bitlocker-write. */
TEST(BitLockerSecrets, PartlyEncryptedVolumeIsOnlyRead)
{
    TempDir dir;
    const BdeImage &image = image_named("aes_128");
    SUSPENDED_OR_SKIP(dir, image, path);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t first[512];
    ASSERT_EQ(pread(fd, first, sizeof first, 0), 512);
    for (int k = 0; k < 3; k++) {
        uint64_t encrypted = 40 * MiB; /* the block header's encrypted volume size */
        ASSERT_EQ(pwrite(fd, &encrypted, 8, static_cast<off_t>(le64(first + 0xB0 + 8 * k) + 16)), 8);
    }
    close(fd);

    ToolResult info = run_tool({path, "bitlocker-info"});
    EXPECT_EQ(info.code, 0);
    EXPECT_NE(info.out.find("partly encrypted:  yes\n"), std::string::npos) << info.out;
    ToolResult cat = run_tool({path, "cat", "/small/one.txt"});
    EXPECT_EQ(cat.code, 0) << cat.err;
    EXPECT_EQ(cat.out.size(), 1u);

    const std::string before = file_digest(path);
    ToolResult r = run_tool({"--bitlocker-write", path, "mkdir", "/x"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "veskal: " + path +
                         " was being encrypted (or decrypted) when it was removed from Windows; such a volume is "
                         "only read here.\n");
    EXPECT_EQ(file_digest(path), before);
}

/* Descriptions come from the volume: control characters never reach the
 * report (one line per value) nor a terminal. */
TEST(BitLockerSecrets, DescriptionControlCharactersAreShownAsQuestionMarks)
{
    TempDir dir;
    UNPACK_OR_SKIP(dir, images[0], path);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t first[512];
    ASSERT_EQ(pread(fd, first, sizeof first, 0), 512);
    std::vector<uint8_t> block(65536);
    for (int k = 0; k < 3; k++) {
        uint64_t at = le64(first + 0xB0 + 8 * k);
        ASSERT_EQ(pread(fd, block.data(), block.size(), static_cast<off_t>(at)), 65536);
        /* the description entry (type 7, value 2): its first units become ESC, LF, U+0085 */
        uint32_t end = 64 + le32(&block[64]);
        bool found = false;
        for (uint32_t e = 64 + le32(&block[72]); e + 8 <= end && le16(&block[e]) >= 8; e += le16(&block[e])) {
            if (le16(&block[e + 2]) == 7 && le16(&block[e + 4]) == 2) {
                put16(&block[e + 8], 0x1B);
                put16(&block[e + 10], 0x0A);
                put16(&block[e + 12], 0x85);
                found = true;
            }
        }
        ASSERT_TRUE(found);
        ASSERT_EQ(pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)), 65536);
    }
    close(fd);
    ToolResult r = run_tool({path, "bitlocker-info"});
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[4].substr(0, 22), "description:       ???");
    EXPECT_EQ(lines[4].substr(22), "KTOP-QNI1MMF TestVolume 10/8/2021");
}

/* Changes all three metadata copies of the image at path alike. */
template <typename Change> void change_copies(const std::string &path, Change change)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t first[512];
    ASSERT_EQ(pread(fd, first, sizeof first, 0), 512);
    std::vector<uint8_t> block(65536);
    for (int k = 0; k < 3; k++) {
        uint64_t at = le64(first + 0xB0 + 8 * k);
        ASSERT_EQ(pread(fd, block.data(), block.size(), static_cast<off_t>(at)), 65536);
        change(block.data());
        ASSERT_EQ(pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)), 65536);
    }
    close(fd);
}

/* The data offset in a metadata block of the first entry of type and value
 * type in [from, end); 0 when there is none. */
uint32_t entry_data(const uint8_t *block, uint32_t from, uint32_t end, uint16_t type, uint16_t value)
{
    for (uint32_t e = from; e + 8 <= end && le16(block + e) >= 8; e += le16(block + e))
        if ((type == 0xFFFF || le16(block + e + 2) == type) && le16(block + e + 4) == value)
            return e + 8;
    return 0;
}

/* The AES-CCM entry of the password protector (nonce, tag, key bytes). */
uint32_t password_key_entry(const uint8_t *block)
{
    uint32_t end = 64 + le32(block + 64);
    for (uint32_t e = 64 + le32(block + 72); e + 8 <= end && le16(block + e) >= 8; e += le16(block + e)) {
        if (le16(block + e + 2) != 2 || le16(block + e + 4) != 8 || le16(block + e + 8 + 26) != 0x2000)
            continue;
        return entry_data(block, e + 8 + 28, e + le16(block + e), 0xFFFF, 5);
    }
    return 0;
}

/*
 * Damaged key data with the right password is not a wrong password: the
 * tool says the metadata is damaged (exit 1, not 5). A wrong password on
 * the same damaged data is still a wrong password.
 */
TEST(BitLockerSecrets, DamagedKeyDataIsNotAWrongPassword)
{
    const std::string damaged_key =
        ": the BitLocker metadata of this volume is damaged: the key data for this password or recovery key does "
        "not check (the secret is not what failed; another protector of the volume may still open it)\n";
    struct Case {
        const char *what;
        int part; /* 0: the password's key entry, 1: the volume key entry */
        uint32_t at; /* byte of the entry's data to change */
        std::string secret;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {"tag of the password's key", 0, 12 + 3, PASSWORD, 1, damaged_key},
        {"key bytes of the password's key", 0, 28 + 20, PASSWORD, 1, damaged_key},
        {"volume key", 1, 28 + 14, PASSWORD, 1, damaged_key},
        {"tag of the password's key, wrong password", 0, 12 + 3, "password12!", 5,
         ": the password or recovery key is not the right one\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        UNPACK_OR_SKIP(dir, images[0], path);
        bool found = true;
        change_copies(path, [&](uint8_t *block) {
            uint32_t data = c.part == 0 ? password_key_entry(block)
                                        : entry_data(block, 64 + le32(block + 72), 64 + le32(block + 64), 3, 5);
            if (!data) {
                found = false;
                return;
            }
            block[data + c.at] ^= 0x24;
        });
        ASSERT_TRUE(found);
        const std::string digest = file_digest(path);
        ToolResult r = run_with_secret({path, "ls"}, c.secret + "\n");
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, "veskal: " + path + c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(file_digest(path), digest);
    }
}

/* Decryption ran to its end while BitLocker stayed on: the tool says so and
 * what to do, before asking for a secret; bitlocker-info still reports. */
TEST(BitLockerSecrets, FullyDecryptedVolume)
{
    TempDir dir;
    UNPACK_OR_SKIP(dir, images[0], path);
    change_copies(path, [](uint8_t *block) {
        put16(block + 12, 1); /* conversion state: decrypted */
        put16(block + 14, 1);
    });
    const std::string decrypted =
        "veskal: " + path +
        ": this BitLocker volume is fully decrypted, but BitLocker was not turned off on it. Attach it to Windows "
        "to let BitLocker finish (or run \"manage-bde -off\" there); it then opens here as a plain NTFS volume\n";
    std::string rest;
    ToolResult r = run_with_secret({path, "ls"}, std::string(PASSWORD) + "\n", &rest);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, decrypted);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(rest, std::string(PASSWORD) + "\n") << "the password was read for nothing";
    r = run_tool({path, "cat", "/small/one.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, decrypted);

    ToolResult info = run_tool({path, "bitlocker-info"});
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(info.err, "");
    EXPECT_NE(info.out.find("protectors:        password\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\nsupported:         no (fully decrypted)\n"), std::string::npos) << info.out;
}

} // namespace

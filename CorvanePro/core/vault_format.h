/*
 * vault_format.h -- the encrypted vault file: header, key, sealed chunks and
 * the record stream inside them.
 *
 * A vault file is a header followed by authenticated chunks that run to the
 * end of the file. Integers are little-endian unless said otherwise.
 *
 *   offset size  header
 *   0      8     magic "CRVNEVT1"
 *   8      2     format bytes 1, 1
 *   10     4     PBKDF2-HMAC-SHA256 rounds, 100000 to 50000000
 *   14     16    salt
 *   30     16    vault id (UUID bytes in the order of its text form)
 *   46     8     nonce prefix
 *   54     2     name length n (UTF-8 bytes)
 *   56     n     name
 *
 *   chunk: L (UInt32, ciphertext length + 16, 16 to 1 MiB + 16),
 *          AES-256-GCM ciphertext, 16-byte tag.
 *   chunk c (counter from 0): nonce = prefix + c big-endian;
 *          AAD = SHA-256(header bytes) + c little-endian + final flag byte.
 *
 * The writer puts exactly 1 MiB of plaintext in every chunk but the last,
 * which holds 1 byte to 1 MiB. The plaintext is a stream of records:
 *   folder: 1, path length UInt16, path, mtime (double bit pattern, 8)
 *   file:   2, path length UInt16, path, mtime, size Int64, content
 *   end:    0
 *
 * Nothing secret is stored: the key is derived from the password each time
 * and every copy of it or of the password is wiped when dropped.
 *
 * Failures are VaultError (a finished sentence in the process language) or,
 * for the file system's own errors, std::system_error.
 */
#ifndef CORVANE_VAULT_FORMAT_H
#define CORVANE_VAULT_FORMAT_H

#include "copy_job.h"

#include <QString>
#include <QUuid>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

inline constexpr size_t kVaultChunk = 1048576;            /* plaintext per chunk */
inline constexpr uint32_t kVaultMaxChunkLength = 1048592; /* L, chunk + tag */
inline constexpr uint32_t kVaultMinRounds = 100000;
inline constexpr uint32_t kVaultMaxRounds = 50000000;
inline constexpr uint32_t kVaultNewRounds = 600000;
inline constexpr int kVaultNameMax = 200;                 /* user-perceived characters */

/* The 8 magic bytes. */
const std::array<uint8_t, 8> &vaultMagic();

class VaultError : public std::exception {
public:
    enum class Kind { damaged, io, wrongPassword, cancelled };

    static VaultError damaged(std::string detail) { return VaultError(Kind::damaged, std::move(detail)); }
    static VaultError io(std::string text) { return VaultError(Kind::io, std::move(text)); }
    static VaultError wrongPassword() { return VaultError(Kind::wrongPassword, {}); }
    static VaultError cancelled() { return VaultError(Kind::cancelled, {}); }

    Kind kind() const { return kind_; }
    /* The detail of damaged, the text of io. */
    const std::string &text() const { return text_; }
    /* The user text, in the process language. */
    std::string message() const;
    const char *what() const noexcept override { return text_.c_str(); }

private:
    VaultError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

/* Texts of the vault, made in the process language. */
namespace VaultText {
/* "The vault is damaged or incomplete: " and what is wrong */
std::string damaged(const std::string &detail);
std::string notAVault();
std::string newerVersion();
std::string tooShort();
std::string cutOff();
std::string blockFails();
std::string dataAfterEnd();
std::string unknownRecord();
std::string unsafeName();
std::string rounds();
std::string size();
std::string pbkdf2();
std::string couldNotCreate();
std::string changedWhileLocking();
std::string checkFailed();
std::string couldNotWrite();
std::string notFound();
std::string sameName();
std::string insideItem();
std::string nameTooLong();
std::string tooLarge();
} // namespace VaultText

struct VaultHeader {
    uint32_t rounds = kVaultNewRounds;
    std::array<uint8_t, 16> salt{};
    QUuid vaultID;
    std::array<uint8_t, 8> noncePrefix{};
    QString name;

    /* A new header: fresh random salt, nonce prefix and vault id; the name
     * cut to its first 200 characters, and further while its UTF-8 form
     * does not fit the length field. Throws io when the random source
     * fails. */
    static VaultHeader make(const QString &name);

    /* The header bytes. */
    std::vector<uint8_t> encoded() const;

    /* Parses and checks a header at fd's position; fd then stands at the
     * first chunk. */
    static VaultHeader read(int fd);
};

/* The 32-byte AES key; wiped when dropped. */
class VaultKey {
public:
    VaultKey() = default;
    ~VaultKey();
    VaultKey(const VaultKey &) = delete;
    VaultKey &operator=(const VaultKey &) = delete;
    const uint8_t *data() const { return bytes_.data(); }
    uint8_t *data() { return bytes_.data(); }

private:
    std::array<uint8_t, 32> bytes_{};
};

/* PBKDF2-HMAC-SHA256 of the password's UTF-8 form over the header's salt
 * and rounds; null when the derivation fails. The UTF-8 copy is wiped. */
std::unique_ptr<VaultKey> deriveVaultKey(const QString &password, const VaultHeader &header);

/* Exactly n bytes from fd (looping over short reads); fewer before the end
 * of the file: damaged "too short". A read error throws system_error. */
std::vector<uint8_t> readExactly(size_t n, int fd);
/* Up to n bytes, looping until n arrive or the file ends. */
size_t readUpTo(int fd, uint8_t *into, size_t n);
/* All n bytes, looping over short writes. */
void writeAll(int fd, const uint8_t *bytes, size_t n);

std::array<uint8_t, 4> littleEndianUInt32(uint32_t value);
std::array<uint8_t, 8> littleEndianUInt64(uint64_t value);

/* SHA-256 kept running over pieces. */
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void update(const uint8_t *bytes, size_t n);
    std::array<uint8_t, 32> finish();
    static std::array<uint8_t, 32> of(const uint8_t *bytes, size_t n);

private:
    struct evp_md_ctx_st *ctx_;
};

/* Seals plaintext into chunks on a file opened for writing. */
class SealedWriter {
public:
    /* Writes the header bytes to fd and keeps their digest. */
    SealedWriter(int fd, const VaultKey &key, const VaultHeader &header);
    ~SealedWriter();
    SealedWriter(const SealedWriter &) = delete;
    SealedWriter &operator=(const SealedWriter &) = delete;

    /* Appends plaintext; every full 1 MiB beyond the first buffered MiB
     * is sealed at once. */
    void write(const uint8_t *bytes, size_t n);
    void write(const std::vector<uint8_t> &bytes) { write(bytes.data(), bytes.size()); }
    /* Seals the buffered rest as the final chunk. */
    void finish();
    /* Seals and writes one chunk. Throws io when the chunk counter is used
     * up. */
    void sealChunk(const uint8_t *plain, size_t n, bool final);
    /* The digest of everything written (once, after finish). */
    std::array<uint8_t, 32> plainDigest() { return plainHash_.finish(); }
    uint32_t counter() const { return counter_; }
    /* Tests: the counter of the next chunk. */
    void setCounterForTesting(uint32_t counter) { counter_ = counter; }

private:
    int fd_;
    struct evp_cipher_ctx_st *ctx_;
    std::array<uint8_t, 32> key_{};
    std::array<uint8_t, 8> prefix_;
    std::array<uint8_t, 32> headerHash_;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> out_;
    uint32_t counter_ = 0;
    bool exhausted_ = false;
    Sha256 plainHash_;
};

/* Opens chunks from a file standing after the header. */
class SealedReader {
public:
    /* hashPlaintext: keep the running digest of the plaintext (the lock's
     * check pass needs it; unlocking does not). */
    SealedReader(int fd, const VaultKey &key, const VaultHeader &header, bool hashPlaintext = true);
    ~SealedReader();
    SealedReader(const SealedReader &) = delete;
    SealedReader &operator=(const SealedReader &) = delete;

    /* Reads, opens and buffers one chunk. */
    void nextChunk();
    /* Exactly n plaintext bytes. */
    std::vector<uint8_t> read(size_t n);
    void read(uint8_t *into, size_t n);

    bool ended() const { return ended_; }
    int64_t cipherRead() const { return cipherRead_; }
    uint32_t counter() const { return counter_; }
    int fd() const { return fd_; }
    std::array<uint8_t, 32> plainDigest() { return plainHash_.finish(); }

private:
    bool open(const uint8_t *cipher, size_t n, const uint8_t *tag, bool final, uint8_t *plain);

    int fd_;
    struct evp_cipher_ctx_st *ctx_;
    std::array<uint8_t, 32> key_{};
    std::array<uint8_t, 8> prefix_;
    std::array<uint8_t, 32> headerHash_;
    std::vector<uint8_t> buffer_;
    size_t offset_ = 0;         /* consumed part of buffer_ */
    std::vector<uint8_t> chunk_;
    uint32_t counter_ = 0;
    bool exhausted_ = false;
    bool ended_ = false;
    bool hashPlaintext_;
    int64_t cipherRead_ = 0;
    Sha256 plainHash_;
};

/* The path rule of records: not empty, relative, no NUL, and no piece
 * (split at every "/") that is empty, "." or "..". */
bool isSafeVaultPath(const std::string &path);

namespace VaultEngine {

/* What readRecords tells the entry handler: (isFolder, path, modification
 * time in seconds since 1970); it returns the file to stamp with the time
 * once its content is in, or nothing. */
using EntryHandler = std::function<std::optional<std::string>(bool, const std::string &, double)>;
using PieceHandler = std::function<void(const uint8_t *, size_t)>;

/* Walks the record stream to its end record, then checks that the final
 * chunk was the last thing in the file. */
void readRecords(SealedReader &reader, CopyJob &job, const EntryHandler &entry, const PieceHandler &piece);

/* The header of the vault at path; none on any failure. */
std::optional<VaultHeader> readHeader(const std::string &path);

} // namespace VaultEngine

/* Sets a file's modification time (and access time) to t; false on failure. */
bool setModificationTime(const std::string &path, double t);

#endif

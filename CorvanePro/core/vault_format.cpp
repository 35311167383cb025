/*
 * vault_format.cpp -- header, key derivation, chunk sealing and opening,
 * the record stream reader, and the vault's texts.
 */
#include "vault_format.h"

#include "keychain.h"
#include "texts.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

/* This file's texts; French and Spanish in the catalogue under "VaultFormat". */
struct VaultFormatText {
    Q_DECLARE_TR_FUNCTIONS(VaultFormat)
};

} // namespace

namespace {

[[noreturn]] void throwErrno()
{
    throw std::system_error(errno, std::generic_category());
}

// Highest byte first, used for the chunk counter in the nonce; the format's other numbers are
// stored lowest byte first. 0x01020304 is stored as 01 02 03 04.
void putBigEndian32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void putLittleEndian32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t getLittleEndian32(const uint8_t *p)
{
    // Each byte is widened before it is shifted; otherwise it would be promoted to int, and a top
    // byte of 0x80 or more would run into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t getLittleEndian64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Throws instead of returning a status, so no caller can go on with a salt or nonce prefix that
// was not filled.
void randomBytes(uint8_t *into, size_t n)
{
    if (RAND_bytes(into, int(n)) != 1)
        throw VaultError::io(VaultFormatText::tr("The system could not make random numbers.").toStdString());
}

/* The 12-byte nonce and the 37 bytes of additional data of chunk c. */
void chunkNonce(const std::array<uint8_t, 8> &prefix, uint32_t c, uint8_t *nonce)
{
    // Eight bytes of the vault's prefix, then the counter: chunk 1 ends in 00 00 00 01. Within a
    // vault the prefix is fixed, so it is the counter that keeps nonces apart.
    std::memcpy(nonce, prefix.data(), 8);
    putBigEndian32(nonce + 8, c);
}

// 32 bytes of header hash, 4 of counter and 1 final flag make the 37. They are authenticated but
// not stored with the chunk, so a changed header, a chunk moved elsewhere or a wrong idea of which
// chunk is last all make the tag fail. Writer and reader must build them identically.
void chunkAad(const std::array<uint8_t, 32> &headerHash, uint32_t c, bool final, uint8_t *aad)
{
    std::memcpy(aad, headerHash.data(), 32);
    putLittleEndian32(aad + 32, c);
    aad[36] = final ? 1 : 0;
}

} // namespace

const std::array<uint8_t, 8> &vaultMagic()
{
    static const std::array<uint8_t, 8> magic = {'C', 'R', 'V', 'N', 'E', 'V', 'T', '1'};
    return magic;
}

/* ---- texts */

namespace VaultText {
std::string damaged(const std::string &detail)
{
    return VaultFormatText::tr("The vault is damaged or incomplete: %1").arg(QString::fromStdString(detail)).toStdString();
}
std::string notAVault()
{
    return VaultFormatText::tr("not a Corvane Lumbra vault").toStdString();
}
std::string newerVersion()
{
    return VaultFormatText::tr("made by a newer version of the app").toStdString();
}
std::string tooShort() { return VaultFormatText::tr("too short").toStdString(); }
std::string cutOff() { return VaultFormatText::tr("cut off").toStdString(); }
std::string blockFails()
{
    return VaultFormatText::tr("a block does not check out").toStdString();
}
std::string dataAfterEnd() { return VaultFormatText::tr("data after the end").toStdString(); }
std::string unknownRecord()
{
    return VaultFormatText::tr("unknown record").toStdString();
}
std::string unsafeName()
{
    return VaultFormatText::tr("unsafe file name").toStdString();
}
// These three are not passed through tr() and read the same in every language.
std::string rounds() { return "rounds"; }
std::string size() { return "size"; }
std::string pbkdf2() { return "PBKDF2"; }
std::string couldNotCreate()
{
    return VaultFormatText::tr("Could not create the vault file.").toStdString();
}
std::string changedWhileLocking()
{
    return VaultFormatText::tr("changed while it was being locked").toStdString();
}
std::string checkFailed()
{
    return VaultFormatText::tr("the check after writing failed").toStdString();
}
std::string couldNotWrite()
{
    return VaultFormatText::tr("could not be written").toStdString();
}
std::string notFound() { return VaultFormatText::tr("could not be found").toStdString(); }
std::string sameName()
{
    return VaultFormatText::tr("two chosen items have this name; rename one of them").toStdString();
}
std::string insideItem()
{
    return VaultFormatText::tr("The vault file cannot be saved inside an item being locked.").toStdString();
}
std::string nameTooLong() { return VaultFormatText::tr("name too long").toStdString(); }
std::string tooLarge()
{
    return VaultFormatText::tr("The vault would be too large.").toStdString();
}
} // namespace VaultText

// For damage, text_ is a detail placed into a longer sentence; for io it is the whole message. The
// other two kinds have fixed sentences and ignore it.
std::string VaultError::message() const
{
    switch (kind_) {
    case Kind::damaged:
        return VaultText::damaged(text_);
    case Kind::io:
        return text_;
    case Kind::wrongPassword:
        return VaultFormatText::tr("Wrong password.").toStdString();
    case Kind::cancelled:
        return VaultFormatText::tr("Stopped.").toStdString();
    }
    return text_;
}

/* ---- header */

VaultHeader VaultHeader::make(const QString &name)
{
    // A new salt for each vault makes the same password give a different key, and therefore lets
    // every vault count its chunks from 0.
    VaultHeader h;
    h.rounds = kVaultNewRounds;
    randomBytes(h.salt.data(), h.salt.size());
    randomBytes(h.noncePrefix.data(), h.noncePrefix.size());
    std::array<uint8_t, 16> id;
    randomBytes(id.data(), id.size());
    // Keeps the low half of the byte and sets the high half to 4: 0xab becomes 0x4b. The next line
    // likewise fixes the top two bits, turning 0xff into 0xbf.
    id[6] = uint8_t((id[6] & 0x0f) | 0x40); /* version 4 */
    id[8] = uint8_t((id[8] & 0x3f) | 0x80); /* variant 1 */
    h.vaultID = QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(id.data()), 16));

    /* the first 200 user-perceived characters, fewer when the UTF-8 form
     * would not fit its 16-bit length */
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    qsizetype end = 0;
    int count = 0;
    // end moves on only after a boundary has passed both limits, so the cut falls between whole
    // characters and never inside one. At the end of the text toNextBoundary gives -1; an empty
    // name therefore stays empty.
    while (count < kVaultNameMax) {
        qsizetype next = graphemes.toNextBoundary();
        if (next < 0)
            break;
        if (name.left(next).toUtf8().size() > 0xFFFF)
            break;
        end = next;
        ++count;
    }
    h.name = name.left(end);
    return h;
}

// 8 magic, 2 format, 4 rounds, 16 salt, 16 id, 8 prefix and 2 length bytes make 56, followed by
// the name. Writer and reader both hash this result into every chunk's additional data, so a
// header that was read must encode back to the very bytes on disk.
std::vector<uint8_t> VaultHeader::encoded() const
{
    QByteArray utf8 = name.toUtf8();
    if (utf8.size() > 0xFFFF) /* headers this system makes never get here */
        utf8.truncate(0xFFFF);
    std::vector<uint8_t> out;
    out.reserve(56 + size_t(utf8.size()));
    out.insert(out.end(), vaultMagic().begin(), vaultMagic().end());
    // read() refuses any value but 1 in either of these two bytes.
    out.push_back(1);
    out.push_back(1);
    auto r = littleEndianUInt32(rounds);
    out.insert(out.end(), r.begin(), r.end());
    out.insert(out.end(), salt.begin(), salt.end());
    QByteArray id = vaultID.toRfc4122();
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), noncePrefix.begin(), noncePrefix.end());
    out.push_back(uint8_t(utf8.size() & 0xff));
    out.push_back(uint8_t(utf8.size() >> 8));
    out.insert(out.end(), utf8.begin(), utf8.end());
    return out;
}

// Takes the fields in the order encoded() writes them and leaves the descriptor at the first
// chunk's length, which is where unlock and the check pass go on reading.
VaultHeader VaultHeader::read(int fd)
{
    VaultHeader h;
    auto magic = readExactly(8, fd);
    if (!std::equal(magic.begin(), magic.end(), vaultMagic().begin()))
        throw VaultError::damaged(VaultText::notAVault());
    auto format = readExactly(2, fd);
    if (format[0] != 1 || format[1] != 1)
        throw VaultError::damaged(VaultText::newerVersion());
    auto r = readExactly(4, fd);
    h.rounds = getLittleEndian32(r.data());
    // The number comes from the file before anything has been authenticated. The upper limit keeps
    // a damaged header from holding up key derivation for an excessive time, the lower one refuses
    // a weak setting.
    if (h.rounds < kVaultMinRounds || h.rounds > kVaultMaxRounds)
        throw VaultError::damaged(VaultText::rounds());
    auto salt = readExactly(16, fd);
    std::copy(salt.begin(), salt.end(), h.salt.begin());
    auto id = readExactly(16, fd);
    h.vaultID = QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(id.data()), 16));
    auto prefix = readExactly(8, fd);
    std::copy(prefix.begin(), prefix.end(), h.noncePrefix.begin());
    auto len = readExactly(2, fd);
    // Two bytes allow at most 65535, which also bounds the buffer for the name.
    size_t n = size_t(len[0]) | size_t(len[1]) << 8;
    auto name = readExactly(n, fd);
    h.name = QString::fromUtf8(reinterpret_cast<const char *>(name.data()), qsizetype(name.size()));
    return h;
}

/* ---- key */

VaultKey::~VaultKey()
{
    // OPENSSL_cleanse is used because a plain memset on memory about to be released may be
    // optimised away.
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

// Uses the password exactly as given; choosing the Unicode form is up to the caller. Returns null
// when OpenSSL reports a failure, so callers must test the result before they use the key.
std::unique_ptr<VaultKey> deriveVaultKey(const QString &password, const VaultHeader &header)
{
    QByteArray utf8 = password.toUtf8();
    auto key = std::make_unique<VaultKey>();
    int ok = PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()), header.salt.data(), int(header.salt.size()),
                               int(header.rounds), EVP_sha256(), 32, key->data());
    // Done before the result is looked at, so a failed derivation goes through this step too.
    secret_wipe(utf8.data(), size_t(utf8.size()));
    if (ok != 1)
        return nullptr;
    return key;
}

/* ---- plain I/O */

size_t readUpTo(int fd, uint8_t *into, size_t n)
{
    // read may deliver less than asked without being at the end, so the loop goes on until n bytes
    // are there or read returns 0. A short count therefore means end of file; errors throw
    // instead, and an interrupted call is repeated.
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, into + got, n - got);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throwErrno();
        }
        if (r == 0)
            break;
        got += size_t(r);
    }
    return got;
}

// A shortfall is reported as damage, which suits the header fields it is used for. Zero bytes give
// an empty vector without touching the descriptor, as for a vault without a name.
std::vector<uint8_t> readExactly(size_t n, int fd)
{
    std::vector<uint8_t> out(n);
    if (n == 0)
        return out;
    if (readUpTo(fd, out.data(), n) != n)
        throw VaultError::damaged(VaultText::tooShort());
    return out;
}

void writeAll(int fd, const uint8_t *bytes, size_t n)
{
    // write may accept only part of the data, so pointer and count move on by what was taken. If
    // this throws, some of the bytes may already be in the file.
    while (n > 0) {
        ssize_t w = ::write(fd, bytes, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throwErrno();
        }
        bytes += w;
        n -= size_t(w);
    }
}

std::array<uint8_t, 4> littleEndianUInt32(uint32_t value)
{
    std::array<uint8_t, 4> out;
    putLittleEndian32(out.data(), value);
    return out;
}

// Lowest byte first whatever the machine's own order: 258 becomes 02 01 and six zero bytes.
std::array<uint8_t, 8> littleEndianUInt64(uint64_t value)
{
    std::array<uint8_t, 8> out;
    for (int i = 0; i < 8; ++i)
        out[size_t(i)] = uint8_t(value >> (8 * i));
    return out;
}

/* ---- digests */

Sha256::Sha256() : ctx_(EVP_MD_CTX_new())
{
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(ctx_);
}

// Empty input is passed over, which also covers the null pointer an empty vector may hand in.
void Sha256::update(const uint8_t *bytes, size_t n)
{
    if (n)
        EVP_DigestUpdate(ctx_, bytes, n);
}

// Ends the calculation: the context is not started again, so nothing can be added afterwards.
std::array<uint8_t, 32> Sha256::finish()
{
    std::array<uint8_t, 32> out{};
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &len);
    return out;
}

std::array<uint8_t, 32> Sha256::of(const uint8_t *bytes, size_t n)
{
    Sha256 h;
    h.update(bytes, n);
    return h.finish();
}

/* ---- writer */

SealedWriter::SealedWriter(int fd, const VaultKey &key, const VaultHeader &header)
    : fd_(fd), ctx_(EVP_CIPHER_CTX_new()), prefix_(header.noncePrefix)
{
    if (!ctx_)
        throw std::bad_alloc();
    // The writer has its own copy of the key and doesn't depend on how long the VaultKey lives.
    std::memcpy(key_.data(), key.data(), 32);
    auto bytes = header.encoded();
    headerHash_ = Sha256::of(bytes.data(), bytes.size());
    // write() never lets the buffer grow beyond one chunk, so with this room it is not reallocated
    // and leaves no copies of plaintext behind in freed memory.
    buffer_.reserve(kVaultChunk);
    // The header is stored unencrypted, in the same bytes that were just hashed. The descriptor
    // must stand at the start of the new file when the writer is made.
    writeAll(fd_, bytes.data(), bytes.size());
}

// Does not seal what is still buffered: a writer destroyed without finish() leaves a stream that
// has no final chunk and that the reader refuses.
SealedWriter::~SealedWriter()
{
    OPENSSL_cleanse(key_.data(), key_.size());
    if (!buffer_.empty())
        OPENSSL_cleanse(buffer_.data(), buffer_.size());
    EVP_CIPHER_CTX_free(ctx_);
}

// A chunk is sealed only once more bytes are known to follow, because the last one has to carry
// the final flag and only finish() knows which that is. Exactly one chunk's worth therefore stays
// buffered; one further byte then seals it and is buffered in its place.
void SealedWriter::write(const uint8_t *bytes, size_t n)
{
    plainHash_.update(bytes, n);
    for (;;) {
        size_t have = buffer_.size();
        if (have + n <= kVaultChunk) {
            buffer_.insert(buffer_.end(), bytes, bytes + n);
            return;
        }
        // With nothing buffered, whole chunks are sealed straight from the caller's memory. Two
        // chunks and 5 bytes cause two seals here and leave 5 bytes in the buffer.
        if (have == 0) {
            sealChunk(bytes, kVaultChunk, false);
            bytes += kVaultChunk;
            n -= kVaultChunk;
        } else {
            size_t take = kVaultChunk - have;
            buffer_.insert(buffer_.end(), bytes, bytes + take);
            bytes += take;
            n -= take;
            sealChunk(buffer_.data(), kVaultChunk, false);
            buffer_.clear();
        }
    }
}

// To be called once, after the last write. It seals a chunk even if the buffer is empty, since the
// reader recognises the end by the final flag and not by the end of the file.
void SealedWriter::finish()
{
    sealChunk(buffer_.data(), buffer_.size(), true);
    buffer_.clear();
}

// On disk a chunk is a 4-byte length, the ciphertext and a 16-byte tag, where the length counts
// ciphertext and tag. Five bytes of plaintext give the length 21 and 25 bytes in all.
void SealedWriter::sealChunk(const uint8_t *plain, size_t n, bool final)
{
    // Reusing a nonce under the same key would break GCM's protection, so the run fails once the
    // counter is used up.
    if (exhausted_)
        throw VaultError::io(VaultText::tooLarge());
    uint8_t nonce[12], aad[37];
    chunkNonce(prefix_, counter_, nonce);
    chunkAad(headerHash_, counter_, final, aad);
    out_.resize(4 + n + 16);
    putLittleEndian32(out_.data(), uint32_t(n + 16));
    int len = 0;
    // The order is fixed by OpenSSL: cipher, nonce length, key and nonce, additional data (the
    // call without an output buffer), plaintext, and the tag after the final call. The chain stops
    // at the first failure, and nothing has been written to the file by then.
    bool ok = EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx_, nullptr, nullptr, key_.data(), nonce) == 1 &&
              EVP_EncryptUpdate(ctx_, nullptr, &len, aad, sizeof aad) == 1 &&
              (n == 0 || EVP_EncryptUpdate(ctx_, out_.data() + 4, &len, plain, int(n)) == 1) &&
              EVP_EncryptFinal_ex(ctx_, out_.data() + 4 + n, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, out_.data() + 4 + n) == 1;
    if (!ok)
        throw std::runtime_error("AES-GCM");
    writeAll(fd_, out_.data(), out_.size());
    if (counter_ == UINT32_MAX)
        exhausted_ = true; /* the next chunk would reuse nonce 0 */
    else
        ++counter_;
}

/* ---- reader */

SealedReader::SealedReader(int fd, const VaultKey &key, const VaultHeader &header, bool hashPlaintext)
    : fd_(fd), ctx_(EVP_CIPHER_CTX_new()), prefix_(header.noncePrefix), hashPlaintext_(hashPlaintext)
{
    if (!ctx_)
        throw std::bad_alloc();
    std::memcpy(key_.data(), key.data(), 32);
    // Hashes the header as encoded again, not the bytes in the file. The constructor reads
    // nothing, so the descriptor must already stand behind the header.
    auto bytes = header.encoded();
    headerHash_ = Sha256::of(bytes.data(), bytes.size());
    buffer_.reserve(2 * kVaultChunk); /* never moved, so never left unwiped */
}

SealedReader::~SealedReader()
{
    OPENSSL_cleanse(key_.data(), key_.size());
    if (!buffer_.empty())
        OPENSSL_cleanse(buffer_.data(), buffer_.size());
    EVP_CIPHER_CTX_free(ctx_);
}

// GCM checks the tag in the last call, after the plaintext has been written out, so plain must not
// be used unless this returns true. The counter is left alone, which lets nextChunk try the same
// chunk twice.
bool SealedReader::open(const uint8_t *cipher, size_t n, const uint8_t *tag, bool final, uint8_t *plain)
{
    uint8_t nonce[12], aad[37];
    chunkNonce(prefix_, counter_, nonce);
    chunkAad(headerHash_, counter_, final, aad);
    int len = 0;
    uint8_t tagCopy[16];
    std::memcpy(tagCopy, tag, 16);
    return EVP_DecryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
           EVP_DecryptInit_ex(ctx_, nullptr, nullptr, key_.data(), nonce) == 1 &&
           EVP_DecryptUpdate(ctx_, nullptr, &len, aad, sizeof aad) == 1 &&
           (n == 0 || EVP_DecryptUpdate(ctx_, plain, &len, cipher, int(n)) == 1) &&
           EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, 16, tagCopy) == 1 &&
           EVP_DecryptFinal_ex(ctx_, plain + n, &len) == 1;
}

void SealedReader::nextChunk()
{
    if (ended_)
        throw VaultError::damaged(VaultText::dataAfterEnd());
    if (exhausted_) /* 2^32 chunks opened: there is no counter left */
        throw VaultError::damaged(VaultText::blockFails());
    uint8_t lenBytes[4];
    // Even a clean end of file is an error at this point, as the final chunk has not been seen
    // yet. This is how a vault cut between two chunks is noticed.
    if (readUpTo(fd_, lenBytes, 4) != 4)
        throw VaultError::damaged(VaultText::cutOff());
    uint32_t L = getLittleEndian32(lenBytes);
    // Checked before the length is used: below 16 the subtraction of the tag would wrap around,
    // and the upper limit bounds the allocation. Exactly 16 is a chunk without plaintext.
    if (L < 16 || L > kVaultMaxChunkLength)
        throw VaultError::damaged(VaultText::cutOff());
    chunk_.resize(L);
    if (readUpTo(fd_, chunk_.data(), L) != L)
        throw VaultError::damaged(VaultText::cutOff());
    cipherRead_ += int64_t(L) + 4;
    size_t n = L - 16;
    /* open straight into the free end of the buffer */
    if (offset_ > 0) {
        // Bytes already handed out are dropped and the unread rest moves to the front, so the
        // buffer does not grow with the length of the vault.
        buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(offset_));
        offset_ = 0;
    }
    const size_t at = buffer_.size();
    buffer_.resize(at + n);
    uint8_t *plain = buffer_.data() + at;
    bool final = false;
    // The final flag is not stored, so it is found by trying: first as an ordinary chunk, then as
    // the last. Only the last chunk, or one that fails, costs a second attempt.
    if (!open(chunk_.data(), n, chunk_.data() + n, false, plain)) {
        if (!open(chunk_.data(), n, chunk_.data() + n, true, plain)) {
            // A failed attempt may have left unauthenticated output here. It is wiped and the
            // buffer cut back to its earlier length, so read() can't hand it out.
            OPENSSL_cleanse(plain, n);
            buffer_.resize(at);
            // A wrong key shows at chunk 0. Once that has opened, the key is right and a later
            // failure must be damage. A damaged first chunk can't be told from a wrong password
            // and is reported as one.
            if (counter_ == 0)
                throw VaultError::wrongPassword();
            throw VaultError::damaged(VaultText::blockFails());
        }
        final = true;
    }
    if (hashPlaintext_)
        plainHash_.update(plain, n);
    ended_ = final;
    if (counter_ == UINT32_MAX)
        exhausted_ = true;
    else
        ++counter_;
}

// Delivers exactly n bytes or throws, opening further chunks as needed, so records may run across
// chunk borders. Nothing is copied into the caller's memory until all n bytes are there.
void SealedReader::read(uint8_t *into, size_t n)
{
    for (;;) {
        if (buffer_.size() - offset_ >= n) {
            std::memcpy(into, buffer_.data() + offset_, n);
            offset_ += n;
            return;
        }
        // The final chunk has been used up and the record wants more.
        if (ended_)
            throw VaultError::damaged(VaultText::cutOff());
        nextChunk();
    }
}

std::vector<uint8_t> SealedReader::read(size_t n)
{
    std::vector<uint8_t> out(n);
    read(out.data(), n);
    return out;
}

/* ---- records */

bool isSafeVaultPath(const std::string &path)
{
    // Accepts relative paths made of ordinary names: "a/b" passes, while "/a", "../a", "a//b" and
    // "a/" are refused. A NUL byte is refused because system calls would end the path there and
    // use a different one from the one checked.
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

bool setModificationTime(const std::string &path, double t)
{
    // The value may come straight from a record, where any bit pattern can stand. Converting NaN
    // or an infinity to time_t has no defined result.
    if (!std::isfinite(t))
        return false;
    // Rounds down, not towards zero, because the nanoseconds must not be negative: -1.25 becomes
    // -2 seconds and 750000000 ns.
    double whole = std::floor(t);
    long ns = std::lround((t - whole) * 1e9);
    // A fraction just below 1 can round up to a full 1000000000 ns, which utimensat refuses, so it
    // is carried into the seconds.
    if (ns >= 1000000000L) {
        whole += 1;
        ns -= 1000000000L;
    }
    struct timespec times[2];
    times[0].tv_sec = time_t(whole);
    times[0].tv_nsec = ns;
    // Access and modification time both get the recorded value; with the flag below, a link would
    // be stamped itself and not its target.
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace VaultEngine {

void readRecords(SealedReader &reader, CopyJob &job, const EntryHandler &entry, const PieceHandler &piece)
{
    // A file's path and time, held back until its content has been delivered, since each write
    // would move the time again. It is applied before the next entry is handled or at the very
    // end.
    std::optional<std::pair<std::string, double>> pending;
    auto applyPending = [&] {
        if (pending) {
            setModificationTime(pending->first, pending->second);
            pending.reset();
        }
    };
    std::vector<uint8_t> content(kVaultChunk);
    for (;;) {
        if (job.isStopped())
            throw VaultError::cancelled();
        uint8_t type = 0;
        reader.read(&type, 1);
        if (type == 0)
            break;
        if (type != 1 && type != 2)
            throw VaultError::damaged(VaultText::unknownRecord());
        uint8_t len[2];
        reader.read(len, 2);
        auto pathBytes = reader.read(size_t(len[0]) | size_t(len[1]) << 8);
        // Converted before the check, so the string that is checked is exactly the one the handler
        // receives, even where invalid UTF-8 was replaced.
        std::string path = QString::fromUtf8(reinterpret_cast<const char *>(pathBytes.data()),
                                             qsizetype(pathBytes.size()))
                               .toStdString();
        if (!isSafeVaultPath(path))
            throw VaultError::damaged(VaultText::unsafeName());
        uint8_t timeBytes[8];
        reader.read(timeBytes, 8);
        uint64_t bits = getLittleEndian64(timeBytes);
        double time;
        std::memcpy(&time, &bits, 8);
        applyPending();
        // Called before the size is read, so a handler may already have created a file when a
        // later field proves bad; cleaning up after an exception is left to the caller.
        auto target = entry(type == 1, path, time);
        if (type == 2) {
            uint8_t sizeBytes[8];
            reader.read(sizeBytes, 8);
            int64_t size = int64_t(getLittleEndian64(sizeBytes));
            // A stored size with its top bit set turns negative here and would otherwise pass for
            // an empty file.
            if (size < 0)
                throw VaultError::damaged(VaultText::size());
            int64_t remaining = size;
            while (remaining > 0) {
                if (job.isStopped())
                    throw VaultError::cancelled();
                size_t n = size_t(std::min<int64_t>(remaining, int64_t(kVaultChunk)));
                reader.read(content.data(), n);
                piece(content.data(), n);
                remaining -= int64_t(n);
            }
            // No target, as in the check pass, means there is no file whose time needs setting.
            if (target)
                pending = std::make_pair(*target, time);
        }
        if (job.isStopped())
            throw VaultError::cancelled();
    }
    // The end record alone does not prove that the vault is complete. Opening chunks until the
    // final one makes a missing tail show up as cut off.
    while (!reader.ended())
        reader.nextChunk();
    uint8_t extra;
    // Bytes behind the final chunk belong to no chunk and are covered by no tag, so even one of
    // them fails the vault.
    if (readUpTo(reader.fd(), &extra, 1) == 1)
        throw VaultError::damaged(VaultText::dataAfterEnd());
    applyPending();
    OPENSSL_cleanse(content.data(), content.size());
}

// Needs no password, so the fields it returns have not been authenticated. A file that can't be
// opened and one without a valid header both give nullopt; the exception is swallowed so that the
// descriptor is closed either way.
std::optional<VaultHeader> readHeader(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<VaultHeader> header;
    try {
        header = VaultHeader::read(fd);
    } catch (...) {
    }
    ::close(fd);
    return header;
}

} // namespace VaultEngine

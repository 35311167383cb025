/*
 * vault_test.cpp -- the vault file and the lock and unlock runs: against an
 * independent implementation of the file layout, against damaged files,
 * and on real trees on disk.
 */
#include "vault_engine.h"
#include "vault_reference.h"

#include "texts.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Checks the vault engine from four sides: against the Python reference in both directions, byte
// by byte on the file layout, on damaged copies, and by locking and unlocking real trees. The
// helpers build trees with known bytes and times, write small vaults under a cheap key, and turn
// any exception into a text that tests compare exactly. Those texts depend on the process-wide
// language, so tests that compare them set English first. Each test works in its own temporary
// folder, removed when the test ends, and many finish by checking that a failed run left no files
// there.
class TempDir {
public:
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "vault-XXXXXX").string();
        char *made = mkdtemp(t.data());
        // An ASSERT cannot be used in a constructor, since it returns from the function it stands
        // in.
        EXPECT_NE(made, nullptr);
        // mkdtemp replaces the XXXXXX inside the buffer of t, so t now holds the real name.
        path_ = t;
    }
    ~TempDir()
    {
        std::error_code ignored;
        // The error_code form does not throw on a failed removal; an exception leaving a
        // destructor would end the test program.
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The generator's sequence is fixed by the C++ standard, so a size and seed give the same bytes on
// each run. Random content also makes swapped or shifted pieces show up, which a repeated letter
// would hide.
std::string bytesOf(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = char(rng());
    return s;
}

// An mtime of 0 means the time is left as the write made it, so a test cannot ask for the epoch
// itself.
void writeFile(const std::string &path, const std::string &bytes, double mtime = 0)
{
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes here, before the time is set. A later flush would move the
    // modification time again.
    std::ofstream(path, std::ios::binary) << bytes;
    if (mtime != 0) {
        // ASSERT returns from this helper alone; the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE(setModificationTime(path, mtime));
    }
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream text; /* whole, not a character at a time: vaults hold megabytes */
    text << f.rdbuf();
    return text.str();
}

double mtimeOf(const std::string &path)
{
    struct stat st;
    // lstat reads a link's own time and does not follow it. A missing file gives -1, which is far
    // from the sample times and so fails a comparison.
    if (::lstat(path.c_str(), &st) != 0)
        return -1;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

/* Every file and folder below root: relative path -> content ("/" for a
 * folder) and time. */
std::map<std::string, std::pair<std::string, double>> treeOf(const std::string &root)
{
    std::map<std::string, std::pair<std::string, double>> out;
    for (auto &e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        out[rel] = {e.is_directory() ? std::string("/") : readFile(e.path().string()), mtimeOf(e.path().string())};
    }
    return out;
}

// Equal counts, plus each path of a being found in b, mean that both trees hold the same paths.
// The roots themselves are not entries, so their own times are not compared.
void expectSameTree(const std::string &a, const std::string &b)
{
    auto ta = treeOf(a), tb = treeOf(b);
    ASSERT_EQ(ta.size(), tb.size());
    for (auto &[rel, v] : ta) {
        ASSERT_TRUE(tb.count(rel)) << rel;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of content; the
        // path is enough to find it.
        EXPECT_TRUE(v.first == tb[rel].first) << rel;
        // Near 1.6e9 seconds a double moves in steps of about 0.24 microseconds, so times that
        // went through one cannot be compared to the nanosecond.
        EXPECT_NEAR(v.second, tb[rel].second, 1e-6) << rel;
    }
}

// A missing python3 gives a negative result and a missing package a non-zero exit code, so both
// lead the caller to skip its test.
bool haveReference()
{
    return QProcess::execute(QStringLiteral("python3"),
                             {QStringLiteral("-c"), QStringLiteral("import cryptography")}) == 0;
}

int runReference(const TempDir &dir, const QStringList &args)
{
    std::string script = dir / "reference.py";
    // The script is written once per temporary folder and used again by later calls in the same
    // test.
    if (!fs::exists(script))
        writeFile(script, kVaultReferencePy);
    QProcess p;
    // Python's own error output goes straight to the test log, where an unexpected exit code can
    // be explained.
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("python3"), QStringList{QString::fromStdString(script)} + args);
    p.waitForFinished(300000);
    // A crash becomes -1, which cannot be mistaken for one of the script's exit codes.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

/* The text a run fails with: a VaultError's message, else the error text. */
std::string failureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const VaultError &e) {
        return e.message();
    } catch (const std::exception &e) {
        // The prefix keeps a foreign exception from matching an expected vault text, even if its
        // words were the same.
        return std::string("other: ") + e.what();
    }
    // A run that wrongly succeeds also yields a text, so the comparison fails and says why.
    return "no failure";
}

// Keeps English for a scope. The end sets English again and does not bring back an earlier
// language, so it cannot be nested inside a scope that needs another one.
struct English {
    English() { setCurrentLanguage(kLanguageEnglish); }
    ~English() { setCurrentLanguage(kLanguageEnglish); }
};

/* A sample tree: nested folders, an empty folder, files of 0 bytes, 1 MiB,
 * 1 MiB + 1 and more than one 4 MiB piece, fractional times. */
void makeSampleTree(const std::string &root)
{
    writeFile(root + "/empty.txt", "", 1600000000.25);
    writeFile(root + "/one.bin", bytesOf(kVaultChunk, 1), 1600000001.5);
    writeFile(root + "/sub/one-plus.bin", bytesOf(kVaultChunk + 1, 2), 1234567890.123456);
    writeFile(root + "/sub/deep/large.bin", bytesOf(4194304 + 300000, 3), 1700000000.75);
    writeFile(root + "/sub/deep/née.txt", "accents in names", 1500000000);
    fs::create_directories(root + "/hollow");
    // Folder times come after all files and folders exist, because creating an entry changes the
    // time of the folder that holds it. Set earlier, they would be overwritten by the next write.
    ASSERT_TRUE(setModificationTime(root + "/hollow", 1400000000.5));
    ASSERT_TRUE(setModificationTime(root + "/sub/deep", 1410000000.5));
    ASSERT_TRUE(setModificationTime(root + "/sub", 1420000000.5));
    ASSERT_TRUE(setModificationTime(root, 1430000000.5));
}

/* A vault of given plaintext under a cheap key, chunked by the writer. */
struct SmallVault {
    VaultHeader header;
    std::unique_ptr<VaultKey> key;
    SmallVault()
    {
        header = VaultHeader::make(QStringLiteral("Small"));
        // The rounds must be lowered before the key is derived, since the key depends on them and
        // a reader will derive it from the rounds stored in the header.
        header.rounds = kVaultMinRounds;
        key = deriveVaultKey(QStringLiteral("pw"), header);
    }
    // Seals ready-made plaintext, so a test can put any record stream, valid or not, under correct
    // encryption. With extraChunk one more sealed chunk follows the final one, which a reader must
    // refuse.
    void write(const std::string &path, const std::string &plain, bool extraChunk = false)
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        {
            // The writer lives in an inner scope, so it is gone before its descriptor is closed.
            SealedWriter w(fd, *key, header);
            w.write(reinterpret_cast<const uint8_t *>(plain.data()), plain.size());
            w.finish();
            if (extraChunk)
                w.sealChunk(reinterpret_cast<const uint8_t *>("x"), 1, false);
        }
        ::close(fd);
    }
};

// Builds one record by hand: a type byte, the path length in two bytes with the low one first, the
// path, and the time as eight bytes. Type 2 adds an eight-byte size and the content. The path V/a,
// for example, is stored as 03 00 and then its three letters. Nothing is checked, so bad paths can
// be built as well.
std::string rec(uint8_t type, const std::string &path, const std::string &content = {}, double t = 1e9)
{
    std::string r(1, char(type));
    r += char(path.size() & 0xff);
    r += char(path.size() >> 8);
    r += path;
    uint64_t bits;
    // The double's bits are copied into an integer so that shifting can write them low byte first,
    // whatever the machine's own byte order.
    std::memcpy(&bits, &t, 8);
    for (int i = 0; i < 8; ++i)
        r += char(bits >> (8 * i));
    if (type == 2) {
        uint64_t n = content.size();
        for (int i = 0; i < 8; ++i)
            r += char(n >> (8 * i));
        r += content;
    }
    return r;
}

// Builds a file record that claims a size but carries no content. It starts as a folder record,
// because rec would add the true size for type 2, and then gets its type changed. A size of -1
// becomes eight ff bytes.
std::string sizeRecord(const std::string &path, int64_t size)
{
    std::string r = rec(1, path);
    r[0] = 2;
    for (int i = 0; i < 8; ++i)
        r += char(uint64_t(size) >> (8 * i));
    return r;
}

/* A vault's bytes damaged one way, and the failure its unlock must give. */
struct DamagedVault {
    std::string what;
    std::string bytes;
    std::string expected;
};

/* Each damaged copy, unlocked into dir/dest, fails with its text and
 * leaves nothing behind. */
void expectEachRefused(const fs::path &dir, const std::vector<DamagedVault> &cases)
{
    English en;
    // One destination serves all cases. Each must leave it empty, which is also the state the next
    // one relies on.
    fs::create_directories(dir / "dest");
    for (const DamagedVault &c : cases) {
        writeFile(dir / "bad", c.bytes);
        CopyJob job;
        EXPECT_EQ(failureOf([&] { VaultEngine::unlock(q(dir / "bad"), "pw", q(dir / "dest"), job, nullptr); }),
                  c.expected)
            << c.what;
        EXPECT_TRUE(fs::is_empty(dir / "dest")) << c.what << ": left something behind";
    }
}

} // namespace

/* ---- against the independent implementation */

TEST(VaultFormat, OurVaultOpensInTheReferenceReader)
{
    if (!haveReference())
        GTEST_SKIP() << "python3 with the cryptography package is missing";
    TempDir dir;
    makeSampleTree(dir / "Tree");
    CopyJob job;
    auto result = VaultEngine::lock({q(dir / "Tree")}, q(dir / "t.corvanevault"), QStringLiteral("My vault"),
                                    QStringLiteral("correct horse"), job, nullptr);
    // The files are empty.txt, one.bin, one-plus.bin, large.bin and née.txt; the folders are not
    // counted.
    EXPECT_EQ(result.files, 5);
    fs::create_directories(dir / "out");
    ASSERT_EQ(runReference(dir, {QStringLiteral("read"), q(dir / "t.corvanevault"), QStringLiteral("correct horse"),
                                 q(dir / "out")}),
              0);
    // Records carry paths that begin with the chosen item's own name, hence Tree below the output
    // folder.
    expectSameTree(dir / "Tree", dir / "out/Tree");
    /* and the reference tells a wrong password apart */
    EXPECT_EQ(runReference(dir, {QStringLiteral("read"), q(dir / "t.corvanevault"), QStringLiteral("wrong"),
                                 q(dir / "out2")}),
              3);
}

TEST(VaultFormat, ReferenceVaultOpensInOurs)
{
    if (!haveReference())
        GTEST_SKIP() << "python3 with the cryptography package is missing";
    TempDir dir;
    makeSampleTree(dir / "Tree");
    writeFile(dir / "loose.txt", "a chosen file", 1111111111.5);
    // The rounds are passed explicitly and differ from the 600000 our own writer stores, so
    // opening this vault shows that the header's value is used and not a built-in one.
    ASSERT_EQ(runReference(dir, {QStringLiteral("write"), q(dir / "r.corvanevault"), QStringLiteral("pw"),
                                 QStringLiteral("From elsewhere"), QStringLiteral("100000"), q(dir / "Tree"),
                                 q(dir / "loose.txt")}),
              0);
    auto header = VaultEngine::readHeader(dir / "r.corvanevault");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->name, QStringLiteral("From elsewhere"));
    EXPECT_EQ(header->rounds, 100000u);
    fs::create_directories(dir / "dest");
    CopyJob job;
    auto [folder, result] =
        VaultEngine::unlock(q(dir / "r.corvanevault"), QStringLiteral("pw"), q(dir / "dest"), job, nullptr);
    // The folder takes its name from the vault's header, not from the file name r.corvanevault.
    EXPECT_EQ(folder.toStdString(), dir / "dest/From elsewhere");
    // Five files from the tree and the loose one.
    EXPECT_EQ(result.files, 6);
    EXPECT_EQ(result.vaultID, header->vaultID);
    expectSameTree(dir / "Tree", dir / "dest/From elsewhere/Tree");
    EXPECT_EQ(readFile(dir / "dest/From elsewhere/loose.txt"), "a chosen file");
    EXPECT_NEAR(mtimeOf(dir / "dest/From elsewhere/loose.txt"), 1111111111.5, 1e-6);
}

TEST(VaultFormat, HeaderLayoutAndChunkSizes)
{
    TempDir dir;
    CopyJob job;
    /* nothing chosen: one end record, one final chunk of 1 byte */
    auto result = VaultEngine::lock({}, q(dir / "e.corvanevault"), QString(), QStringLiteral("pw"), job, nullptr);
    EXPECT_EQ(result.files, 0);
    std::string bytes = readFile(dir / "e.corvanevault");
    // 56 header bytes with an empty name, 4 for the chunk length, then 1 byte of plaintext and its
    // 16-byte tag: 77 in all.
    ASSERT_EQ(bytes.size(), 56u + 4 + 17);
    EXPECT_EQ(bytes.substr(0, 10), std::string("CRVNEVT1\x01\x01", 10));
    // 600000 is 000927c0 in hex, stored low byte first. The explicit length of 4 keeps the zero
    // byte, where a plain C string would end.
    EXPECT_EQ(bytes.substr(10, 4), std::string("\xc0\x27\x09\x00", 4)); /* 600000 */
    // Offset 54 holds the name's length; with no name the header stops right after it.
    EXPECT_EQ(bytes.substr(54, 2), std::string("\0\0", 2));
    // Hex 11 is 17: the chunk length counts the tag as well as the plaintext.
    EXPECT_EQ(bytes.substr(56, 4), std::string("\x11\0\0\0", 4));
    auto header = VaultEngine::readHeader(dir / "e.corvanevault");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->vaultID, result.vaultID);
    EXPECT_EQ(header->vaultID.version(), QUuid::Random);
    // The id starts at 30, after 8 bytes of magic, 2 of format, 4 of rounds and 16 of salt.
    EXPECT_EQ(std::string(bytes.data() + 30, 16), header->vaultID.toRfc4122().toStdString());

    /* exactly 1 MiB of plaintext: one final chunk of 1 MiB; one more byte:
     * a full chunk and a final chunk of 1 byte */
    SmallVault v;
    v.write(dir / "a", std::string(kVaultChunk, 'x'));
    // A plaintext that fills a chunk exactly must not be followed by an empty final chunk. The
    // writer therefore has to hold a full chunk back until it knows whether more bytes come,
    // because the final flag is sealed into it.
    EXPECT_EQ(fs::file_size(dir / "a"), v.header.encoded().size() + 4 + kVaultChunk + 16);
    v.write(dir / "b", std::string(kVaultChunk + 1, 'x'));
    // Each chunk costs 20 bytes, 4 for the length and 16 for the tag, so two chunks add 40.
    EXPECT_EQ(fs::file_size(dir / "b"), v.header.encoded().size() + 2 * 20 + kVaultChunk + 1);
}

// The limit counts characters as a reader sees them, not code units. Here 250 characters take 500
// units, and the cut to 200 leaves 400. Cutting at 200 units would keep just 100 characters.
TEST(VaultFormat, NamesAreCutToTwoHundredCharacters)
{
    QString name;
    for (int i = 0; i < 250; ++i)
        name += QStringLiteral("e\u0301"); /* one character, two code points */
    auto h = VaultHeader::make(name);
    EXPECT_EQ(h.name.size(), 400);
    EXPECT_EQ(VaultHeader::make(QStringLiteral("short")).name, QStringLiteral("short"));
}

TEST(VaultFormat, ShortReadsAreNotDamage)
{
    /* a header that arrives a byte at a time through a pipe */
    auto header = VaultHeader::make(QStringLiteral("Piped"));
    // Any value within the accepted range would do; outside it the header would be refused before
    // the comparison.
    header.rounds = 123456;
    auto bytes = header.encoded();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A read from a pipe may return fewer bytes than asked for, so the header reader has to go on
    // until it has them. Taking a short read for the end would report a whole header as cut.
    std::thread feeder([&] {
        for (uint8_t b : bytes) {
            ASSERT_EQ(::write(p[1], &b, 1), 1);
            std::this_thread::yield();
        }
        ::close(p[1]);
    });
    // This reads while the feeder is still writing, so the join has to come afterwards.
    VaultHeader back = VaultHeader::read(p[0]);
    feeder.join();
    ::close(p[0]);
    // Encoding the header again and comparing the bytes covers all stored fields at once.
    EXPECT_EQ(back.encoded(), bytes);
    EXPECT_EQ(back.name, QStringLiteral("Piped"));
}

// Both limits belong to the range; the values one step outside, 99999 and 50000001, are refused in
// the tampering test. Only the header is read here, without a password, so the highest count costs
// no key derivation.
TEST(VaultFormat, RoundsAtTheLimitsAreAccepted)
{
    TempDir dir;
    for (uint32_t rounds : {kVaultMinRounds, kVaultMaxRounds}) {
        auto header = VaultHeader::make(QStringLiteral("limits"));
        header.rounds = rounds;
        auto bytes = header.encoded();
        writeFile(dir / "h", std::string(bytes.begin(), bytes.end()));
        auto back = VaultEngine::readHeader(dir / "h");
        ASSERT_TRUE(back) << rounds;
        EXPECT_EQ(back->rounds, rounds);
        EXPECT_EQ(back->vaultID, header.vaultID);
        EXPECT_EQ(back->noncePrefix, header.noncePrefix);
    }
}

// The chunk number is a four-byte part of the nonce. If it wrapped to 0, a nonce would be used
// twice under one key, which breaks AES-GCM, so the writer must stop instead.
TEST(VaultFormat, ChunkCounterDoesNotWrap)
{
    TempDir dir;
    SmallVault v;
    int fd = ::open((dir / "c").c_str(), O_WRONLY | O_CREAT, 0644);
    SealedWriter w(fd, *v.key, v.header);
    // Jumps to the last number that fits, since really writing that many chunks is out of reach
    // for a test.
    w.setCounterForTesting(UINT32_MAX);
    // The highest number is still usable; the refusal comes with the chunk after it.
    w.sealChunk(reinterpret_cast<const uint8_t *>("a"), 1, false);
    English en;
    EXPECT_EQ(failureOf([&] { w.sealChunk(reinterpret_cast<const uint8_t *>("b"), 1, true); }),
              "The vault would be too large.");
    ::close(fd);
}

// A piece is refused when it is empty or exactly one or two dots. Names that merely begin with
// dots, such as ..a or .b, are ordinary and stay allowed.
TEST(VaultFormat, PathRule)
{
    for (const char *ok : {"a", "a/b", "a b/c.d", "..a", "a/..b", "a/.b"})
        EXPECT_TRUE(isSafeVaultPath(ok)) << ok;
    // The string with a NUL is built with its length, as a C string would stop at a and turn into
    // a valid path.
    for (const std::string &bad : std::vector<std::string>{"", "/a", "a/", "a//b", "..", "a/../b", ".", "./a", "a/.", std::string("a\0b", 3)})
        EXPECT_FALSE(isSafeVaultPath(bad)) << bad;
}

/* ---- damage */

TEST(VaultDamage, TamperingGivesTheExactTexts)
{
    TempDir dir;
    SmallVault v;
    /* three chunks: 1 MiB, 1 MiB, the rest */
    std::string plain = rec(1, "V") + rec(2, "V/a", bytesOf(2 * kVaultChunk + 100, 7)) + rec(2, "V/b", "bee") +
                        std::string(1, '\0');
    v.write(dir / "good", plain);
    const std::string good = readFile(dir / "good");
    // With the name Small the header is 56 + 5 = 61 bytes long.
    const size_t h = v.header.encoded().size();
    // Each full chunk takes 4 bytes of length, 1 MiB of ciphertext and a 16-byte tag, which gives
    // the start of the next one.
    const size_t c0 = h, c1 = c0 + 4 + kVaultChunk + 16, c2 = c1 + 4 + kVaultChunk + 16;
    auto flip = [](std::string s, size_t at) {
        // XOR with a non-zero value changes the byte whatever it was, so a flip cannot leave the
        // file as it was.
        s[at] = char(s[at] ^ 0x5a);
        return s;
    };
    auto put32 = [](std::string s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + size_t(i)] = char(v >> (8 * i));
        return s;
    };
    const std::string damaged = "The vault is damaged or incomplete: ";
    // The first chunk is what tells a wrong password. Changed rounds or salt give another key, a
    // changed prefix another nonce, and the other header bytes another hash, so that chunk fails
    // and the text is the wrong password one. Offsets 20, 35, 50 and 57 fall in the salt, id,
    // prefix and name. Once the first chunk has opened, the password is known to be right, so a
    // later failure is reported as damage. A length of 15 cannot even hold a tag and counts as cut
    // off.
    std::vector<DamagedVault> cases = {
        {"shorter than the magic", good.substr(0, 5), damaged + "too short"},
        {"cut in the header", good.substr(0, 40), damaged + "too short"},
        {"magic", flip(good, 3), damaged + "not a Corvane Lumbra vault"},
        {"format 1 2", std::string(good).replace(8, 2, "\x01\x02"), damaged + "made by a newer version of the app"},
        {"format 2 1", std::string(good).replace(8, 2, "\x02\x01"), damaged + "made by a newer version of the app"},
        {"format 0 0", std::string(good).replace(8, 2, std::string(2, '\0')), damaged + "made by a newer version of the app"},
        {"rounds too few", put32(good, 10, 99999), damaged + "rounds"},
        {"rounds too many", put32(good, 10, 50000001), damaged + "rounds"},
        {"rounds changed in range", put32(good, 10, 100001), "Wrong password."},
        {"salt", flip(good, 20), "Wrong password."},
        {"vault id", flip(good, 35), "Wrong password."},
        {"nonce prefix", flip(good, 50), "Wrong password."},
        {"name", flip(good, 57), "Wrong password."},
        {"name not UTF-8", std::string(good).replace(57, 1, "\xff"), "Wrong password."},
        {"first chunk length 15", put32(good, c0, 15), damaged + "cut off"},
        {"first chunk length too long", put32(good, c0, kVaultMaxChunkLength + 1), damaged + "cut off"},
        {"first chunk ciphertext", flip(good, c0 + 100), "Wrong password."},
        {"later chunk length", put32(good, c1, kVaultChunk + 15), damaged + "a block does not check out"},
        {"later chunk ciphertext", flip(good, c1 + 1000), damaged + "a block does not check out"},
        {"later chunk tag", flip(good, c2 - 3), damaged + "a block does not check out"},
        {"chunks swapped", good.substr(0, c1) + good.substr(c2) + good.substr(c1, c2 - c1),
         damaged + "a block does not check out"},
        {"cut inside a chunk", good.substr(0, c2 + 10), damaged + "cut off"},
        {"cut after a full chunk", good.substr(0, c1), damaged + "cut off"},
        {"final chunk missing", good.substr(0, c2), damaged + "cut off"},
        {"byte after the end", good + "x", damaged + "data after the end"},
    };
    expectEachRefused(dir.path(), cases);
    /* the good file opens */
    CopyJob job;
    // The refused copies left the destination empty, so the folder is plain Small without a
    // number.
    auto [folder, result] = VaultEngine::unlock(q(dir / "good"), "pw", q(dir / "dest"), job, nullptr);
    EXPECT_EQ(result.files, 2);
    EXPECT_EQ(readFile(dir / "dest/Small/V/b"), "bee");
}

/* A large file of many chunks: one chunk's tag wrong, at any of its bytes,
 * in the middle of it, and the last chunk cut at any place, are each caught,
 * and nothing of the file is left behind; the file itself opens. */
TEST(VaultDamage, OneTagInTheMiddleAndTheLastChunkCut)
{
    TempDir dir;
    SmallVault v;
    /* six chunks: five full ones, then the rest */
    const std::string big = bytesOf(5 * kVaultChunk + 1000, 9);
    std::string plain = rec(1, "V") + rec(2, "V/big", big) + std::string(1, '\0');
    v.write(dir / "good", plain);
    const std::string good = readFile(dir / "good");
    const size_t h = v.header.encoded().size(), full = 4 + kVaultChunk + 16;
    const size_t last = h + 5 * full; /* where the final chunk starts */
    // Guards the arithmetic: the cuts below are only meaningful if the last chunk really starts
    // here and holds more than its length and tag.
    ASSERT_GT(good.size(), last + 4 + 16);
    // A tag is the last 16 bytes of its chunk, so the third one's ends where the fourth chunk
    // starts.
    const size_t middleTag = h + 3 * full - 16; /* the tag of the third chunk */
    const std::string damaged = "The vault is damaged or incomplete: ";
    std::vector<DamagedVault> cases;
    for (size_t i = 0; i < 16; ++i) {
        std::string bad = good;
        // A single changed bit in any tag byte must be enough, which shows that the whole tag is
        // compared and not a part of it.
        bad[middleTag + i] = char(bad[middleTag + i] ^ 0x01);
        cases.push_back({"tag byte " + std::to_string(i) + " of the third chunk", bad,
                         damaged + "a block does not check out"});
    }
    // The cuts fall inside the length field, right after it, ten bytes into the ciphertext, just
    // before the tag, and one byte short of the end. Since the file simply ends too soon, each
    // reads as cut off and not as a block that fails its check.
    for (size_t keep : {size_t(2), size_t(4), size_t(4 + 10), good.size() - last - 16, good.size() - last - 1})
        cases.push_back({"the last chunk cut to " + std::to_string(keep) + " bytes", good.substr(0, last + keep),
                         damaged + "cut off"});
    expectEachRefused(dir.path(), cases);
    CopyJob job;
    auto [folder, result] = VaultEngine::unlock(q(dir / "good"), "pw", q(dir / "dest"), job, nullptr);
    EXPECT_EQ(result.files, 1);
    EXPECT_TRUE(readFile(dir / "dest/Small/V/big") == big);
}

// These vaults are sealed correctly, so decryption succeeds and it is the record reader that has
// to refuse them. Several begin with a valid folder record, so something may already be unpacked
// when the bad one arrives, and it has to be removed again.
TEST(VaultDamage, RecordStreamRules)
{
    TempDir dir;
    SmallVault v;
    const std::string end(1, '\0');
    const std::string damaged = "The vault is damaged or incomplete: ";
    struct Case {
        const char *what;
        std::string plain;
        std::string expected;
        // Only the last row sets this; the others rely on the default.
        bool extraChunk = false;
    };
    std::vector<Case> cases = {
        {"unknown type", rec(1, "V") + std::string(1, '\3') + end, damaged + "unknown record"},
        {"parent piece", rec(1, "V") + rec(2, "V/../x", "x") + end, damaged + "unsafe file name"},
        {"leading slash", rec(2, "/etc/x", "x") + end, damaged + "unsafe file name"},
        {"trailing slash", rec(1, "V/") + end, damaged + "unsafe file name"},
        {"double slash", rec(2, "V//x", "x") + end, damaged + "unsafe file name"},
        {"NUL", rec(2, std::string("V\0x", 3), "x") + end, damaged + "unsafe file name"},
        {"negative size", sizeRecord("V", -1) + end, damaged + "size"},
        {"no end record", rec(1, "V"), damaged + "cut off"},
        {"chunk after the final one", rec(1, "V") + end, damaged + "data after the end", true},
    };
    English en;
    fs::create_directories(dir / "dest");
    for (const auto &c : cases) {
        // The file is truncated and rewritten for each case under the same key, which saves
        // deriving it anew.
        v.write(dir / "bad", c.plain, c.extraChunk);
        CopyJob job;
        EXPECT_EQ(failureOf([&] { VaultEngine::unlock(q(dir / "bad"), "pw", q(dir / "dest"), job, nullptr); }),
                  c.expected)
            << c.what;
        EXPECT_TRUE(fs::is_empty(dir / "dest")) << c.what << ": left something behind";
    }

    /* accepted: an empty non-final chunk (L = 16), a name of length 0, and
     * bytes after the end record inside the final chunk */
    int fd = ::open((dir / "odd").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The key depends on the password, salt and rounds but not on the name, so it still fits. The
    // name does enter the header's hash, so it has to be cleared before anything is sealed.
    v.header.name.clear();
    {
        SealedWriter w(fd, *v.key, v.header);
        // An empty chunk still carries its tag, hence the length of 16. As it is not final, the
        // reader has to go on to the next one.
        w.sealChunk(nullptr, 0, false);
        std::string rest = rec(2, "f", "content") + end + "ignored";
        w.sealChunk(reinterpret_cast<const uint8_t *>(rest.data()), rest.size(), true);
    }
    ::close(fd);
    CopyJob job;
    auto [folder, result] = VaultEngine::unlock(q(dir / "odd"), "pw", q(dir / "dest"), job, nullptr);
    // An empty name falls back to Vault for the folder.
    EXPECT_EQ(folder.toStdString(), dir / "dest/Vault");
    EXPECT_EQ(readFile(dir / "dest/Vault/f"), "content");
}

TEST(VaultDamage, TextsInThreeLanguages)
{
    struct Row {
        VaultError error;
        const char *en, *fr, *es;
    };
    // The errors are built before any language is chosen below, so message() has to pick the
    // language when it is called. The io text is passed through unchanged in all three.
    const Row rows[] = {
        {VaultError::wrongPassword(), "Wrong password.", "Mot de passe incorrect.", "Contraseña incorrecta."},
        {VaultError::cancelled(), "Stopped.", "Arrêté.", "Detenido."},
        {VaultError::io("PBKDF2"), "PBKDF2", "PBKDF2", "PBKDF2"},
    };
    // The numbers stand for English, French and Spanish, in the order of the row's columns.
    for (int lang : {0, 1, 2}) {
        setCurrentLanguage(lang);
        for (const auto &r : rows)
            EXPECT_EQ(r.error.message(), lang == 0 ? r.en : lang == 1 ? r.fr : r.es);
    }
    // The sentence around the reason and the reason itself are translated separately, so these
    // checks cover both halves.
    setCurrentLanguage(kLanguageFrench);
    EXPECT_EQ(VaultError::damaged(VaultText::blockFails()).message(),
              "Le coffre est endommagé ou incomplet : un bloc ne se vérifie pas");
    setCurrentLanguage(kLanguageSpanish);
    EXPECT_EQ(VaultError::damaged(VaultText::notAVault()).message(),
              "La bóveda está dañada o incompleta: no es una bóveda de Corvane Lumbra");
    // This test uses no guard object, so it puts English back by hand for the tests that follow.
    setCurrentLanguage(kLanguageEnglish);
}

/* ---- lock and unlock on real trees */

TEST(VaultLockUnlock, RoundTripOfARealTree)
{
    TempDir dir;
    makeSampleTree(dir / "Tree");
    writeFile(dir / "Tree/.DS_Store", "finder junk");
    fs::create_symlink("one.bin", dir / "Tree/link");
    writeFile(dir / "single.txt", "chosen on its own", 1000000000.5);
    CopyJob job;
    std::vector<VaultProgress> reports;
    auto result = VaultEngine::lock({q(dir / "Tree"), q(dir / "single.txt")}, q(dir / "v.corvanevault"),
                                    QStringLiteral("Trip: a/b"), QStringLiteral("pässword"), job,
                                    [&](const VaultProgress &p) { reports.push_back(p); });
    // The five sample files and single.txt. Neither .DS_Store nor the link is packed.
    EXPECT_EQ(result.files, 6);
    // The link is reported to the user, while .DS_Store is left out without mention.
    EXPECT_EQ(result.skipped, QStringList{QStringLiteral("Tree/link")});
    EXPECT_EQ(result.name, QStringLiteral("Trip: a/b"));
    const int64_t total = result.bytes;
    ASSERT_FALSE(reports.empty());
    auto check = std::find_if(reports.begin(), reports.end(), [](auto &p) { return p.verifying; });
    ASSERT_NE(check, reports.end());
    // Progress runs over twice the size: packing fills the first half and the check the second.
    // The first checking report therefore starts at exactly half.
    EXPECT_EQ(check->done, total);
    EXPECT_EQ(check->total, 2 * total);
    // The file empty.txt sorts earlier but has no bytes to report, so the first name seen is
    // one.bin.
    EXPECT_EQ(reports.front().current, QStringLiteral("Tree/one.bin"));
    /* no temporary file is left beside the vault */
    for (auto &e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().rfind(".corvane-", 0), 0u) << e.path();

    fs::create_directories(dir / "dest");
    auto [folder, back] = VaultEngine::unlock(q(dir / "v.corvanevault"), QStringLiteral("pässword"),
                                              q(dir / "dest"), job, nullptr);
    // Slash and colon become hyphens in the folder's name, while the result above kept the name as
    // typed.
    EXPECT_EQ(folder.toStdString(), dir / "dest/Trip- a-b");
    EXPECT_EQ(back.files, 6);
    EXPECT_EQ(back.bytes, total);
    EXPECT_EQ(back.vaultID, result.vaultID);
    // The source loses the two entries the vault did not take, so that both trees can match entry
    // for entry.
    fs::remove(dir / "Tree/.DS_Store");
    fs::remove(dir / "Tree/link");
    ASSERT_TRUE(setModificationTime(dir / "Tree", 1430000000.5));
    expectSameTree(dir / "Tree", folder.toStdString() + "/Tree");
    EXPECT_NEAR(mtimeOf(folder.toStdString() + "/single.txt"), 1000000000.5, 1e-6);

    /* a second unlock into the same place gets " 2", a third " 3" */
    auto second = VaultEngine::unlock(q(dir / "v.corvanevault"), QStringLiteral("pässword"), q(dir / "dest"), job,
                                      nullptr);
    // An existing folder is not merged into or overwritten; the new one gets the next number.
    EXPECT_EQ(second.first.toStdString(), dir / "dest/Trip- a-b 2");
    auto third = VaultEngine::unlock(q(dir / "v.corvanevault"), QStringLiteral("pässword"), q(dir / "dest"), job,
                                     nullptr);
    EXPECT_EQ(third.first.toStdString(), dir / "dest/Trip- a-b 3");
}

TEST(VaultLockUnlock, FolderNames)
{
    // White space is trimmed first, then slashes and colons turn into hyphens. A name that is
    // empty after trimming, or starts with a dot and would be hidden, becomes Vault. So the name
    // with a space before .hidden is caught too, and /x becomes -x.
    const std::pair<const char *, const char *> cases[] = {
        {"", "Vault"},         {"   ", "Vault"},      {" .hidden", "Vault"}, {"a/b:c", "a-b-c"},
        {"  padded \n", "padded"}, {"Photos", "Photos"}, {"/x", "-x"},
    };
    for (auto &[in, out] : cases)
        EXPECT_EQ(VaultEngine::folderName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// The vault is written beside its destination and takes its place only after the check has passed.
// A stop in either phase must therefore leave the earlier file as it was.
TEST(VaultLockUnlock, StopDuringPackAndDuringCheckKeepsTheOldVault)
{
    TempDir dir;
    writeFile(dir / "Tree/big.bin", bytesOf(3 * 4194304, 9));
    writeFile(dir / "v.corvanevault", "the vault from before");
    for (bool duringCheck : {false, true}) {
        CopyJob job;
        auto progress = [&](const VaultProgress &p) {
            // Stops at the first report of the phase under test: packing reports in the first
            // round, checking reports in the second.
            if (p.verifying == duringCheck)
                job.stop();
        };
        English en;
        EXPECT_EQ(failureOf([&] {
                      VaultEngine::lock({q(dir / "Tree")}, q(dir / "v.corvanevault"), "n", "pw", job, progress);
                  }),
                  "Stopped.")
            << duringCheck;
        EXPECT_EQ(readFile(dir / "v.corvanevault"), "the vault from before");
        // The two entries are Tree and the old vault; a third would be a leftover temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
}

TEST(VaultLockUnlock, StopDuringUnlockRemovesTheFolder)
{
    TempDir dir;
    // Two files of several chunks each leave plenty to unpack when the first report arrives.
    writeFile(dir / "Tree/a.bin", bytesOf(3 * kVaultChunk, 4));
    writeFile(dir / "Tree/b.bin", bytesOf(3 * kVaultChunk, 5));
    CopyJob job;
    VaultEngine::lock({q(dir / "Tree")}, q(dir / "v.corvanevault"), "n", "pw", job, nullptr);
    fs::create_directories(dir / "dest");
    CopyJob stopper;
    English en;
    EXPECT_EQ(failureOf([&] {
                  // The callback stops the job that it reports for, as a user pressing stop
                  // partway would.
                  VaultEngine::unlock(q(dir / "v.corvanevault"), "pw", q(dir / "dest"), stopper,
                                      [&](const VaultProgress &) { stopper.stop(); });
              }),
              "Stopped.");
    // The destination itself stays, but the folder made inside it and anything already unpacked
    // are gone.
    EXPECT_TRUE(fs::is_empty(dir / "dest"));
}

TEST(VaultLockUnlock, WrongPasswordMakesNoFolderAndNfcFormsOpen)
{
    TempDir dir;
    writeFile(dir / "f.txt", "x");
    // The same word in two spellings: here an e followed by a combining accent, five code points,
    // and below a single é, four in all. Keyboards and systems differ in which one they produce.
    const QString decomposed = QStringLiteral("cafe\u0301");
    const QString composed = QStringLiteral("caf\u00e9");
    CopyJob job;
    VaultEngine::lock({q(dir / "f.txt")}, q(dir / "v.corvanevault"), "n", decomposed, job, nullptr);
    fs::create_directories(dir / "dest");
    English en;
    // The plain word without the accent must fail, which shows that accents are combined and not
    // stripped.
    EXPECT_EQ(failureOf([&] { VaultEngine::unlock(q(dir / "v.corvanevault"), "cafe", q(dir / "dest"), job, nullptr); }),
              "Wrong password.");
    EXPECT_TRUE(fs::is_empty(dir / "dest"));
    /* made from the NFC form: both spellings open it */
    EXPECT_EQ(VaultEngine::unlock(q(dir / "v.corvanevault"), composed, q(dir / "dest"), job, nullptr).second.files, 1);
    // The first unlock already made the folder n, so this one gets a numbered folder beside it.
    EXPECT_EQ(VaultEngine::unlock(q(dir / "v.corvanevault"), decomposed, q(dir / "dest"), job, nullptr).second.files,
              1);
}

TEST(VaultLockUnlock, LockRefusals)
{
    TempDir dir;
    writeFile(dir / "a/same.txt", "one");
    writeFile(dir / "b/same.txt", "two");
    writeFile(dir / "Tree/x.txt", "x");
    writeFile(dir / "v.corvanevault", "old");
    English en;
    struct Case {
        const char *what;
        QStringList items;
        std::string destination;
        std::string expected;
    };
    // Two items with one name would collide, since records keep an item's last path component and
    // not its folder. A destination equal to a chosen file counts as inside it, because the
    // finished vault would replace its own source. The last case has no folder to write into.
    const std::vector<Case> cases = {
        {"same names", {q(dir / "a/same.txt"), q(dir / "b/same.txt")}, dir / "v.corvanevault",
         "same.txt: two chosen items have this name; rename one of them"},
        {"vanished item", {q(dir / "Tree"), q(dir / "gone.txt")}, dir / "v.corvanevault", "gone.txt: could not be found"},
        {"inside a chosen folder", {q(dir / "Tree")}, dir / "Tree/in.corvanevault",
         "The vault file cannot be saved inside an item being locked."},
        {"over a chosen file", {q(dir / "v.corvanevault")}, dir / "v.corvanevault",
         "The vault file cannot be saved inside an item being locked."},
        {"no such folder", {q(dir / "Tree")}, dir / "nowhere/v.corvanevault", "Could not create the vault file."},
    };
    for (const auto &c : cases) {
        CopyJob job;
        EXPECT_EQ(failureOf([&] { VaultEngine::lock(c.items, q(c.destination), "n", "pw", job, nullptr); }), c.expected)
            << c.what;
        // The old vault must outlive each refusal, including those that named it as the
        // destination.
        EXPECT_EQ(readFile(dir / "v.corvanevault"), "old") << c.what;
        EXPECT_FALSE(fs::exists(dir / "Tree/in.corvanevault"));
    }
}

TEST(VaultLockUnlock, FileThatChangesSizeFailsTheLock)
{
    TempDir dir;
    const std::string big = dir / "Tree/big.bin";
    writeFile(dir / "v.corvanevault", "old");
    English en;
    for (bool shrink : {true, false}) {
        // The file is written anew each round because the round before changed its size. At more
        // than two 4 MiB pieces, part of it is still unread when the first report arrives.
        writeFile(big, bytesOf(2 * 4194304 + 10, 6));
        CopyJob job;
        bool changed = false;
        auto progress = [&](const VaultProgress &p) {
            // The change is made once, during packing; without the flag each further report would
            // append again.
            if (!changed && !p.verifying) {
                changed = true;
                // Shrinking to 4194309 bytes makes the file end before the recorded size is
                // reached; appending leaves bytes beyond it. The size is written ahead of the
                // content, so either would make the record wrong and the lock has to fail.
                if (shrink)
                    fs::resize_file(big, 4194304 + 5);
                else
                    std::ofstream(big, std::ios::binary | std::ios::app) << "more";
            }
        };
        EXPECT_EQ(failureOf([&] {
                      VaultEngine::lock({q(dir / "Tree")}, q(dir / "v.corvanevault"), "n", "pw", job, progress);
                  }),
                  "Tree/big.bin: changed while it was being locked")
            << shrink;
        EXPECT_EQ(readFile(dir / "v.corvanevault"), "old");
    }
}

// Opening a pipe for reading normally waits for a writer, and none comes here. An engine that
// opened one that way would hang this test instead of failing it.
TEST(VaultLockUnlock, PipesNeverHoldTheLock)
{
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "chosen.fifo").c_str(), 0600), 0);
    fs::create_directories(dir / "Tree");
    ASSERT_EQ(mkfifo((dir / "Tree/inner.fifo").c_str(), 0600), 0);
    writeFile(dir / "Tree/file.txt", "f");
    CopyJob job;
    auto result = VaultEngine::lock({q(dir / "chosen.fifo"), q(dir / "Tree")}, q(dir / "p.corvanevault"), "p", "pw",
                                    job, nullptr);
    EXPECT_EQ(result.files, 2); /* the chosen pipe, empty, and the file */
    // The single byte is the f in file.txt; the chosen pipe adds nothing.
    EXPECT_EQ(result.bytes, 1);
    // A pipe found inside a folder is skipped and reported, unlike the one chosen directly, which
    // is kept as an empty file.
    EXPECT_EQ(result.skipped, QStringList{QStringLiteral("Tree/inner.fifo")});
}

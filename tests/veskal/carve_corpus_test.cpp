/*
 * carve over real files nobody here wrote: a few files of each kind that
 * Debian's packages put under /usr/share on this machine, laid into the
 * free clusters of an mkntfs volume whose free space is in pieces. Every
 * file is contiguous; many lie between the pieces of larger files stored in
 * fragments (a WAV, a PDF, a 7z archive), others right after one another.
 * The list must name every contiguous file with its exact length, and no
 * hit may start where no file starts.
 *
 * With CORVANE_CARVE_CORPUS_OUT=<folder> the image and a manifest of what
 * lies where are left in that folder for bench/carve_photorec.sh, and files
 * the scan does not measure to their size even alone are laid too (they
 * are not checked); CORVANE_CARVE_CORPUS_PER_KIND sets how many files of
 * each kind are taken (4 when unset).
 */
#include "harness.h"

#include "image.h"
#include "ntfs_image.h"
#include "veskal_carve.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const uint64_t KiB = 1024;
const uint64_t MiB = 1024 * KiB;
const uint64_t CLUSTER = 4096;

/* Names that may hold a kind the scan knows; what a file really is comes
 * from measuring it by itself. */
const std::map<std::string, std::string> EXTENSION_GROUPS = {
    {".jpg", "jpg"},   {".jpeg", "jpg"}, {".png", "png"},   {".gif", "gif"},   {".pdf", "pdf"},
    {".zip", "zip"},   {".jar", "zip"},  {".odt", "zip"},   {".ods", "zip"},   {".odp", "zip"},
    {".epub", "zip"},  {".docx", "zip"}, {".xlsx", "zip"},  {".pptx", "zip"},  {".tif", "tif"},
    {".tiff", "tif"},  {".wav", "wav"},  {".webp", "webp"}, {".avi", "avi"},   {".mp4", "mp4"},
    {".m4a", "mp4"},   {".mov", "mp4"},  {".mp3", "mp3"},   {".7z", "7z"},     {".rar", "rar"},
    {".doc", "ole"},   {".xls", "ole"},  {".ppt", "ole"},   {".msg", "ole"},   {".rtf", "rtf"},
};
const char *const GROUPS[] = {"jpg", "png", "gif", "pdf", "zip", "tif", "wav", "webp",
                              "avi", "mp4", "mp3", "7z",  "rar", "ole", "rtf"};

/* The data begins as files of the group do. */
bool has_magic(const std::string &group, const std::string &d)
{
    auto starts = [&](const std::string &m, size_t at = 0) { return d.compare(at, m.size(), m) == 0; };
    if (group == "jpg")
        return starts("\xFF\xD8\xFF");
    if (group == "png")
        return starts("\x89PNG");
    if (group == "gif")
        return starts("GIF8");
    if (group == "pdf")
        return starts("%PDF-");
    if (group == "zip")
        return starts("PK\x03\x04");
    if (group == "tif")
        return starts(std::string("II*\0", 4)) || starts(std::string("MM\0*", 4));
    if (group == "wav" || group == "webp" || group == "avi")
        return starts("RIFF");
    if (group == "mp4")
        return starts("ftyp", 4);
    if (group == "mp3")
        return starts("ID3") || (d.size() > 1 && static_cast<unsigned char>(d[0]) == 0xFF);
    if (group == "7z")
        return starts("7z\xBC\xAF");
    if (group == "rar")
        return starts("Rar!");
    if (group == "ole")
        return starts("\xD0\xCF\x11\xE0");
    return group == "rtf" && starts("{\\rtf");
}

struct CorpusFile {
    std::string path;
    std::string kind; /* as the scan names it */
    std::string data;
    bool alone = true; /* measured to its size when standing alone */
};

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

/* The length and kind the scan gives a file standing alone. */
uint64_t measure_alone(const std::string &path, uint64_t size, std::string *kind)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const char *k = nullptr;
    uint64_t length = veskal_carve_measure(fd, 0, size, 0, &k);
    close(fd);
    *kind = k ? k : "";
    return length;
}

/* Up to per_kind files of each group, spread over the sorted candidates,
 * each one the scan measures to its exact size when it stands alone (a
 * file with bytes after its format's end cannot come back byte-exact from
 * any carver). Notes what had to be left out. With all, the others are
 * taken too (named by their group), for a comparison with other carvers. */
std::vector<CorpusFile> pick_corpus(size_t per_kind, bool all, std::vector<std::string> *notes)
{
    std::map<std::string, std::vector<std::pair<std::string, uint64_t>>> candidates;
    std::error_code ec;
    fs::recursive_directory_iterator it("/usr/share", fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2) || it->is_symlink(e2))
            continue;
        auto group = EXTENSION_GROUPS.find(lower(it->path().extension().string()));
        if (group == EXTENSION_GROUPS.end())
            continue;
        uint64_t size = it->file_size(e2);
        if (e2 || size < 2 * KiB || size > 4 * MiB)
            continue;
        candidates[group->second].push_back({it->path().string(), size});
    }
    std::vector<CorpusFile> out;
    std::set<size_t> seen; /* contents, by digest */
    for (const char *group : GROUPS) {
        auto &list = candidates[group];
        std::sort(list.begin(), list.end());
        size_t taken = 0, refused = 0;
        size_t stride = std::max<size_t>(1, list.size() / (per_kind * 3));
        for (size_t pass = 0; pass < stride && taken < per_kind; pass++) {
            for (size_t i = pass; i < list.size() && taken < per_kind; i += stride) {
                std::string kind;
                bool alone = measure_alone(list[i].first, list[i].second, &kind) == list[i].second;
                if (!alone && !all) {
                    refused++;
                    continue;
                }
                if (!alone)
                    kind = group;
                std::string data = read_file(list[i].first);
                if (data.size() != list[i].second || (!alone && !has_magic(group, data)) ||
                    !seen.insert(std::hash<std::string>()(data)).second)
                    continue;
                out.push_back({list[i].first, kind, std::move(data), alone});
                taken++;
                refused += !alone;
            }
        }
        if (list.empty())
            notes->push_back(std::string(group) + ": no files on this machine");
        else if (refused)
            notes->push_back(std::string(group) + ": " + std::to_string(refused) +
                             (all ? " taken" : " left out") +
                             " (not of that kind, or not measured to their size by themselves)");
    }
    return out;
}

/* A WAV of noise: its length comes from its declared size. */
std::string make_wav(size_t bytes, uint32_t seed)
{
    auto u32 = [](std::string &s, uint32_t v) {
        for (int i = 0; i < 4; i++)
            s += static_cast<char>(v >> (8 * i));
    };
    std::string fmt("\x01\x00\x01\x00\x40\x1F\x00\x00\x80\x3E\x00\x00\x02\x00\x10\x00", 16);
    std::string s = "RIFF";
    u32(s, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + bytes));
    s += "WAVEfmt ";
    u32(s, static_cast<uint32_t>(fmt.size()));
    s += fmt + "data";
    u32(s, static_cast<uint32_t>(bytes));
    return s + random_bytes(bytes, seed);
}

/* A 7z archive from the 7z tool (of noise, so nothing inside is stored
 * as it stands); "" without the tool. */
std::string make_7z(const TempDir &tmp)
{
    std::string noise = tmp.file("noise.bin"), archive = tmp.file("noise.7z");
    if (!put_file(noise, random_bytes(1200 * KiB, 46)))
        return "";
    std::string cmd = "command -v 7z >/dev/null 2>&1 && 7z a -bd '" + archive + "' '" + noise +
                      "' /usr/share/common-licenses/GPL-3 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return "";
    return read_file(archive);
}

/* The clusters the volume's $Bitmap calls free, as runs (first, count). */
std::vector<std::pair<uint64_t, uint64_t>> free_runs(const std::string &bitmap, uint64_t clusters)
{
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (uint64_t c = 0; c < clusters;) {
        auto used = [&](uint64_t i) { return (static_cast<unsigned char>(bitmap[i / 8]) >> (i % 8)) & 1; };
        if (used(c)) {
            c++;
            continue;
        }
        uint64_t first = c;
        while (c < clusters && !used(c))
            c++;
        runs.push_back({first, c - first});
    }
    return runs;
}

/* What was laid where: a whole corpus file, or one piece of a file stored
 * in fragments (only its first piece is a file's start). */
struct Placed {
    uint64_t offset;
    uint64_t length;
    std::string kind;
    bool contiguous;
    bool start;
    std::string name;
    bool alone; /* a corpus file measured to its size when alone */
};

/* Lays tokens into the free runs in order: a corpus file wholly inside one
 * run (skipping to the next run it fits in), a piece of a fragmented file
 * wherever the cursor is, across runs. */
struct Layer {
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    size_t run = 0;
    uint64_t used = 0; /* clusters used of runs[run] */
    std::string image;
    std::vector<Placed> placed;
    bool ok = true;

    bool whole(const std::string &data, const std::string &kind, const std::string &name, bool alone)
    {
        uint64_t need = (data.size() + CLUSTER - 1) / CLUSTER;
        while (run < runs.size() && runs[run].second - used < need) {
            run++;
            used = 0;
        }
        if (run == runs.size())
            return ok = false;
        uint64_t at = (runs[run].first + used) * CLUSTER;
        ok = ok && write_at(image, at, data.data(), data.size());
        placed.push_back({at, data.size(), kind, true, true, name, alone});
        used += need;
        return ok;
    }

    /* A piece of length bytes (a multiple of the cluster size, unless it is
     * the last) of data from offset from. */
    bool piece(const std::string &data, uint64_t from, uint64_t length, const std::string &kind,
               const std::string &name)
    {
        while (length > 0) {
            while (run < runs.size() && runs[run].second == used) {
                run++;
                used = 0;
            }
            if (run == runs.size())
                return ok = false;
            uint64_t room = (runs[run].second - used) * CLUSTER;
            uint64_t n = std::min(room, length);
            uint64_t at = (runs[run].first + used) * CLUSTER;
            ok = ok && write_at(image, at, data.data() + from, n);
            placed.push_back({at, n, kind, false, from == 0, name, false});
            used += (n + CLUSTER - 1) / CLUSTER;
            from += n;
            length -= n;
        }
        return ok;
    }
};

struct Hit {
    uint64_t offset, length;
    std::string kind;
};

std::vector<Hit> read_list(const std::string &text)
{
    std::vector<Hit> hits;
    for (const std::string &line : lines_of(text)) {
        std::istringstream in(line);
        Hit h;
        if (!(in >> h.offset >> h.length >> h.kind))
            ADD_FAILURE() << "malformed line: " << line;
        hits.push_back(h);
    }
    return hits;
}

} // namespace

TEST(VeskalCarveCorpus, RealFilesBetweenFragmentsComeBackWhole)
{
    if (!have_ntfs_tools() || !have_fuse())
        GTEST_SKIP() << "FUSE mounts do not work here (or the ntfs-3g tools are missing)";
    const char *per_env = std::getenv("CORVANE_CARVE_CORPUS_PER_KIND");
    size_t per_kind = per_env && std::atoi(per_env) > 0 ? static_cast<size_t>(std::atoi(per_env)) : 4;
    std::vector<std::string> notes;
    std::string out_dir = std::getenv("CORVANE_CARVE_CORPUS_OUT") ? std::getenv("CORVANE_CARVE_CORPUS_OUT") : "";
    std::vector<CorpusFile> corpus = pick_corpus(per_kind, !out_dir.empty(), &notes);
    for (const std::string &n : notes)
        std::cout << "note: " << n << "\n";
    if (corpus.empty())
        GTEST_SKIP() << "no file of a kind the scan knows under /usr/share";

    TempDir tmp;
    /* Files stored in fragments, with corpus files between their pieces:
     * kinds whose length comes from a declared size or a far end marker. */
    struct Fragmented {
        std::string kind, name, data;
    };
    std::vector<Fragmented> fragmented = {{"wav", "noise.wav", make_wav(1500 * KiB, 45)}};
    std::string sevenz = make_7z(tmp);
    if (!sevenz.empty())
        fragmented.push_back({"7z", "noise.7z", sevenz});
    else
        std::cout << "note: 7z is not installed: no fragmented 7z archive\n";
    for (const CorpusFile &f : corpus)
        if (f.kind == "pdf" && f.alone && f.data.size() > 64 * KiB) {
            fragmented.push_back({"pdf", "fragmented " + f.path, f.data});
            break;
        }

    uint64_t total = 0;
    for (const CorpusFile &f : corpus)
        total += f.data.size() + CLUSTER;
    for (const Fragmented &f : fragmented)
        total += f.data.size() + 4 * CLUSTER;
    /* Half the volume's free space will be holes between files in use. */
    const uint64_t filler = 256 * KiB;
    uint64_t fillers = (total / 2) / filler * 2 + 8;
    MkntfsOptions o;
    o.size = ((total + fillers * filler) * 3 / 2 + 24 * MiB + MiB - 1) / MiB * MiB;
    std::string image = out_dir.empty() ? tmp.file("corpus.img") : out_dir + "/corpus.img";
    ASSERT_TRUE(make_ntfs_image(image, o));
    {
        NtfsMount m(image, tmp.file("mnt"));
        ASSERT_TRUE(m.ok());
        for (uint64_t i = 0; i < fillers; i++) {
            std::string data = random_bytes(filler, static_cast<uint32_t>(1000 + i));
            ASSERT_TRUE(put_file(m.path() + "/filler" + std::to_string(i), data));
        }
        for (uint64_t i = 1; i < fillers; i += 2)
            ASSERT_EQ(unlink((m.path() + "/filler" + std::to_string(i)).c_str()), 0);
        ASSERT_TRUE(m.unmount());
    }
    std::string bitmap;
    ASSERT_TRUE(oracle_cat(image, "/$Bitmap", &bitmap));
    uint64_t clusters = o.size / CLUSTER;
    ASSERT_GE(bitmap.size() * 8, clusters);

    Layer l;
    l.image = image;
    l.runs = free_runs(bitmap, clusters);
    ASSERT_GE(l.runs.size(), 4u) << "the free space is in pieces";
    /* Kinds take turns, so that files of one kind follow files of others. */
    std::vector<const CorpusFile *> order;
    for (size_t round = 0; order.size() < corpus.size(); round++) {
        std::map<std::string, size_t> seen;
        for (const CorpusFile &f : corpus)
            if (seen[f.kind]++ == round)
                order.push_back(&f);
    }
    size_t next = 0;
    for (const Fragmented &f : fragmented) {
        /* Three pieces, with corpus files between them. */
        uint64_t third = f.data.size() / 3 / CLUSTER * CLUSTER;
        ASSERT_TRUE(l.piece(f.data, 0, third, f.kind, f.name));
        for (int k = 0; k < 3 && next < order.size(); k++, next++)
            ASSERT_TRUE(l.whole(order[next]->data, order[next]->kind, order[next]->path, order[next]->alone));
        ASSERT_TRUE(l.piece(f.data, third, third, f.kind, f.name));
        for (int k = 0; k < 3 && next < order.size(); k++, next++)
            ASSERT_TRUE(l.whole(order[next]->data, order[next]->kind, order[next]->path, order[next]->alone));
        ASSERT_TRUE(l.piece(f.data, 2 * third, f.data.size() - 2 * third, f.kind, f.name));
    }
    for (; next < order.size(); next++)
        ASSERT_TRUE(l.whole(order[next]->data, order[next]->kind, order[next]->path, order[next]->alone));
    if (!out_dir.empty()) {
        std::ofstream manifest(out_dir + "/manifest.tsv");
        for (const Placed &p : l.placed)
            if (p.start)
                manifest << p.offset << "\t" << p.length << "\t" << p.kind << "\t" << (p.contiguous ? 1 : 0) << "\t"
                         << p.name << "\n";
    }

    std::string list = tmp.file("list.txt");
    ToolResult r = run_tool({image, "carve", list});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Hit> hits = read_list(read_file(list));
    EXPECT_EQ(r.out, "found: " + std::to_string(hits.size()) + "\n");

    std::map<uint64_t, const Hit *> by_offset;
    for (const Hit &h : hits)
        by_offset[h.offset] = &h;
    std::map<std::string, std::pair<int, int>> recall; /* kind: found, laid */
    for (const Placed &p : l.placed) {
        if (!p.contiguous || !p.alone)
            continue;
        recall[p.kind].second++;
        auto it = by_offset.find(p.offset);
        bool exact = it != by_offset.end() && it->second->length == p.length && it->second->kind == p.kind;
        recall[p.kind].first += exact;
        EXPECT_TRUE(exact) << p.name << " (" << p.kind << ", " << p.length << " bytes at " << p.offset
                           << ") came back as "
                           << (it == by_offset.end() ? std::string("nothing")
                                                     : it->second->kind + " of " + std::to_string(it->second->length));
    }
    /* Every hit starts where a file starts: the files stored in fragments
     * may run over what lies between their pieces, which no carver can
     * tell, but nothing else may. */
    std::set<uint64_t> starts;
    for (const Placed &p : l.placed)
        if (p.start)
            starts.insert(p.offset);
    for (const Hit &h : hits)
        EXPECT_TRUE(starts.count(h.offset)) << "a hit that is no file: " << h.kind << " of " << h.length << " at "
                                            << h.offset;

    /* A copy-out of each gives the file's bytes. */
    std::string copy = tmp.file("copy");
    for (const Placed &p : l.placed) {
        if (!p.contiguous || !p.alone || !by_offset.count(p.offset))
            continue;
        ToolResult c = run_tool({image, "carve-read", std::to_string(p.offset), std::to_string(p.length), copy});
        ASSERT_EQ(c.code, 0) << c.err;
        const CorpusFile *f = nullptr;
        for (const CorpusFile &k : corpus)
            if (k.path == p.name)
                f = &k;
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(read_file(copy) == f->data) << p.name;
    }
    for (const auto &[kind, counts] : recall)
        std::cout << "recall " << kind << ": " << counts.first << " of " << counts.second << "\n";
}

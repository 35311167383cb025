/*
 * veskal_carve.cpp -- carve and carve-read.
 *
 * The area is read in 1 MiB windows through a small cache of two; the scan
 * looks at every 512-byte boundary for the first bytes of a known kind and
 * hands the position to that kind's detector, which walks the format's own
 * structure (markers, chunks, boxes, directories, blocks, frames) to find
 * where the file ends. A file never ends past the start of another file
 * where its format says it could already have ended. After a hit whose
 * structure accounts for all of its bytes the scan goes on after it; after
 * any other hit (a declared size, a far end marker) it goes on inside, so
 * that files stored between the pieces of a fragmented one are found too.
 *
 * Everything read here is untrusted: every length and offset found on the
 * disk is checked against the area before it is used, every walk has a
 * bound on how far it looks and how many steps it takes, and a hit is only
 * listed when it lies wholly inside the area.
 */
#include "veskal_carve.h"

#include "veskal_recover.h"
#include "veskal_sidefiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

typedef unsigned long long ull;

const uint64_t KiB = 1024;
const uint64_t MiB = 1024 * KiB;
const uint64_t GiB = 1024 * MiB;

const uint64_t WINDOW = MiB;      /* bytes of one window of the area */
const uint64_t STEP = 512;        /* the scan looks at every such boundary */
const uint64_t MIN_HIT = 256;     /* shorter hits are dropped */
const uint64_t CANDIDATE_BYTES = 16;

/* ---- the area reader ----------------------------------------------------- */

struct window {
    uint8_t *data;
    uint64_t start;  /* a multiple of WINDOW inside the area */
    uint64_t valid;  /* bytes read; 0 when the window could not be read */
    bool loaded;
    uint64_t used;   /* when it was last used, for replacing the older one */
};

struct area_reader {
    int fd;
    uint64_t base;
    uint64_t size;
    window win[2];
    uint64_t clock;
    /* Measuring a file that may start inside another one: its detector
     * does not look for further files inside it in turn. */
    bool nested;
};

void reader_init(area_reader *r, int fd, uint64_t base, uint64_t size)
{
    std::memset(r, 0, sizeof *r);
    r->fd = fd;
    r->base = base;
    r->size = size;
}

/* Both windows' buffers; -12 when there is no memory. */
int reader_alloc(area_reader *r)
{
    for (window &w : r->win) {
        w.data = static_cast<uint8_t *>(std::malloc(WINDOW));
        if (!w.data)
            return NTFS_ENOMEM;
    }
    return 0;
}

void reader_free(area_reader *r)
{
    for (window &w : r->win) {
        std::free(w.data);
        w.data = nullptr;
    }
}

/* The window holding position p, read when needed; null when it lies past
 * the area or nothing of it could be read. */
const window *reader_load(area_reader *r, uint64_t p)
{
    if (p >= r->size)
        return nullptr;
    uint64_t start = p - p % WINDOW;
    r->clock++;
    for (window &w : r->win) {
        if (w.loaded && w.start == start) {
            w.used = r->clock;
            return w.valid ? &w : nullptr;
        }
    }
    window &w = r->win[0].used <= r->win[1].used ? r->win[0] : r->win[1];
    uint64_t want = r->size - start < WINDOW ? r->size - start : WINDOW;
    uint64_t got = 0;
    while (got < want) {
        ssize_t n = pread(r->fd, w.data + got, want - got, static_cast<off_t>(r->base + start + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; /* an error after some bytes keeps what was read */
        got += static_cast<uint64_t>(n);
    }
    if (got < WINDOW)
        std::memset(w.data + got, 0, WINDOW - got);
    w.start = start;
    w.valid = got;
    w.loaded = true;
    w.used = r->clock;
    return got ? &w : nullptr;
}

/* The bytes from p to the end of the valid part of its window: a pointer
 * and their count, or null. Valid until the next load. */
const uint8_t *reader_span(area_reader *r, uint64_t p, uint64_t *count)
{
    const window *w = reader_load(r, p);
    if (!w || p - w->start >= w->valid)
        return nullptr;
    *count = w->valid - (p - w->start);
    return w->data + (p - w->start);
}

/* The byte at p, or -1. */
int reader_byte(area_reader *r, uint64_t p)
{
    uint64_t n = 0;
    const uint8_t *s = reader_span(r, p, &n);
    return s ? *s : -1;
}

/* Bytes p to p + k into out, across windows; false when any is missing. */
bool reader_copy(area_reader *r, uint64_t p, void *out, uint64_t k)
{
    uint8_t *o = static_cast<uint8_t *>(out);
    if (k > r->size || p > r->size - k)
        return false;
    while (k > 0) {
        uint64_t n = 0;
        const uint8_t *s = reader_span(r, p, &n);
        if (!s)
            return false;
        if (n > k)
            n = k;
        std::memcpy(o, s, n);
        o += n;
        p += n;
        k -= n;
    }
    return true;
}

uint64_t clamp_limit(const area_reader *r, uint64_t limit)
{
    return limit < r->size ? limit : r->size;
}

/* p + n without passing 2^64 - 1. */
uint64_t add_sat(uint64_t p, uint64_t n)
{
    return p > UINT64_MAX - n ? UINT64_MAX : p + n;
}

/* The first position at or after from where byte value stands, before
 * limit; UINT64_MAX when there is none (or the area cannot be read). */
uint64_t reader_find_byte(area_reader *r, uint8_t value, uint64_t from, uint64_t limit)
{
    limit = clamp_limit(r, limit);
    while (from < limit) {
        uint64_t n = 0;
        const uint8_t *s = reader_span(r, from, &n);
        if (!s)
            return UINT64_MAX;
        if (n > limit - from)
            n = limit - from;
        const void *hit = std::memchr(s, value, n);
        if (hit)
            return from + static_cast<uint64_t>(static_cast<const uint8_t *>(hit) - s);
        from += n;
    }
    return UINT64_MAX;
}

/* The first position at or after from where the pattern starts and ends
 * at or before min(limit, area size); UINT64_MAX when there is none. */
uint64_t reader_find(area_reader *r, const void *pattern, uint64_t length, uint64_t from, uint64_t limit)
{
    const uint8_t *pat = static_cast<const uint8_t *>(pattern);
    limit = clamp_limit(r, limit);
    uint8_t probe[16];
    while (length <= limit && from <= limit - length) {
        uint64_t at = reader_find_byte(r, pat[0], from, limit - length + 1);
        if (at == UINT64_MAX)
            return UINT64_MAX;
        if (reader_copy(r, at, probe, length) && std::memcmp(probe, pat, length) == 0)
            return at;
        from = at + 1;
    }
    return UINT64_MAX;
}

/* ---- numbers ------------------------------------------------------------- */

uint32_t le16(const uint8_t *b)
{
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8;
}
uint32_t le32(const uint8_t *b)
{
    return le16(b) | le16(b + 2) << 16;
}
uint64_t le64(const uint8_t *b)
{
    return static_cast<uint64_t>(le32(b)) | static_cast<uint64_t>(le32(b + 4)) << 32;
}
uint32_t be16(const uint8_t *b)
{
    return static_cast<uint32_t>(b[0]) << 8 | b[1];
}
uint32_t be32(const uint8_t *b)
{
    return be16(b) << 16 | be16(b + 2);
}
uint64_t be64(const uint8_t *b)
{
    return static_cast<uint64_t>(be32(b)) << 32 | be32(b + 4);
}

bool read_le32(area_reader *r, uint64_t p, uint32_t *v)
{
    uint8_t b[4];
    if (!reader_copy(r, p, b, 4))
        return false;
    *v = le32(b);
    return true;
}

bool read_be32(area_reader *r, uint64_t p, uint32_t *v)
{
    uint8_t b[4];
    if (!reader_copy(r, p, b, 4))
        return false;
    *v = be32(b);
    return true;
}

bool printable4(const uint8_t *b)
{
    for (int i = 0; i < 4; i++)
        if (b[i] < 0x20 || b[i] > 0x7E)
            return false;
    return true;
}

uint32_t crc32_update(uint32_t crc, const uint8_t *p, uint64_t n)
{
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    crc = ~crc;
    for (uint64_t i = 0; i < n; i++)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

/* CRC32 of the bytes p to p + n of the area; false when they are missing. */
bool reader_crc32(area_reader *r, uint64_t p, uint64_t n, uint32_t *out)
{
    uint32_t crc = 0;
    if (n > r->size || p > r->size - n)
        return false;
    while (n > 0) {
        uint64_t k = 0;
        const uint8_t *s = reader_span(r, p, &k);
        if (!s)
            return false;
        if (k > n)
            k = n;
        crc = crc32_update(crc, s, k);
        p += k;
        n -= k;
    }
    *out = crc;
    return true;
}

/* ---- detectors ------------------------------------------------------------- */

/* What a detector found besides the length. A file is whole when its own
 * structure accounts for every byte of it, so that nothing else can lie
 * inside: a file measured by walking its parts one after the other to its
 * first possible end, or one whose parts were found where its own offsets
 * put them. A file measured by a declared size or a far end marker is not
 * whole: when it was stored in pieces, its range holds whatever lay between
 * them, and the scan looks at the sectors inside it for other files. own
 * lists the 512-byte boundaries inside it where its format itself places a
 * part that is a file of its own (a raw photo's preview picture), which are
 * not other files. */
struct carve_hit {
    const char *kind = nullptr;
    bool whole = false;
    std::vector<uint64_t> own;
};

/* Each answers the length of the file starting at p (0 for none) and fills
 * *h. */

/* A file the scan would list starts at q. Asked by detectors whose file
 * could already have ended before q; false while measuring such a file. */
bool other_file_at(area_reader *r, uint64_t q);

uint64_t round_up_step(uint64_t p)
{
    return add_sat(p, STEP - 1) / STEP * STEP;
}

uint64_t detect_jpeg(area_reader *r, uint64_t p, carve_hit *out)
{
    const uint64_t limit = add_sat(p, 100 * MiB);
    uint64_t q = p + 2;
    int segments = 0;
    for (;;) {
        if (q >= limit)
            return 0;
        uint8_t m[4];
        if (!reader_copy(r, q, m, 2) || m[0] != 0xFF)
            return 0;
        uint8_t code = m[1];
        if (code == 0xFF) { /* fill byte */
            q += 1;
            continue;
        }
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            q += 2;
            continue;
        }
        if (code == 0xD9) {
            if (segments < 2)
                return 0;
            out->kind = "jpg";
            out->whole = true;
            return q + 2 - p;
        }
        if (!reader_copy(r, q, m, 4))
            return 0;
        uint32_t length = be16(m + 2);
        if (length < 2)
            return 0;
        segments++;
        q += 2 + length;
        if (code != 0xDA)
            continue;
        /* Entropy-coded data: to the next FF that is neither stuffing (00),
         * a restart marker (D0-D7) nor fill (FF). */
        for (;;) {
            uint64_t at = reader_find_byte(r, 0xFF, q, limit);
            if (at == UINT64_MAX)
                return 0;
            int next = reader_byte(r, at + 1);
            if (next < 0)
                return 0;
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                q = at + 2;
                continue;
            }
            if (next == 0xFF) {
                q = at + 1;
                continue;
            }
            q = at;
            break;
        }
    }
}

bool ascii_letters4(const uint8_t *b)
{
    for (int i = 0; i < 4; i++)
        if (!((b[i] >= 'A' && b[i] <= 'Z') || (b[i] >= 'a' && b[i] <= 'z')))
            return false;
    return true;
}

uint64_t detect_png(area_reader *r, uint64_t p, carve_hit *out)
{
    uint64_t q = p + 8;
    bool first = true, whole = true;
    for (;;) {
        if (q - p > 512 * MiB)
            return 0;
        uint8_t h[8];
        if (!reader_copy(r, q, h, 8) || !ascii_letters4(h + 4))
            return 0;
        if (first && std::memcmp(h + 4, "IHDR", 4) != 0)
            return 0;
        first = false;
        uint64_t length = be32(h);
        /* Every chunk's CRC in place shows that no foreign bytes lie inside. */
        uint32_t crc = 0, stored = 0;
        if (whole && (!reader_crc32(r, q + 4, 4 + length, &crc) || !read_be32(r, q + 8 + length, &stored) ||
                      crc != stored))
            whole = false;
        q += 12 + length;
        if (std::memcmp(h + 4, "IEND", 4) == 0) {
            out->kind = "png";
            out->whole = whole;
            return q - p;
        }
    }
}

/* What starts at q follows the keyword "stream" and its end of line: the
 * content of one of the PDF's own streams (an embedded picture). */
bool pdf_stream_content(area_reader *r, uint64_t q)
{
    uint8_t b[8];
    if (q < sizeof b || !reader_copy(r, q - sizeof b, b, sizeof b))
        return false;
    return std::memcmp(b + 1, "stream\n", 7) == 0 || std::memcmp(b, "stream\r\n", 8) == 0 ||
           std::memcmp(b + 1, "stream\r", 7) == 0;
}

/* Another file starts at a 512-byte boundary in [from, until), other than
 * the PDF's own stream content. */
bool pdf_other_file_between(area_reader *r, uint64_t from, uint64_t until)
{
    for (uint64_t b = round_up_step(from); b < until; b += STEP)
        if (!pdf_stream_content(r, b) && other_file_at(r, b))
            return true;
    return false;
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

/* White space between PDF tokens. */
bool pdf_blank(int c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f';
}

/* The last "startxref" before end names where the last cross-reference
 * section lies from p; true when that section is there: "xref" or an
 * object "N G obj" (a cross-reference stream). Bytes stored between pieces
 * of the file would have moved it. */
bool pdf_xref_in_place(area_reader *r, uint64_t p, uint64_t end)
{
    uint64_t from = end - p > 1024 ? end - 1024 : p;
    uint64_t at = UINT64_MAX;
    for (uint64_t k = reader_find(r, "startxref", 9, from, end); k != UINT64_MAX;
         k = reader_find(r, "startxref", 9, k + 1, end))
        at = k;
    if (at == UINT64_MAX)
        return false;
    uint64_t q = at + 9;
    for (int i = 0; i < 8 && pdf_blank(reader_byte(r, q)); i++)
        q++;
    uint64_t offset = 0;
    int digits = 0;
    for (int c = reader_byte(r, q); is_digit(c) && digits < 19; c = reader_byte(r, ++q), digits++)
        offset = offset * 10 + static_cast<uint64_t>(c - '0');
    if (digits == 0 || offset >= end - p)
        return false;
    uint8_t b[32];
    uint64_t n = end - (p + offset) < sizeof b ? end - (p + offset) : sizeof b;
    if (!reader_copy(r, p + offset, b, n))
        return false;
    if (n >= 4 && std::memcmp(b, "xref", 4) == 0)
        return true;
    /* N G obj */
    uint64_t i = 0;
    for (int part = 0; part < 2; part++) {
        uint64_t start = i;
        while (i < n && is_digit(b[i]))
            i++;
        if (i == start || i >= n || !pdf_blank(b[i]))
            return false;
        while (i < n && pdf_blank(b[i]))
            i++;
    }
    return n - i >= 3 && std::memcmp(b + i, "obj", 3) == 0;
}

uint64_t detect_pdf(area_reader *r, uint64_t p, carve_hit *out)
{
    const uint64_t limit = add_sat(p, 256 * MiB);
    /* The first "%%EOF" may lie anywhere in the bound; each later one (an
     * incremental update) within 2 MiB of the one before, and only when no
     * other file starts in between: the PDF could have ended at the one
     * before, and a later "%%EOF" past another file's start is that
     * file's. */
    uint64_t end = UINT64_MAX;
    uint64_t from = p + 5, until = limit;
    for (;;) {
        uint64_t at = reader_find(r, "%%EOF", 5, from, until);
        if (at == UINT64_MAX)
            break;
        if (end != UINT64_MAX && pdf_other_file_between(r, end, at))
            break;
        end = at + 5;
        from = end;
        until = add_sat(end, 2 * MiB);
        if (until > limit)
            until = limit;
    }
    if (end == UINT64_MAX)
        return 0;
    for (int i = 0; i < 2; i++) {
        int c = reader_byte(r, end);
        if (c != '\r' && c != '\n')
            break;
        end++;
    }
    out->kind = "pdf";
    out->whole = pdf_xref_in_place(r, p, end);
    return end - p;
}

uint64_t detect_zip(area_reader *r, uint64_t p, carve_hit *out)
{
    const uint64_t limit = add_sat(p, GiB);
    uint64_t from = p + 30;
    for (int tries = 0; tries < 64; tries++) {
        uint64_t at = reader_find(r, "PK\x05\x06", 4, from, limit);
        if (at == UINT64_MAX)
            return 0;
        from = at + 1;
        uint8_t e[22];
        if (!reader_copy(r, at, e, sizeof e))
            continue;
        uint64_t cd_size = le32(e + 12), cd_offset = le32(e + 16);
        if (cd_size <= 45 || cd_offset + cd_size != at - p)
            continue;
        uint64_t cd = p + cd_offset;
        uint64_t cd_end = cd + (cd_size < MiB ? cd_size : MiB);
        if (reader_find(r, "word/document", 13, cd, cd_end) != UINT64_MAX)
            out->kind = "docx";
        else if (reader_find(r, "xl/workbook", 11, cd, cd_end) != UINT64_MAX)
            out->kind = "xlsx";
        else if (reader_find(r, "ppt/presenta", 12, cd, cd_end) != UINT64_MAX)
            out->kind = "pptx";
        else
            out->kind = "zip";
        /* Its end record found its central directory exactly where the
         * directory's own offset puts it: bytes stored between pieces of
         * the file would have moved the directory away. */
        out->whole = true;
        return cd_offset + cd_size + 22 + le16(e + 20);
    }
    return 0;
}

uint64_t detect_isobmff(area_reader *r, uint64_t p, carve_hit *out)
{
    uint8_t h[16];
    if (!reader_copy(r, p, h, 12))
        return 0;
    uint32_t first = be32(h);
    if (first < 12 || first > 4096)
        return 0;
    const uint8_t *brand = h + 8;
    const char *k = "mp4";
    if (std::memcmp(brand, "qt  ", 4) == 0)
        k = "mov";
    else if (std::memcmp(brand, "heic", 4) == 0 || std::memcmp(brand, "heix", 4) == 0 ||
             std::memcmp(brand, "mif1", 4) == 0 || std::memcmp(brand, "msf1", 4) == 0)
        k = "heic";
    uint64_t q = p;
    int boxes = 0;
    bool key = false, last_mdat = false;
    for (;;) {
        if (q - p > 64 * GiB)
            return 0;
        /* The file could end after any box: it does where another file
         * starts at a 512-byte boundary. */
        if (boxes > 1 && key && q % STEP == 0 && other_file_at(r, q))
            break;
        if (!reader_copy(r, q, h, 8))
            break;
        uint64_t size = be32(h);
        if (size == 1) {
            if (!reader_copy(r, q + 8, h + 8, 8))
                break;
            size = be64(h + 8);
        }
        if (size <= 7 || !printable4(h + 4) || size > r->size - q)
            break;
        boxes++;
        if (std::memcmp(h + 4, "moov", 4) == 0 || std::memcmp(h + 4, "mdat", 4) == 0 ||
            std::memcmp(h + 4, "meta", 4) == 0)
            key = true;
        last_mdat = std::memcmp(h + 4, "mdat", 4) == 0;
        q += size;
    }
    if (boxes < 2 || !key)
        return 0;
    out->kind = k;
    /* A box found where the media data's declared size ends shows that
     * nothing foreign lies inside it; media data that ends the file cannot
     * be told from media data with something else stored between its
     * pieces. */
    out->whole = !last_mdat;
    return q - p;
}

/* GIF data sub-blocks from q: the position after the terminating empty
 * one, or UINT64_MAX. */
uint64_t gif_sub_blocks(area_reader *r, uint64_t q, uint64_t limit)
{
    for (;;) {
        if (q >= limit)
            return UINT64_MAX;
        int n = reader_byte(r, q);
        if (n < 0)
            return UINT64_MAX;
        q += 1 + static_cast<uint64_t>(n);
        if (n == 0)
            return q;
    }
}

uint64_t detect_gif(area_reader *r, uint64_t p, carve_hit *out)
{
    const uint64_t limit = add_sat(p, 256 * MiB);
    uint8_t h[13];
    if (!reader_copy(r, p, h, sizeof h))
        return 0;
    uint64_t q = p + 13;
    if (h[10] & 0x80)
        q += 3ull << ((h[10] & 7) + 1);
    int images = 0;
    for (;;) {
        if (q >= limit)
            return 0;
        int c = reader_byte(r, q);
        if (c == '!') {
            if (reader_byte(r, q + 1) < 0)
                return 0;
            q = gif_sub_blocks(r, q + 2, limit);
        } else if (c == ',') {
            uint8_t d[10];
            if (!reader_copy(r, q, d, sizeof d))
                return 0;
            q += 10;
            if (d[9] & 0x80)
                q += 3ull << ((d[9] & 7) + 1);
            if (reader_byte(r, q) < 0) /* the code size */
                return 0;
            q = gif_sub_blocks(r, q + 1, limit);
            images++;
        } else if (c == ';') {
            if (images == 0)
                return 0;
            out->kind = "gif";
            out->whole = true;
            return q + 1 - p;
        } else {
            return 0;
        }
        if (q == UINT64_MAX)
            return 0;
    }
}

/* ---- TIFF and the raw camera files built on it ------------------------- */

const uint32_t TIFF_DIRECTORIES = 64;
const uint32_t TIFF_ENTRIES = 1024;
const uint32_t TIFF_DEPTH = 3;
const uint32_t TIFF_PIECES = 65536;
const uint32_t TIFF_SUBDIRS = 64;

struct tiff_walk {
    area_reader *r;
    uint64_t p;
    bool little;
    uint64_t end;          /* furthest byte reached, from p */
    uint32_t directories;
    bool image;
    bool broken;
    bool dng;
    char make[16];
    std::vector<uint64_t> *own; /* aligned starts of its pieces */
};

const size_t TIFF_OWN = 4096;

/* A piece of the file at offset at from p: a start inside it that is the
 * file's own. */
void tiff_own(tiff_walk *t, uint64_t at)
{
    uint64_t q = add_sat(t->p, at);
    if (q % STEP == 0 && at != 0 && t->own->size() < TIFF_OWN)
        t->own->push_back(q);
}

uint32_t tiff16(const tiff_walk *t, const uint8_t *b)
{
    return t->little ? le16(b) : be16(b);
}
uint32_t tiff32(const tiff_walk *t, const uint8_t *b)
{
    return t->little ? le32(b) : be32(b);
}

uint64_t tiff_type_size(uint32_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7:
        return 1;
    case 3: case 8:
        return 2;
    case 4: case 9: case 11: case 13:
        return 4;
    case 5: case 10: case 12:
        return 8;
    default:
        return 0;
    }
}

void tiff_reach(tiff_walk *t, uint64_t end)
{
    if (end > t->end)
        t->end = end;
}

/* One entry of a directory, as read. */
struct tiff_entry {
    uint32_t tag, type, count;
    uint8_t value[4];
};

/* Element i of an entry's SHORT or LONG array; false when it cannot be read. */
bool tiff_element(tiff_walk *t, const tiff_entry *e, uint32_t i, uint64_t *out)
{
    uint64_t size = tiff_type_size(e->type);
    if ((e->type != 3 && e->type != 4 && e->type != 13) || i >= e->count)
        return false;
    uint8_t b[4];
    if (static_cast<uint64_t>(e->count) * size <= 4) {
        std::memcpy(b, e->value + i * size, size);
    } else {
        uint64_t at = t->p + tiff32(t, e->value) + static_cast<uint64_t>(i) * size;
        if (!reader_copy(t->r, at, b, size))
            return false;
    }
    *out = size == 2 ? tiff16(t, b) : tiff32(t, b);
    return true;
}

/* Offsets from one entry paired with lengths from another. */
void tiff_pieces(tiff_walk *t, const tiff_entry *offsets, const tiff_entry *lengths)
{
    uint32_t n = offsets->count < lengths->count ? offsets->count : lengths->count;
    if (n > TIFF_PIECES)
        n = TIFF_PIECES;
    for (uint32_t i = 0; i < n; i++) {
        uint64_t at = 0, length = 0;
        if (!tiff_element(t, offsets, i, &at) || !tiff_element(t, lengths, i, &length)) {
            t->broken = true;
            return;
        }
        if (length > 0) {
            t->image = true;
            tiff_reach(t, at + length);
            tiff_own(t, at);
        }
    }
}

void tiff_directory_chain(tiff_walk *t, uint64_t offset, uint32_t depth);

/* One directory at offset (from p); answers the next one's offset. */
uint64_t tiff_directory(tiff_walk *t, uint64_t offset, uint32_t depth)
{
    uint8_t b[12];
    if (!reader_copy(t->r, t->p + offset, b, 2)) {
        t->broken = true;
        return 0;
    }
    uint32_t count = tiff16(t, b);
    if (count == 0 || count > TIFF_ENTRIES) {
        t->broken = true;
        return 0;
    }
    uint64_t after = offset + 2 + 12ull * count;
    tiff_reach(t, after + 4);
    tiff_entry strips[2] = {}, tiles[2] = {}, jpeg[2] = {};
    bool have_strips[2] = {false, false}, have_tiles[2] = {false, false}, have_jpeg[2] = {false, false};
    uint64_t subdirs[TIFF_SUBDIRS];
    uint32_t subdir_count = 0;
    for (uint32_t i = 0; i < count && !t->broken; i++) {
        if (!reader_copy(t->r, t->p + offset + 2 + 12ull * i, b, 12)) {
            t->broken = true;
            return 0;
        }
        tiff_entry e;
        e.tag = tiff16(t, b);
        e.type = tiff16(t, b + 2);
        e.count = tiff32(t, b + 4);
        std::memcpy(e.value, b + 8, 4);
        uint64_t bytes = static_cast<uint64_t>(e.count) * tiff_type_size(e.type);
        if (bytes > 4)
            tiff_reach(t, static_cast<uint64_t>(tiff32(t, e.value)) + bytes);
        switch (e.tag) {
        case 273: strips[0] = e; have_strips[0] = true; break;
        case 279: strips[1] = e; have_strips[1] = true; break;
        case 324: tiles[0] = e; have_tiles[0] = true; break;
        case 325: tiles[1] = e; have_tiles[1] = true; break;
        case 513: jpeg[0] = e; have_jpeg[0] = true; break;
        case 514: jpeg[1] = e; have_jpeg[1] = true; break;
        case 50706: t->dng = true; break;
        case 271:
            if (e.type == 2 && t->make[0] == 0) {
                uint32_t n = e.count < 15 ? e.count : 15;
                if (e.count <= 4)
                    std::memcpy(t->make, e.value, n);
                else if (!reader_copy(t->r, t->p + tiff32(t, e.value), t->make, n))
                    std::memset(t->make, 0, sizeof t->make);
                t->make[n] = 0;
            }
            break;
        case 330: case 34665: case 34853:
            if (depth < TIFF_DEPTH)
                for (uint32_t k = 0; k < e.count && subdir_count < TIFF_SUBDIRS; k++) {
                    uint64_t sub = 0;
                    if (tiff_element(t, &e, k, &sub) && sub != 0)
                        subdirs[subdir_count++] = sub;
                }
            break;
        default:
            break;
        }
    }
    if (have_strips[0] && have_strips[1])
        tiff_pieces(t, &strips[0], &strips[1]);
    if (have_tiles[0] && have_tiles[1])
        tiff_pieces(t, &tiles[0], &tiles[1]);
    if (have_jpeg[0] && have_jpeg[1]) {
        uint64_t at = 0, length = 0;
        if (tiff_element(t, &jpeg[0], 0, &at) && tiff_element(t, &jpeg[1], 0, &length) && length > 0) {
            t->image = true;
            tiff_reach(t, at + length);
            tiff_own(t, at);
        }
    }
    uint8_t next[4];
    if (!reader_copy(t->r, t->p + after, next, 4)) {
        t->broken = true;
        return 0;
    }
    for (uint32_t k = 0; k < subdir_count && !t->broken; k++)
        tiff_directory_chain(t, subdirs[k], depth + 1);
    return tiff32(t, next);
}

void tiff_directory_chain(tiff_walk *t, uint64_t offset, uint32_t depth)
{
    while (offset != 0 && !t->broken) {
        if (t->directories >= TIFF_DIRECTORIES)
            return;
        t->directories++;
        offset = tiff_directory(t, offset, depth);
    }
}

uint64_t detect_tiff(area_reader *r, uint64_t p, carve_hit *out)
{
    uint8_t h[16];
    if (!reader_copy(r, p, h, 16))
        return 0;
    tiff_walk t;
    std::memset(&t, 0, sizeof t);
    t.r = r;
    t.p = p;
    t.little = h[0] == 'I';
    std::vector<uint64_t> own;
    t.own = &own;
    uint64_t first = tiff32(&t, h + 4);
    if (first % 2 != 0 || first < 8)
        return 0;
    tiff_directory_chain(&t, first, 0);
    /* Offsets are 32-bit: nothing reaches beyond 4 GiB and a bit. */
    if (t.broken || !t.image || t.end < 16 || t.end > 8 * GiB)
        return 0;
    if (h[8] == 'C' && h[9] == 'R' && h[10] == 2)
        out->kind = "cr2";
    else if (t.dng)
        out->kind = "dng";
    else if (std::strncmp(t.make, "NIKON", 5) == 0)
        out->kind = "nef";
    else if (std::strncmp(t.make, "SONY", 4) == 0)
        out->kind = "arw";
    else
        out->kind = "tif";
    /* Its pieces lie wherever its offsets put them: not whole. */
    std::sort(own.begin(), own.end());
    out->own = std::move(own);
    return t.end;
}

uint64_t detect_riff(area_reader *r, uint64_t p, carve_hit *out)
{
    uint8_t h[16];
    if (!reader_copy(r, p, h, 16))
        return 0;
    const char *k = nullptr;
    if (std::memcmp(h + 8, "WAVE", 4) == 0)
        k = "wav";
    else if (std::memcmp(h + 8, "AVI ", 4) == 0)
        k = "avi";
    else if (std::memcmp(h + 8, "WEBP", 4) == 0)
        k = "webp";
    uint64_t size = le32(h + 4);
    if (!k || size <= 11 || !printable4(h + 12))
        return 0;
    uint64_t length = size + 8;
    if (length > r->size - p)
        return 0;
    if (std::strcmp(k, "avi") == 0) {
        /* Files past 1 GiB go on in "AVIX" extension lists. */
        for (int i = 0; i < 63; i++) {
            uint64_t q = p + length + (length & 1);
            uint8_t x[12];
            if (!reader_copy(r, q, x, sizeof x) || std::memcmp(x, "RIFF", 4) != 0 ||
                std::memcmp(x + 8, "AVIX", 4) != 0)
                break;
            uint64_t more = static_cast<uint64_t>(le32(x + 4)) + 8;
            more += more & 1;
            if (more > r->size - q)
                break;
            length = q + more - p;
        }
    }
    out->kind = k;
    return length;
}

/* ---- OLE compound files ------------------------------------------------------ */

const uint32_t OLE_FREE = 0xFFFFFFFFu;
const uint32_t OLE_MAX_REGULAR = 0xFFFFFFFAu;

struct ole_file {
    area_reader *r;
    uint64_t p;
    uint32_t shift;
    uint32_t per;       /* entries of one FAT sector */
    uint32_t *fat;      /* sector numbers of the FAT */
    uint32_t fat_count;
};

uint64_t ole_sector(const ole_file *o, uint32_t sector)
{
    return o->p + ((static_cast<uint64_t>(sector) + 1) << o->shift);
}

/* The FAT entry of sector s; false when it cannot be read. */
bool ole_next(ole_file *o, uint32_t s, uint32_t *next)
{
    uint32_t index = s / o->per;
    if (index >= o->fat_count || o->fat[index] > OLE_MAX_REGULAR)
        return false;
    return read_le32(o->r, ole_sector(o, o->fat[index]) + 4ull * (s % o->per), next);
}

bool utf16_is(const uint8_t *name, uint32_t bytes, const char *ascii, bool prefix)
{
    size_t n = std::strlen(ascii);
    uint32_t units = bytes / 2;
    if (units > 0 && le16(name + 2 * (units - 1)) == 0)
        units--; /* the terminating zero */
    if (prefix ? units < n : units != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (le16(name + 2 * i) != static_cast<uint8_t>(ascii[i]))
            return false;
    return true;
}

const char *ole_kind(ole_file *o, uint32_t directory)
{
    const uint32_t sector_bytes = 1u << o->shift;
    bool doc = false, xls = false, ppt = false, msg = false;
    uint32_t s = directory;
    for (int sectors = 0; sectors < 15 && s <= OLE_MAX_REGULAR; sectors++) {
        for (uint32_t e = 0; e < sector_bytes / 128; e++) {
            uint8_t entry[128];
            if (!reader_copy(o->r, ole_sector(o, s) + 128ull * e, entry, sizeof entry))
                return "ole";
            uint32_t bytes = le16(entry + 64);
            if (bytes > 64)
                bytes = 64;
            doc = doc || utf16_is(entry, bytes, "WordDocument", false);
            xls = xls || utf16_is(entry, bytes, "Workbook", false) || utf16_is(entry, bytes, "Book", false);
            ppt = ppt || utf16_is(entry, bytes, "PowerPoint Document", false);
            msg = msg || utf16_is(entry, bytes, "__substg1.0_", true);
        }
        if (!ole_next(o, s, &s))
            break;
    }
    return doc ? "doc" : xls ? "xls" : ppt ? "ppt" : msg ? "msg" : "ole";
}

uint64_t detect_ole(area_reader *r, uint64_t p, carve_hit *out)
{
    uint8_t h[512];
    if (!reader_copy(r, p, h, sizeof h))
        return 0;
    uint32_t major = le16(h + 26), shift = le16(h + 30);
    uint32_t fat_count = le32(h + 44), difat_count = le32(h + 72);
    if (le16(h + 28) != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
        le16(h + 32) != 6 || fat_count < 1 || fat_count > 65536 || difat_count > 1024)
        return 0;
    ole_file o;
    o.r = r;
    o.p = p;
    o.shift = shift;
    o.per = (1u << shift) / 4;
    o.fat_count = fat_count;
    o.fat = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * fat_count));
    if (!o.fat)
        return 0;
    uint32_t have = 0;
    for (uint32_t i = 0; i < 109 && have < fat_count; i++)
        o.fat[have++] = le32(h + 76 + 4 * i);
    /* The rest of the FAT's sector numbers through the DIFAT chain. */
    bool ok = true;
    uint32_t difat = le32(h + 68);
    for (uint32_t d = 0; ok && d < difat_count && have < fat_count; d++) {
        if (difat > OLE_MAX_REGULAR) {
            ok = false;
            break;
        }
        uint64_t at = ole_sector(&o, difat);
        for (uint32_t i = 0; ok && i + 1 < o.per && have < fat_count; i++)
            ok = read_le32(r, at + 4ull * i, &o.fat[have++]);
        if (ok)
            ok = read_le32(r, at + 4ull * (o.per - 1), &difat);
    }
    ok = ok && have == fat_count;
    /* The file ends after the highest sector the FAT does not call free. */
    bool found = false;
    uint64_t highest = 0;
    uint8_t sector[4096];
    for (uint32_t k = 0; ok && k < fat_count; k++) {
        ok = o.fat[k] <= OLE_MAX_REGULAR && reader_copy(r, ole_sector(&o, o.fat[k]), sector, 1u << shift);
        for (uint32_t j = 0; ok && j < o.per; j++) {
            if (le32(sector + 4 * j) != OLE_FREE) {
                highest = static_cast<uint64_t>(k) * o.per + j;
                found = true;
            }
        }
    }
    uint64_t length = 0;
    if (ok && found) {
        length = (highest + 2) << shift;
        out->kind = ole_kind(&o, le32(h + 48));
    }
    std::free(o.fat);
    return length;
}

uint64_t detect_rtf(area_reader *r, uint64_t p, carve_hit *out)
{
    const uint64_t limit = add_sat(p, 128 * MiB);
    uint64_t q = p;
    uint64_t depth = 0;
    while (q < limit) {
        uint64_t n = 0;
        const uint8_t *s = reader_span(r, q, &n);
        if (!s)
            return 0;
        int c = *s;
        if (c == '\\') {
            int next = reader_byte(r, q + 1);
            if (next == '\\' || next == '{' || next == '}') {
                q += 2;
                continue;
            }
            uint8_t word[4];
            if (next == 'b' && reader_copy(r, q + 1, word, 3) && std::memcmp(word, "bin", 3) == 0) {
                /* \binN and a blank, then N bytes of raw data. */
                uint64_t at = q + 4, value = 0;
                int digits = 0;
                int d = reader_byte(r, at);
                while (digits < 10 && d >= '0' && d <= '9') {
                    value = value * 10 + static_cast<uint64_t>(d - '0');
                    digits++;
                    d = reader_byte(r, ++at);
                }
                if (d == ' ')
                    at++;
                q = add_sat(at, value);
                continue;
            }
            q += 1;
            continue;
        }
        if (c == '{') {
            depth++;
        } else if (c == '}') {
            if (depth == 0)
                return 0;
            if (--depth == 0) {
                uint64_t end = q + 1;
                for (int i = 0; i < 2; i++) {
                    int e = reader_byte(r, end);
                    if (e != '\r' && e != '\n')
                        break;
                    end++;
                }
                out->kind = "rtf";
                out->whole = true;
                return end - p;
            }
        }
        q++;
    }
    return 0;
}

uint64_t detect_7z(area_reader *r, uint64_t p, carve_hit *out)
{
    uint8_t h[32];
    if (!reader_copy(r, p, h, sizeof h))
        return 0;
    if (crc32_update(0, h + 12, 20) != le32(h + 8))
        return 0;
    uint64_t offset = le64(h + 12), size = le64(h + 20);
    uint64_t room = r->size - p;
    if (offset > room || size > room || 32 + offset + size > room)
        return 0;
    out->kind = "7z";
    return 32 + offset + size;
}

/* A RAR 5 variable-length integer at q: its value and byte count. */
bool rar_vint(area_reader *r, uint64_t q, uint64_t *value, uint32_t *bytes)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < 10; i++) {
        int b = reader_byte(r, q + i);
        if (b < 0)
            return false;
        uint64_t part = static_cast<uint64_t>(b & 0x7F);
        if (i == 9 && part > 1)
            return false; /* past 64 bits */
        v |= part << (7 * i);
        if (!(b & 0x80)) {
            *value = v;
            *bytes = i + 1;
            return true;
        }
    }
    return false;
}

uint64_t detect_rar5(area_reader *r, uint64_t p, carve_hit *out)
{
    uint64_t q = p + 8;
    bool first = true, whole = true;
    for (;;) {
        if (q - p > 64 * GiB)
            return 0;
        uint32_t crc = 0, n = 0;
        uint64_t header = 0, type = 0, flags = 0, extra = 0, data = 0;
        if (!read_le32(r, q, &crc) || !rar_vint(r, q + 4, &header, &n) || header < 1 || header > 2 * MiB)
            return 0;
        uint64_t at = q + 4 + n;
        uint64_t header_end = at + header;
        uint32_t k = 0;
        if (!rar_vint(r, at, &type, &k))
            return 0;
        at += k;
        if (!rar_vint(r, at, &flags, &k))
            return 0;
        at += k;
        if ((flags & 1) && rar_vint(r, at, &extra, &k))
            at += k;
        else if (flags & 1)
            return 0;
        if ((flags & 2) && rar_vint(r, at, &data, &k))
            at += k;
        else if (flags & 2)
            return 0;
        if (at > header_end || (type != 1 && type != 2 && type != 3 && type != 5))
            return 0;
        uint32_t actual = 0;
        bool crc_ok = reader_crc32(r, q + 4, n + header, &actual) && actual == crc;
        if (first) {
            if (type != 1 || !crc_ok)
                return 0;
            first = false;
        }
        /* Every block header's CRC in place: nothing foreign inside. */
        whole = whole && crc_ok;
        if (data > r->size)
            return 0;
        q = header_end + data;
        if (type == 5) {
            out->kind = "rar";
            out->whole = whole;
            return q - p;
        }
        if (q >= r->size)
            return 0;
    }
}

uint64_t detect_rar4(area_reader *r, uint64_t p, carve_hit *out)
{
    uint64_t q = p + 7; /* after the marker block */
    bool first = true;
    uint32_t files = 0;
    uint64_t last_end = 0;
    for (;;) {
        if (q - p > 64 * GiB)
            return 0;
        uint8_t b[36];
        if (!reader_copy(r, q, b, 7))
            break;
        uint32_t type = b[2], flags = le16(b + 3), header = le16(b + 5);
        if (type < 0x72 || type > 0x7B || header < 7)
            break;
        if (first) {
            if (type != 0x73 || (flags & 0x80))
                return 0;
            first = false;
        }
        uint64_t data = 0;
        if (type == 0x74 || (flags & 0x8000)) {
            if (!reader_copy(r, q + 7, b + 7, 4))
                break;
            data = le32(b + 7);
            if (type == 0x74 && (flags & 0x100)) {
                if (!reader_copy(r, q + 32, b + 32, 4))
                    break;
                data |= static_cast<uint64_t>(le32(b + 32)) << 32;
            }
        }
        if (type == 0x74)
            files++;
        uint64_t end = q + header + data;
        if (type == 0x7B) {
            /* The end block found where the blocks before it end. */
            out->kind = "rar";
            out->whole = true;
            return end - p;
        }
        last_end = end;
        q = end;
    }
    if (first || files == 0)
        return 0;
    out->kind = "rar";
    return last_end - p;
}

uint64_t detect_rar(area_reader *r, uint64_t p, carve_hit *out)
{
    int version = reader_byte(r, p + 6);
    if (version == 1)
        return reader_byte(r, p + 7) == 0 ? detect_rar5(r, p, out) : 0;
    if (version == 0)
        return detect_rar4(r, p, out);
    return 0;
}

/* ---- MP3 ------------------------------------------------------------------------ */

struct mpeg_frame {
    uint32_t version; /* 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5 */
    uint32_t layer;   /* 3 layer I, 2 layer II, 1 layer III */
    uint32_t rate;    /* sample rate index */
    uint64_t length;
};

bool mpeg_header(const uint8_t *h, mpeg_frame *f)
{
    static const uint16_t bitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, /* MPEG-1 layer I */
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    /* MPEG-1 layer II */
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     /* MPEG-1 layer III */
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    /* MPEG-2 layer I */
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         /* MPEG-2 layers II, III */
    };
    static const uint32_t rates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    f->version = (h[1] >> 3) & 3;
    f->layer = (h[1] >> 1) & 3;
    uint32_t bitrate_index = h[2] >> 4;
    f->rate = (h[2] >> 2) & 3;
    uint32_t padding = (h[2] >> 1) & 1;
    if (f->version == 1 || f->layer == 0 || f->rate == 3 || bitrate_index < 1 || bitrate_index > 14)
        return false;
    uint32_t table;
    if (f->version == 3)
        table = 3 - f->layer; /* layer I (3) -> 0, II -> 1, III -> 2 */
    else
        table = f->layer == 3 ? 3 : 4;
    uint64_t bitrate = bitrates[table][bitrate_index] * 1000ull;
    uint64_t rate = rates[f->version][f->rate];
    if (f->layer == 3)
        f->length = (12 * bitrate / rate + padding) * 4;
    else if (f->layer == 1 && f->version != 3)
        f->length = 72 * bitrate / rate + padding;
    else
        f->length = 144 * bitrate / rate + padding;
    return true;
}

uint64_t detect_mp3(area_reader *r, uint64_t p, carve_hit *out)
{
    const uint64_t limit = add_sat(p, GiB);
    uint64_t q = p;
    bool tagged = false;
    uint8_t h[10];
    if (!reader_copy(r, p, h, sizeof h))
        return 0;
    if (std::memcmp(h, "ID3", 3) == 0) {
        if (h[3] < 2 || h[3] > 4 || (h[6] | h[7] | h[8] | h[9]) & 0x80)
            return 0;
        uint64_t size = static_cast<uint64_t>(h[6]) << 21 | static_cast<uint64_t>(h[7]) << 14 |
                        static_cast<uint64_t>(h[8]) << 7 | h[9];
        q = p + size + 10 + ((h[5] & 0x10) ? 10 : 0);
        for (int i = 0; i < 4096 && reader_byte(r, q) == 0; i++)
            q++;
        tagged = true;
    }
    uint32_t frames = 0;
    mpeg_frame first;
    std::memset(&first, 0, sizeof first);
    for (;;) {
        if (q - p > limit - p)
            return 0;
        uint8_t b[4];
        mpeg_frame f;
        if (!reader_copy(r, q, b, 4) || !mpeg_header(b, &f) || f.length < 24)
            break;
        if (frames == 0)
            first = f;
        else if (f.version != first.version || f.layer != first.layer || f.rate != first.rate)
            break;
        if (f.length > r->size - q)
            break;
        frames++;
        q += f.length;
    }
    if (frames < (tagged ? 4u : 64u))
        return 0;
    uint8_t tag[3];
    if (r->size - q >= 128 && reader_copy(r, q, tag, 3) && std::memcmp(tag, "TAG", 3) == 0)
        q += 128;
    out->kind = "mp3";
    out->whole = true;
    return q - p;
}

/* ---- dispatch ------------------------------------------------------------------- */

/* The detector the first bytes at p call for, and its answer. */
uint64_t detect(area_reader *r, uint64_t p, const uint8_t *b, carve_hit *out)
{
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const uint8_t ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    static const uint8_t sevenz[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return detect_jpeg(r, p, out);
    if (std::memcmp(b, png, 8) == 0)
        return detect_png(r, p, out);
    if (std::memcmp(b, "%PDF-", 5) == 0)
        return detect_pdf(r, p, out);
    if (std::memcmp(b, "PK\x03\x04", 4) == 0)
        return detect_zip(r, p, out);
    if (std::memcmp(b + 4, "ftyp", 4) == 0)
        return detect_isobmff(r, p, out);
    if (std::memcmp(b, "GIF89a", 6) == 0 || std::memcmp(b, "GIF87a", 6) == 0)
        return detect_gif(r, p, out);
    if (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0)
        return detect_tiff(r, p, out);
    if (std::memcmp(b, "RIFF", 4) == 0)
        return detect_riff(r, p, out);
    if (std::memcmp(b, ole, 8) == 0)
        return detect_ole(r, p, out);
    if (std::memcmp(b, "{\\rtf1", 6) == 0)
        return detect_rtf(r, p, out);
    if (std::memcmp(b, sevenz, 6) == 0)
        return detect_7z(r, p, out);
    if (std::memcmp(b, "Rar!\x1A\x07", 6) == 0)
        return detect_rar(r, p, out);
    if (std::memcmp(b, "ID3", 3) == 0 || (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0))
        return detect_mp3(r, p, out);
    return 0;
}

/* A hit the scan lists: long enough, with a kind, inside the area. */
uint64_t measure(area_reader *r, uint64_t p, const uint8_t *first_bytes, carve_hit *out)
{
    *out = carve_hit();
    uint64_t length = detect(r, p, first_bytes, out);
    if (length < MIN_HIT || !out->kind || length > r->size - p)
        return 0;
    return length;
}

bool other_file_at(area_reader *r, uint64_t q)
{
    uint8_t first[CANDIDATE_BYTES];
    if (r->nested || !reader_copy(r, q, first, sizeof first))
        return false;
    r->nested = true;
    carve_hit inner;
    uint64_t length = measure(r, q, first, &inner);
    r->nested = false;
    return length > 0;
}

/* ---- the scan ----------------------------------------------------------------------- */

struct used_bitmap {
    uint8_t *bits;  /* null: everything is scanned */
    uint64_t length;
    uint32_t cluster_size;
};

bool cluster_used(const used_bitmap *u, uint64_t cluster)
{
    return cluster / 8 < u->length && (u->bits[cluster / 8] >> (cluster % 8)) & 1;
}

/* Every cluster that bytes [start, end) touch is in use. */
bool all_used(const used_bitmap *u, uint64_t start, uint64_t end)
{
    for (uint64_t c = start / u->cluster_size; c <= (end - 1) / u->cluster_size; c++)
        if (!cluster_used(u, c))
            return false;
    return true;
}

/* The used clusters of a volume that mounts over the area; nothing when it
 * does not (the whole area is then scanned). */
void take_bitmap(const veskal_run_state *run, uint64_t base, uint64_t size, used_bitmap *u)
{
    std::memset(u, 0, sizeof *u);
    file_device ctx;
    ntfs_device dev;
    file_device_init(&ctx, run->fd, base, size, run->block_size, false, &dev);
    ntfs_volume *vol = nullptr;
    if (ntfs_mount(&dev, NTFS_MOUNT_READONLY, &vol) < 0)
        return;
    uint8_t *bits = nullptr;
    uint64_t length = 0;
    uint32_t cluster_size = 0;
    if (ntfs_bitmap_copy(vol, &bits, &length, &cluster_size) == 0 && cluster_size != 0) {
        u->bits = bits;
        u->length = length;
        u->cluster_size = cluster_size;
    } else {
        std::free(bits);
    }
    ntfs_unmount(vol);
}

enum { CARVE_STOPPED = 3 };

struct carve_state {
    area_reader reader;
    used_bitmap used;
    veskal_byte_map map;
    veskal_progress progress;
    FILE *list;
    uint64_t found;
    /* Hits that are not whole, whose sectors the scan still looks at: the
     * furthest end among them, whether one is a PDF, and the starts inside
     * them that are their own parts. */
    uint64_t open_end;
    bool open_pdf;
    std::vector<uint64_t> open_own;
};

/* A start at p inside a hit that is not whole belongs to that hit: a part
 * its format places there, or a PDF's stream content. */
bool part_of_open_hit(carve_state *c, uint64_t p)
{
    if (p >= c->open_end)
        return false;
    if (std::binary_search(c->open_own.begin(), c->open_own.end(), p))
        return true;
    return c->open_pdf && pdf_stream_content(&c->reader, p);
}

/* After a hit that is not whole the scan goes on inside it. */
void open_hit(carve_state *c, uint64_t p, uint64_t length, carve_hit *hit)
{
    if (c->open_end <= p) {
        c->open_pdf = false;
        c->open_own.clear();
    }
    c->open_end = std::max(c->open_end, p + length);
    c->open_pdf = c->open_pdf || std::strcmp(hit->kind, "pdf") == 0;
    c->open_own.insert(c->open_own.end(), hit->own.begin(), hit->own.end());
    std::sort(c->open_own.begin(), c->open_own.end());
}

/* The scan proper; 0, CARVE_STOPPED or a negative result. */
int scan(carve_state *c)
{
    area_reader *r = &c->reader;
    const uint64_t A = r->size;
    const used_bitmap *u = &c->used;
    const bool bitmap = u->bits && u->cluster_size != 0;
    if (A < STEP) {
        veskal_progress_report(&c->progress, A, A);
        return 0;
    }
    uint64_t p = 0;
    for (;;) {
        uint64_t next = p + STEP;
        bool skip_window = false;
        if (p % WINDOW == 0) {
            if (veskal_progress_report(&c->progress, p, A) != 0)
                return CARVE_STOPPED;
            uint64_t end = A - p < WINDOW ? A : p + WINDOW;
            if (bitmap && all_used(u, p, end)) {
                veskal_byte_map_mark(&c->map, p, end, 3, true);
                skip_window = true;
            } else {
                veskal_byte_map_mark(&c->map, p, end, 1, true);
            }
            veskal_byte_map_write(&c->map, false);
        }
        uint64_t in_window = 0;
        const uint8_t *s = skip_window ? nullptr : reader_span(r, p, &in_window);
        if (!s) {
            next = p - p % WINDOW + WINDOW; /* skipped or unreadable: the next window */
        } else if (in_window >= CANDIDATE_BYTES && (!bitmap || !cluster_used(u, p / u->cluster_size)) &&
                   !part_of_open_hit(c, p)) {
            uint8_t first[CANDIDATE_BYTES];
            std::memcpy(first, s, sizeof first);
            carve_hit hit;
            uint64_t length = measure(r, p, first, &hit);
            if (length > 0) {
                errno = 0;
                if (std::fprintf(c->list, "%llu\t%llu\t%s\n", static_cast<ull>(p), static_cast<ull>(length),
                                 hit.kind) < 0 ||
                    std::ferror(c->list))
                    return errno ? veskal_errno_result(errno) : NTFS_EIO;
                c->found++;
                veskal_byte_map_mark(&c->map, p, p + length, 2, false);
                veskal_byte_map_write(&c->map, false);
                if (hit.whole) {
                    /* Nothing else lies inside: on after its end. */
                    next = round_up_step(p + length);
                    if (next < A) {
                        uint64_t window_end = next - next % WINDOW + WINDOW;
                        veskal_byte_map_mark(&c->map, next, window_end < A ? window_end : A, 1, true);
                    }
                } else {
                    open_hit(c, p, length, &hit);
                }
            }
        }
        if (next >= A || A - next < STEP) {
            veskal_progress_report(&c->progress, A, A);
            return 0;
        }
        p = next;
    }
}

const char *arg(const veskal_run_state *run, int i)
{
    return run->settings->argv[i];
}

/* The area: from the volume offset to the end of the target. */
uint64_t area_size(const veskal_run_state *run)
{
    return run->volume_offset < run->target_size ? run->target_size - run->volume_offset : 0;
}

/* carve-read's copy; 0 or a negative result. */
int copy_out(veskal_run_state *run, uint64_t offset, uint64_t length, const char *path)
{
    area_reader r;
    reader_init(&r, run->fd, run->volume_offset, area_size(run));
    if (offset >= r.size || length > r.size - offset)
        return NTFS_EINVAL;
    /* One window is all a copy needs. */
    r.win[0].data = static_cast<uint8_t *>(std::malloc(WINDOW));
    r.win[1].used = UINT64_MAX;
    if (!r.win[0].data)
        return NTFS_ENOMEM;
    veskal_output output;
    int rc = veskal_output_open(&output, path);
    if (rc < 0) {
        reader_free(&r);
        return rc;
    }
    veskal_progress progress;
    veskal_progress_init(&progress, run->settings);
    for (uint64_t done = 0; done < length && rc == 0;) {
        uint64_t n = 0;
        const uint8_t *s = reader_span(&r, offset + done, &n);
        /* Bytes the window could not read are not the file's. */
        if (!s || (n < length - done && (offset + done + n) % WINDOW != 0)) {
            rc = NTFS_EIO;
            break;
        }
        if (n > length - done)
            n = length - done;
        rc = veskal_write_all(output.fd, s, n);
        done += n;
        /* A copy-out always runs to its end: the answer is not asked. */
        veskal_progress_report(&progress, done, length);
    }
    rc = veskal_output_close(&output, rc);
    reader_free(&r);
    return rc;
}

} // namespace

uint64_t veskal_carve_measure(int fd, uint64_t base, uint64_t size, uint64_t p, const char **kind)
{
    *kind = nullptr;
    area_reader r;
    reader_init(&r, fd, base, size);
    uint64_t length = 0;
    uint8_t first[CANDIDATE_BYTES];
    carve_hit hit;
    if (reader_alloc(&r) == 0 && reader_copy(&r, p, first, sizeof first))
        length = measure(&r, p, first, &hit);
    reader_free(&r);
    if (length > 0)
        *kind = hit.kind;
    return length;
}

int veskal_cmd_carve(veskal_run_state *run)
{
    carve_state c{};
    uint64_t A = area_size(run);
    reader_init(&c.reader, run->fd, run->volume_offset, A);
    int rc = reader_alloc(&c.reader);
    if (rc == 0)
        rc = veskal_byte_map_init(&c.map, run->settings, A);
    if (rc == 0) {
        c.list = veskal_open_list(arg(run, 0));
        if (!c.list)
            rc = veskal_errno_result(errno);
    }
    if (rc == 0) {
        /* A volume that mounts is scanned in its free clusters only. */
        take_bitmap(run, run->volume_offset, A, &c.used);
        veskal_progress_init(&c.progress, run->settings);
        rc = scan(&c);
        veskal_byte_map_write(&c.map, true);
    }
    reader_free(&c.reader);
    veskal_byte_map_free(&c.map);
    std::free(c.used.bits);
    if (c.list) {
        errno = 0;
        if (std::fclose(c.list) != 0 && rc >= 0)
            rc = errno ? veskal_errno_result(errno) : NTFS_EIO;
    }
    if (rc == 0 || rc == CARVE_STOPPED) {
        std::fprintf(run->out, "found: %llu\n", static_cast<ull>(c.found));
        std::fflush(run->out);
    }
    if (rc == 0)
        return VESKAL_EXIT_OK;
    if (rc == CARVE_STOPPED) {
        std::fprintf(run->err, "veskal: stopped. The list holds what was found so far.\n");
        return VESKAL_EXIT_STOPPED;
    }
    std::fprintf(run->err, "veskal: %s\n", veskal_result_text(rc));
    return VESKAL_EXIT_ERROR;
}

int veskal_cmd_carve_read(veskal_run_state *run)
{
    uint64_t offset = 0, length = 0;
    int rc = NTFS_EINVAL;
    if (veskal_parse_decimal(arg(run, 0), &offset) && veskal_parse_decimal(arg(run, 1), &length))
        rc = copy_out(run, offset, length, arg(run, 2));
    if (rc == 0)
        return VESKAL_EXIT_OK;
    std::fprintf(run->err, "veskal: %s\n", veskal_result_text(rc));
    return VESKAL_EXIT_ERROR;
}

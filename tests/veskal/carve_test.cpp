/*
 * carve and carve-read: files of every kind the scan knows, built to their
 * formats here and made by Debian's own tools where it has them, written
 * into images at known offsets; the list must name exactly those files
 * with their lengths and kinds, and carve-read must copy each back byte
 * for byte. On an NTFS volume only free clusters are scanned. Broken and
 * borderline files are measured one by one.
 */
#include "harness.h"

#include "image.h"
#include "ntfs_image.h"
#include "veskal.h"
#include "veskal_carve.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

const uint64_t KiB = 1024;
const uint64_t MiB = 1024 * KiB;

typedef std::string Bytes;

/* ---- little builders ------------------------------------------------------ */

void le16(Bytes &b, uint32_t v)
{
    // The casts keep just the low bits, so a value wider than 16 bits may be passed; le32 relies
    // on this when it hands over v whole and then v >> 16.
    b += static_cast<char>(v);
    b += static_cast<char>(v >> 8);
}
void le32(Bytes &b, uint32_t v)
{
    le16(b, v);
    le16(b, v >> 16);
}
void le64(Bytes &b, uint64_t v)
{
    // The low half goes first. With it second, the offsets and sizes in the 7z start header would
    // read as numbers above 4 GiB.
    le32(b, static_cast<uint32_t>(v));
    le32(b, static_cast<uint32_t>(v >> 32));
}
void be16(Bytes &b, uint32_t v)
{
    b += static_cast<char>(v >> 8);
    b += static_cast<char>(v);
}
void be32(Bytes &b, uint32_t v)
{
    be16(b, v >> 16);
    be16(b, v);
}
void set_le32(Bytes &b, size_t at, uint32_t v)
{
    // Overwrites four bytes in place and leaves the length alone, so a finished file can be
    // altered at a known field. The caller must make sure that at + 4 does not pass the end.
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// The reflected CRC-32 that PNG, ZIP, 7z and RAR 5 share: it starts at all ones, takes the low bit
// first and inverts the result. The builders store it in their headers, so a mistake here would
// spoil those formats together.
uint32_t crc32(const Bytes &b)
{
    uint32_t crc = 0xFFFFFFFFu;
    // Taken as unsigned char because a signed byte of 0x80 or more would be sign-extended and flip
    // the upper 24 bits of crc as well.
    for (unsigned char c : b) {
        crc ^= c;
        for (int k = 0; k < 8; k++)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

/* Random bytes without any 0xFF (for data inside a format that ends at one). */
Bytes no_ff(size_t n, uint32_t seed)
{
    Bytes s = random_bytes(n, seed);
    // Bytes are replaced and not dropped, so the result has exactly n bytes. make_mp3 needs this
    // for its 417-byte frames, and make_pdf for its declared /Length 2000.
    for (char &c : s)
        if (static_cast<unsigned char>(c) == 0xFF)
            c = 0x7F;
    return s;
}

/* ---- the formats ------------------------------------------------------------- */

Bytes jpeg_segment(uint8_t code, const Bytes &body)
{
    Bytes s("\xFF", 1);
    s += static_cast<char>(code);
    // The length field counts its own two bytes but not the marker: the 14-byte JFIF body is
    // declared as 16.
    be16(s, static_cast<uint32_t>(body.size() + 2));
    return s + body;
}

/* SOI, APP0, DQT, SOF0, DHT, SOS, entropy data with stuffed FF bytes and
 * restart markers, EOI (unless left out). */
Bytes make_jpeg(size_t entropy, uint32_t seed, bool end = true)
{
    Bytes s("\xFF\xD8", 2);
    s += jpeg_segment(0xE0, Bytes("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    s += jpeg_segment(0xDB, Bytes(1, '\0') + Bytes(64, '\1'));
    // Eight bits per sample, 16 by 16 pixels, one component.
    s += jpeg_segment(0xC0, Bytes("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9));
    // One byte of table class and number, then 16 counts of codes per length. The counts 1, 5 and
    // six times 1 add up to 12, which is why 12 symbol bytes must follow.
    s += jpeg_segment(0xC4, Bytes("\x00\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00", 17) +
                                Bytes("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", 12));
    s += "\xFF\xFF"; /* a fill byte before the next marker */
    // Of the two 0xFF bytes one stays. Together with the 0xFF that opens the next segment, the
    // marker reads FF FF DA.
    s.pop_back();
    // The scan header: one component, tables 0, coefficients 0 to 63. Its length covers these
    // bytes alone; the entropy data after it has no declared size and has to be walked to the next
    // real marker.
    s += jpeg_segment(0xDA, Bytes("\x01\x01\x00\x00\x3F\x00", 6));
    // The result is longer than entropy by the headers, the stuffed zeros and the restart markers,
    // so callers take the size of the result and do not compute it.
    Bytes data = random_bytes(entropy, seed);
    for (size_t i = 0; i < data.size(); i++) {
        s += data[i];
        if (static_cast<unsigned char>(data[i]) == 0xFF)
            s += '\0';
        // Counted in source bytes, before stuffing. With 3000 bytes, markers follow bytes 699,
        // 1399, 2099 and 2799 as FF D0 to FF D3; after D7 the number starts again at D0. They are
        // written without a stuffed zero, which is what tells them from data.
        if (i % 700 == 699) {
            s += '\xFF';
            s += static_cast<char>(0xD0 + (i / 700) % 8);
        }
    }
    // Without the end marker the entropy data simply stops, which is how the borderline test gets
    // a picture that has no measurable end.
    if (end)
        s += "\xFF\xD9";
    return s;
}

Bytes png_chunk(const char *type, const Bytes &data)
{
    Bytes s;
    // The length counts the data alone, while the CRC below covers type and data. A chunk
    // therefore takes 12 bytes more than its data: an empty IEND is 12 bytes.
    be32(s, static_cast<uint32_t>(data.size()));
    Bytes body = Bytes(type, 4) + data;
    s += body;
    be32(s, crc32(body));
    return s;
}

Bytes make_png(size_t idat, uint32_t seed)
{
    // The file is right in its signature, chunk lengths and CRCs, but IDAT holds plain noise and
    // no zlib stream. Walking the chunks gives the length; decoding the picture would fail.
    Bytes s("\x89PNG\r\n\x1A\n", 8);
    Bytes ihdr;
    // IHDR must come to 13 bytes: width and height of four each, then five for bit depth, colour
    // type and the three methods.
    be32(ihdr, 32);
    be32(ihdr, 32);
    ihdr += Bytes("\x08\x02\x00\x00\x00", 5);
    s += png_chunk("IHDR", ihdr);
    // The explicit length 33 keeps the zero byte between keyword and text, where a plain C string
    // would stop at "Comment".
    s += png_chunk("tEXt", Bytes("Comment\0made for the carving test", 33));
    s += png_chunk("IDAT", random_bytes(idat, seed));
    s += png_chunk("IEND", "");
    return s;
}

/* A PDF with an incremental update: two "%%EOF", the last followed by CR LF. */
Bytes make_pdf(uint32_t seed)
{
    Bytes s = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    s += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    s += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    s += "3 0 obj\n<< /Length 2000 >>\nstream\n" + no_ff(2000, seed) + "\nendstream\nendobj\n";
    s += "xref\n0 4\n0000000000 65535 f \ntrailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n100\n%%EOF\n";
    s += "4 0 obj\n<< /Producer (update) >>\nendobj\n";
    // The startxref numbers are fixed and do not name the tables: 900 falls inside the 2000-byte
    // stream, which runs from byte 150 to 2150. pdf_with_xref builds the files in which the number
    // is right. The closing CR LF belongs to the expected length.
    s += "xref\n4 1\ntrailer\n<< /Size 5 /Root 1 0 R /Prev 100 >>\nstartxref\n900\n%%EOF\r\n";
    return s;
}

/* A stored ZIP of the given members. */
Bytes make_zip(const std::vector<std::pair<std::string, Bytes>> &members, const std::string &comment = "")
{
    // Local headers with their data grow in s while the matching central directory entries grow in
    // cd, so one pass over the members fills both. The directory is appended once its start is
    // known.
    Bytes s, cd;
    for (const auto &[name, data] : members) {
        // Taken before the local header is written, so that the central entry points at the
        // header's signature and not at the data.
        uint32_t offset = static_cast<uint32_t>(s.size());
        uint32_t crc = crc32(data);
        s += "PK\x03\x04";
        le16(s, 10);
        le16(s, 0);
        le16(s, 0);
        le32(s, 0);
        le32(s, crc);
        le32(s, static_cast<uint32_t>(data.size()));
        le32(s, static_cast<uint32_t>(data.size()));
        le16(s, static_cast<uint32_t>(name.size()));
        le16(s, 0);
        s += name + data;
        // A central entry is 46 bytes plus the name, a local header 30 plus the name. Both repeat
        // the CRC and sizes, and method 0 makes packed and unpacked size equal.
        cd += "PK\x01\x02";
        le16(cd, 20);
        le16(cd, 10);
        le16(cd, 0);
        le16(cd, 0);
        le32(cd, 0);
        le32(cd, crc);
        le32(cd, static_cast<uint32_t>(data.size()));
        le32(cd, static_cast<uint32_t>(data.size()));
        le16(cd, static_cast<uint32_t>(name.size()));
        le16(cd, 0);
        le16(cd, 0);
        le16(cd, 0);
        le16(cd, 0);
        le32(cd, 0);
        le32(cd, offset);
        cd += name;
    }
    // The directory starts where the members end, and the end record must name that place. For one
    // member with an empty name and 300 bytes of data: directory at 330, end record at 376, whole
    // file 398 bytes.
    uint32_t cd_offset = static_cast<uint32_t>(s.size());
    s += cd;
    s += "PK\x05\x06";
    le16(s, 0);
    le16(s, 0);
    le16(s, static_cast<uint32_t>(members.size()));
    le16(s, static_cast<uint32_t>(members.size()));
    le32(s, static_cast<uint32_t>(cd.size()));
    le32(s, cd_offset);
    // The comment's length is declared because the file ends after the comment and not after the
    // 22-byte end record.
    le16(s, static_cast<uint32_t>(comment.size()));
    return s + comment;
}

Bytes office_zip(const std::string &main_part, uint32_t seed)
{
    // The three office kinds are built with the same two leading members; what tells them apart is
    // the path of the main part.
    return make_zip({{"[Content_Types].xml", "<Types/>"},
                     {"_rels/.rels", "<Relationships/>"},
                     {main_part, random_bytes(3000, seed)}});
}

Bytes iso_box(const char *type, const Bytes &body)
{
    Bytes s;
    // The size counts the 8 bytes of size and type too, so 16 bytes of payload are declared as 24.
    be32(s, static_cast<uint32_t>(body.size() + 8));
    return s + Bytes(type, 4) + body;
}

Bytes make_iso(const char *brand, const char *key, uint32_t seed)
{
    // Major brand, minor version 0, then the brand again and "isom" as compatible brands. Since
    // "isom" is in each file built here, the kind has to come from the major brand.
    Bytes ftyp = Bytes(brand, 4);
    be32(ftyp, 0);
    ftyp += Bytes(brand, 4) + "isom";
    // The payloads are noise, so only the chain of top-level boxes is well formed. The sizes are
    // 24 + 24 + 4008 + 6008 = 10064 bytes.
    return iso_box("ftyp", ftyp) + iso_box("free", Bytes(16, '\0')) + iso_box(key, random_bytes(4000, seed)) +
           iso_box("mdat", random_bytes(6000, seed + 1));
}

Bytes make_gif(uint32_t seed)
{
    Bytes s = "GIF89a";
    le16(s, 16);
    le16(s, 16);
    // The flag byte's top bit announces a table, and its low three bits, here 1, give 2 to the
    // power 1 + 1 = 4 entries of 3 bytes. That is why 12 bytes follow, here and after the image
    // descriptor.
    s += Bytes("\x81\x00\x00", 3);                        /* a 4-entry global table */
    s += Bytes(12, '\x40');
    s += Bytes("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19); /* application extension */
    s += Bytes("\x21\xF9\x04\x00\x00\x00\x00\x00", 8);               /* graphic control */
    s += Bytes("\x2C\x00\x00\x00\x00\x10\x00\x10\x00\x81", 10);    /* image with a 4-entry local table */
    s += Bytes(12, '\x20');
    s += '\x02'; /* code size */
    Bytes data = random_bytes(1500, seed);
    // A sub-block has a one-byte count and so holds at most 255 bytes: 1500 bytes become five
    // blocks of 255 and one of 225. The noise may contain ';', so the end can only be found by
    // following the counts.
    for (size_t at = 0; at < data.size(); at += 255) {
        Bytes part = data.substr(at, 255);
        s += static_cast<char>(part.size());
        s += part;
    }
    // A sub-block of length zero ends the image data; the ';' after it ends the file.
    s += '\0';
    s += ';';
    return s;
}

/* A TIFF (or the raw camera files built on it): one directory with a make,
 * two strips and an Exif sub-directory; the strips end the file. */
struct TiffSpec {
    bool little = true;
    std::string make;       /* "" for none */
    bool dng = false;
    bool cr2 = false;
    bool strips = true;
    // When not 0, this number is written as the directory's entry count while the real entries
    // stay as they are, so the directory claims more than it has.
    uint16_t entry_count_override = 0;
};

Bytes make_tiff(const TiffSpec &t, uint32_t seed)
{
    // Each number in the header and directories goes through these two, so that the same code can
    // build both byte orders.
    auto u16 = [&](Bytes &b, uint32_t v) { t.little ? le16(b, v) : be16(b, v); };
    auto u32 = [&](Bytes &b, uint32_t v) { t.little ? le32(b, v) : be32(b, v); };
    Bytes s = t.little ? Bytes("II*\0", 4) : Bytes("MM\0*", 4);
    // The directory starts after the 8-byte header and 8 more bytes, which hold the CR2 mark or
    // zeros. Both branches below must add exactly 8 bytes or the offsets go wrong.
    const uint32_t ifd = 16;
    u32(s, ifd);
    if (t.cr2)
        s += Bytes("CR\x02\x00\x00\x00\x00\x00", 8);
    else
        s += Bytes(8, '\0');
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        Bytes value; /* out-of-line when over 4 bytes */
        uint32_t inline_value;
    };
    // Appended by rising tag number, the order TIFF asks for within a directory. A new entry
    // belongs at its place by number.
    std::vector<Entry> entries;
    // The text count of a TIFF entry includes the closing zero. With no make this is still one
    // byte, and it is written to the file although no entry names it.
    Bytes make = t.make + Bytes(1, '\0');
    entries.push_back({256, 3, 1, "", 16});
    entries.push_back({257, 3, 1, "", 16});
    entries.push_back({258, 3, 1, "", 8});
    if (!t.make.empty())
        entries.push_back({271, 2, static_cast<uint32_t>(make.size()), make, 0});
    const uint32_t strip = 200;
    // Without these two entries the strips are still written, but nothing in the directory points
    // at them: a well-formed TIFF without a picture.
    if (t.strips) {
        entries.push_back({273, 4, 2, "", 0}); /* offsets, filled below */
        entries.push_back({279, 4, 2, "", 0});
    }
    entries.push_back({34665, 4, 1, "", 0}); /* Exif directory, filled below */
    if (t.dng)
        entries.push_back({50706, 1, 4, "", t.little ? 0x00000401u : 0x01040000u});
    uint32_t count = static_cast<uint32_t>(entries.size());
    // The whole layout is worked out before anything is written, so the order of the writes below
    // must match it. With no make there are 6 entries: data at 94, offsets at 96, counts at 104,
    // Exif at 112, date at 130, strips at 150, end of file at 550.
    uint32_t data_at = ifd + 2 + 12 * count + 4;
    /* Out-of-line data: the make, the two arrays, the Exif directory (one
     * entry pointing at 20 bytes), then the strips. */
    uint32_t make_at = data_at;
    // TIFF values start at even offsets, so an odd make is followed by one pad byte. The write
    // after the directory repeats the same test; the two must agree.
    uint32_t offsets_at = make_at + static_cast<uint32_t>(make.size() + (make.size() & 1));
    uint32_t counts_at = offsets_at + 8;
    uint32_t exif_at = counts_at + 8;
    uint32_t date_at = exif_at + 2 + 12 + 4;
    uint32_t strips_at = date_at + 20;
    Bytes body;
    // With the override 2000 the directory claims 24000 bytes of entries in a file of a few
    // hundred.
    u16(body, t.entry_count_override ? t.entry_count_override : count);
    for (Entry &e : entries) {
        u16(body, e.tag);
        u16(body, e.type);
        u32(body, e.count);
        if (e.tag == 271)
            u32(body, make_at);
        else if (e.tag == 273)
            u32(body, offsets_at);
        else if (e.tag == 279)
            u32(body, counts_at);
        else if (e.tag == 34665)
            u32(body, exif_at);
        else if (e.type == 3) {
            // A 16-bit value sits in the first two bytes of the four-byte field in either byte
            // order. Written as one 32-bit number, it would land in the wrong half of a big-endian
            // file.
            u16(body, e.inline_value);
            u16(body, 0);
        } else
            le32(body, e.inline_value);
    }
    u32(body, 0); /* no next directory */
    s += body;
    s += make;
    if (make.size() & 1)
        s += '\0';
    // Two strips of 200 bytes, one right after the other: first their offsets, then their lengths.
    // The end of the second is the end of the file, which gives the length to be measured.
    u32(s, strips_at);
    u32(s, strips_at + strip);
    u32(s, strip);
    u32(s, strip);
    // The Exif directory: one entry, the 20-byte date text, and no next directory.
    u16(s, 1);
    u16(s, 36867);
    u16(s, 2);
    u32(s, 20);
    u32(s, date_at);
    u32(s, 0);
    s += Bytes("2024:01:02 03:04:05\0", 20);
    s += random_bytes(2 * strip, seed);
    return s;
}

Bytes riff(const char *form, const Bytes &body)
{
    Bytes s = "RIFF";
    // The declared size counts the form name and the body but not the first 8 bytes, so the file
    // is 8 bytes longer than the number says.
    le32(s, static_cast<uint32_t>(body.size() + 4));
    return s + Bytes(form, 4) + body;
}

Bytes riff_chunk(const char *id, const Bytes &data)
{
    Bytes s(id, 4);
    // The size is declared without the pad byte added below. A reader that does not round odd
    // sizes up would look for the next chunk one byte early.
    le32(s, static_cast<uint32_t>(data.size()));
    s += data;
    if (data.size() & 1)
        s += '\0';
    return s;
}

Bytes make_wav(uint32_t seed)
{
    Bytes fmt;
    le16(fmt, 1);
    le16(fmt, 1);
    le32(fmt, 8000);
    // 8000 samples a second of 2 bytes each. With the 16-byte format chunk and 4000 bytes of data
    // the file is 12 + 24 + 4008 = 4044 bytes.
    le32(fmt, 16000);
    le16(fmt, 2);
    le16(fmt, 16);
    return riff("WAVE", riff_chunk("fmt ", fmt) + riff_chunk("data", random_bytes(4000, seed)));
}

/* An AVI with one "AVIX" extension after it. */
Bytes make_avi(uint32_t seed)
{
    // A list is a chunk whose data begins with the list's own name, so riff_chunk can build it.
    Bytes first = riff("AVI ", riff_chunk("LIST", Bytes("hdrl", 4) + random_bytes(200, seed)) +
                                   riff_chunk("LIST", Bytes("movi", 4) + random_bytes(3000, seed + 1)));
    Bytes extension = riff("AVIX", riff_chunk("LIST", Bytes("movi", 4) + random_bytes(2000, seed + 2)));
    // The length to be found covers both RIFF parts, 3236 + 2024 = 5260 bytes. The size declared
    // at the start of the file gives just the first.
    return first + extension;
}

Bytes make_webp(uint32_t seed)
{
    return riff("WEBP", riff_chunk("VP8L", random_bytes(2500, seed)));
}

/* A version 3 compound file: header, one FAT sector, one directory sector
 * and the stream's sectors. */
Bytes make_ole(const std::string &stream_name, uint32_t seed, uint32_t data_sectors = 6)
{
    // Sector n lies at 512 * (n + 1): the FAT is sector 0, the directory sector 1 and the stream
    // starts at sector 2. With 6 data sectors the file has 512 * 9 = 4608 bytes. One FAT sector
    // holds 128 numbers, so data_sectors must not pass 126.
    Bytes h("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    h += Bytes(16, '\0');
    le16(h, 0x3E);
    le16(h, 3);
    // The byte-order mark, at offset 28. The borderline test overwrites exactly these two bytes,
    // so the fields before it must keep their sizes.
    le16(h, 0xFFFE);
    // Sector sizes as powers of two: 9 for 512 bytes and, in the next field, 6 for the 64-byte
    // mini sectors.
    le16(h, 9);
    le16(h, 6);
    h += Bytes(6, '\0');
    le32(h, 0);          /* directory sectors (version 3: 0) */
    le32(h, 1);          /* FAT sectors */
    le32(h, 1);          /* first directory sector */
    le32(h, 0);
    le32(h, 4096);
    le32(h, 0xFFFFFFFE); /* no mini FAT */
    le32(h, 0);
    le32(h, 0xFFFFFFFE); /* no DIFAT sectors */
    le32(h, 0);
    le32(h, 0);          /* the FAT is sector 0 */
    // The rest of the header's list of FAT sectors is marked unused, which also brings the header
    // to one full sector.
    while (h.size() < 512)
        le32(h, 0xFFFFFFFF);
    Bytes fat;
    // One number for each sector: the FAT marks itself, the directory is a chain of one, and the
    // stream runs 2, 3 and so on to its last sector, which holds the end mark. With 6 sectors,
    // number 7 is the last.
    le32(fat, 0xFFFFFFFD);
    le32(fat, 0xFFFFFFFE);
    for (uint32_t i = 0; i < data_sectors; i++)
        le32(fat, i + 1 < data_sectors ? 3 + i : 0xFFFFFFFE);
    while (fat.size() < 512)
        le32(fat, 0xFFFFFFFF);
    // One directory entry of 128 bytes. The name is widened to 16-bit characters and has to fit 31
    // of them plus the closing zero, as the field is cut to 64 bytes.
    auto entry = [](const std::string &name, uint8_t type, uint32_t start, uint32_t size) {
        Bytes e;
        for (char c : name)
            le16(e, static_cast<uint8_t>(c));
        le16(e, 0);
        e.resize(64, '\0');
        // The name's length is in bytes and includes the closing zero: "Workbook" gives 2 * 9 =
        // 18.
        le16(e, static_cast<uint32_t>(2 * (name.size() + 1)));
        e += static_cast<char>(type);
        e += '\1';
        le32(e, 0xFFFFFFFF);
        le32(e, 0xFFFFFFFF);
        // The root entry (type 5) has entry 1 as its child, which makes the stream reachable from
        // the root; the stream has none.
        le32(e, type == 5 ? 1 : 0xFFFFFFFF);
        e.resize(116, '\0');
        le32(e, start);
        le32(e, size);
        le32(e, 0);
        return e;
    };
    Bytes dir = entry("Root Entry", 5, 0xFFFFFFFE, 0) + entry(stream_name, 2, 2, 512 * data_sectors);
    // Two entries fill 256 bytes; the zeros after them are two unused entries that complete the
    // sector.
    dir.resize(512, '\0');
    return h + fat + dir + random_bytes(512 * data_sectors, seed);
}

/* An RTF whose \bin data holds braces that must not be counted. */
Bytes make_rtf()
{
    Bytes s = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Hello \\{not a group\\} and a \\\\ backslash. ";
    // The 8 bytes after "\bin8 " are "}}}}{{{{" and the last brace closes the group. Two groups
    // are open at this point, so a scan that counted the data would see the document end at the
    // second of these braces.
    s += "{\\b bold}{\\*\\blip \\bin8 }}}}{{{{}";
    for (int i = 0; i < 20; i++)
        s += "Some more text to make the document long enough. ";
    // The line break after the closing brace is part of the length that the tests expect.
    s += "}\r\n";
    return s;
}

Bytes make_7z(uint32_t seed, bool bad_crc = false)
{
    Bytes packed = random_bytes(5000, seed);
    Bytes next = random_bytes(120, seed + 1);
    Bytes tail;
    // The start header gives the place of the end header counted from byte 32, where the packed
    // data begins, then its size and CRC. The file is 32 + 5000 + 120 = 5152 bytes.
    le64(tail, packed.size());
    le64(tail, next.size());
    le32(tail, crc32(next));
    Bytes s("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    // Guards the 20 bytes of tail. Flipping its lowest bit leaves the sizes intact, so the bad-CRC
    // case can only be refused through the CRC.
    le32(s, crc32(tail) ^ (bad_crc ? 1u : 0u));
    return s + tail + packed + next;
}

Bytes vint(uint64_t v)
{
    Bytes s;
    // Seven bits a byte, the lowest first, with the top bit set while more follow: 4000 becomes A0
    // 1F. The test stands at the end of the loop so that 0 still gives one byte.
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v)
            b |= 0x80;
        s += static_cast<char>(b);
    } while (v);
    return s;
}

Bytes rar5_block(const Bytes &header_data)
{
    // The size counts the header data alone, without itself and the CRC, but the CRC covers both
    // size and data.
    Bytes sized = vint(header_data.size()) + header_data;
    Bytes s;
    le32(s, crc32(sized));
    return s + sized;
}

Bytes make_rar5(uint32_t seed)
{
    Bytes data = random_bytes(4000, seed);
    Bytes s("Rar!\x1A\x07\x01\x00", 8);
    s += rar5_block(Bytes("\x01\x00\x00", 3));                                  /* main */
    // Flag 2 says that packed data follows the block, and the number after it says how much. The
    // header size does not include that data, so the walk has to add both. The 20 letters merely
    // fill the place of the file's own fields.
    s += rar5_block(Bytes("\x02\x02", 2) + vint(data.size()) + Bytes(20, 'f')); /* file */
    s += data;
    s += rar5_block(Bytes("\x05\x00\x00", 3));                                  /* end */
    return s;
}

Bytes make_rar4(uint32_t seed, bool encrypted_headers = false, bool end_block = true)
{
    Bytes data = random_bytes(3000, seed);
    Bytes s("Rar!\x1A\x07\x00", 7);
    // A RAR 4 block begins with a 2-byte CRC, type, flags and a size that counts these 7 bytes
    // too: 7 + 6 = 13 for the main block. The header CRCs are left 0 in this archive.
    le16(s, 0);
    s += '\x73';
    le16(s, encrypted_headers ? 0x80 : 0);
    le16(s, 13);
    s += Bytes(6, '\0');
    Bytes name = "file.bin";
    le16(s, 0);
    s += '\x74';
    // Flag 0x8000 says that data follows the header, with its length in the packed field. The
    // header itself is 32 + 8 = 40 bytes here.
    le16(s, 0x8000);
    le16(s, static_cast<uint32_t>(32 + name.size()));
    le32(s, static_cast<uint32_t>(data.size())); /* packed */
    le32(s, static_cast<uint32_t>(data.size()));
    s += '\x02';
    le32(s, crc32(data));
    le32(s, 0);
    s += '\x1D';
    s += '\x30';
    le16(s, static_cast<uint32_t>(name.size()));
    le32(s, 0x20);
    s += name + data;
    // Without this block the archive ends with the packed data, after 3060 bytes; with it there
    // are 7 more.
    if (end_block) {
        le16(s, 0);
        s += '\x7B';
        le16(s, 0x4000);
        le16(s, 7);
    }
    return s;
}

/* MPEG-1 layer III frames at 128 kbit/s, 44.1 kHz (417 bytes each), with
 * an ID3v2 tag and an ID3v1 "TAG" when tagged. */
Bytes make_mp3(uint32_t frames, bool tagged, uint32_t seed)
{
    Bytes s;
    if (tagged) {
        s += Bytes("ID3\x03\x00\x00\x00\x00\x00\x30", 10); /* 48 bytes of tag */
        s += Bytes("TIT2\x00\x00\x00\x06\x00\x00\x00title", 15);
        // Brings the tag to its 10-byte header plus the declared 48 bytes. The padding after it
        // lies outside the tag, so the first frame starts at byte 158.
        s.resize(10 + 48, '\0');
        s += Bytes(100, '\0'); /* padding */
    }
    // 144 * 128000 / 44100 is 417 when rounded down: 4 bytes of header and 413 of data. The data
    // has no 0xFF, so a frame header cannot appear inside a frame.
    for (uint32_t i = 0; i < frames; i++)
        s += Bytes("\xFF\xFB\x90\x00", 4) + no_ff(413, seed + i);
    // The closing tag is 128 bytes, 3 + 125, and counts towards the file's length.
    if (tagged)
        s += "TAG" + Bytes(125, 'x');
    return s;
}

/* ---- tool-made files ----------------------------------------------------------- */

bool have(const char *tool)
{
    return !find_tool(tool).empty();
}

Bytes read_bytes(const std::string &path)
{
    return read_file(path);
}

/* A small picture as a PPM, the input of netpbm's converters. */
std::string ppm(const TempDir &tmp)
{
    std::string path = tmp.file("picture.ppm");
    // The stream has no name, so it is closed at the end of this statement and the picture is on
    // disk before the path is handed out.
    std::ofstream(path, std::ios::binary) << "P6 48 32 255\n" << random_bytes(48 * 32 * 3, 99);
    return path;
}

/* Files made by Debian's tools, when they are installed: kind -> bytes. */
std::vector<std::pair<std::string, Bytes>> tool_made(const TempDir &tmp, std::vector<std::string> *missing)
{
    std::vector<std::pair<std::string, Bytes>> out;
    auto make = [&](const char *tool, const std::string &kind, const std::string &command, const std::string &file) {
        // A missing tool is just noted and the run goes on; a tool that is there but fails, or
        // leaves an empty file, fails the test.
        if (!have(tool)) {
            missing->push_back(tool);
            return;
        }
        std::string path = tmp.file(file);
        // The braces make the redirection hold for the whole command, pipelines and && chains
        // included.
        if (run_command("{ " + command + "; } 2>/dev/null") == 0 && !read_bytes(path).empty())
            out.push_back({kind, read_bytes(path)});
        else
            ADD_FAILURE() << "could not make " << file << " with " << tool;
    };
    std::string picture = shell_quote(ppm(tmp));
    auto q = [&](const std::string &f) { return shell_quote(tmp.file(f)); };
    make("pnmtojpeg", "jpg", "pnmtojpeg " + picture + " > " + q("t.jpg"), "t.jpg");
    make("pnmtopng", "png", "pnmtopng " + picture + " > " + q("t.png"), "t.png");
    // A GIF has room for 256 colours, and a picture of noise has more, so they are reduced first.
    make("ppmtogif", "gif", "pnmquant 64 " + picture + " | ppmtogif > " + q("t.gif"), "t.gif");
    make("pnmtotiff", "tif", "pnmtotiff " + picture + " > " + q("t.tif"), "t.tif");
    // The zip and 7z commands below pack this file by its bare name, so it must be written before
    // they run.
    std::ofstream(tmp.file("member.bin"), std::ios::binary) << random_bytes(9000, 5);
    make("zip", "zip", "cd " + shell_quote(tmp.path()) + " && zip -q t.zip member.bin picture.ppm", "t.zip");
    make("7z", "7z", "cd " + shell_quote(tmp.path()) + " && 7z a -bd t.7z member.bin >/dev/null", "t.7z");
    make("sox", "wav", "sox -n -r 8000 -c 1 -b 16 " + q("t.wav") + " synth 0.3 sine 440", "t.wav");
    // make looks for just one tool, and this command needs two. Without sox nothing more is noted,
    // as the line above has already named it. Three seconds at 22050 Hz give about 115 frames,
    // above the 64 that the borderline cases ask of an untagged MP3.
    if (have("sox"))
        make("lame", "mp3",
             "sox -n -r 22050 -c 1 -b 16 " + q("long.wav") + " synth 3 sine 440 && lame --quiet -b 32 " +
                 q("long.wav") + " " + q("t.mp3"),
             "t.mp3");
    return out;
}

/* ---- the list ------------------------------------------------------------------ */

struct Hit {
    uint64_t offset, length;
    std::string kind;
    // Sorting goes by place alone, while equality also compares length and kind, so a comparison
    // of two lists checks whole hits.
    bool operator<(const Hit &o) const { return offset < o.offset; }
    bool operator==(const Hit &o) const { return offset == o.offset && length == o.length && kind == o.kind; }
};

std::ostream &operator<<(std::ostream &os, const Hit &h)
{
    return os << h.offset << " " << h.length << " " << h.kind;
}

std::vector<Hit> parse_carve_list(const std::string &text)
{
    std::vector<Hit> hits;
    // The text is either empty or ends with a line break, so a last line that was cut short is
    // noticed.
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    for (const std::string &line : lines_of(text)) {
        std::istringstream in(line);
        Hit h;
        std::string rest;
        // Reading with >> accepts blanks of any sort, so the two tabs are counted separately; the
        // attempt to read rest catches a fourth field.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
        if (!(in >> h.offset >> h.length >> h.kind) || (in >> rest))
            ADD_FAILURE() << "malformed line: " << line;
        hits.push_back(h);
    }
    return hits;
}

/* Places files into an image at 512-byte boundaries with gaps of zeros. */
struct Layout {
    std::string image;
    uint64_t at = 4096;
    std::vector<Hit> expected;
    std::map<uint64_t, Bytes> content;

    // Records each file both as a hit and, by offset, as bytes for expect_copies. Files go in by
    // rising offset, so expected already has the order of the list. A caller that moves at by hand
    // must keep it on a 512-byte boundary and past the last file.
    void place(const std::string &kind, const Bytes &data, uint64_t gap = 1536)
    {
        ASSERT_TRUE(write_at(image, at, data.data(), data.size()));
        expected.push_back({at, data.size(), kind});
        content[at] = data;
        // Rounds up after adding the gap: 1000 bytes at 4096 put the next file at 6656.
        at = (at + data.size() + gap + 511) / 512 * 512;
    }
};

uint64_t size_of(const std::string &path)
{
    struct stat st;
    // A file that cannot be looked up gives 0, the same as an empty one.
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

/* Every expected hit copies back byte for byte through carve-read. */
void expect_copies(const std::string &image, const std::vector<Hit> &hits, const std::map<uint64_t, Bytes> &content,
                   const std::vector<std::string> &options = {})
{
    // Offsets in hits are passed to carve-read as they are and also serve as keys into content, so
    // both must count from the start of the area that options select. A failed ASSERT leaves this
    // helper but not the test that called it.
    TempDir tmp;
    for (const Hit &h : hits) {
        SCOPED_TRACE(::testing::PrintToString(h));
        std::string out = tmp.file("copy");
        std::vector<std::string> args = options;
        // The options go before the image name, as in the tests that run the tool directly.
        args.insert(args.end(), {image, "carve-read", std::to_string(h.offset), std::to_string(h.length), out});
        ToolResult r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        auto it = content.find(h.offset);
        ASSERT_NE(it, content.end());
        EXPECT_TRUE(read_file(out) == it->second) << "the copy differs";
    }
}

/* The offset of data inside an image (the first 512-byte boundary where it
 * starts), or UINT64_MAX. */
uint64_t find_in_image(const std::string &image, const Bytes &data)
{
    // Reads the whole image into memory, so it suits small ones. The bytes must lie in one piece:
    // a file that the volume stored in fragments gives UINT64_MAX, and the caller's ASSERT_NE then
    // stops the test.
    Bytes all = read_file(image);
    for (uint64_t at = 0; at + data.size() <= all.size(); at += 512)
        if (all.compare(at, data.size(), data) == 0)
            return at;
    return UINT64_MAX;
}

/* veskal_carve_measure over bytes written at offset 0 of a scratch file. */
struct Measured {
    uint64_t length;
    std::string kind;
};

Measured measure_bytes(const Bytes &data, uint64_t area = 0)
{
    TempDir tmp;
    std::string path = tmp.file("area");
    // An area larger than the data is made by lengthening the file, which reads as zeros after the
    // data. With area 0 the data's own size is the limit.
    write_at(path, 0, data.data(), data.size());
    if (area > data.size())
        truncate(path.c_str(), static_cast<off_t>(area));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const char *kind = nullptr;
    // kind starts out null and is turned into "" when nothing was set, so a refused file compares
    // equal to the pair 0 and "".
    uint64_t length = veskal_carve_measure(fd, 0, area ? area : data.size(), 0, &kind);
    close(fd);
    return {length, kind ? kind : ""};
}

} // namespace

TEST(VeskalCarve, FindsEveryKindWhereItLies)
{
    TempDir tmp;
    Layout l;
    l.image = tmp.file("area.img");
    std::set<std::string> kinds;
    // Wraps l.place to collect the distinct kinds as well; their number is checked below.
    auto place = [&](const std::string &kind, const Bytes &data) {
        l.place(kind, data);
        kinds.insert(kind);
    };
    place("jpg", make_jpeg(6000, 1));
    place("png", make_png(5000, 2));
    place("pdf", make_pdf(3));
    place("zip", make_zip({{"a.txt", random_bytes(2000, 4)}, {"b.bin", random_bytes(700, 5)}}, "a comment"));
    place("docx", office_zip("word/document.xml", 6));
    place("xlsx", office_zip("xl/workbook.xml", 7));
    place("pptx", office_zip("ppt/presentation.xml", 8));
    place("mov", make_iso("qt  ", "moov", 9));
    place("heic", make_iso("heic", "meta", 10));
    place("mp4", make_iso("isom", "moov", 11));
    place("gif", make_gif(12));
    place("tif", make_tiff(TiffSpec{}, 13));
    TiffSpec big_endian;
    big_endian.little = false;
    big_endian.make = "Some Camera";
    place("tif", make_tiff(big_endian, 14));
    TiffSpec cr2;
    cr2.cr2 = true;
    cr2.make = "Canon";
    place("cr2", make_tiff(cr2, 15));
    TiffSpec dng;
    dng.dng = true;
    // The same make as in the NEF below. Here the DNG version tag has to win over the make.
    dng.make = "NIKON CORPORATION";
    place("dng", make_tiff(dng, 16));
    TiffSpec nef;
    nef.make = "NIKON CORPORATION";
    place("nef", make_tiff(nef, 17));
    TiffSpec arw;
    arw.make = "SONY";
    arw.little = false;
    place("arw", make_tiff(arw, 18));
    place("wav", make_wav(19));
    place("avi", make_avi(20));
    place("webp", make_webp(21));
    place("doc", make_ole("WordDocument", 22));
    place("xls", make_ole("Workbook", 23));
    // Older workbooks name their stream "Book"; both names must give the same kind.
    place("xls", make_ole("Book", 24));
    place("ppt", make_ole("PowerPoint Document", 25));
    place("msg", make_ole("__substg1.0_0037001F", 26));
    // A stream name that belongs to none of the known document kinds leaves the general kind
    // "ole".
    place("ole", make_ole("Contents", 27));
    place("rtf", make_rtf());
    place("7z", make_7z(28));
    place("rar", make_rar5(29));
    place("rar", make_rar4(30));
    place("mp3", make_mp3(70, false, 31));
    place("mp3", make_mp3(5, true, 32));
    /* A file across the first 1 MiB boundary, read through two windows. */
    ASSERT_LT(l.at, MiB - 8192);
    // The file starts 4096 bytes before the 1 MiB mark and is about 300000 bytes long, so its end
    // record lies far into the second window.
    l.at = MiB - 4096;
    place("zip", make_zip({{"big.bin", random_bytes(300000, 33)}}));

    std::vector<std::string> missing;
    for (const auto &[kind, data] : tool_made(tmp, &missing))
        place(kind, data);
    // Lengthens the image with zeros, so the last file is followed by empty space and not by the
    // end of the area.
    ASSERT_EQ(truncate(l.image.c_str(), 4 * MiB), 0);
    // The tool-made files repeat kinds that are also built by hand, so this number does not depend
    // on which tools are installed.
    EXPECT_EQ(kinds.size(), 28u) << "every kind is built here";

    std::string list = tmp.file("list.txt");
    ToolResult r = run_tool({l.image, "carve", list});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "found: " + std::to_string(l.expected.size()) + "\n");
    EXPECT_EQ(r.err, "");
    std::vector<Hit> hits = parse_carve_list(read_file(list));
    // Compares whole lists in order: a missing file, an extra hit, a wrong length or a wrong order
    // fails here.
    EXPECT_EQ(hits, l.expected);
    expect_copies(l.image, l.expected, l.content);
    if (!missing.empty())
        std::cout << "note: made by hand only; not installed: " << ::testing::PrintToString(missing) << "\n";
}

TEST(VeskalCarve, OffsetsAreWithinTheArea)
{
    TempDir tmp;
    Layout l;
    l.image = tmp.file("disk.img");
    l.at = 1 * MiB + 4096;
    l.place("png", make_png(3000, 40));
    l.place("rtf", make_rtf());
    ASSERT_EQ(truncate(l.image.c_str(), 3 * MiB), 0);
    std::string list = tmp.file("list.txt");
    ToolResult r = run_tool({"--offset", "1048576", l.image, "carve", list});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Hit> hits = parse_carve_list(read_file(list));
    ASSERT_EQ(hits.size(), 2u);
    // The file lies at 1 MiB + 4096 in the image, and the scan began at 1 MiB, so the list must
    // say 4096.
    EXPECT_EQ(hits[0], (Hit{4096, l.expected[0].length, "png"}));
    EXPECT_EQ(hits[1].kind, "rtf");
    // The layout keeps its bytes by image offset, while the hits count from the area's start, so
    // the bytes are filed again under the hits' offsets.
    std::map<uint64_t, Bytes> content;
    for (size_t i = 0; i < hits.size(); i++)
        content[hits[i].offset] = l.content[l.expected[i].offset];
    expect_copies(l.image, hits, content, {"--offset", "1048576"});
}

TEST(VeskalCarve, MeasuresBrokenAndBorderlineFiles)
{
    Bytes jpeg = make_jpeg(3000, 50);
    // The first end marker closes at 9 + 500 + 7 = 516 bytes. What differs between the two files
    // is the run of blanks before the second marker: 3 MiB here, 1 MiB in the next.
    Bytes pdf_far = "%PDF-1.4\n" + no_ff(500, 51) + "\n%%EOF\n" + Bytes(3 * MiB, ' ') + "%%EOF\n";
    Bytes pdf_near = "%PDF-1.4\n" + no_ff(500, 51) + "\n%%EOF\n" + Bytes(MiB, ' ') + "%%EOF\n";
    Bytes ole_bad = make_ole("WordDocument", 52);
    // Bytes 28 and 29 hold the byte-order mark FE FF; it becomes FF FF and the rest of the header
    // stays valid.
    ole_bad[28] = '\xFF';
    ole_bad[29] = '\xFF';
    TiffSpec no_strips;
    no_strips.strips = false;
    TiffSpec broken_directory;
    broken_directory.entry_count_override = 2000;
    Bytes riff_other = riff("ABCD", riff_chunk("data", random_bytes(1000, 53)));
    // The boxes follow one another correctly to the end; what is missing is a box that carries
    // media or its description.
    Bytes iso_plain = iso_box("ftyp", Bytes("isom\0\0\0\0isom", 12)) + iso_box("free", random_bytes(500, 54)) +
                      iso_box("skip", random_bytes(500, 55));
    Bytes gif_empty = "GIF89a";
    le16(gif_empty, 1);
    le16(gif_empty, 1);
    // A comment block of 64 bytes, its closing zero and the trailer: the blocks are well formed,
    // but no image descriptor comes before the ';'.
    gif_empty += Bytes(3, '\0') + Bytes("\x21\xFE\x40", 3) + Bytes(64, 'c') + Bytes(1, '\0') + ";";
    gif_empty += Bytes(300, '\0');
    // The inner group is closed and the outer one is not, so the depth never comes back to zero.
    Bytes rtf_open = "{\\rtf1 {never closed}" + Bytes(1000, 'x');
    /* The end record must name a central directory that ends where it starts. */
    Bytes zip_elsewhere = make_zip({{"a.bin", random_bytes(500, 56)}});
    // The file has no comment, so the end record is its last 22 bytes, and the directory's offset
    // is the field at byte 16 of it. The true value is 30 + 5 + 500 = 535.
    set_le32(zip_elsewhere, zip_elsewhere.size() - 22 + 16, 4);
    Bytes zip_tiny = make_zip({{"", random_bytes(300, 57)}}); /* a central directory of 46 bytes */

    struct Case {
        const char *what;
        Bytes data;
        uint64_t length; /* expected; 0 for none */
        const char *kind;
        uint64_t area = 0;
    };
    // Some cases add zeros after the file to show that the measure stops at the file's own end: 64
    // frames give 64 * 417 = 26688 of 26788 bytes. A refused file is expected as length 0 with an
    // empty kind.
    const std::vector<Case> cases = {
        {"complete jpeg", jpeg, jpeg.size(), "jpg"},
        {"jpeg without its end marker", make_jpeg(3000, 50, false) + Bytes(2000, '\0'), 0, ""},
        {"jpeg under 256 bytes", make_jpeg(20, 50), 0, ""},
        {"pdf: a second %%EOF past 2 MiB is another file", pdf_far, 9 + 500 + 7, "pdf"},
        {"pdf: a second %%EOF within 2 MiB is an update", pdf_near, pdf_near.size(), "pdf"},
        {"png whose first chunk is not IHDR", Bytes("\x89PNG\r\n\x1A\n", 8) + png_chunk("IDAT", random_bytes(900, 1)) +
                                                  png_chunk("IEND", ""), 0, ""},
        {"ole with the wrong byte order", ole_bad, 0, ""},
        {"tiff without image data", make_tiff(no_strips, 55), 0, ""},
        {"tiff with a broken directory", make_tiff(broken_directory, 56), 0, ""},
        {"riff of another form", riff_other, 0, ""},
        {"iso media without moov, mdat or meta", iso_plain, 0, ""},
        {"gif without an image", gif_empty, 0, ""},
        {"rtf never closed", rtf_open, 0, ""},
        {"7z with a bad start-header CRC", make_7z(57, true), 0, ""},
        {"rar 4 with encrypted headers", make_rar4(58, true), 0, ""},
        {"rar 4 without an end block ends after its last block", make_rar4(59, false, false) + Bytes(100, '\0'),
         make_rar4(59, false, false).size(), "rar"},
        {"63 untagged mp3 frames", make_mp3(63, false, 60) + Bytes(100, '\0'), 0, ""},
        {"64 untagged mp3 frames", make_mp3(64, false, 60) + Bytes(100, '\0'), 64 * 417, "mp3"},
        {"tagged mp3 of 3 frames", make_mp3(3, true, 61), 0, ""},
        {"zip whose end record points elsewhere", zip_elsewhere, 0, ""},
        {"zip of one member", zip_tiny, zip_tiny.size(), "zip"},
        {"file running past the area", make_png(5000, 62), 0, "", 4000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes themselves are cut to the area, so the PNG ends in the middle of its IDAT
        // chunk, whose declared length runs past the 4000 bytes.
        Bytes data = c.area && c.area < c.data.size() ? c.data.substr(0, c.area) : c.data;
        Measured m = measure_bytes(data);
        EXPECT_EQ(m.length, c.length);
        EXPECT_EQ(m.kind, c.kind);
    }
}

TEST(VeskalCarve, FreeSpaceOnlyOnAVolumeThatMounts)
{
    if (!have_ntfs_tools() || !have_fuse())
        GTEST_SKIP() << "FUSE mounts do not work here (or the ntfs-3g tools are missing)";
    TempDir tmp;
    std::string image = tmp.file("vol.img");
    MkntfsOptions o;
    o.size = 8 * MiB;
    ASSERT_TRUE(make_ntfs_image(image, o));
    // An empty kind marks a file that is there to take up space and is not looked for. The names
    // decide what is deleted: those that begin with "gone".
    const std::map<std::string, std::pair<std::string, Bytes>> files = {
        {"kept.jpg", {"jpg", make_jpeg(20000, 70)}},
        {"big_kept.bin", {"", random_bytes(2500 * KiB, 71)}},
        {"gone.png", {"png", make_png(9000, 72)}},
        {"gone.pdf", {"pdf", make_pdf(73)}},
        {"gone.7z", {"7z", make_7z(74)}},
        {"gone.doc", {"doc", make_ole("WordDocument", 75)}},
        {"gone.mp3", {"mp3", make_mp3(80, false, 76)}},
    };
    {
        NtfsMount m(image, tmp.file("mnt"));
        ASSERT_TRUE(m.ok());
        for (const auto &[name, file] : files)
            ASSERT_TRUE(write_at(m.path() + "/" + name, 0, file.second.data(), file.second.size()));
        for (const auto &[name, file] : files) {
            if (name.rfind("gone", 0) == 0) {
                ASSERT_EQ(unlink((m.path() + "/" + name).c_str()), 0);
            }
        }
        // The image is read directly from here on, so the volume has to be unmounted first for the
        // files and their removal to be in it.
        ASSERT_TRUE(m.unmount());
    }
    /* Where the bytes went, as the image holds them. */
    std::vector<Hit> removed, all;
    std::map<uint64_t, Bytes> content;
    for (const auto &[name, file] : files) {
        if (file.first.empty())
            continue;
        // The offsets are looked up because the driver decides where a file goes. The deleted ones
        // are found as well, since removing a file leaves its clusters' bytes in place.
        uint64_t at = find_in_image(image, file.second);
        ASSERT_NE(at, UINT64_MAX) << name;
        Hit h{at, file.second.size(), file.first};
        all.push_back(h);
        if (name.rfind("gone", 0) == 0)
            removed.push_back(h);
        content[at] = file.second;
    }
    // The files were visited by name, but the list goes by offset.
    std::sort(removed.begin(), removed.end());
    std::sort(all.begin(), all.end());

    std::string list = tmp.file("list.txt");
    std::string map = tmp.file("map");
    ToolResult r = run_tool({"--map", map, "--map-cells", "64", image, "carve", list});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "found: " + std::to_string(removed.size()) + "\n");
    EXPECT_EQ(parse_carve_list(read_file(list)), removed) << "files in use are not offered";
    expect_copies(image, removed, content);

    /* The map: every cell scanned, skipped (in use) or holding a find. */
    Bytes cells = read_file(map);
    ASSERT_EQ(cells.size(), 64u);
    std::map<int, int> counts;
    for (char c : cells)
        counts[static_cast<unsigned char>(c)]++;
    // 64 cells over 8 MiB are 128 KiB each. No cell may keep the value 0 after a full run; a value
    // that does not occur also counts as 0, since the map creates it on reading.
    EXPECT_EQ(counts[0], 0);
    EXPECT_GT(counts[1], 0);
    EXPECT_GT(counts[2], 0);
    EXPECT_GT(counts[3], 0) << "the 2.5 MiB file in use fills at least one whole window";
    // Both numbers are the volume's 8 MiB in bytes.
    EXPECT_EQ(read_file(map + ".info"), "8388608 8388608\n");

    /* The same bytes without a volume that mounts (neither the boot sector
     * nor its backup in the last sector names one): everything is scanned. */
    char blank[8] = {'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'};
    // Bytes 3 to 10 of an NTFS boot sector hold the name "NTFS" and blanks. Just this name is
    // overwritten, in both copies, so the files' bytes stay where they were found.
    ASSERT_TRUE(write_at(image, 3, blank, sizeof blank));
    ASSERT_TRUE(write_at(image, read_file(image).size() - 512 + 3, blank, sizeof blank));
    r = run_tool({image, "carve", list});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Hit> hits = parse_carve_list(read_file(list));
    // Now the file that was kept must turn up too. The test asks only that these hits are among
    // those listed, because the scan also covers the rest of the volume's bytes.
    for (const Hit &h : all)
        EXPECT_NE(std::find(hits.begin(), hits.end(), h), hits.end()) << h;
}

TEST(VeskalCarve, StopLeavesWhatWasFoundSoFar)
{
    TempDir tmp;
    std::string image = tmp.file("big.img");
    // One file near the start and one in the last MiB: the count of 1 shows that the run found the
    // first and stopped before it came to the second.
    Bytes first = make_png(4000, 80), last = make_gif(81);
    ASSERT_TRUE(write_at(image, 4096, first.data(), first.size()));
    const uint64_t size = 4096 * MiB; /* sparse: scanned far longer than one look at the cancel file */
    ASSERT_TRUE(write_at(image, size - MiB, last.data(), last.size()));
    ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(size)), 0);
    std::string list = tmp.file("list.txt");
    std::string map = tmp.file("map");
    /* The map appears once the scan has begun: as the cancel file it stops
     * the run at the next look, after the first find. */
    ToolResult r = run_binary({"--map", map, "--cancel", map, image, "carve", list});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "veskal: stopped. The list holds what was found so far.\n");
    EXPECT_EQ(r.out, "found: 1\n");
    EXPECT_EQ(parse_carve_list(read_file(list)), (std::vector<Hit>{{4096, first.size(), "png"}}));

    /* A cancel file there from the start: nothing is scanned. */
    std::string cancel = tmp.file("cancel");
    // Writing no bytes still creates the file, and its being there is enough to cancel.
    ASSERT_TRUE(write_at(cancel, 0, "", 0));
    r = run_binary({"--cancel", cancel, image, "carve", list});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "found: 0\n");
    // The same list path held the find of the run before, so this also shows that old content does
    // not stay.
    EXPECT_EQ(read_file(list), "");
}

TEST(VeskalCarve, CarveReadRefusals)
{
    TempDir tmp;
    std::string image = tmp.file("area.img");
    Bytes png = make_png(3000, 90);
    ASSERT_TRUE(write_at(image, 512, png.data(), png.size()));
    ASSERT_EQ(truncate(image.c_str(), 64 * KiB), 0);
    const std::string invalid = "veskal: Invalid argument\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    std::string out = tmp.file("out");
    // The area is 65536 bytes, so 65024 is the most that can be read from 512. In the third case
    // the sum of offset and length wraps round to 1 in 64 bits, so a plain test of the sum would
    // let it pass. With --offset 32768 just 32768 bytes are left, one fewer than asked for.
    const std::vector<Case> cases = {
        {{image, "carve-read", "512", "65025", out}, invalid},          /* one byte past the end */
        {{image, "carve-read", "65536", "0", out}, invalid},            /* offset at the end */
        {{image, "carve-read", "18446744073709551615", "2", out}, invalid},
        {{image, "carve-read", "512", "x", out}, invalid},
        {{"--offset", "32768", image, "carve-read", "0", "32769", out}, invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(std::ifstream(out).good()) << "a refused copy made its file";
    }
    /* The last byte of the area can be had. */
    ToolResult r = run_tool({image, "carve-read", "512", "65024", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(size_of(out), 65024u);
    // The copy starts with the PNG; the rest of it is the zeros that follow the picture in the
    // image.
    EXPECT_EQ(read_file(out).substr(0, png.size()), png);

    /* Never through a link at the file's name. */
    std::string victim = tmp.file("victim");
    ASSERT_TRUE(write_at(victim, 0, "keep", 4));
    // The message expected below is the system's text for ELOOP, which is what opening a symbolic
    // link gives when links are not to be followed.
    ASSERT_EQ(symlink(victim.c_str(), tmp.file("link").c_str()), 0);
    r = run_tool({image, "carve-read", "512", std::to_string(png.size()), tmp.file("link")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "veskal: Too many levels of symbolic links\n");
    EXPECT_EQ(read_file(victim), "keep");

    /* Missing arguments: the usage text. */
    r = run_tool({image, "carve-read", "512", "10"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, usage_text());
    r = run_tool({image, "carve"});
    EXPECT_EQ(r.code, 2);
}

TEST(VeskalCarve, DamagedFilesAreMeasuredInsideTheArea)
{
    /* Every kind, with bytes changed at random: whatever the walk finds,
     * it stays inside the area and never reads past it (ASan watches). */
    TiffSpec tiff_be;
    tiff_be.little = false;
    tiff_be.make = "SONY";
    const std::vector<Bytes> files = {
        make_jpeg(2000, 1), make_png(2000, 2), make_pdf(3), make_zip({{"word/document.xml", random_bytes(900, 4)}}),
        make_iso("heic", "meta", 5), make_gif(6), make_tiff(TiffSpec{}, 7), make_tiff(tiff_be, 8),
        make_wav(9), make_avi(10), make_webp(11), make_ole("Workbook", 12), make_rtf(), make_7z(13),
        make_rar5(14), make_rar4(15), make_mp3(70, false, 16), make_mp3(6, true, 17),
    };
    // A fixed seed makes the same changes on each run, so the file and round numbers in a failure
    // message are enough to repeat it.
    std::mt19937 gen(2024);
    // Six rounds for each of the 18 files unless the variable asks for another number. A value
    // that is no number becomes 0, and then nothing is tried.
    const int rounds = std::getenv("CORVANE_CARVE_FUZZ") ? std::atoi(std::getenv("CORVANE_CARVE_FUZZ")) : 6;
    for (size_t f = 0; f < files.size(); f++) {
        for (int round = 0; round < rounds; round++) {
            Bytes data = files[f];
            int changes = 1 + static_cast<int>(gen() % 8);
            for (int k = 0; k < changes; k++) {
                /* Mostly the structure near the start, sometimes anywhere. */
                size_t span = gen() % 2 ? std::min<size_t>(data.size(), 64) : data.size();
                size_t at = gen() % span;
                // One change in three writes 0xFF, which makes sizes very large and looks like a
                // marker in JPEG and MP3 data.
                data[at] = gen() % 3 == 0 ? '\xFF' : static_cast<char>(gen());
            }
            if (gen() % 4 == 0)
                data.resize(gen() % data.size() + 1);
            Measured m = measure_bytes(data);
            EXPECT_LE(m.length, data.size()) << "file " << f << " round " << round;
            // Length and kind must agree: a kind is given exactly when a length is.
            EXPECT_EQ(m.length == 0, m.kind.empty());
        }
    }
}

namespace {

/* One part of an image laid out for the scan: bytes at the next 512-byte
 * boundary, listed as kind with length (its size when 0), or not listed
 * on its own (kind ""). */
struct Part {
    Bytes data;
    std::string kind;
    // Set when the listed length differs from the bytes in this part, as for the first piece of a
    // fragmented file, which is listed with the length the whole file declares.
    uint64_t length = 0;
};

/* A PDF whose incremental update holds a picture: the update's stream
 * content (a JPEG) starts at a 512-byte boundary from the PDF's start. */
Bytes pdf_with_aligned_picture(uint32_t seed)
{
    Bytes s = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\nxref\n0 1\ntrailer\n<< /Root 1 0 R >>\n"
              "startxref\n40\n%%EOF\n";
    Bytes head = "2 0 obj\n<< /Type /XObject /Subtype /Image /Filter /DCTDecode >>\nstream\n";
    // Pads with blanks so that the stream's content starts at byte 1024. The text before it must
    // stay below 1024 bytes together, as the subtraction is unsigned and would wrap.
    s += Bytes(1024 - s.size() - head.size(), ' ') + head;
    s += make_jpeg(3000, seed);
    s += "\nendstream\nendobj\nxref\n2 1\ntrailer\n<< /Root 1 0 R /Prev 40 >>\nstartxref\n900\n%%EOF\n";
    return s;
}

/* A PDF holding a JPEG at byte 1024 outside any stream, whose last
 * "startxref" names where its cross-reference section lies: a table
 * ("xref") or a stream object ("N 0 obj"). Bytes stored between pieces of
 * a PDF would have moved that section; here it is in place, so the PDF is
 * taken as whole and nothing inside it is listed. */
Bytes pdf_with_xref(bool stream, uint32_t seed)
{
    Bytes s = "%PDF-1.5\n1 0 obj\n<< /Type /Catalog >>\nendobj\n%";
    // The text ends with "%", so the padding reads as a PDF comment up to byte 1024.
    s += Bytes(1024 - s.size(), 'c');
    s += make_jpeg(3000, seed) + "\n";
    // The true offset of the section that follows; it is written after "startxref" below.
    uint64_t xref = s.size();
    s += stream ? "7 0 obj\n<< /Type /XRef /Size 8 >>\nstream\n\nendstream\nendobj\n"
                : "xref\n0 2\ntrailer\n<< /Size 2 /Root 1 0 R >>\n";
    return s + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

/* A TIFF whose picture is a JPEG at byte 512 (tags 513 and 514). */
Bytes tiff_with_jpeg(uint32_t seed)
{
    Bytes jpeg = make_jpeg(2000, seed);
    Bytes s("II*\0", 4);
    le32(s, 8);
    le16(s, 4);
    auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        le16(s, tag);
        le16(s, type);
        le32(s, count);
        // Also right for the 16-bit entries: in little-endian order the value 16 fills the first
        // two bytes of the field.
        le32(s, value);
    };
    entry(256, 3, 1, 16);
    entry(257, 3, 1, 16);
    entry(513, 4, 1, 512);
    entry(514, 4, 1, static_cast<uint32_t>(jpeg.size()));
    le32(s, 0);
    // Header and directory take 8 + 2 + 48 + 4 = 62 bytes, and the zeros bring the JPEG to byte
    // 512, the offset named in tag 513. At such a boundary a file could start, so the scan has to
    // know that the picture belongs to the TIFF.
    return s + Bytes(512 - s.size(), '\0') + jpeg;
}

/* ISO media padded with a "free" box to a multiple of 512 bytes. */
Bytes iso_to_boundary(uint32_t seed)
{
    Bytes s = make_iso("isom", "moov", seed);
    // The 8 added before rounding leave room for the box's own header, so pad - 8 cannot go below
    // zero. 10064 bytes give pad = 176 and a file of 10240 bytes.
    uint64_t pad = (s.size() + 8 + 511) / 512 * 512 - s.size();
    return s + iso_box("free", Bytes(pad - 8, '\0'));
}

} // namespace

TEST(VeskalCarve, AHitNeverSwallowsTheFilesAfterIt)
{
    Bytes wav = riff("WAVE", riff_chunk("fmt ", Bytes(16, '\1')) + riff_chunk("data", random_bytes(40000, 100)));
    Bytes sevenz = make_7z(101);
    // The local header's 30 bytes and a name of 482 put the member's data at byte 512, where a
    // file of its own could start.
    Bytes zip_member_at_512 = make_zip({{std::string(482, 'n'), make_png(2000, 102)}});
    Bytes pdf_a = make_pdf(103), pdf_b = make_pdf(104);
    // Cut at byte 1024 with 512 bytes put between, so the section lies 512 bytes after the place
    // startxref names. The PDF is then listed with 512 bytes more, and the JPEG at its second
    // piece is listed too.
    Bytes moved_pdf = pdf_with_xref(false, 119); /* stored in two pieces with 512 bytes between */
    struct Case {
        const char *what;
        std::vector<Part> parts;
    };
    // Where a file is cut, the cut is at a multiple of 512, so the next part follows without a
    // gap. A listed length may run over the files between, and those must still have lines of
    // their own.
    const std::vector<Case> cases = {
        {"a PDF's end stays before the next file even when a later %%EOF is near",
         {{pdf_a, "pdf"}, {make_jpeg(4000, 105), "jpg"}, {pdf_b, "pdf"}}},
        {"a PDF right after a PDF", {{pdf_a, "pdf"}, {pdf_b, "pdf"}, {make_png(3000, 106), "png"}}},
        {"a picture in a PDF's update is the PDF's", {{pdf_with_aligned_picture(107), "pdf"}}},
        {"a PDF whose cross-reference table is in place is whole", {{pdf_with_xref(false, 117), "pdf"}}},
        {"a PDF whose cross-reference stream is in place is whole", {{pdf_with_xref(true, 118), "pdf"}}},
        {"a PDF whose cross-reference section moved is looked inside",
         {{moved_pdf.substr(0, 1024), "pdf", moved_pdf.size() + 512},
          {Bytes(512, 'x'), ""},
          {moved_pdf.substr(1024), "jpg", make_jpeg(3000, 119).size()}}},
        {"files between the pieces of a WAV",
         {{wav.substr(0, 10240), "wav", wav.size()},
          {make_png(3000, 108), "png"},
          {make_zip({{"a.txt", random_bytes(2000, 109)}}), "zip"},
          {wav.substr(10240), ""},
          {make_gif(110), "gif"}}},
        {"a file between the pieces of a 7z archive",
         {{sevenz.substr(0, 1024), "7z", sevenz.size()}, {make_jpeg(3000, 111), "jpg"}, {sevenz.substr(1024), ""}}},
        {"ISO media ends where the next one starts", {{iso_to_boundary(112), "mp4"}, {iso_to_boundary(113), "mp4"}}},
        {"a raw photo's preview is the photo's", {{tiff_with_jpeg(114), "tif"}, {make_gif(115), "gif"}}},
        {"a member stored in a ZIP is the ZIP's", {{zip_member_at_512, "zip"}, {make_png(1000, 116), "png"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        std::string image = tmp.file("area.img");
        std::vector<Hit> expected;
        uint64_t at = 4096;
        for (const Part &part : c.parts) {
            ASSERT_TRUE(write_at(image, at, part.data.data(), part.data.size()));
            if (!part.kind.empty())
                expected.push_back({at, part.length ? part.length : part.data.size(), part.kind});
            // Moves on to the next 512-byte boundary; a part that ends on one is followed directly
            // by the next.
            at = (at + part.data.size() + 511) / 512 * 512;
        }
        ASSERT_EQ(truncate(image.c_str(), 2 * MiB), 0);
        std::string list = tmp.file("list.txt"), map = tmp.file("map");
        // 4096 cells over the 2 MiB image are 512 bytes each, so an offset divided by 512 is the
        // cell's number. For a PNG of 3102 bytes at 14336 the cells 28 to 34 must hold 2.
        ToolResult r = run_tool({"--map", map, "--map-cells", "4096", image, "carve", list});
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<Hit> hits = parse_carve_list(read_file(list));
        EXPECT_EQ(hits, expected);
        EXPECT_EQ(r.out, "found: " + std::to_string(hits.size()) + "\n");
        /* Every listed file shows in the map, those found inside others too. */
        Bytes cells = read_file(map);
        ASSERT_EQ(cells.size(), 4096u);
        for (const Hit &h : hits)
            for (uint64_t cell = h.offset / 512; cell < (h.offset + h.length + 511) / 512; cell++)
                EXPECT_EQ(cells[cell], 2) << h << " cell " << cell;
    }
}

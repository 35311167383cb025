/*
 * attrlist_support.h -- volumes whose files got attribute lists from the
 * ntfs-3g mount, for the tests of files spread over extension records.
 */
#ifndef CORVANE_TEST_ATTRLIST_SUPPORT_H
#define CORVANE_TEST_ATTRLIST_SUPPORT_H

#include "write_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace wt {

/*
 * The cached image `name`: a `size`-byte mkntfs volume mounted by ntfs-3g
 * and filled by fill(mount), which unmounts it and answers whether all of
 * it went well. "" when it could not be made.
 */
template <typename Fill> inline std::string made_through_mount(const std::string &name, uint64_t size, Fill fill)
{
    return cached_file(name, {"tests/engine/attrlist_support.h"}, [size, &fill](const std::string &tmp) {
        MkntfsOptions o;
        o.size = size;
        if (!make_ntfs_image(tmp, o))
            return false;
        TempDir dir;
        NtfsMount m(tmp, dir.file("mnt"));
        return m.ok() && fill(m);
    });
}

/* Writes a whole file below a mounted volume; false when it does not fit. */
inline bool put_mounted(const std::string &path, const Bytes &data)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0 && done == data.size();
}

/* The contents the $MFT image gives to its small file number i. */
inline Bytes mft_fill_bytes(uint64_t i)
{
    return random_bytes(1000000 + i, 4096);
}

/* The 16 MiB file written last into the $MFT image. */
inline Bytes mft_big_bytes()
{
    return random_bytes(77, 16u << 20);
}

/* Fills a mounted volume with files named by `format` (one number) until
 * one no longer fits, then removes every other one (the even ones), so
 * that the free space lies in holes between the files left; *made gets how
 * many went in. */
template <typename Content>
bool fill_then_remove_every_other(NtfsMount &m, const char *format, Content content, uint64_t *made)
{
    uint64_t n = 0;
    char name[32];
    for (;; n++) {
        snprintf(name, sizeof name, format, static_cast<unsigned long long>(n));
        if (!put_mounted(m.path() + name, content(n))) {
            unlink((m.path() + name).c_str());
            break;
        }
    }
    for (uint64_t i = 0; i < n; i += 2) {
        snprintf(name, sizeof name, format, static_cast<unsigned long long>(i));
        if (unlink((m.path() + name).c_str()) != 0)
            return false;
    }
    *made = n;
    return true;
}

/*
 * A 96 MiB mkntfs volume with an empty folder /d, filled through the
 * ntfs-3g mount with 4 KiB files /fNNNNN until full, every other one removed (the odd ones stay),
 * then /big (16 MiB) written: the $MFT grew into the holes and its $DATA
 * lies in record 0 and an extension record behind an $ATTRIBUTE_LIST.
 * *files gets the count of small files made. "" when it could not be made.
 */
inline std::string mft_attrlist_image(uint64_t *files)
{
    static uint64_t made = 0;
    std::string path = made_through_mount("mft-attrlist.img", 96ull << 20, [](NtfsMount &m) {
        if (mkdir((m.path() + "/d").c_str(), 0755) != 0)
            return false;
        uint64_t n = 0;
        if (!fill_then_remove_every_other(m, "/f%05llu", mft_fill_bytes, &n))
            return false;
        char name[32];
        if (!put_mounted(m.path() + "/big", mft_big_bytes()))
            return false;
        snprintf(name, sizeof name, "%llu", static_cast<unsigned long long>(n));
        if (!put_mounted(m.path() + "/count", Bytes(name, name + strlen(name))))
            return false;
        return m.unmount();
    });
    if (path.empty())
        return "";
    if (made == 0) {
        Bytes count;
        if (!cat(path, "/count", &count))
            return "";
        made = std::strtoull(as_string(count).c_str(), nullptr, 10);
    }
    *files = made;
    return path;
}

/* A private copy of the $MFT image. */
inline std::string mft_attrlist_copy(uint64_t *files)
{
    std::string base = mft_attrlist_image(files);
    std::string path = fresh_path("mftlist");
    return !base.empty() && copy_file(base, path) ? path : "";
}

/*
 * A 64 MiB mkntfs volume whose free space lies in 16 KiB holes: filled
 * through the ntfs-3g mount with 16 KiB files /hNNNN until full, then every
 * other one removed (the odd ones stay). "" when it could not be made.
 */
inline std::string holes_image()
{
    return made_through_mount("holes.img", 64ull << 20, [](NtfsMount &m) {
        uint64_t n = 0;
        if (!fill_then_remove_every_other(m, "/h%04llu", [](uint64_t i) { return random_bytes(2000000 + i, 16384); },
                                          &n))
            return false;
        return n > 100 && m.unmount();
    });
}

/* The 20 MB file ntfs-3g writes into the holes of holes_image(). */
inline Bytes frag_bytes()
{
    return random_bytes(88, 20000000);
}

/* holes_image() with /frag.bin (frag_bytes()) written by the ntfs-3g mount:
 * its runlist is spread over extension records behind an attribute list. */
inline std::string ntfs3g_frag_image()
{
    return cached_file("ntfs3g-frag.img", {"tests/engine/attrlist_support.h"}, [](const std::string &tmp) {
        std::string base = holes_image();
        if (base.empty() || !copy_file(base, tmp))
            return false;
        TempDir dir;
        NtfsMount m(tmp, dir.file("mnt"));
        return m.ok() && put_mounted(m.path() + "/frag.bin", frag_bytes()) && m.unmount();
    });
}

/* The file of links_image(): its data, the names of its hard links and
 * the values of its named streams. */
inline Bytes links_data()
{
    return random_bytes(34, 5000);
}

inline std::string link_name(int i)
{
    return "/link_" + std::to_string(100 + i) + std::string(90, 'L');
}

inline Bytes link_stream(int i)
{
    return random_bytes(35 + i, 100);
}

/*
 * A 16 MiB mkntfs volume holding /list.bin (links_data()) with 16 hard
 * links of 98 units (link_name()) and 8 extended attributes user.s0 ..
 * user.s7 (named streams s0 .. s7, link_stream()) made through the ntfs-3g
 * mount: the file's names and streams fill its base record and spread over
 * extension records behind an attribute list. "" when it could not be made.
 */
inline std::string links_image()
{
    return made_through_mount("ntfs3g-links.img", 16ull << 20, [](NtfsMount &m) {
        std::string file = m.path() + "/list.bin";
        bool ok = put_mounted(file, links_data());
        for (int i = 0; ok && i < 16; i++)
            ok = link(file.c_str(), (m.path() + link_name(i)).c_str()) == 0;
        for (int i = 0; ok && i < 8; i++) {
            Bytes v = link_stream(i);
            ok = setxattr(file.c_str(), ("user.s" + std::to_string(i)).c_str(), v.data(), v.size(), 0) == 0;
        }
        return m.unmount() && ok;
    });
}

/* The names of the files in /dir of folder_image(). */
inline std::string folder_entry(int i)
{
    return "/dir/f" + std::to_string(10 + i) + std::string(240, 'N');
}

/*
 * A 16 MiB mkntfs volume with a folder /dir of 17 empty files whose names
 * are 243 units long (folder_entry()), made through the ntfs-3g mount: the
 * folder's index root went to an extension record behind an attribute
 * list. "" when it could not be made.
 */
inline std::string folder_image()
{
    return made_through_mount("ntfs3g-folder.img", 16ull << 20, [](NtfsMount &m) {
        bool ok = mkdir((m.path() + "/dir").c_str(), 0755) == 0;
        for (int i = 0; ok && i < 17; i++)
            ok = put_mounted(m.path() + folder_entry(i), {});
        return m.unmount() && ok;
    });
}

/* The folder of crowded_folder_image(), the names of its files, the values
 * of its named streams and its extended attributes as the ntfs-3g mount
 * takes them (the raw "system.ntfs_ea" list). */
inline std::string crowded_folder()
{
    return "/" + std::string(200, 'D');
}

inline std::string crowded_entry(int i)
{
    return crowded_folder() + "/c" + std::to_string(10 + i) + std::string(240, 'C');
}

inline Bytes crowded_stream(int i)
{
    return random_bytes(500 + i, 60);
}

inline Bytes crowded_eas()
{
    Bytes out;
    for (int i = 0; i < 6; i++) {
        std::string name = "EA" + std::to_string(i) + std::string(20, 'X');
        Bytes value = random_bytes(600 + i, 70);
        uint32_t size = (8 + static_cast<uint32_t>(name.size()) + 1 + static_cast<uint32_t>(value.size()) + 3) & ~3u;
        size_t at = out.size();
        out.resize(at + size, 0);
        put32(out.data() + at, size);
        out[at + 5] = static_cast<uint8_t>(name.size());
        put16(out.data() + at + 6, static_cast<uint16_t>(value.size()));
        std::memcpy(out.data() + at + 8, name.data(), name.size());
        std::memcpy(out.data() + at + 9 + name.size(), value.data(), value.size());
    }
    return out;
}

/*
 * A 16 MiB mkntfs volume with a folder named 200 units long
 * (crowded_folder()) holding 6 extended attributes (crowded_eas()), 12
 * named streams s0 .. s11 of 60 bytes (crowded_stream()) and 20 empty files
 * of 243-unit names (crowded_entry()), made through the ntfs-3g mount: the
 * folder's base record is full, its streams and name spread over
 * extension records and its index root lies in one of them. "" when it
 * could not be made.
 */
inline std::string crowded_folder_image()
{
    return made_through_mount("ntfs3g-crowded.img", 16ull << 20, [](NtfsMount &m) {
        std::string folder = m.path() + crowded_folder();
        bool ok = mkdir(folder.c_str(), 0755) == 0;
        Bytes eas = crowded_eas();
        ok = ok && setxattr(folder.c_str(), "system.ntfs_ea", eas.data(), eas.size(), 0) == 0;
        for (int i = 0; ok && i < 12; i++) {
            Bytes v = crowded_stream(i);
            ok = setxattr(folder.c_str(), ("user.s" + std::to_string(i)).c_str(), v.data(), v.size(), 0) == 0;
        }
        for (int i = 0; ok && i < 20; i++)
            ok = put_mounted(m.path() + crowded_entry(i), {});
        return m.unmount() && ok;
    });
}

/* A private copy of a cached image; "" when there is none. */
inline std::string private_copy(const std::string &base, const std::string &stem)
{
    std::string path = fresh_path(stem);
    return !base.empty() && copy_file(base, path) ? path : "";
}

} // namespace wt

#endif

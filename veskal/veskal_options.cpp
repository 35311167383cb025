/*
 * veskal_options.cpp -- the option parser, number parsing and the usage
 * text of the tool.
 */
#include "veskal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the command line into settings and holds the usage text. The parser looks up each leading
// word in a table, which says whether a value follows, and a switch on the entry's id stores the
// result. The first word without "--" ends the options and becomes the target, followed by the
// command and its arguments. Bad input only yields -1; printing the usage is a separate call. A
// new option needs an id, a table row, a case in the switch and a mention in the usage lines.
const char *const usage_lines[] = {
    "usage: veskal [options] <image-or-device> <command> [args]",
    "  info                      volume summary",
    "  ls [-l] [-R] [-a] [path]  list a directory",
    "  stat <path>               details of one file or directory",
    "  cat <path>                write a file to standard output",
    "  get <path> <local-file>   copy a file out of the volume",
    "  put <local-file> <path>   copy a file into the volume",
    "  mkdir <path> | rm <path> | mv <path> <new-path> | ln <path> <new-path>",
    "  truncate <path> <size> | label <name>",
    "  check | repair            examine the volume / repair what an interruption left",
    "  fragmentation | defrag    report fragmentation / rewrite fragmented files",
    "  format [label] [cluster]  create an empty NTFS volume (needs --erase)",
    "  clone <destination> [verify]  raw copy of the whole target (--erase to overwrite)",
    "  wipe [zero|random] [verify]   overwrite the whole target (needs --erase)",
    "  deleted <listfile>        list deleted files still described by the file table",
    "  undelete <record> <file>  copy one deleted file out",
    "  carve <listfile>          deep scan of the free space for files, by content",
    "  carve-read <offset> <length> <file>   copy out one file found by carve",
    "  resize <bytes> | resize-min   resize the volume keeping its files / smallest possible size",
    "  resize-part <n> <bytes>   on a whole GPT disk: resize the NTFS volume of partition n and the partition",
    "  bitlocker-info | bitlocker-key   what protects a BitLocker volume / its volume key (with the secret)",
    "options: --offset BYTES, --part N, --force (write to a volume flagged dirty),",
    "         --bitlocker-fd N (password on descriptor N), --bitlocker-recovery, --bitlocker-write,",
    "         --erase (confirm format, clone over a target, wipe),",
    "         --progress FILE, --map FILE, --map-cells N, --cancel FILE",
};

// Ties a table row to its case in the parser. The numeric values are not used for anything else,
// so the order is free.
enum option_id {
    OPT_OFFSET,
    OPT_PART,
    OPT_FORCE,
    OPT_ERASE,
    OPT_PROGRESS,
    OPT_CANCEL,
    OPT_MAP,
    OPT_MAP_CELLS,
    OPT_BITLOCKER_FD,
    OPT_BITLOCKER_RECOVERY,
    OPT_BITLOCKER_WRITE,
};

struct option_def {
    const char *name;
    option_id id;
    // Decides both whether the next word is read as the value and whether the parser moves on by
    // two words or one.
    bool takes_value;
};

// Names are compared as whole words, so "--map" does not catch "--map-cells", and a joined form
// such as "--part=2" is unknown.
const option_def options[] = {
    {"--offset", OPT_OFFSET, true},
    {"--part", OPT_PART, true},
    {"--force", OPT_FORCE, false},
    {"--erase", OPT_ERASE, false},
    {"--progress", OPT_PROGRESS, true},
    {"--cancel", OPT_CANCEL, true},
    {"--map", OPT_MAP, true},
    {"--map-cells", OPT_MAP_CELLS, true},
    {"--bitlocker-fd", OPT_BITLOCKER_FD, true},
    {"--bitlocker-recovery", OPT_BITLOCKER_RECOVERY, false},
    {"--bitlocker-write", OPT_BITLOCKER_WRITE, false},
};

// Accepts text only if all of it is one number that fits 64 bits, and writes *out only on success.
bool parse_with_base(const char *text, int base, uint64_t *out)
{
    /* strtoull accepts a sign and leading blanks; a count of bytes or cells has neither. */
    if (!text || !(*text >= '0' && *text <= '9'))
        return false;
    // strtoull signals overflow through errno and does not clear it on success, so an old value
    // would make a good number fail.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, base);
    // A stop before the end of the text means something followed the digits: "10k" stops at the k
    // and is refused.
    if (errno != 0 || end == text || *end != 0)
        return false;
    *out = static_cast<uint64_t>(v);
    return true;
}

/* A decimal value that fits in a non-negative i32. */
bool parse_i32(const char *text, int32_t *out)
{
    uint64_t v = 0;
    // The range is tested in 64 bits before narrowing: 2147483647 passes and 2147483648 is refused
    // instead of turning negative.
    if (!veskal_parse_decimal(text, &v) || v > 0x7fffffffu)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

} // namespace

// Base 0 lets the prefix choose the base: "0x200" gives 512 and "010" is octal 8, while "08" is
// refused.
bool veskal_parse_u64(const char *text, uint64_t *out)
{
    return parse_with_base(text, 0, out);
}

// Leading zeros mean nothing here: "010" gives 10. "0x10" is refused because parsing stops at the
// x.
bool veskal_parse_decimal(const char *text, uint64_t *out)
{
    return parse_with_base(text, 10, out);
}

void veskal_usage(FILE *err)
{
    /* One write, so that the block is not broken up by other output. */
    char text[2048];
    size_t length = 0;
    for (const char *line : usage_lines) {
        size_t n = std::strlen(line);
        // Lines go in whole: the first that does not fit with its newline ends the block, so text
        // added to usage_lines counts against the buffer's size.
        if (length + n + 1 >= sizeof text)
            break;
        std::memcpy(text + length, line, n);
        text[length + n] = '\n';
        length += n + 1;
    }
    std::fwrite(text, 1, length, err);
    std::fflush(err);
}

// Expects argv without the program name, as it starts at index 0. After -1 the settings may be
// half filled. The target, command and argument list point into argv, which must outlive them.
int veskal_parse_options(int argc, char **argv, veskal_settings *s)
{
    *s = veskal_settings{};
    s->part = 1;
    s->map_cells = 2000;
    // 0 is a valid descriptor, so "not given" needs a value that parse_i32 cannot produce.
    s->bitlocker_fd = -1;

    int i = 0;
    // Option words placed after the target are not parsed here; they stay among the command's
    // arguments.
    while (i < argc && std::strncmp(argv[i], "--", 2) == 0) {
        const option_def *def = nullptr;
        for (const option_def &d : options)
            if (std::strcmp(argv[i], d.name) == 0)
                def = &d;
        if (!def)
            return -1;
        const char *value = nullptr;
        if (def->takes_value) {
            if (i + 1 >= argc)
                return -1;
            // The next word is taken whatever it looks like: in "--map --force" the map file is
            // named "--force" and force stays off.
            value = argv[i + 1];
        }
        uint64_t number = 0;
        switch (def->id) {
        case OPT_OFFSET:
            if (!veskal_parse_u64(value, &s->offset))
                return -1;
            // Kept apart from the number because 0 is also an offset a user can give.
            s->offset_given = true;
            break;
        case OPT_PART:
            if (!parse_i32(value, &s->part))
                return -1;
            break;
        case OPT_FORCE:
            s->force = true;
            break;
        case OPT_ERASE:
            s->erase = true;
            break;
        case OPT_PROGRESS:
            s->progress = value;
            break;
        case OPT_CANCEL:
            s->cancel = value;
            break;
        case OPT_MAP:
            s->map = value;
            break;
        case OPT_MAP_CELLS:
            // Both limits are allowed values, and the upper one makes the cast to 32 bits
            // lossless.
            if (!veskal_parse_decimal(value, &number) || number < 16 || number > 100000)
                return -1;
            s->map_cells = static_cast<uint32_t>(number);
            break;
        case OPT_BITLOCKER_FD:
            if (!parse_i32(value, &s->bitlocker_fd))
                return -1;
            break;
        case OPT_BITLOCKER_RECOVERY:
            s->bitlocker_recovery = true;
            break;
        case OPT_BITLOCKER_WRITE:
            s->bitlocker_write = true;
            break;
        }
        i += def->takes_value ? 2 : 1;
    }
    /* Checked once all options are in: a later --part overrides an earlier one. */
    if (argc - i < 2 || s->part < 1)
        return -1;
    // For "--part 2 disk.img clone out.img" i is 2 here: the target is disk.img, the command
    // clone, and one argument is left, out.img.
    s->target = argv[i];
    s->command = argv[i + 1];
    s->argc = argc - i - 2;
    s->argv = argv + i + 2;
    return 0;
}

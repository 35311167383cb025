/*
 * veskal_whitelist.cpp -- the helper's request whitelist: the option rules,
 * the target, and one table of request kinds with their validators.
 */
#include "veskal_whitelist.h"

#include <cstring>

namespace {

/* The command's arguments as a validator sees them. */
struct request_args {
    const char *const *argv;
    int count;
    const char *temp_root;
    veskal_request_plan *plan;
    int first;           /* index of argv[0] in the whole request */
};

// The length test comes first, so a minimum of 1 refuses an empty word; signs, spaces and hex
// prefixes fail the character test. The maxima used below bound the values: 9 digits reach
// 999999999, under 2^31, and 18 digits stay under 2^63.
bool digits(const char *s, size_t min, size_t max)
{
    size_t n = std::strlen(s);
    if (n < min || n > max)
        return false;
    for (size_t i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Stores the index within the whole request, hence a->first + i. There is no bound test here: the
// target already holds slot 0 and clone adds at most one more, which fills disks[2]. A validator
// that adds a further disk needs a larger array.
bool add_disk(request_args *a, int i)
{
    if (!veskal_whitelist_disk_path(a->argv[i]))
        return false;
    veskal_request_plan *p = a->plan;
    p->disks[p->disk_count++] = a->first + i;
    return true;
}

// The index must already be relative to the whole request. A refused path leaves the plan as it
// was, and paths[] keeps the order in which the calls are made.
bool add_path(veskal_request_plan *p, const char *arg, const char *root, int index)
{
    if (!veskal_whitelist_temp_path(arg, root) || p->path_count >= static_cast<int>(sizeof p->paths / sizeof p->paths[0]))
        return false;
    p->paths[p->path_count++] = index;
    return true;
}

bool label_ok(const char *s)
{
    // The limit counts bytes, not characters: 96 bytes hold 48 two-byte UTF-8 characters. An empty
    // label passes.
    size_t n = std::strlen(s);
    if (n > VESKAL_LABEL_MAX)
        return false;
    for (size_t i = 0; i < n; i++) {
        // Unsigned, so that UTF-8 bytes from 0x80 up pass; as negative signed values they would
        // compare below 0x20 and be refused.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

/* ---- validators of the command arguments ------------------------------------ */

bool no_arguments(request_args *a)
{
    return a->count == 0;
}

bool format_arguments(request_args *a)
{
    if (a->count == 0)
        return true;
    // The cluster is found by position, so a request that sets it must also give a label, which
    // may be empty.
    if (a->count > 2 || !label_ok(a->argv[0]))
        return false;
    return a->count == 1 || digits(a->argv[1], 1, 9);
}

bool clone_arguments(request_args *a)
{
    if (a->count < 1 || a->count > 2)
        return false;
    // A carried file takes no disk slot; only a device path is checked and recorded as the second
    // disk.
    if (std::strcmp(a->argv[0], "fd:3") != 0 && !add_disk(a, 0))
        return false;
    return a->count == 1 || std::strcmp(a->argv[1], "verify") == 0;
}

bool wipe_arguments(request_args *a)
{
    if (a->count > 2)
        return false;
    // An empty list passes, and the words may come in any order.
    for (int i = 0; i < a->count; i++) {
        const char *w = a->argv[i];
        if (std::strcmp(w, "zero") != 0 && std::strcmp(w, "random") != 0 && std::strcmp(w, "verify") != 0)
            return false;
    }
    return true;
}

bool one_path(request_args *a)
{
    return a->count == 1 && add_path(a->plan, a->argv[0], a->temp_root, a->first);
}

bool undelete_arguments(request_args *a)
{
    // The number is tested first, so the path is recorded only once the rest holds. It is the
    // second argument, hence first + 1.
    return a->count == 2 && digits(a->argv[0], 1, 9) && add_path(a->plan, a->argv[1], a->temp_root, a->first + 1);
}

bool resize_part_arguments(request_args *a)
{
    return a->count == 2 && digits(a->argv[0], 1, 3) && digits(a->argv[1], 1, 18);
}

bool carve_read_arguments(request_args *a)
{
    return a->count == 3 && digits(a->argv[0], 1, 18) && digits(a->argv[1], 1, 18) &&
           add_path(a->plan, a->argv[2], a->temp_root, a->first + 2);
}

// A command becomes acceptable by getting a row here. Its validator judges the argument count as
// well as the contents, and records any disk or path it accepts in the plan.
struct request_kind {
    const char *name;
    bool (*validate)(request_args *a);
};

/* The commands the helper runs. Every other command (info, ls, stat, cat,
 * get, put, mkdir, rm, mv, ln, truncate, label, resize, any unknown word)
 * is refused. */
const request_kind request_kinds[] = {
    {"defrag", no_arguments},
    {"fragmentation", no_arguments},
    {"check", no_arguments},
    {"repair", no_arguments},
    {"format", format_arguments},
    {"clone", clone_arguments},
    {"wipe", wipe_arguments},
    {"deleted", one_path},
    {"undelete", undelete_arguments},
    {"carve", one_path},
    {"resize-min", no_arguments},
    {"bitlocker-info", no_arguments},
    {"bitlocker-key", no_arguments},
    {"resize-part", resize_part_arguments},
    {"carve-read", carve_read_arguments},
};

} // namespace

bool veskal_whitelist_disk_path(const char *arg)
{
    const char *p;
    if (std::strncmp(arg, "/dev/disk", 9) == 0)
        p = arg + 9;
    else if (std::strncmp(arg, "/dev/rdisk", 10) == 0)
        p = arg + 10;
    else
        return false;
    const char *start = p;
    while (*p >= '0' && *p <= '9')
        p++;
    // At least one digit must follow the prefix, so a bare "/dev/disk" is refused.
    if (p == start)
        return false;
    // Each round takes one "s" and its digits: "/dev/disk2s1" leaves "s1" after the disk number
    // and passes, while "/dev/disk2s" fails because p has not moved past start.
    while (*p) {
        if (*p != 's')
            return false;
        start = ++p;
        while (*p >= '0' && *p <= '9')
            p++;
        if (p == start)
            return false;
    }
    return true;
}

bool veskal_whitelist_temp_path(const char *arg, const char *temp_root)
{
    if (!temp_root || !*temp_root)
        return false;
    size_t root = std::strlen(temp_root);
    size_t n = std::strlen(arg);
    // The "/" must stand right after the root: with root "/tmp/u", "/tmp/u/corvane-a" passes, but
    // "/tmp/user/corvane-a" has "s" at index 6 and fails. The length test runs before arg[root] is
    // read.
    if (n > VESKAL_TEMP_PATH_MAX || n <= root + 1 || std::strncmp(arg, temp_root, root) != 0 || arg[root] != '/')
        return false;
    if (std::strstr(arg, "..") != nullptr)
        return false;
    // strrchr cannot return null here, since arg[root] is a "/". Folders between the root and the
    // last component are allowed.
    const char *last = std::strrchr(arg, '/') + 1;
    return std::strncmp(last, "corvane-", 8) == 0;
}

bool veskal_whitelist_check(int argc, const char *const *argv, const char *temp_root, veskal_request_plan *plan)
{
    // Cleared first, because the add functions count up from zero. After a refusal the plan may be
    // partly filled, so it has meaning only when the answer is true.
    std::memset(plan, 0, sizeof *plan);
    if (argc < VESKAL_REQUEST_MIN_ARGS || argc > VESKAL_REQUEST_MAX_ARGS)
        return false;
    int i = 0;
    /* Options. */
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i++) {
        const char *o = argv[i];
        if (std::strcmp(o, "--erase") == 0 || std::strcmp(o, "--force") == 0 ||
            std::strcmp(o, "--bitlocker-recovery") == 0)
            continue;
        // Every option past this point takes a value, so one that ends the request is refused
        // before argv[i + 1] is read.
        if (i + 1 >= argc)
            return false;
        const char *v = argv[i + 1];
        if (std::strcmp(o, "--bitlocker-fd") == 0) {
            if (std::strcmp(v, "4") != 0)
                return false;
        } else if (std::strcmp(o, "--progress") == 0 || std::strcmp(o, "--map") == 0 ||
                   std::strcmp(o, "--cancel") == 0) {
            if (!add_path(plan, v, temp_root, i + 1))
                return false;
        } else if (std::strcmp(o, "--map-cells") == 0) {
            if (!digits(v, 1, 9))
                return false;
        } else {
            return false; /* --offset, --part, --bitlocker-write and anything else */
        }
        // Steps over the value; the loop's own i++ then steps over to the next option.
        i++;
    }
    /* The target, then the command. */
    if (i >= argc || !veskal_whitelist_disk_path(argv[i]))
        return false;
    // Recorded before the validator runs, which keeps the target in disks[0] and a clone's other
    // disk in disks[1].
    plan->disks[plan->disk_count++] = i;
    i++;
    if (i >= argc)
        return false;
    const char *command = argv[i];
    const request_kind *kind = nullptr;
    for (const request_kind &k : request_kinds)
        if (std::strcmp(k.name, command) == 0)
            kind = &k;
    if (!kind)
        return false;
    // For "--map-cells 64 /dev/disk4 format Data" the command is at index 3, so the validator sees
    // one argument and first is 4.
    request_args a = {argv + i + 1, argc - i - 1, temp_root, plan, i + 1};
    if (!kind->validate(&a))
        return false;
    // Points at the table's own string, so it does not depend on the lifetime of argv.
    plan->command = kind->name;

    for (int j = 0; j < argc; j++) {
        if (std::strcmp(argv[j], "fd:3") == 0)
            plan->image = true;
        if (j + 1 < argc && std::strcmp(argv[j], "--bitlocker-fd") == 0)
            plan->secret = true;
    }
    return true;
}

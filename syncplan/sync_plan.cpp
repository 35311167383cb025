/*
 * sync_plan.cpp -- the two-way sync planner (see sync_plan.h).
 *
 * The three inputs are copied, cut into fields in place, sorted by key and
 * walked together once. Every allocation failure ends the call with
 * -ENOMEM and frees what was made; nothing here is global.
 */
#include "sync_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Compares the record of the last run with listings of two sides, A and B, and writes the steps
// that would bring them together as lines of text; it moves no file itself. corvane_sync_plan
// parses the inputs, sync_walk meets each key once and queues at most one action for it, and the
// actions are then sorted into a workable order and joined. Entries and sort keys are pointers
// into the text copies held by the lists, so the lists must outlive the actions.
struct sync_entry {
    const char *key;
    const char *path;
    char kind;
    int64_t size;
    int64_t mtime;
    // In a state entry, size and mtime describe the file on side A and these two the file on side
    // B; side listings leave them 0.
    int64_t sizeB;
    int64_t mtimeB;
};

/* One parsed input: the private copy its fields point into, and its
 * entries sorted by key. */
struct sync_list {
    // Freed by the destructor, after which each entry's key and path dangle. Copying a sync_list
    // would free the block twice.
    char *text = nullptr;
    std::vector<sync_entry> entries;
    ~sync_list() { free(text); }
};

// The numbers are the order of the plan, since sync_action_order compares them first: folders are
// made before files are copied into them, and files are trashed before their folders are removed.
enum sync_code { kMkdir = 0, kConflict = 1, kCopy = 2, kTrash = 3, kRmdir = 4, kNote = 5 };

struct sync_action {
    int code;
    std::string line;
    // Borrowed from the text of one of the lists, unlike line, which owns its characters.
    const char *sortKey;
};

struct sync_actions {
    std::vector<sync_action> list;
    // Set when an action could not be stored; the plan is then incomplete, and corvane_sync_plan
    // gives it up.
    bool failed = false;
};

/* The plan text: grown by hand so that it can be handed to the caller,
 * who frees it with the system allocator. */
struct sync_buf {
    char *data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    bool failed = false;
};

void sync_buf_append(sync_buf *buf, const char *s, size_t len)
{
    // The extra byte is for the terminator, which is rewritten after each append so that data is a
    // C string at any time. A first append of 10 bytes allocates (0 + 10) * 2 + 256 = 276.
    if (buf->length + len + 1 > buf->capacity) {
        size_t capacity = (buf->capacity + len) * 2 + 256;
        // The result goes to a separate pointer because a failed realloc keeps the old block,
        // which buf must still own to have it freed.
        char *grown = static_cast<char *>(realloc(buf->data, capacity));
        if (!grown) {
            buf->failed = true;
            return;
        }
        buf->data = grown;
        buf->capacity = capacity;
    }
    memcpy(buf->data + buf->length, s, len);
    buf->length += len;
    buf->data[buf->length] = '\0';
}

bool sync_entry_order(const sync_entry &a, const sync_entry &b)
{
    return strcmp(a.key, b.key) < 0;
}

int64_t sync_number(const char *field)
{
    // Text without leading digits gives 0, and a number out of range is clamped to the nearest
    // limit, so a bad field does not reject its line.
    return strtoll(field, nullptr, 10);
}

/* Cuts text into entries: five fields for a side listing, six for the
 * state. Lines with another number of fields, an empty key or a kind that
 * is neither "d" nor "f" are skipped. Throws std::bad_alloc. */
void sync_parse_listing(const char *text, bool isState, sync_list *list)
{
    size_t len = strlen(text);
    list->text = static_cast<char *>(malloc(len + 1));
    if (!list->text)
        throw std::bad_alloc();
    memcpy(list->text, text, len + 1);
    list->entries.reserve(256);
    const size_t want = isState ? 6 : 5;
    char *p = list->text;
    char *end = list->text + len;
    while (p < end) {
        // The last line may lack its LF; it then ends at the copy's own terminator. Writing a NUL
        // at the line's end also keeps the search for tabs below from running into the next line.
        char *eol = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!eol)
            eol = end;
        *eol = '\0';
        char *fields[6] = {};
        size_t n = 0;
        char *f = p;
        while (n < 6) {
            fields[n++] = f;
            char *tab = strchr(f, '\t');
            if (!tab)
                break;
            *tab = '\0';
            // Only a sixth TAB leads here. A state line may thus carry extra fields, while a side
            // listing with a fifth TAB already has n == 6 and is skipped for not having five.
            if (n == 6)
                break; /* the sixth piece ends here; the rest is dropped */
            f = tab + 1;
        }
        if (n == want && fields[0][0] != '\0' && (fields[1][0] == 'd' || fields[1][0] == 'f')) {
            sync_entry e;
            e.key = fields[0];
            e.kind = fields[1][0];
            e.size = sync_number(fields[2]);
            e.mtime = sync_number(fields[3]);
            if (isState) {
                // The state has no path field, so the key stands in for it; sync_walk takes the
                // paths it prints from the side entries only.
                e.path = fields[0];
                e.sizeB = sync_number(fields[4]);
                e.mtimeB = sync_number(fields[5]);
            } else {
                e.path = fields[4];
                e.sizeB = 0;
                e.mtimeB = 0;
            }
            if (list->entries.size() == list->entries.capacity())
                list->entries.reserve(list->entries.capacity() * 2);
            list->entries.push_back(e);
        }
        p = eol + 1;
    }
    // sync_walk relies on this order to merge the lists and to find equal keys next to each other.
    // Which of several equal keys comes first is not defined.
    std::sort(list->entries.begin(), list->entries.end(), sync_entry_order);
}

/* Fields joined by TAB and ended by LF, up to the first absent one. */
std::string sync_plan_line(const char *f1, const char *f2 = nullptr, const char *f3 = nullptr,
                           const char *f4 = nullptr, const char *f5 = nullptr, const char *f6 = nullptr)
{
    const char *fields[6] = {f1, f2, f3, f4, f5, f6};
    std::string line;
    for (int i = 0; i < 6 && fields[i]; i++) {
        if (i)
            line += '\t';
        line += fields[i];
    }
    line += '\n';
    return line;
}

void sync_push_action(sync_actions *actions, int code, const char *sortKey, const char *f1,
                      const char *f2 = nullptr, const char *f3 = nullptr, const char *f4 = nullptr,
                      const char *f5 = nullptr, const char *f6 = nullptr)
{
    // Running out of memory becomes a flag here, which the caller must check after the walk.
    try {
        if (actions->list.empty())
            actions->list.reserve(64);
        actions->list.push_back(sync_action{code, sync_plan_line(f1, f2, f3, f4, f5, f6), sortKey});
    } catch (const std::bad_alloc &) {
        actions->failed = true;
    }
}

bool sync_action_order(const sync_action &a, const sync_action &b)
{
    if (a.code != b.code)
        return a.code < b.code;
    int c = strcmp(a.sortKey, b.sortKey);
    // Folders are removed in descending order so that "a/b" goes before "a"; all other actions
    // ascend, so that "a" is made before "a/b".
    return a.code == kRmdir ? c > 0 : c < 0;
}

/* Byte order with ASCII letters folded to lower case. */
int sync_folded_order(const char *a, const char *b)
{
    for (;; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        // Bytes are compared unsigned, so those of UTF-8 sequences sort after ASCII. "Photo.JPG"
        // and "photo.jpg" compare equal, while accented letters are not folded.
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

/* The path fields of both listings in folded order, made on the first
 * conflict so that each candidate name is looked up, not scanned for. */
struct sync_taken {
    std::vector<const char *> paths;
    bool made = false;
};

bool sync_name_taken(const char *name, const sync_list &a, const sync_list &b, const std::vector<std::string> &given,
                     sync_taken *taken)
{
    if (!taken->made) {
        taken->paths.reserve(a.entries.size() + b.entries.size());
        for (const sync_entry &e : a.entries)
            taken->paths.push_back(e.path);
        for (const sync_entry &e : b.entries)
            taken->paths.push_back(e.path);
        std::sort(taken->paths.begin(), taken->paths.end(),
                  [](const char *x, const char *y) { return sync_folded_order(x, y) < 0; });
        taken->made = true;
    }
    // The search must use the same order as the sort above, or lower_bound could miss a name that
    // is present.
    auto it = std::lower_bound(taken->paths.begin(), taken->paths.end(), name,
                               [](const char *x, const char *y) { return sync_folded_order(x, y) < 0; });
    if (it != taken->paths.end() && sync_folded_order(*it, name) == 0)
        return true;
    // Names already handed out in this plan are in neither listing, so they are checked
    // separately.
    for (const std::string &g : given)
        if (g == name)
            return true;
    return false;
}

/* The name an older version keeps in a conflict: "stem (conflict D)ext",
 * then "stem (conflict D n)ext" for n = 2 ... 999, the first one free. */
std::string sync_conflict_name(const char *path, const char *date, const sync_list &a, const sync_list &b,
                               const std::vector<std::string> &given, sync_taken *taken)
{
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    const char *dot = strrchr(name, '.');
    // A leading dot starts a hidden name rather than an extension: ".profile" is all stem.
    if (dot == name)
        dot = nullptr;
    const char *ext = dot ? dot : "";
    // The stem is counted from the start of the path, so the folder stays in front: "docs/a.txt"
    // has a stem of 6 bytes and becomes "docs/a (conflict D).txt".
    int stem = static_cast<int>(dot ? dot - path : static_cast<std::ptrdiff_t>(strlen(path)));
    std::string candidate;
    for (int n = 1; n <= 999; n++) {
        // A first snprintf measures the name and a second one writes it. The string has one byte
        // more for the terminator, which the resize afterwards cuts off.
        int len = n == 1 ? snprintf(nullptr, 0, "%.*s (conflict %s)%s", stem, path, date, ext)
                         : snprintf(nullptr, 0, "%.*s (conflict %s %d)%s", stem, path, date, n, ext);
        candidate.assign(static_cast<size_t>(len) + 1, '\0');
        if (n == 1)
            snprintf(candidate.data(), candidate.size(), "%.*s (conflict %s)%s", stem, path, date, ext);
        else
            snprintf(candidate.data(), candidate.size(), "%.*s (conflict %s %d)%s", stem, path, date, n, ext);
        candidate.resize(static_cast<size_t>(len));
        if (!sync_name_taken(candidate.c_str(), a, b, given, taken))
            break;
    }
    return candidate;
}

/* Names that are never synced: the sync trash at the root, the junk files
 * of other systems, and the executor's temporary copies. */
bool sync_ignored(const char *key)
{
    static const char trash[] = "corvane sync trash";
    const size_t trashLen = sizeof trash - 1;
    // The byte after the prefix must end the key or start a subpath, so "corvane sync trash/x" is
    // ignored but "corvane sync trash 2" is not. The names here are in lower case and compared
    // exactly, so they match only keys that are already folded.
    if (strncmp(key, trash, trashLen) == 0 && (key[trashLen] == '\0' || key[trashLen] == '/'))
        return true;
    const char *slash = strrchr(key, '/');
    const char *last = slash ? slash + 1 : key;
    if (strcmp(last, ".ds_store") == 0 || strcmp(last, "thumbs.db") == 0 || strcmp(last, "desktop.ini") == 0)
        return true;
    if (strncmp(last, "._", 2) == 0)
        return true;
    static const char tmp[] = ".corvane-sync-tmp";
    const size_t tmpLen = sizeof tmp - 1;
    size_t len = strlen(last);
    // The name must be longer than the suffix; a file called just ".corvane-sync-tmp" is not
    // ignored.
    return len > tmpLen && strcmp(last + len - tmpLen, tmp) == 0;
}

bool sync_within(int64_t a, int64_t b)
{
    /* |a - b| <= 2, computed without overflow on absurd times */
    uint64_t d = a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                        : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
    // Times 100 and 102 count as the same, 100 and 103 do not. Unsigned subtraction holds even the
    // distance between the two int64_t limits.
    return d <= 2;
}

struct sync_tally {
    sync_plan_counts counts{};
    size_t known = 0; /* files the state remembers */
};

const char *kAmbiguous = "Left alone: two names that differ only by upper and lower case";
const char *kKindClash = "Left alone: a file on one side and a folder on the other have the same name";

void sync_copy(sync_actions *actions, sync_tally *t, const char *key, const sync_entry &from, bool fromA,
               const char *dest)
{
    char size[24];
    snprintf(size, sizeof size, "%lld", static_cast<long long>(from.size));
    // The source path and dest are separate fields because the two sides may spell the name
    // differently; dest keeps the spelling that the receiving side already has.
    sync_push_action(actions, kCopy, key, "copy", fromA ? "A" : "B", from.path, dest, size);
    if (fromA) {
        t->counts.toB++;
        t->counts.bytesToB += from.size;
    } else {
        t->counts.toA++;
        t->counts.bytesToA += from.size;
    }
}

void sync_trash(sync_actions *actions, sync_tally *t, const char *key, const sync_entry &e, bool onA)
{
    sync_push_action(actions, kTrash, key, "trash", onA ? "A" : "B", e.path);
    (onA ? t->counts.trashA : t->counts.trashB)++;
}

/* The walk over the three sorted lists. Throws std::bad_alloc. */
void sync_walk(const sync_list &state, const sync_list &la, const sync_list &lb, const char *date,
               sync_actions *actions, sync_tally *t, std::vector<std::string> *given)
{
    size_t i = 0, j = 0, k = 0;
    sync_taken taken;
    const auto &S = state.entries, &A = la.entries, &B = lb.entries;
    while (i < S.size() || j < A.size() || k < B.size()) {
        // Picks the smallest key under the three cursors. Each list standing at that key gives its
        // entry and moves past it, so every round consumes at least one entry and the loop ends.
        const char *key = nullptr;
        if (i < S.size())
            key = S[i].key;
        if (j < A.size() && (!key || strcmp(A[j].key, key) < 0))
            key = A[j].key;
        if (k < B.size() && (!key || strcmp(B[k].key, key) < 0))
            key = B[k].key;
        const sync_entry *s = nullptr, *a = nullptr, *b = nullptr;
        bool ambiguous = false;
        if (i < S.size() && strcmp(S[i].key, key) == 0) {
            s = &S[i++];
            // Repeated state keys are skipped quietly, whereas a repeat on a side means two names
            // that fold to one key and marks the key ambiguous.
            while (i < S.size() && strcmp(S[i].key, key) == 0)
                i++;
        }
        if (j < A.size() && strcmp(A[j].key, key) == 0) {
            a = &A[j++];
            while (j < A.size() && strcmp(A[j].key, key) == 0) {
                j++;
                ambiguous = true;
            }
        }
        if (k < B.size() && strcmp(B[k].key, key) == 0) {
            b = &B[k++];
            while (k < B.size() && strcmp(B[k].key, key) == 0) {
                k++;
                ambiguous = true;
            }
        }
        // Checked only after the cursors have moved; skipping earlier would meet the same key
        // forever.
        if (sync_ignored(key))
            continue;
        // Counted before the notes and the deletions are sorted out, so known covers every
        // remembered file that is not ignored, even one gone from both sides.
        if (s && s->kind == 'f')
            t->known++;
        if (ambiguous) {
            sync_push_action(actions, kNote, key, "note", kAmbiguous, a ? a->path : b->path);
            t->counts.notes++;
            continue;
        }
        if (a && b && a->kind != b->kind) {
            sync_push_action(actions, kNote, key, "note", kKindClash, a->path);
            t->counts.notes++;
            continue;
        }
        if (!a && !b)
            continue; /* gone on both sides */
        char kind = a ? a->kind : b->kind;
        // An entry that changed between file and folder since the last run counts as new, so the
        // old record cannot cause a deletion.
        bool known = s && s->kind == kind;
        if (kind == 'd') {
            // A folder on one side only was deleted on the other if the state knows it, so it is
            // removed here; otherwise it is new and is made on the other side. A folder on both
            // sides needs nothing.
            if (a && !b) {
                sync_push_action(actions, known ? kRmdir : kMkdir, key, known ? "rmdir" : "mkdir", known ? "A" : "B",
                                 a->path);
                t->counts.folders++;
            } else if (b && !a) {
                sync_push_action(actions, known ? kRmdir : kMkdir, key, known ? "rmdir" : "mkdir", known ? "B" : "A",
                                 b->path);
                t->counts.folders++;
            }
            continue;
        }
        if (a && b) {
            bool alike = a->size == b->size && sync_within(a->mtime, b->mtime);
            int reason = -1;
            if (known) {
                // Each side is compared with its own recorded size and time, so differing times on
                // A and B are no change by themselves. With A recorded as 10 bytes at 100 and B as
                // 10 at 105, finding A at 12 bytes and 200 and B as before copies A to B.
                bool changedA = !(a->size == s->size && sync_within(a->mtime, s->mtime));
                bool changedB = !(b->size == s->sizeB && sync_within(b->mtime, s->mtimeB));
                if (changedA && !changedB)
                    sync_copy(actions, t, key, *a, true, b->path);
                else if (changedB && !changedA)
                    sync_copy(actions, t, key, *b, false, a->path);
                else if (changedA && changedB && !alike)
                    reason = 0;
            } else if (!alike) {
                reason = 1;
            }
            // Reason 0 means that both sides changed since the last run, 1 that no usable record
            // exists. Two files that are alike need no action in either case.
            if (reason >= 0) {
                // On equal times B counts as the older one. The action names the newer side, while
                // the new name is built from the older side's path.
                bool olderA = a->mtime < b->mtime;
                const sync_entry &older = olderA ? *a : *b;
                std::string name = sync_conflict_name(older.path, date, la, lb, *given, &taken);
                if (given->empty())
                    given->reserve(16);
                given->push_back(name);
                sync_push_action(actions, kConflict, key, "conflict", olderA ? "B" : "A", a->path, b->path,
                                 given->back().c_str(), reason ? "1" : "0");
                t->counts.conflicts++;
            }
        } else if (a) {
            // Missing on B and unchanged on A since the last run means that it was deleted on B,
            // so A's file goes to the trash. A new or edited file is copied instead, so an edit
            // wins over a deletion.
            bool changed = !known || !(a->size == s->size && sync_within(a->mtime, s->mtime));
            if (changed)
                sync_copy(actions, t, key, *a, true, a->path);
            else
                sync_trash(actions, t, key, *a, true);
        } else {
            bool changed = !known || !(b->size == s->sizeB && sync_within(b->mtime, s->mtimeB));
            if (changed)
                sync_copy(actions, t, key, *b, false, b->path);
            else
                sync_trash(actions, t, key, *b, false);
        }
    }
}

/* Whether the plan must be looked at before it runs: it would send to a
 * sync trash every file the last run knew on one side (a folder emptied or
 * replaced), or more than half of the known files. A plan that trashes
 * nothing never needs a look. */
bool sync_needs_caution(const sync_tally &t)
{
    size_t trashA = static_cast<size_t>(t.counts.trashA), trashB = static_cast<size_t>(t.counts.trashB);
    size_t T = trashA + trashB, F = t.known;
    if (T < 1)
        return false;
    // Below five known files, losing all of them on one side does not trigger this rule.
    if (F >= 5 && (F == trashA || F == trashB))
        return true;
    // Trashing 20 of 39 known files asks for caution, since 39 < 40; 20 of 40 is exactly half and
    // does not.
    return T >= 20 && F < 2 * T;
}

} // namespace

extern "C" int32_t corvane_sync_plan(const char *state, const char *listingA, const char *listingB, const char *date,
                                     char **out, sync_plan_counts *counts)
{
    if (!state || !listingA || !listingB || !date || !out)
        return -EINVAL;
    // Declared outside the try block so that the handler can free a partly built plan.
    sync_buf buf;
    try {
        sync_list s, a, b;
        sync_parse_listing(state, true, &s);
        sync_parse_listing(listingA, false, &a);
        sync_parse_listing(listingB, false, &b);
        sync_actions actions;
        sync_tally tally;
        std::vector<std::string> given;
        sync_walk(s, a, b, date, &actions, &tally, &given);
        if (actions.failed)
            throw std::bad_alloc();
        // Appended before the actions, so the caution is the first line of the plan whatever their
        // codes are.
        if (sync_needs_caution(tally)) {
            char text[160];
            snprintf(text, sizeof text, "%d of the %zu files known from the last run would be moved to the sync trash",
                     tally.counts.trashA + tally.counts.trashB, tally.known);
            std::string line = sync_plan_line("caution", text);
            sync_buf_append(&buf, line.data(), line.size());
            tally.counts.caution = 1;
        }
        // Must run while s, a and b are alive, since the sort keys point into them. A key has at
        // most one action, so no two compare equal.
        std::sort(actions.list.begin(), actions.list.end(), sync_action_order);
        for (const sync_action &action : actions.list)
            sync_buf_append(&buf, action.line.data(), action.line.size());
        // Without any action nothing has been allocated yet; this makes an empty plan an empty
        // string rather than a null pointer.
        if (!buf.data)
            sync_buf_append(&buf, "", 0);
        if (buf.failed)
            throw std::bad_alloc();
        *out = buf.data;
        // counts may be null, and like *out it is written only on success.
        if (counts)
            *counts = tally.counts;
        return 0;
    } catch (const std::bad_alloc &) {
        free(buf.data);
        return -ENOMEM;
    }
}

extern "C" void corvane_sync_free(char *text)
{
    // The plan comes from realloc, so it must be released here and not with delete; null is
    // accepted.
    free(text);
}

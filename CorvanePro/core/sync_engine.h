/*
 * sync_engine.h -- the file-system side of the two-way sync: stamps,
 * listings, the state of a pair of folders, planning and running a plan.
 *
 * A sync lists side A, then side B (makeListing), reads the pair's old
 * state (syncStateURL), plans (planSync, through the planner library),
 * runs the plan (runSync) and writes the new state (newSyncState), also
 * after a stop. Paths are UTF-8 byte strings relative to a side's root,
 * as found on the disk; the key of a path is its precomposed, lower-cased
 * form. Nothing here throws: a problem becomes a line of the report and
 * the run goes on; only a stop ends a run early.
 *
 * Every file a run changes goes through a temporary copy in the same
 * folder (".corvane-XXXXXXXX.corvane-sync-tmp"), flushed before it is
 * renamed into place. A file that is replaced or deleted is moved into the
 * side's "Corvane Sync Trash/<yyyy-MM-dd>/" first, never destroyed; a
 * replacement that does not land puts the old version back.
 */
#ifndef CORVANE_SYNC_ENGINE_H
#define CORVANE_SYNC_ENGINE_H

#include "copy_job.h"

#include <QDateTime>

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

inline constexpr const char *kSyncTrashName = "Corvane Sync Trash";

struct SyncStamp {
    bool isFolder = false;
    int64_t size = 0;  /* bytes; 0 for a folder */
    int64_t mtime = 0; /* whole seconds since 1970, rounded down; 0 for a folder */
    bool operator==(const SyncStamp &) const = default;
};

struct SyncListing {
    std::string text; /* side listing lines joined by LF */
    std::unordered_map<std::string, SyncStamp> stamps; /* by relative path as found */
    int leftAlone = 0; /* links and names with a carriage return, not listed */
};

/* What a run settled for one key: the same content on both sides (A's and
 * B's stamps), or gone from both. */
struct SyncSettled {
    bool gone = false;
    SyncStamp a, b;
    static SyncSettled same(SyncStamp a, SyncStamp b) { return SyncSettled{false, a, b}; }
    static SyncSettled goneBoth() { return SyncSettled{true, {}, {}}; }
};

struct SyncAction {
    enum class Kind { makeFolder, copy, conflict, trash, removeFolder };
    int id = 0;
    Kind kind = Kind::makeFolder;
    std::string side;      /* "A" or "B" */
    std::string path;      /* on that side; for a conflict, on A */
    std::string otherPath; /* copy: destination; conflict: path on B */
    std::string keptAs;    /* conflict: the older version's new name */
    bool check = false;    /* conflict: new on both sides, compare first */
    int64_t size = 0;      /* copy: source size */
    bool operator==(const SyncAction &) const = default;
};

/* Where a plan was made: its folders as given, their identity on disk and
 * the state key. A plan runs only on the folders it was made for. */
struct SyncPlanOrigin {
    std::string rootA, rootB, key;
    dev_t devA = 0, devB = 0;
    ino_t inoA = 0, inoB = 0;
    bool operator==(const SyncPlanOrigin &) const = default;
};

struct SyncPlan {
    std::vector<SyncAction> actions;
    std::vector<std::pair<std::string, std::string>> notes; /* (text, path) */
    bool caution = false;
    int toB = 0, toA = 0, trashA = 0, trashB = 0, conflicts = 0, folders = 0;
    int64_t bytesToB = 0, bytesToA = 0;
    SyncListing listingA, listingB;
    std::string oldState;
    std::string label; /* yyyy-MM-dd */
    SyncPlanOrigin origin;
};

struct SyncReport {
    int copied = 0;
    int64_t bytes = 0;
    int trashed = 0;
    int conflicts = 0;
    int folders = 0;
    bool verifyRequested = false;
    std::vector<std::string> failures;   /* "name: reason" */
    std::vector<std::string> mismatches; /* paths */
    int postponed = 0;
    bool cancelled = false;
    double seconds = 0;
    std::map<std::string, SyncSettled> settled; /* by key */
};

enum class SyncCopyStatus { copied, failed, changed, stopped, mismatch };
struct SyncCopyOutcome {
    SyncCopyStatus status = SyncCopyStatus::failed;
    SyncStamp stamp;    /* copied: the destination's new stamp */
    std::string reason; /* failed */
};

/* ---- stamps, keys, escaping ---- */

/* The stamp of the item at an absolute path, a final link not followed;
 * none for links, other kinds and what cannot be read. */
std::optional<SyncStamp> syncStampAtPath(const std::string &path);
/* Precomposed (NFC) and lower-cased, locale-independent; not escaped. */
std::string syncKey(const std::string &relativePath);
std::string escapeListingField(const std::string &text);
std::string unescapeListingField(const std::string &text);
const SyncStamp *listingStamp(const std::string &side, const std::string &path, const SyncPlan &plan);

/* ---- listing ---- */

/* Lists every item below root (depth first, links not followed), the sync
 * trash at the top left out. Calls progress with the count of listed
 * entries at every multiple of 500. None when root is not a folder, cannot
 * be read, or the job was stopped. */
std::optional<SyncListing> makeListing(const std::string &root, CopyJob &job,
                                       const std::function<void(int)> &progress);
/* Both sides' listings, side B listed on a thread of its own while side A
 * is listed on the caller's. Progress gets the two sides' counts added up,
 * from either thread. None unless both listings were made. */
std::optional<std::pair<SyncListing, SyncListing>> makeListings(const std::string &rootA, const std::string &rootB,
                                                                CopyJob &job,
                                                                const std::function<void(int)> &progress);

/* ---- state ---- */

/* The folder of the state files: "$XDG_DATA_HOME/Corvane Lumbra/Sync" (made
 * when missing); state files left in the older $XDG_DATA_HOME/corvane/Sync
 * are moved into it. */
std::string syncStateFolder();
/* The state file of a key; none when the key is not a plain name (letters,
 * digits, "-" and "_" only) or there is no data folder. */
std::optional<std::string> syncStateURL(const std::string &key);
/* "pair-" and 24 hex digits from the two folders' paths, in order. */
std::string syncPairID(const std::string &a, const std::string &b);
std::string syncStateLine(const std::string &key, bool isFolder, int64_t sizeA, int64_t mtimeA, int64_t sizeB,
                          int64_t mtimeB);
std::string newSyncState(const SyncReport *report, const SyncPlan &plan);
/* The state file's text ("" when missing or unreadable). */
std::string readSyncState(const std::string &key);
/* Writes atomically (temporary file, flush, rename); false on failure. */
bool writeSyncState(const std::string &key, const std::string &text);

/* ---- planning and running ---- */

/* The day's label of that moment, yyyy-MM-dd in the local time zone. */
std::string syncDateLabel(const QDateTime &now);
std::optional<SyncPlan> planSync(SyncListing listingA, SyncListing listingB,
                                 const std::string &oldState, const std::string &label);

/* Whether two roots cannot be a pair: one is the other or lies inside it,
 * judged by device and inode after resolving links, so that the same
 * folder under two names (links, case on a case-insensitive volume)
 * counts. */
bool syncRootsNested(const std::string &a, const std::string &b);
/* The identity of the two roots now, for SyncPlan.origin. */
SyncPlanOrigin syncPlanOrigin(const std::string &rootA, const std::string &rootB, const std::string &key);

/* The rename a run makes to put a new version in place and to move an item
 * into and out of the sync trash: rename(2); tests hand one that fails. */
using SyncRename = int (*)(const char *from, const char *to);

SyncReport runSync(const SyncPlan &plan, const std::string &rootA, const std::string &rootB, bool verify,
                   CopyJob &job, const CopyProgressFn &progress, SyncRename rename = ::rename);

/* The workers of runSync, open for tests. */
struct SyncRunState;
SyncCopyOutcome copyVerified(const std::string &side, const std::string &path, const std::string &otherPath,
                             bool check, const std::string &rootA, const std::string &rootB, const SyncPlan &plan,
                             CopyJob &job, SyncRunState &state, const CopyProgressFn &progress, bool verify);
std::optional<std::string> moveToSyncTrash(const std::string &side, const std::string &path,
                                           const std::string &rootA, const std::string &rootB,
                                           const SyncPlan &plan, SyncRename rename = ::rename);

#endif

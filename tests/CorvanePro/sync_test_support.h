/*
 * sync_test_support.h -- what the two-way sync tests share: writing files
 * with chosen times, reading a side back as a map, one whole sync pass
 * (list, plan, run, write the state), and looking for leftovers.
 */
#ifndef CORVANE_TEST_SYNC_SUPPORT_H
#define CORVANE_TEST_SYNC_SUPPORT_H

#include "sync_engine.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace synctest {

inline const char *kLabel = "2026-03-01";

inline void makeDirs(const std::string &path)
{
    std::string p;
    size_t pos = 0;
    while ((pos = path.find('/', pos + 1)) != std::string::npos) {
        p = path.substr(0, pos);
        mkdir(p.c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

/* Writes a file (and its folders) and gives it the modification time. */
inline void put(const std::string &path, const std::string &content, time_t mtime = 1700000000)
{
    size_t slash = path.rfind('/');
    makeDirs(path.substr(0, slash));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), t, 0)) << path;
}

inline std::string get(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream text; /* whole, not a character at a time: the trees hold megabytes */
    text << in.rdbuf();
    return text.str();
}

/* Every item below root by relative path: a file's content, "/" for a
 * folder. The sync trash at the top is left out unless asked for. */
inline void readTree(const std::string &root, const std::string &prefix, std::map<std::string, std::string> *out,
                     bool withTrash)
{
    DIR *d = opendir((prefix.empty() ? root : root + "/" + prefix).c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        if (prefix.empty() && n == kSyncTrashName && !withTrash)
            continue;
        std::string rel = prefix.empty() ? n : prefix + "/" + n;
        struct stat st;
        if (lstat((root + "/" + rel).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            (*out)[rel] = "/";
            readTree(root, rel, out, withTrash);
        } else {
            (*out)[rel] = get(root + "/" + rel);
        }
    }
    closedir(d);
}

inline std::map<std::string, std::string> tree(const std::string &root, bool withTrash = false)
{
    std::map<std::string, std::string> out;
    readTree(root, "", &out, withTrash);
    return out;
}

/* Paths of temporary sync copies anywhere below root. */
inline std::vector<std::string> leftovers(const std::string &root)
{
    std::vector<std::string> found;
    for (const auto &[rel, content] : tree(root, true)) {
        (void)content;
        if (rel.find(".corvane-sync-tmp") != std::string::npos)
            found.push_back(rel);
    }
    return found;
}

struct Pass {
    bool listed = false;
    SyncPlan plan;
    SyncReport report;
};

/* Lists, plans against the key's state, runs and writes the new state. */
inline Pass syncPass(const std::string &a, const std::string &b, const std::string &key, bool verify = false,
                     CopyJob *stopToken = nullptr, const CopyProgressFn &progress = nullptr,
                     SyncRename rename = ::rename)
{
    Pass p;
    CopyJob own;
    CopyJob &job = stopToken ? *stopToken : own;
    CopyJob lister;
    std::optional<SyncListing> la = makeListing(a, lister, nullptr);
    std::optional<SyncListing> lb = makeListing(b, lister, nullptr);
    if (!la || !lb)
        return p;
    std::optional<SyncPlan> plan = planSync(*la, *lb, readSyncState(key), kLabel);
    if (!plan)
        return p;
    p.listed = true;
    p.plan = *plan;
    p.report = runSync(p.plan, a, b, verify, job, progress, rename);
    EXPECT_TRUE(writeSyncState(key, newSyncState(&p.report, p.plan)));
    return p;
}

/* The plan the next pass would make, without running it. */
inline SyncPlan nextPlan(const std::string &a, const std::string &b, const std::string &key)
{
    CopyJob job;
    std::optional<SyncListing> la = makeListing(a, job, nullptr), lb = makeListing(b, job, nullptr);
    EXPECT_TRUE(la && lb);
    std::optional<SyncPlan> plan = planSync(la ? *la : SyncListing{}, lb ? *lb : SyncListing{}, readSyncState(key),
                                            kLabel);
    EXPECT_TRUE(plan);
    return plan ? *plan : SyncPlan{};
}

inline std::string describe(const SyncReport &r)
{
    std::string s = "copied " + std::to_string(r.copied) + ", trashed " + std::to_string(r.trashed) +
                    ", conflicts " + std::to_string(r.conflicts) + ", folders " + std::to_string(r.folders) +
                    ", postponed " + std::to_string(r.postponed) + ", failures:";
    for (const std::string &f : r.failures)
        s += " [" + f + "]";
    for (const std::string &m : r.mismatches)
        s += " mismatch[" + m + "]";
    return s;
}

} // namespace synctest



/* The end-to-end cases, run on temporary trees and on an NTFS volume
 * against a local folder (sync_engine_test.cpp). Each starts from two
 * empty folders and a key without state. */
namespace synctest {
void editsOnBothSidesConverge(const std::string &a, const std::string &b, const std::string &key);
void conflictKeepsBothVersions(const std::string &a, const std::string &b, const std::string &key);
void stopMidRunLeavesBothSidesWhole(const std::string &a, const std::string &b, const std::string &key);
void failedReplaceKeepsTheOldVersion(const std::string &a, const std::string &b, const std::string &key);
} // namespace synctest
#endif

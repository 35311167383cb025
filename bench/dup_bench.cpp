/*
 * dup_bench -- the inspect tool's duplicate finder against `jdupes -r` on
 * the same page-cached tree (make one with bench/dup_tree.py).
 *
 *   dup_bench ROOT [PAIRS]     paired times, finder vs jdupes -r -q
 *   dup_bench --groups ROOT    the finder's groups, one line of paths each
 *
 * Both are run once untimed first, so every timed run reads the tree from
 * the page cache.
 */
#include "copy_engine.h"
#include "paired.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc > 2 && strcmp(argv[1], "--groups") == 0) {
        CopyJob job;
        for (const auto &g : CopyEngine::findDuplicates(argv[2], job, nullptr)) {
            printf("%lld", static_cast<long long>(g.front().size));
            for (const FoundFile &f : g)
                printf(" %s", f.url.c_str());
            printf("\n");
        }
        return 0;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: dup_bench ROOT [PAIRS] | dup_bench --groups ROOT\n");
        return 2;
    }
    std::string root = argv[1];
    int pairs = argc > 2 ? std::max(5, atoi(argv[2])) : 5;
    size_t groups = 0, files = 0;
    long texts = 0;
    auto ours = [&] {
        CopyJob job;
        auto found = CopyEngine::findDuplicates(root, job, [&](const std::string &) { texts++; });
        groups = found.size();
        files = 0;
        for (const auto &g : found)
            files += g.size();
        return groups > 0;
    };
    auto theirs = [&] { return bench::run({"jdupes", "-r", "-q", root}) == 0; };
    if (!ours() || !theirs()) {
        fprintf(stderr, "dup_bench: a first run failed\n");
        return 1;
    }
    printf("%zu groups, %zu files in them\n", groups, files);
    return bench::paired("duplicate finder vs jdupes -r", 1.5, pairs, nullptr, ours, theirs) ? 0 : 1;
}

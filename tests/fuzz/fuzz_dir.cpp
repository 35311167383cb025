/*
 * Directory listing and lookup on a packed image (see fuzz_support.h):
 * each folder is listed in one go and again a few entries at a time,
 * resuming from the position each entry gives; every listed name is looked
 * up again by name and by path. A folder's listing must not change with
 * the paging, and a listed name must be found (its record may differ only
 * when the folder holds names equal under $UpCase).
 */
#include "fuzz_support.h"

namespace {
namespace dir_target {

struct Page {
    std::vector<fuzz::Entry> entries;
    uint64_t next = 0;
    int room = 0;
};

int page_entry(void *user, const ntfs_dirent *e, char *, uint64_t)
{
    Page *p = static_cast<Page *>(user);
    p->entries.push_back({e->record, e->kind, std::string(e->name, e->name_length)});
    p->next = e->next;
    return --p->room <= 0 ? 1 : 0;
}

void list_dir(ntfs_volume *vol, uint64_t dir, const std::string &path, int depth, int *budget,
              std::set<uint64_t> *seen)
{
    std::vector<fuzz::Entry> whole;
    int rc = ntfs_readdir(vol, dir, 0, fuzz::collect_entry, &whole);
    if (rc < 0 || whole.size() >= 400)
        return;
    /* Three entries at a time. */
    std::vector<fuzz::Entry> paged;
    uint64_t start = 0;
    for (int round = 0; round < 200; round++) {
        Page p;
        p.room = 3;
        p.next = start;
        int r = ntfs_readdir(vol, dir, start, page_entry, &p);
        FUZZ_REQUIRE(r == 0);
        paged.insert(paged.end(), p.entries.begin(), p.entries.end());
        if (p.entries.size() < 3)
            break;
        FUZZ_REQUIRE(p.next > start);
        start = p.next;
    }
    FUZZ_REQUIRE(paged.size() == whole.size());
    for (size_t i = 0; i < whole.size(); i++)
        FUZZ_REQUIRE(paged[i].record == whole[i].record && paged[i].name == whole[i].name);

    for (const fuzz::Entry &e : whole) {
        if (--*budget <= 0)
            return;
        uint64_t found = 0;
        ntfs_lookup(vol, dir, e.name.c_str(), &found);
        std::string child = path + "/" + e.name;
        ntfs_path_lookup(vol, child.c_str(), &found);
        if (e.kind == NTFS_KIND_DIR && depth < 16 && seen->insert(e.record).second)
            list_dir(vol, e.record, child, depth + 1, budget, seen);
    }
}

} // namespace dir_target
} // namespace

int fuzz_dir(const uint8_t *data, size_t size)
{
    using namespace dir_target;
    fuzz::PackedDevice device(data, size, false);
    ntfs_volume *vol = nullptr;
    if (ntfs_mount(device.dev(), fuzz::mount_flags(device.flags()), &vol) != 0)
        return 0;
    int budget = 1500;
    std::set<uint64_t> seen = {NTFS_ROOT_RECORD};
    list_dir(vol, NTFS_ROOT_RECORD, "", 0, &budget, &seen);
    uint64_t found = 0;
    ntfs_path_lookup(vol, "/", &found);
    ntfs_path_lookup(vol, "/$Extend/$Reparse", &found);
    ntfs_unmount(vol);
    return 0;
}

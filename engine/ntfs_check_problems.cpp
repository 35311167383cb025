/*
 * ntfs_check_problems.cpp -- the table of what check and repair find: one
 * row per code, shared by the passes that report them, the tool that
 * prints them and the tests that expect them.
 *
 * Layer 28 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

namespace {

// The repair column of each row built with DAMAGE. A row that needs another answer there has to be
// written out in full, as NTFS_CHECK_NAME_DROPPED is at the end of the table.
constexpr const char *STOPS = "nothing: repair stops before it writes";

// Pastes the name onto NTFS_CHECK_, so RECORDS_READ becomes NTFS_CHECK_RECORDS_READ. The last
// column is a plain label for a number, with no conversions in it; the number itself comes from
// ntfs_check_count, which needs a case for each code listed this way.
#define COUNTED(code, always, found, repair, key) {NTFS_CHECK_##code, NTFS_CHECK_COUNTED, always, found, repair, key}
// The last column is a printf-style text. Its conversions must agree in number, order and type
// with the arguments passed after the code to ntfs_repair_problem: CLUSTER_SHARED takes the
// cluster first and the record second, both as unsigned long long for %llu, which is why the
// record walk copies its uint64_t numbers into that type. Texts that spell out their record, such
// as that of ROOT_INDEX_ROOT, take no arguments.
#define DAMAGE(code, found, text) {NTFS_CHECK_##code, NTFS_CHECK_DAMAGE, 0, found, STOPS, text}

// A row's position is its code, since lookups index the array directly. A new code therefore needs
// its row at the same place as its enumerator, and the blank row for NTFS_CHECK_NONE has to stay
// first to keep the others from shifting down by one. The table is constexpr so that its order can
// be proved while compiling.
constexpr ntfs_check_problem problems[] = {
    {NTFS_CHECK_NONE, 0, 0, "", "", ""},
    COUNTED(RECORDS_READ, 1, "file records that could be read", "nothing", "records read"),
    COUNTED(CLUSTERS_RELEASED, 1, "clusters $Bitmap marks that no record uses", "clears their bits",
            "clusters marked but unused"),
    COUNTED(CLUSTERS_CLAIMED, 1, "clusters records use that $Bitmap leaves free", "sets their bits",
            "clusters used but unmarked"),
    COUNTED(RECORD_BITS, 1, "bits of the $MFT bitmap that differ from the records' state", "sets them right",
            "record bitmap bits wrong"),
    COUNTED(UNREADABLE_RECORDS, 1,
            "records in use that cannot be read back whole, or whose attributes cannot be walked",
            "frees them, and their names leave their folders (each told by name); a header only the update "
            "sequence offset spoils is mended instead",
            "unreadable records"),
    COUNTED(STRAY_EXTENTS, 1, "extension records no base lists, and base records with nothing to name them",
            "frees them", "extent records unowned"),
    COUNTED(ORPHANS, 1, "names whose folder is not an in-use folder", "moves them into the root",
            "files without a folder"),
    COUNTED(DUPLICATES, 1, "entries sharing a name in one folder", "renames the older file's entry",
            "entries sharing a name"),
    COUNTED(INDEXES, 1, "folder indexes that do not list exactly the names that point to them",
            "rewrites them", "directory indexes to redo"),
    COUNTED(BOOT_RESTORED, 0, "a damaged boot sector with a sound backup", "takes the boot sector back from it",
            "boot sector from backup"),
    COUNTED(BOOT_BACKUP_STALE, 0, "a backup boot sector that differs from the boot sector",
            "writes the boot sector over it", "backup boot sector differs"),
    COUNTED(MIRROR_STALE, 0, "records whose $MFTMirr copy differs from the $MFT", "writes the mirror again",
            "mirror records out of date"),
    COUNTED(NAMES_RESTORED, 0, "damaged $FILE_NAMEs whose folder's entry is whole",
            "takes them back from the entry", "names taken from folders"),

    DAMAGE(SYSTEM_RECORD_UNREADABLE, "a system record that cannot be read", "system record %llu is unreadable"),
    DAMAGE(SYSTEM_RECORD_FREE, "a system record marked free", "system record %llu is not in use"),
    DAMAGE(SYSTEM_RECORD_EXTENSION, "a system record that names a base record",
           "system record %llu is marked as an extension of another record"),
    DAMAGE(SYSTEM_ATTRIBUTES_DAMAGED, "a system record whose attributes cannot be walked",
           "system record %llu has damaged attributes"),
    DAMAGE(SYSTEM_ATTRIBUTES_UNORDERED, "a system record's attributes not in type order",
           "system record %llu: its attributes are out of order"),
    DAMAGE(MFT_ATTRIBUTE_MISSING, "the $MFT's record without its data or bitmap",
           "system record 0 ($MFT) lacks one of its own attributes"),
    DAMAGE(UNKNOWN_ATTRIBUTE_TYPE, "an attribute of a type NTFS does not define",
           "record %llu: an attribute has the unknown type 0x%x"),
    DAMAGE(ATTRIBUTES_DAMAGED, "a file's attributes that cannot be walked past the first ones",
           "record %llu: damaged attributes"),
    DAMAGE(MALFORMED_ATTRIBUTE, "a non-resident attribute too short for its mapping pairs",
           "record %llu: malformed attribute"),
    DAMAGE(STREAM_OVERCLAIMS, "a stream whose sizes exceed its extents", "record %llu: a stream claims more than it holds"),
    DAMAGE(EXTENT_LIST_UNREADABLE, "mapping pairs that do not decode", "record %llu: unreadable extent list"),
    DAMAGE(EXTENT_OUTSIDE, "an extent past the volume's end", "record %llu: extent outside the volume"),
    DAMAGE(CLUSTER_SHARED, "a cluster two files use", "cluster %llu belongs to two files (second: record %llu)"),
    DAMAGE(SYSTEM_LAST_VCN, "a system file whose last VCN disagrees with its extents",
           "system file %llu: its last VCN is not where its extents end"),
    DAMAGE(SYSTEM_ALLOCATED_SIZE, "a system file whose allocated size disagrees with its extents",
           "system file %llu: its allocated size does not match its extents"),
    DAMAGE(MFTMIRR_MISPLACED, "$MFTMirr's data elsewhere than the boot sector says",
           "system file 1 ($MFTMirr) is not where the boot sector places it"),
    DAMAGE(SYSTEM_DATA_FLAGS, "a system file's data marked compressed, encrypted or sparse",
           "system file %llu: its data is marked compressed, encrypted or sparse"),
    DAMAGE(SYSTEM_COMPRESSION_UNIT, "a system file's attribute with a compression unit",
           "system file %llu: an attribute has a compression unit"),
    DAMAGE(SYSTEM_LOWEST_VCN, "a system file's attribute that does not start at VCN 0",
           "system file %llu: an attribute does not start at VCN 0"),
    DAMAGE(SYSTEM_STANDARD_INFORMATION, "a system file's damaged $STANDARD_INFORMATION",
           "system file %llu: its standard information is damaged"),
    DAMAGE(SYSTEM_INITIALIZED_PAST, "a system file's attribute initialized past its size",
           "system file %llu: an attribute is initialized past what it holds"),
    DAMAGE(SYSTEM_INITIALIZED_PART, "a system file's data initialized only in part",
           "system file %llu: its data is initialized only in part"),
    DAMAGE(SYSTEM_ENCRYPTED, "a system file marked encrypted", "system file %llu: it is marked encrypted"),
    DAMAGE(ROOT_INDEX_ROOT, "the root folder's damaged index root",
           "system file 5: the root folder's index root is damaged"),
    DAMAGE(INDEX_ROOT_DAMAGED, "a damaged index root of $Secure", "record %llu: the index root %s is damaged"),
    DAMAGE(SDH_MISSING, "$Secure without its $SDH index", "record %llu: the index root $SDH is missing"),
    DAMAGE(SII_MISSING, "$Secure without its $SII index", "record %llu: the index root $SII is missing"),
    DAMAGE(VERSION_UNKNOWN, "an NTFS version no mount knows",
           "the volume gives NTFS version %u.%u, which no mount knows"),
    DAMAGE(ATTRIBUTE_LIST_DAMAGED, "an attribute list whose entries do not hold together",
           "record %llu: its attribute list is damaged"),
    DAMAGE(ATTRIBUTE_LIST_UNREADABLE, "an attribute list that cannot be read",
           "record %llu: its attribute list is unreadable"),
    DAMAGE(ATTRIBUTE_LIST_FOREIGN, "an attribute list naming another file's record",
           "record %llu: its attribute list names record %llu, which is not one of its own"),
    DAMAGE(COMPRESSION_UNREAD, "compressed data in a form reads refuse",
           "record %llu: its data is compressed in a way this tool does not read"),
    DAMAGE(COMPRESSED_DAMAGED, "compressed data that does not decompress", "record %llu: its compressed data is damaged"),

    DAMAGE(NAME_NOT_TAKEN_BACK, "a damaged name whose folder's entry cannot replace it",
           "record %llu: a name could not be taken back from its folder"),
    DAMAGE(NAMELESS_NO_ROOM, "a file without a name and without room for one",
           "record %llu has no name and no room for one"),
    DAMAGE(NAMELESS_NO_ROOT, "a file without a name on a volume whose root is no folder",
           "record %llu has no name and the root is no folder to put it in"),
    DAMAGE(NAME_NOT_MOVED, "a name without a folder that cannot be moved",
           "record %llu: a name could not be moved to the root"),
    DAMAGE(NAME_NOT_REMOVED, "a name of a replaced file that cannot be removed",
           "record %llu: a name could not be removed"),
    DAMAGE(NAME_TOO_SHORT, "a one-unit name two entries share",
           "two entries share the name of record %llu and it is too short to tell them apart"),
    DAMAGE(NO_FREE_NAME, "a shared name with every renaming taken", "no free name left beside record %llu"),
    DAMAGE(NAME_NOT_CHANGED, "a shared name that cannot be renamed in its record",
           "record %llu: a name could not be changed"),
    DAMAGE(SAME_NAME_TWICE, "one file holding the same name twice in one folder",
           "record %llu carries the same name twice"),
    DAMAGE(SYSTEM_NAMES_SHARED, "two system files under one name", "two system files share the name of record %llu"),

    DAMAGE(MFT_BITMAP_SHORT, "a $MFT bitmap with fewer bits than records in use",
           "the file table's bitmap is shorter than the table"),
    DAMAGE(INDEX_NOT_REWRITTEN, "a folder index that cannot be rewritten",
           "the index of directory record %llu cannot be rewritten (error %d)"),
    DAMAGE(UPCASE_SIZE, "$UpCase of another size than 65536 units", "$UpCase holds %llu bytes, not 131072"),
    DAMAGE(UPCASE_UNREADABLE, "$UpCase that cannot be read whole", "$UpCase cannot be read"),
    DAMAGE(UPCASE_DAMAGED, "$UpCase entries that map a unit wrongly",
           "$UpCase is damaged: %llu of its entries map a unit wrongly"),
    DAMAGE(BOOT_SIZE_CUT, "a boot sector giving fewer clusters than $Bitmap holds",
           "the boot sector gives the volume fewer clusters than its cluster bitmap holds"),
    DAMAGE(BOOT_RESERVED, "a boot sector with reserved fields set and no sound backup",
           "the boot sector has reserved fields set and its backup is no sound copy"),

    {NTFS_CHECK_NAME_DROPPED, NTFS_CHECK_NOTE, 0, "a name of a record that cannot be read back whole",
     "takes it out of its folder", "dropped name '%s' in directory record %llu: its record cannot be read back"},
};

#undef COUNTED
#undef DAMAGE

// Compares each row's code with its index, then the number of rows with the number of codes. Both
// tests are needed: a row left out in the middle, say for code 5, puts code 6 at index 5 and fails
// the loop, while a row left out at the very end leaves all earlier rows in place and shows only
// in the count.
constexpr bool in_code_order()
{
    // Bounded by the array's own size and not by NTFS_CHECK_CODES, so a table that is too short is
    // never read past its end.
    for (uint32_t i = 0; i < sizeof problems / sizeof problems[0]; i++)
        if (problems[i].code != i)
            return false;
    // Reached only when the rows present are in order; a missing tail or a surplus row is caught
    // here.
    return sizeof problems / sizeof problems[0] == NTFS_CHECK_CODES;
}
// ntfs_check_problem_of trusts this order without looking at the code in the row it returns. Were
// it broken, a code would be described with another problem's text.
static_assert(in_code_order(), "the table of problems has one row per code, in code order");

} // namespace

// Answers a row of the static table, which stays valid for the whole run and is not the caller's
// to free, or null for a code without a description. Callers must test for null before they use
// it.
const ntfs_check_problem *ntfs_check_problem_of(uint32_t code)
{
    // NTFS_CHECK_NONE has a row but counts as no problem, so it gives null, as does
    // NTFS_CHECK_CODES, one past the last row. The code is unsigned: a negative number passed in
    // turns into a huge one and fails the upper bound.
    return code > NTFS_CHECK_NONE && code < NTFS_CHECK_CODES ? &problems[code] : nullptr;
}

// Ties a counted code to its field in the report. Some fields are named after the repair (fixed,
// adopted, rebuilt), but a count does not prove that anything was written: walk_record and
// check_extents raise theirs whether or not r->fix is set. The report must not be null.
uint64_t ntfs_check_count(const ntfs_repair_report *r, uint32_t code)
{
    // The table does not say which field belongs to a code, and the compile-time check does not
    // cover this switch. A new COUNTED row without a case here would read as 0.
    switch (code) {
    // Raised for each record that decodes, before its in-use flag is looked at, so free records
    // count too. A record with a mended header is in this number and in unreadable_records as
    // well.
    case NTFS_CHECK_RECORDS_READ: return r->records;
    // This and the next count are the two directions of one difference. If $Bitmap marks clusters
    // 100 to 109 and records use 105 to 114, then 100 to 104 are released (5) and 110 to 114
    // claimed (5).
    case NTFS_CHECK_CLUSTERS_RELEASED: return r->clusters_released;
    case NTFS_CHECK_CLUSTERS_CLAIMED: return r->clusters_claimed;
    case NTFS_CHECK_RECORD_BITS: return r->record_bits_fixed;
    // walk_record adds to this for a mended header, for attributes that cannot be walked, and for
    // a record that does not decode while the $MFT bitmap on disk marks it used. Without that mark
    // the last kind is passed over uncounted.
    case NTFS_CHECK_UNREADABLE_RECORDS: return r->unreadable_records;
    // Both phases add here without counting a record twice: walk_record takes those whose base
    // reference is zero, check_extents those that name a base which does not list them.
    case NTFS_CHECK_STRAY_EXTENTS: return r->stray_extents;
    case NTFS_CHECK_ORPHANS: return r->orphans_adopted;
    case NTFS_CHECK_DUPLICATES: return r->duplicates_renamed;
    case NTFS_CHECK_INDEXES: return r->directories_rebuilt;
    case NTFS_CHECK_BOOT_RESTORED: return r->boot_restored;
    case NTFS_CHECK_BOOT_BACKUP_STALE: return r->boot_backup_stale;
    case NTFS_CHECK_MIRROR_STALE: return r->mirror_stale;
    case NTFS_CHECK_NAMES_RESTORED: return r->names_restored;
    // Damage and note codes have no counter, so 0 for one of them does not mean that the problem
    // is absent. Unknown codes end here too.
    default: return 0;
    }
}

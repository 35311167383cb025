/*
 * VolumeCalls.h -- what the volume's item calls share: POSIX codes, the
 * checks of item and name arguments, and time conversion.
 */
#ifndef CORVANEFS_VOLUME_CALLS_H
#define CORVANEFS_VOLUME_CALLS_H

#include "NTFSItem.h"
#include "fskit.h"
#include "ntfs.h"

#include <memory>
#include <optional>
#include <string>

namespace volume_calls {

/* The module error of an engine result code (NTFS_E*: the same numbers). */
inline fskit::Error posix(int result)
{
    return fskit::errorForPOSIXError(-result);
}

/* The item as one of ours, with the checks every call makes first: not
 * ours EINVAL, dead ESTALE. */
inline std::shared_ptr<NTFSItem> checkedItem(const fskit::ItemRef &item, fskit::Error *error)
{
    std::shared_ptr<NTFSItem> ours = std::dynamic_pointer_cast<NTFSItem>(item);
    if (!ours) {
        *error = posix(NTFS_EINVAL);
        return nullptr;
    }
    if (ours->isDead) {
        *error = posix(NTFS_ESTALE);
        return nullptr;
    }
    return ours;
}

/* The text of a name argument: none (EILSEQ) when it is not UTF-8 or empty. */
inline std::optional<std::string> checkedName(const fskit::FileName &name, fskit::Error *error)
{
    std::optional<std::string> text = name.text();
    if (!text || text->empty()) {
        *error = posix(NTFS_EILSEQ);
        return std::nullopt;
    }
    return text;
}

/* Nanoseconds since 1970 as seconds and a never-negative remainder. */
inline fskit::TimeSpec timeSpec(int64_t ns)
{
    int64_t seconds = ns / 1000000000;
    if (ns % 1000000000 < 0)
        seconds--;
    return fskit::TimeSpec{seconds, ns - seconds * 1000000000};
}

} // namespace volume_calls

#endif

/*
 * VolumeCalls.h -- what the volume's item calls share: POSIX codes, the
 * checks of item and name arguments (one by one, or a call's whole set),
 * and time conversion.
 */
#ifndef CORVANEFS_VOLUME_CALLS_H
#define CORVANEFS_VOLUME_CALLS_H

#include "NTFSEngine.h"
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

/* The arguments of one call, checked in the order the call gives them:
 * the first that fails is the call's answer, and no check after it is
 * made (nor is the refusal an argument check asks for worked out). */
class Arguments {
public:
    std::shared_ptr<NTFSItem> item(const fskit::ItemRef &item)
    {
        return failed_ ? nullptr : keep(checkedItem(item, &error_));
    }

    std::optional<std::string> name(const fskit::FileName &name)
    {
        if (failed_)
            return std::nullopt;
        std::optional<std::string> text = checkedName(name, &error_);
        failed_ = !text;
        return text;
    }

    /* A name argument in the form the call hands the engine: form(text),
     * worked out only when every check so far passed. */
    template <class Form> std::optional<std::string> name(const fskit::FileName &name, Form form)
    {
        std::optional<std::string> text = this->name(name);
        return text ? std::optional<std::string>(form(*text)) : std::nullopt;
    }

    /* A file to read or write at offset: a folder is EISDIR, a negative
     * offset EINVAL. */
    std::shared_ptr<NTFSItem> file(const fskit::ItemRef &item, int64_t offset)
    {
        std::shared_ptr<NTFSItem> ours = this->item(item);
        refuse([&] { return ours->isDirectory ? NTFS_EISDIR : offset < 0 ? NTFS_EINVAL : 0; });
        return failed_ ? nullptr : ours;
    }

    /* A check of the call's own: result() answers the engine result code to
     * refuse the call with, or 0. */
    template <class Check> void refuse(Check result)
    {
        if (failed_)
            return;
        if (int rc = result()) {
            error_ = posix(rc);
            failed_ = true;
        }
    }

    /* Whether the arguments passed and the engine holds a mounted volume
     * (else ENXIO). */
    bool mounted(const NTFSEngine::Locked &held)
    {
        if (!failed_)
            failed_ = !held.mounted(&error_);
        return !failed_;
    }

    /* The same, taking the engine lock for the rest of the call: it is
     * released with the arguments. */
    bool mounted(NTFSEngine &engine)
    {
        held_.emplace(engine);
        return mounted(*held_);
    }

    /* The mounted volume while the lock taken above is held (or nullptr). */
    ntfs_volume *volume() const { return held_ ? held_->volume() : nullptr; }

    bool failed() const { return failed_; }
    const fskit::Error &error() const { return error_; }

private:
    std::shared_ptr<NTFSItem> keep(std::shared_ptr<NTFSItem> ours)
    {
        failed_ = !ours;
        return ours;
    }

    fskit::Error error_;
    bool failed_ = false;
    std::optional<NTFSEngine::Locked> held_;
};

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

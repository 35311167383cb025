/*
 * file_resource.h -- a block-device resource over a device node or an
 * image file.
 */
#ifndef CORVANE_FILE_RESOURCE_H
#define CORVANE_FILE_RESOURCE_H

#include "fskit.h"

#include <memory>
#include <string>

class file_block_resource : public fskit::BlockDeviceResource {
public:
    /* Opens path for reading and writing, or for reading only when it
     * cannot be written (or when read_only). bsd_name: the name the
     * resource goes by ("" takes the file name of path). Answers nullptr
     * with *error set (a negative engine result) when it cannot be opened
     * or is smaller than one block. A path "/dev/fd/N" (N above 2) takes
     * over the inherited descriptor N instead of opening anything, writable
     * only when N was opened for writing; path() is then the file N was
     * opened on. */
    static std::shared_ptr<file_block_resource> open(const std::string &path, const std::string &bsd_name,
                                                     bool read_only, int *error);
    ~file_block_resource() override;

    std::string BSDName() const override { return bsd_name_; }
    uint64_t blockSize() const override { return block_size_; }
    uint64_t blockCount() const override { return block_count_; }
    bool isWritable() const override { return writable_; }
    fskit::IOResult read(void *buffer, uint64_t offset, size_t length) override;
    fskit::IOResult write(const void *buffer, uint64_t offset, size_t length) override;
    std::optional<fskit::Error> metadataFlush() override;

    const std::string &path() const { return path_; }

private:
    file_block_resource() = default;
    int fd_ = -1;
    std::string path_, bsd_name_;
    uint64_t block_size_ = 512, block_count_ = 0;
    bool writable_ = false;
};

#endif

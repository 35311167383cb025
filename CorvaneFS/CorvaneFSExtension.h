/*
 * CorvaneFSExtension.h -- the extension's entry: the one file system of
 * the process.
 */
#ifndef CORVANEFS_EXTENSION_H
#define CORVANEFS_EXTENSION_H

#include "NTFSFileSystem.h"

#include <memory>

class CorvaneFSExtension {
public:
    /* Made on first use with the process's services; the same for every
     * request of the process. */
    static std::shared_ptr<NTFSFileSystem> fileSystem();
};

#endif

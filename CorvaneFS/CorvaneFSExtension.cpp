/*
 * CorvaneFSExtension.cpp -- the process's file system.
 */
#include "CorvaneFSExtension.h"

// Keeps one file system for the process behind a static pointer that is never deleted, so
// exit-time destruction cannot release it.
std::shared_ptr<NTFSFileSystem> CorvaneFSExtension::fileSystem()
{
    static std::shared_ptr<NTFSFileSystem> *fs = new std::shared_ptr<NTFSFileSystem>(
        NTFSFileSystem::create(ExtensionServices::processDefault()));
    return *fs;
}

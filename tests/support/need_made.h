/*
 * need_made.h -- for GoogleTest programs: a test that needs an image made
 * with the ntfs-3g tools.
 *
 * Where the tools (or, for images filled through it, the ntfs-3g FUSE
 * mount) are missing, the test is skipped and says which. Once they are
 * here, an image that could not be made fails the test: a builder that
 * broke must show as failures, never as a row of quiet skips.
 */
#ifndef CORVANE_TEST_NEED_MADE_H
#define CORVANE_TEST_NEED_MADE_H

#include "ntfs_image.h"

#include <gtest/gtest.h>

/* made: whether the image is there; fuse: whether making it needs the
 * ntfs-3g mount; what: streamed into the failure (what could not be made). */
#define NEED_MADE(made, fuse, what)                                                    \
    do {                                                                               \
        if (!(made)) {                                                                 \
            if (!have_ntfs_tools())                                                    \
                GTEST_SKIP() << "the ntfs-3g tools are not installed";                 \
            if ((fuse) && !have_fuse())                                                \
                GTEST_SKIP() << "FUSE mounts with ntfs-3g do not work here";           \
            FAIL() << "the tools it needs are here, yet this could not be made: " << what; \
        }                                                                              \
    } while (0)

#endif

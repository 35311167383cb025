/*
 * image.h -- temporary image files for tests.
 */
#ifndef CORVANE_TEST_IMAGE_H
#define CORVANE_TEST_IMAGE_H

#include <string>

/* A fresh temporary folder under $TMPDIR (or /tmp), removed by its destructor. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

#endif

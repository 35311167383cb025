/*
 * image.h -- temporary image files for tests.
 */
#ifndef CORVANE_TEST_IMAGE_H
#define CORVANE_TEST_IMAGE_H

#include <functional>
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

/* The cached file at path: unless fresh(path) holds once a lock on
 * path.lock is held, make(path.tmp) writes it and a rename puts it in
 * place, so that parallel test programs make it once and none reads half
 * of it. Answers path, or "" when it could not be made. */
std::string make_cached(const std::string &path, const std::function<bool(const std::string &path)> &fresh,
                        const std::function<bool(const std::string &tmp)> &make);

#endif

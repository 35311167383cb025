/*
 * bundle.h -- the running program's bundle information (its info
 * dictionary: display name and the like).
 *
 * On Linux a program's info dictionary is the property list "Info.plist"
 * beside its executable, read once; a missing or unreadable file gives an
 * empty dictionary.
 */
#ifndef CORVANE_BUNDLE_H
#define CORVANE_BUNDLE_H

#include "plist.h"

#include <string>

class bundle_info {
public:
    virtual ~bundle_info() = default;
    /* The info-dictionary value of key, or nullptr. */
    virtual const plist_value *info_value(const std::string &key) = 0;
};

/* The info dictionary read from a property-list file. */
class plist_bundle_info : public bundle_info {
public:
    explicit plist_bundle_info(const std::string &path);
    const plist_value *info_value(const std::string &key) override;

private:
    plist_value info_;
};

/* The in-memory twin for tests. */
class memory_bundle_info : public bundle_info {
public:
    plist_value info = plist_value::make_dictionary();
    const plist_value *info_value(const std::string &key) override { return info.find(key); }
};

/* The running program's: the one installed, else "Info.plist" beside the
 * executable. Install before first use (tests); nullptr restores it. */
bundle_info &main_bundle();
void main_bundle_install(bundle_info *info);

#endif

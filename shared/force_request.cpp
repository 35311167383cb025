/*
 * force_request.cpp -- the forced-mount request in the shared container.
 */
#include "force_request.h"
#include "shared_ids.h"
#include "write_gate.h"

#include <cerrno>

// Carries a one-shot flag per volume as a small file: posting writes or removes it, and taking
// reads it and deletes it before answering true. Both sides build the file name the same way and
// check it before touching the container.
std::string forceRequestFileName(const std::string &bsdName)
{
    return std::string(kNotifyNamePrefix) + "force." + bsdName;
}

bool postForceRequest(app_group_container &container, const std::string &bsdName, bool force)
{
    std::string name = forceRequestFileName(bsdName);
    if (bsdName.empty() || !app_group_file_name_is_valid(name))
        return false;
    if (force)
        return container.write_file(name, {'1', '\n'}) == 0;
    int r = container.remove_file(name);
    // -ENOENT counts as success because the request is already absent, which is all a withdrawal
    // needs.
    return r == 0 || r == -ENOENT;
}

bool postForceRequest(const std::string &bsdName, bool force)
{
    return postForceRequest(sharedContainer(), bsdName, force);
}

bool takeForceRequest(app_group_container &container, const std::string &bsdName)
{
    std::string name = forceRequestFileName(bsdName);
    if (bsdName.empty() || !app_group_file_name_is_valid(name))
        return false;
    std::vector<uint8_t> bytes;
    if (container.read_file(name, &bytes) != 0)
        return false;
    // Accepts "1" with or without a newline; an empty file fails both size tests, so bytes[0] is
    // not read from an empty vector.
    bool one = (bytes.size() == 1 || (bytes.size() == 2 && bytes[1] == '\n')) && bytes[0] == '1';
    if (!one)
        return false;
    return container.remove_file(name) == 0;
}

bool takeForceRequest(const std::string &bsdName)
{
    return takeForceRequest(sharedContainer(), bsdName);
}

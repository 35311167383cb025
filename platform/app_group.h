/*
 * app_group.h -- the container folder that the application and the
 * file-system extension share.
 *
 * On Linux the container of a group is the folder
 * "<config>/corvane/<group>" in the user's configuration folder
 * ($XDG_CONFIG_HOME, else ~/.config). It is made with mode 0700 on the first
 * write and used only while it is a real folder of the user's that no one
 * else may write to. Files in it are written whole and atomically (a
 * companion file beside it, synced, then renamed into place), so a reader
 * sees the old or the new content, never a mix.
 *
 * Results are 0 or a negative errno: -ENODEV no container, -ENOENT no such
 * file, -EACCES the folder is not safely ours, -EFBIG a file over
 * APP_GROUP_MAX_FILE, -EINVAL a bad file name. No call throws.
 */
#ifndef CORVANE_APP_GROUP_H
#define CORVANE_APP_GROUP_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum : size_t { APP_GROUP_MAX_FILE = 16u << 20 };

/* A plain file name: not empty, not "." or "..", no "/" and no NUL. */
bool app_group_file_name_is_valid(const std::string &name);

class app_group_container {
public:
    virtual ~app_group_container() = default;
    /* Whether the container can be had at all. */
    virtual bool available() = 0;
    /* Where the file lives, for messages; "" without a container. */
    virtual std::string file_path(const std::string &name) = 0;
    virtual bool file_exists(const std::string &name) = 0;
    virtual int read_file(const std::string &name, std::vector<uint8_t> *out) = 0;
    /* Makes the container when missing, then replaces the file atomically. */
    virtual int write_file(const std::string &name, const std::vector<uint8_t> &data) = 0;
    virtual int remove_file(const std::string &name) = 0;
};

class linux_app_group_container : public app_group_container {
public:
    /* folder: the container; "" for a container that cannot be had. */
    explicit linux_app_group_container(std::string folder);
    /* The group's folder in the user's configuration folder, "" when the
     * user has none or the group name is not a plain file name. */
    static std::string default_folder(const std::string &group);
    const std::string &folder() const { return folder_; }

    bool available() override;
    std::string file_path(const std::string &name) override;
    bool file_exists(const std::string &name) override;
    int read_file(const std::string &name, std::vector<uint8_t> *out) override;
    int write_file(const std::string &name, const std::vector<uint8_t> &data) override;
    int remove_file(const std::string &name) override;

private:
    int open_folder(bool create, int *fd);
    std::string folder_;
    uint64_t temp_counter_ = 0;
};

/* The in-memory twin for tests. */
class memory_app_group_container : public app_group_container {
public:
    bool is_available = true;
    int write_error = 0;  /* a negative errno that writes answer while set (nothing changes) */
    int remove_error = 0; /* the same for removals */
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<std::string, int> writes; /* completed writes per name */

    bool available() override;
    std::string file_path(const std::string &name) override;
    bool file_exists(const std::string &name) override;
    int read_file(const std::string &name, std::vector<uint8_t> *out) override;
    int write_file(const std::string &name, const std::vector<uint8_t> &data) override;
    int remove_file(const std::string &name) override;
};

/* The process's container of a group: the one installed, else the Linux
 * container of that group. Install before first use (tests); nullptr
 * restores the default. */
app_group_container &app_group_default(const std::string &group);
void app_group_install(app_group_container *container);

#endif

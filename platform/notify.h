/*
 * notify.h -- named 64-bit states shared between the processes of a user.
 *
 * Every name carries an unsigned 64-bit value, 0 until someone sets it, and
 * can be posted; a watcher registered on a name is told of each post. A
 * client registers a name to get a token, sets or reads the value through
 * the token and cancels the token when done. Setting a value does not tell
 * the watchers; posting does.
 *
 * The Linux service keeps one file per name in a folder private to the user
 * (mode 0700, owned by the user, refused otherwise): the value in decimal,
 * replaced whole and atomically on every set, absent meaning 0. A post
 * opens the file for writing and closes it without changing it, which
 * inotify reports to the watchers; watch_fd() becomes readable then and
 * dispatch() runs their handlers on the caller's thread.
 *
 * No call throws; results are the NOTIFY_* statuses.
 */
#ifndef CORVANE_NOTIFY_H
#define CORVANE_NOTIFY_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

enum : int {
    NOTIFY_OK = 0,
    NOTIFY_INVALID_NAME = 1,  /* empty, too long, or not a plain file name */
    NOTIFY_INVALID_TOKEN = 2,
    NOTIFY_FAILED = 3,        /* the service's folder is missing, unsafe or unwritable */
};

/* Names are 1 to 200 printable ASCII characters without "/" that do not
 * begin with ".". */
bool notify_name_is_valid(const std::string &name);

typedef std::function<void(int token)> notify_handler;

class notify_center {
public:
    virtual ~notify_center() = default;
    /* A token for reading and setting the name's value. */
    virtual int register_check(const std::string &name, int *token) = 0;
    /* A token whose handler runs, from dispatch(), after posts of the name. */
    virtual int register_watch(const std::string &name, notify_handler handler, int *token) = 0;
    virtual int set_state(int token, uint64_t value) = 0;
    virtual int get_state(int token, uint64_t *value) = 0;
    virtual int post(const std::string &name) = 0;
    virtual int cancel(int token) = 0;
    /* A descriptor that polls readable when dispatch() has work; -1 when
     * there is none to poll (nothing watched, or a service without one). */
    virtual int watch_fd() = 0;
    /* Runs the handler of every watcher whose name was posted since the last
     * call (once per watcher however many posts came); returns how many ran. */
    virtual int dispatch() = 0;
};

/* The per-user folder service. */
class linux_notify_center : public notify_center {
public:
    /* folder: the service's folder, made 0700 when missing (its parent must exist). */
    explicit linux_notify_center(std::string folder);
    ~linux_notify_center() override;
    linux_notify_center(const linux_notify_center &) = delete;
    linux_notify_center &operator=(const linux_notify_center &) = delete;

    /* "corvane" in $XDG_RUNTIME_DIR; without one, "corvane-runtime-<uid>" in
     * the temporary folder. */
    static std::string default_folder();
    const std::string &folder() const { return folder_; }

    int register_check(const std::string &name, int *token) override;
    int register_watch(const std::string &name, notify_handler handler, int *token) override;
    int set_state(int token, uint64_t value) override;
    int get_state(int token, uint64_t *value) override;
    int post(const std::string &name) override;
    int cancel(int token) override;
    int watch_fd() override;
    int dispatch() override;

private:
    struct entry {
        std::string name;
        bool watch = false;
        notify_handler handler;
    };
    int open_folder_locked();
    int add_token_locked(const std::string &name, bool watch, notify_handler handler, int *token);
    bool name_of(int token, std::string *name);

    std::string folder_;
    std::mutex lock_;
    int dir_fd_ = -1;
    int inotify_fd_ = -1;
    int next_token_ = 1;
    uint64_t temp_counter_ = 0;
    std::map<int, entry> tokens_;
};

/* The in-memory twin for tests: one object plays the service of the whole
 * machine. It counts registrations and posts per name and can be told to
 * refuse a name. */
class memory_notify_center : public notify_center {
public:
    int register_check(const std::string &name, int *token) override;
    int register_watch(const std::string &name, notify_handler handler, int *token) override;
    int set_state(int token, uint64_t value) override;
    int get_state(int token, uint64_t *value) override;
    int post(const std::string &name) override;
    int cancel(int token) override;
    int watch_fd() override { return -1; }
    int dispatch() override;

    void refuse(const std::string &name);
    int registrations(const std::string &name);
    int posts(const std::string &name);
    /* The value as the service holds it (0 when never set), and whether it was set. */
    uint64_t peek(const std::string &name, bool *was_set = nullptr);
    /* Sets a value as another process would (without a post). */
    void poke(const std::string &name, uint64_t value);
    size_t live_tokens();

private:
    struct entry {
        std::string name;
        bool watch = false;
        notify_handler handler;
    };
    int add(const std::string &name, bool watch, notify_handler handler, int *token);

    std::mutex lock_;
    int next_token_ = 1;
    std::map<int, entry> tokens_;
    std::map<std::string, uint64_t> states_;
    std::map<std::string, int> registrations_, posts_;
    std::set<std::string> refused_;
    std::set<int> pending_;
};

/* The process's service: the one installed, else a linux_notify_center on
 * the default folder. Install before first use (tests); nullptr restores
 * the default. */
notify_center &notify_center_default();
void notify_center_install(notify_center *center);

#endif

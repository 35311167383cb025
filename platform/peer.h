/*
 * peer.h -- who may talk to the privileged helper.
 *
 * The kernel vouches for a connected peer's process id, user, groups and,
 * where it has them, a pidfd of the process (SO_PEERCRED, SO_PEERGROUPS,
 * SO_PEERPIDFD). A peer passes the first filter when it runs as root, as
 * the application's user or in the application's group (its own or a
 * supplementary one), and when the program it runs is the application's
 * binary: the same file (device and inode) as the configured path, read
 * through /proc/<pid>/exe. Anything that cannot be read refuses.
 *
 * The program check alone proves little (a process may exec the binary
 * after connecting, or run it with foreign code loaded); it is a filter in
 * front of the authorisation (polkit.h), which names the process by its
 * pidfd or by its process id and start time, so that it cannot be swapped
 * for another one under the same number.
 */
#ifndef CORVANE_PEER_H
#define CORVANE_PEER_H

#include <string>
#include <vector>
#include <sys/types.h>

struct peer_requirement {
    bool has_uid = false;
    uid_t app_uid = 0;          /* the application's user */
    bool has_gid = false;
    gid_t app_gid = 0;          /* the application's group */
    std::string app_binary;     /* the application's executable */
};

struct peer_identity {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<gid_t> groups;  /* supplementary groups */
    bool exe_known = false;     /* the program file could be looked at */
    dev_t exe_dev = 0;
    ino_t exe_ino = 0;
};

/* Fills in the program file of pid (through proc_root, "/proc" outside
 * tests). Answers 0 or a negative errno. */
int peer_read_exe(pid_t pid, peer_identity *who, const std::string &proc_root = "/proc");

/* True when who meets req; *why (when given) says why not. */
bool peer_satisfies(const peer_identity &who, const peer_requirement &req, std::string *why = nullptr);

/* The start time of pid (clock ticks after boot, field 22 of
 * /proc/<pid>/stat), or 0 when it cannot be read. */
unsigned long long peer_start_time(pid_t pid);

/* The process id a pidfd stands for, or -1 (it ended, or no pidfd). */
pid_t peer_pidfd_pid(int pidfd);

/*
 * True while the process taken at accept is still the one running under
 * its number: its pidfd (when there is one, else -1) names it and is
 * alive, and its start time is the one read at accept.
 */
bool peer_same_process(pid_t pid, int pidfd, unsigned long long start_time);

/* A user or group given as a name or a decimal number. */
bool peer_lookup_user(const std::string &text, uid_t *out);
bool peer_lookup_group(const std::string &text, gid_t *out);

#endif

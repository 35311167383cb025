/*
 * peer.h -- who may talk to the privileged helper.
 *
 * The kernel vouches for a connected peer's process id, user and group
 * (SO_PEERCRED). A peer is accepted when it runs as root, as the
 * application's user or in the application's group, and when the program
 * it runs is the application's binary: the same file (device and inode) as
 * the configured path, read through /proc/<pid>/exe. Anything that cannot
 * be read refuses.
 */
#ifndef CORVANE_PEER_H
#define CORVANE_PEER_H

#include <string>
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
    bool exe_known = false;     /* the program file could be looked at */
    dev_t exe_dev = 0;
    ino_t exe_ino = 0;
};

/* Fills in the program file of pid (through proc_root, "/proc" outside
 * tests). Answers 0 or a negative errno. */
int peer_read_exe(pid_t pid, peer_identity *who, const std::string &proc_root = "/proc");

/* True when who meets req; *why (when given) says why not. */
bool peer_satisfies(const peer_identity &who, const peer_requirement &req, std::string *why = nullptr);

/* A user or group given as a name or a decimal number. */
bool peer_lookup_user(const std::string &text, uid_t *out);
bool peer_lookup_group(const std::string &text, gid_t *out);

#endif

/*
 * veskal_helper.h -- veskal as the privileged helper: the background
 * service, run as root, that runs the application's tool requests.
 *
 * Started with no arguments, as root, with XPC_SERVICE_NAME set to
 * "ca.tevo.corvane.helper" (the systemd service does so; tests start it by
 * hand), veskal serves its socket: one request per connection, each run as
 * a child veskal process whose exit status and output make the reply.
 * Started as root with "--helper [CONFIG]" (the application does so
 * through pkexec where there is no systemd), it serves in the background:
 * the command returns once the socket listens, or with the status and the
 * reason of a service that could not start, and the service goes on in a
 * session of its own, its standard streams on /dev/null.
 *
 * Requests come only from a peer that meets the configured requirement
 * (root, or the application's user or group, running the application's
 * binary), at most VESKAL_HELPER_CONNECTIONS_PER_USER connections per user
 * at once. Once the peer passed, it is greeted with a fresh nonce, and
 * only a request written after that and carrying the nonce is read (bytes
 * written before close the connection: the process may have exec'd the
 * binary only after writing them). Every byte of a request must be
 * written by the process that connected; before it runs, that process must still be the one taken at
 * accept (pidfd, or process id and start time), still run the binary, and
 * polkit must authorise VESKAL_HELPER_ACTION for it (where polkit cannot be
 * asked, only root is served). The children are told the requesting user
 * (VESKAL_SIDE_OWNER_VARIABLE), whose the files they write for it become. A request must be on the whitelist (veskal_whitelist.h), every
 * disk it names must be external, an image file and a secret must come
 * with the request when the arguments ask for them. Disks are named as
 * the product names them ("/dev/rdisk4s1") and resolved to this system's
 * devices (disks.h); temporary paths lie in the peer's private runtime
 * folder.
 *
 * Side files are handed to the child through folders the helper opened
 * itself: each folder on the way from the peer's runtime folder is opened
 * without following links and must belong to the peer and be writable by
 * no one else; the child gets the folder as a descriptor and the path as
 * "/proc/self/fd/N/<name>", so a link planted later cannot send root's
 * writes elsewhere. The disks become their resolved device paths.
 *
 * The child's descriptors: 0 /dev/null, 1 and 2 pipes to the helper, 3
 * the request's image file, 4 a pipe holding the secret and a newline,
 * 5 and up the side-file folders; nothing else of the helper's.
 *
 * Configuration: a root-owned file of "key = value" lines (not writable by
 * others), /etc/corvane/helper.conf or the file $CORVANE_HELPER_CONFIG
 * names:
 *   socket         the socket path when not started by systemd
 *                  (default /run/corvane/helper.sock); made root's and
 *                  app-group's, mode 0660, and removed at the end
 *   app-binary     the application's executable (required)
 *   app-user       the application's user (name or number)
 *   app-group      the application's group (name or number)
 *   temp-root      the peer's private folder, "%u" standing for its user
 *                  id (default /run/user/%u)
 *   names-list     the root-owned list of disk names (default
 *                  /etc/corvane/disk-names)
 *   external-list  the root-owned list of devices taken as external
 *                  (default /etc/corvane/external-disks)
 *   sys-root, dev-root   where sysfs and the device nodes are (/sys, /dev)
 *   idle-exit      seconds without requests before the service ends:
 *                  120 when systemd started it on its socket (the socket
 *                  brings it back on the next request); started directly,
 *                  by hand or by the application, it stays unless this
 *                  line is given, as nothing would start it again
 *   idle-check     seconds between looks at idleness (30)
 *   request-wait   seconds a new connection has to send its request (5)
 */
#ifndef CORVANE_VESKAL_HELPER_H
#define CORVANE_VESKAL_HELPER_H

#include "disks.h"
#include "peer.h"
#include "xpc.h"

#include <cstdint>
#include <string>

/* The service name the helper runs under. */
#define VESKAL_HELPER_SERVICE "ca.tevo.corvane.helper"
/* The polkit action every request is authorised for (packaging/). */
#define VESKAL_HELPER_ACTION "ca.tevo.corvane.helper.run"

enum : int {
    VESKAL_HELPER_SLOTS = 8,                 /* children running at once */
    VESKAL_HELPER_OUTPUT_MAX = 262143,       /* bytes kept of each output stream */
    VESKAL_HELPER_SECRET_MAX = 400,
    VESKAL_HELPER_DISK_NAME_MAX = 40,        /* bare disk names ("disk4s1") */
    VESKAL_HELPER_CONNECTIONS_MAX = 64,
    VESKAL_HELPER_CONNECTIONS_PER_USER = 8,  /* open at once from one user */
    VESKAL_HELPER_REFUSALS_LOGGED = 5,       /* refused connections logged per window */
};

/* Reply statuses besides the child's own exit status. */
enum : int64_t {
    VESKAL_HELPER_REFUSED = -1,
    VESKAL_HELPER_RESTART = -2,
};

struct veskal_helper_config {
    std::string socket_path = "/run/corvane/helper.sock";
    peer_requirement peer;
    std::string temp_root = "/run/user/%u";
    disks_config disks;
    double idle_exit = 120;        /* seconds without requests before the service ends */
    bool idle_exit_named = false;  /* the configuration gave idle-exit */
    double idle_check = 30;        /* seconds between looks */
    double restart_delay = 0.3;    /* seconds from a restart reply to the exit */
    double disk_cache_time = 20;   /* seconds an external disk stays confirmed */
    int request_timeout_ms = 5000; /* for the request to arrive on a new connection (a running
                                    * request is never cut short) */
    bool authorize = true;         /* each request: same process, its binary, polkit */
    int authorization_timeout_ms = 120000; /* for polkit's answer (the user may be asked) */
    double refusal_log_window = 10;/* seconds; at most VESKAL_HELPER_REFUSALS_LOGGED lines in each */
    bool log_requests = true;      /* one line on standard error per request (never its secret) */
};

/* Reads the configuration. Answers 0, or -1 with the reason in *why. */
int veskal_helper_load_config(const std::string &path, veskal_helper_config *cfg, std::string *why);

/* Seconds without requests after which the service ends, or a negative
 * number when it never ends for that: a helper on the service manager's
 * socket is started again by the next connection, one that made its own
 * socket is not. */
double veskal_helper_idle_exit(const veskal_helper_config &cfg, bool socket_activated);

/* How the program starts as the helper, if it does. */
struct veskal_helper_start {
    bool wanted = false;
    bool background = false; /* returns once it listens; the service goes on alone */
    std::string config;      /* the configuration file */
};

/* The start rule, with root as the effective user: no arguments and the
 * helper's service name in XPC_SERVICE_NAME (the configuration is
 * $CORVANE_HELPER_CONFIG, else /etc/corvane/helper.conf), or "--helper"
 * with an optional configuration file (in the background). */
veskal_helper_start veskal_helper_start_of(int argc, char **argv);

/* The service: never returns but with the exit code of a failed start;
 * started in the background, the command returns 0 once it listens. */
int veskal_helper_main(const veskal_helper_start &start);

/* ---- the request handling, for the service and for tests ---------------------- */

struct veskal_helper;

/*
 * The helper's shared state. exe_path is the veskal program the children
 * run (the helper's own executable in the service); its status now is the
 * one a later restart test compares with ("" : every request is answered
 * with the restart reply).
 */
veskal_helper *veskal_helper_new(const veskal_helper_config &cfg, const std::string &exe_path);
void veskal_helper_free(veskal_helper *h);

/* Handles the one request of a connection whose peer met the requirement,
 * and replies (every failure is a reply). */
void veskal_helper_serve(veskal_helper *h, xpc_connection *conn);

struct veskal_helper_stats {
    int in_flight;              /* requests being handled */
    int children;               /* slots in use */
    unsigned descriptions;      /* disks described (cache misses) */
    bool restart_pending;       /* a restart reply went out */
};
veskal_helper_stats veskal_helper_get_stats(veskal_helper *h);

#endif

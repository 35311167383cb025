#include "helper_support.h"

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const NOT_ACCEPTED = "veskal: the helper does not accept this request";
const char *const NO_IMAGE = "veskal: the request names an image file but does not carry one";
const char *const NO_SECRET = "veskal: the request needs a password but does not carry one";

std::string internal_disk(const std::string &given)
{
    return "veskal: " + given +
           " is an internal disk (or the system could not describe it): the helper only works on external disks";
}

xpc_dictionary helper_request(const std::vector<std::string> &args)
{
    xpc_dictionary d;
    d.set_int64("n", static_cast<int64_t>(args.size()));
    for (size_t i = 0; i < args.size(); i++)
        d.set_string("a" + std::to_string(i), args[i]);
    return d;
}

HelperReply reply_of(const xpc_dictionary &d)
{
    HelperReply r;
    r.got = d.has("status");
    d.get_int64("status", &r.status);
    if (const std::string *s = d.get_string("out"))
        r.out = *s;
    if (const std::string *s = d.get_string("err"))
        r.err = *s;
    return r;
}

void PrintTo(const HelperReply &r, std::ostream *os)
{
    if (!r.got) {
        *os << "(no reply)";
        return;
    }
    *os << "{status " << r.status << ", out \"" << r.out.substr(0, 200) << (r.out.size() > 200 ? "..." : "")
        << "\", err \"" << r.err.substr(0, 200) << (r.err.size() > 200 ? "..." : "") << "\"}";
}

HelperReply refusal(const std::string &err)
{
    HelperReply r;
    r.got = true;
    r.status = -1;
    r.err = err;
    return r;
}

namespace {

const char STAND_IN[] = R"SH(#!/bin/sh
command=""
progress=""
skip=0
target_seen=0
prev=""
for a in "$@"; do
  if [ "$prev" = "--progress" ]; then progress="$a"; fi
  prev="$a"
done
for a in "$@"; do
  if [ $skip = 1 ]; then skip=0; continue; fi
  case "$a" in
    --progress|--map|--cancel|--map-cells|--bitlocker-fd) skip=1; continue ;;
    --*) continue ;;
  esac
  if [ $target_seen = 0 ]; then target_seen=1; continue; fi
  command="$a"; break
done
case "$command" in
  check) for a in "$@"; do echo "$a"; done ;;
  fragmentation) head -c 1048576 /dev/zero | tr '\0' x ;;
  defrag)
    trap 'exit 3' TERM
    echo started > "$progress"
    n=0
    while [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
    exit 4 ;;
  repair) kill -KILL $$ ;;
  wipe) echo failed >&2; exit 7 ;;
  bitlocker-key) cat <&4 ;;
  clone) cat <&3 ;;
  resize-min)
    n=0
    while [ $n -lt 300 ]; do
      if [ -e /proc/$$/fd/$n ]; then printf '%s ' $n; readlink /proc/$$/fd/$n; fi
      n=$((n + 1))
    done ;;
esac
exit 0
)SH";

} // namespace

HelperWorld::HelperWorld()
{
    std::string r = root();
    mkdir(r.c_str(), 0700);
    chmod(r.c_str(), 0700);
    put_file(stand_in(), STAND_IN);
    chmod(stand_in().c_str(), 0755);
    write_lists();
}

std::string HelperWorld::root() const
{
    return tmp_.file("run-" + std::to_string(getuid()));
}

void HelperWorld::add_disk(const std::string &bare, const std::string &path, bool external)
{
    names_.push_back({bare, path});
    if (external)
        external_.push_back(path);
    write_lists();
}

void HelperWorld::write_lists() const
{
    std::string names = "# disk names for the tests\n", external;
    for (const auto &n : names_)
        names += n.first + " " + n.second + "\n";
    for (const std::string &e : external_)
        external += e + "\n";
    put_file(tmp_.file("names"), names);
    put_file(tmp_.file("external"), external);
    chmod(tmp_.file("names").c_str(), 0644);
    chmod(tmp_.file("external").c_str(), 0644);
}

std::string HelperWorld::image(const std::string &name, uint64_t size) const
{
    std::string path = tmp_.file(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0)
            path.clear();
        close(fd);
    }
    return path;
}

veskal_helper_config HelperWorld::config() const
{
    veskal_helper_config cfg;
    cfg.socket_path = tmp_.file("helper.sock");
    cfg.temp_root = tmp_.file("run-%u");
    cfg.disks.names_file = tmp_.file("names");
    cfg.disks.external_file = tmp_.file("external");
    cfg.request_timeout_ms = 5000;
    cfg.log_requests = false;
    /* The in-process peers are played (no process behind them); the
     * service tests check real peers. */
    cfg.authorize = false;
    return cfg;
}

xpc_peer self_peer()
{
    xpc_peer p;
    p.pid = getpid();
    p.uid = getuid();
    p.gid = getgid();
    return p;
}

HelperReply serve_once(veskal_helper *h, const xpc_dictionary &request, const xpc_peer &peer)
{
    xpc_memory_connection conn(request, peer);
    veskal_helper_serve(h, &conn);
    if (!conn.replied())
        return HelperReply();
    return reply_of(conn.last_reply());
}

HelperReply serve_args(veskal_helper *h, const std::vector<std::string> &args)
{
    return serve_once(h, helper_request(args));
}

pid_t child_of(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(tasks.c_str());
    if (!d)
        return -1;
    pid_t found = -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string children = read_file(tasks + "/" + e->d_name + "/children");
        if (!children.empty()) {
            found = static_cast<pid_t>(std::strtol(children.c_str(), nullptr, 10));
            break;
        }
    }
    closedir(d);
    return found;
}


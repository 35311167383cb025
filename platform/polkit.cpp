/*
 * polkit.cpp -- CheckAuthorization on org.freedesktop.PolicyKit1 through
 * libdbus, one private bus connection per question.
 */
#include "polkit.h"

#include <dbus/dbus.h>

#include <dlfcn.h>

#include <cstdint>

namespace {

/* libdbus is loaded when the first question is asked: linked, it and what
 * it pulls in (libsystemd, libgcrypt, liblzma ...) were mapped and
 * relocated at the start of every run of the tool and the host, which cost
 * a short command (a `veskal cat` of a large file among them) more than a
 * third of its time. */
#define LIBDBUS_CALLS(X) \
    X(dbus_threads_init_default) \
    X(dbus_error_init) \
    X(dbus_error_free) \
    X(dbus_bus_get_private) \
    X(dbus_connection_set_exit_on_disconnect) \
    X(dbus_connection_can_send_type) \
    X(dbus_message_new_method_call) \
    X(dbus_connection_send_with_reply_and_block) \
    X(dbus_message_unref) \
    X(dbus_connection_close) \
    X(dbus_connection_unref) \
    X(dbus_message_iter_init_append) \
    X(dbus_message_iter_open_container) \
    X(dbus_message_iter_append_basic) \
    X(dbus_message_iter_close_container) \
    X(dbus_message_iter_init) \
    X(dbus_message_iter_get_arg_type) \
    X(dbus_message_iter_recurse) \
    X(dbus_message_iter_get_basic)

// Asks polkit one question by building a CheckAuthorization call, sending it over a fresh system
// bus connection and reading the first field of the reply. The struct here holds one pointer for
// each name in LIBDBUS_CALLS, typed from the dbus header. polkit_check must find lib() non-null
// before the rest runs, since add_entry, build and authorized_in use its result unchecked. A
// failure on the way gives POLKIT_UNAVAILABLE, so a refusal is reported only when the authority's
// reply was read.
struct libdbus {
#define LIBDBUS_MEMBER(name) decltype(&::name) name = nullptr;
    LIBDBUS_CALLS(LIBDBUS_MEMBER)
#undef LIBDBUS_MEMBER
};

/* The library's calls, or null when it cannot be loaded. */
const libdbus *load_libdbus()
{
    // The static's initializer runs once even when several threads ask together. Its result is
    // kept, so a failed load is not tried again and later questions get null too.
    static const libdbus *loaded = []() -> const libdbus * {
        void *handle = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        auto *calls = new libdbus;
        bool complete = true;
// A name that dlsym cannot find leaves complete false for good. The whole table is then dropped,
// so a caller never meets a null pointer inside it.
#define LIBDBUS_LOOKUP(name) \
    calls->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    complete = complete && calls->name;
        LIBDBUS_CALLS(LIBDBUS_LOOKUP)
#undef LIBDBUS_LOOKUP
        if (!complete) {
            delete calls;
            dlclose(handle);
            return nullptr;
        }
        // Turns on libdbus's locking before the table is handed out to any thread.
        calls->dbus_threads_init_default();
        return calls;
    }();
    return loaded;
}

/* The loaded calls; every caller reaches them through the one thread-safe
 * load above. */
const libdbus *lib()
{
    return load_libdbus();
}

const char SERVICE[] = "org.freedesktop.PolicyKit1";
const char OBJECT[] = "/org/freedesktop/PolicyKit1/Authority";
const char INTERFACE[] = "org.freedesktop.PolicyKit1.Authority";
const uint32_t ALLOW_USER_INTERACTION = 1;

/* One {sv} entry of a dictionary being built. */
bool add_entry(DBusMessageIter *dict, const char *key, int type, const char *signature, const void *value)
{
    // libdbus takes the address of each value, so a string goes in as the address of its char
    // pointer (&key), and value must point to storage of the width that type names. The first
    // failing call ends the chain, and polkit_check then discards the message.
    DBusMessageIter entry, variant;
    return lib()->dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
           lib()->dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
           lib()->dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) &&
           lib()->dbus_message_iter_append_basic(&variant, type, value) &&
           lib()->dbus_message_iter_close_container(&entry, &variant) &&
           lib()->dbus_message_iter_close_container(dict, &entry);
}

/* The call's arguments: (sa{sv}) subject, s action, a{ss} details, u
 * flags, s cancellation id. */
bool build(DBusMessage *m, const polkit_subject &s, const std::string &action_id, bool interactive, bool with_pidfd)
{
    DBusMessageIter args, subject, dict, details;
    lib()->dbus_message_iter_init_append(m, &args);
    const char *kind = "unix-process";
    const char *action = action_id.c_str();
    const char *cancel = "";
    // These locals give each value the width its D-Bus type reads: 4 bytes for the pid, 8 for the
    // start time, 4 for the uid.
    uint32_t pid = static_cast<uint32_t>(s.pid);
    uint64_t start = s.start_time;
    int32_t uid = static_cast<int32_t>(s.uid);
    uint32_t flags = interactive ? ALLOW_USER_INTERACTION : 0;
    bool ok = lib()->dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &subject) &&
              lib()->dbus_message_iter_append_basic(&subject, DBUS_TYPE_STRING, &kind) &&
              lib()->dbus_message_iter_open_container(&subject, DBUS_TYPE_ARRAY, "{sv}", &dict) &&
              add_entry(&dict, "pid", DBUS_TYPE_UINT32, "u", &pid) &&
              add_entry(&dict, "start-time", DBUS_TYPE_UINT64, "t", &start) &&
              add_entry(&dict, "uid", DBUS_TYPE_INT32, "i", &uid);
    if (ok && with_pidfd)
        ok = add_entry(&dict, "pidfd", DBUS_TYPE_UNIX_FD, "h", &s.pidfd);
    // Containers close innermost first, the dictionary and then the subject. The details get no
    // entries but are still opened and closed, since the signature needs an a{ss} argument in that
    // place.
    return ok && lib()->dbus_message_iter_close_container(&subject, &dict) &&
           lib()->dbus_message_iter_close_container(&args, &subject) &&
           lib()->dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &action) &&
           lib()->dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{ss}", &details) &&
           lib()->dbus_message_iter_close_container(&args, &details) &&
           lib()->dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &flags) &&
           lib()->dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &cancel);
}

/* The reply's (bba{ss}): is_authorized first. */
bool authorized_in(DBusMessage *reply, bool *authorized)
{
    DBusMessageIter args, result;
    if (!lib()->dbus_message_iter_init(reply, &args) ||
        lib()->dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRUCT)
        return false;
    lib()->dbus_message_iter_recurse(&args, &result);
    if (lib()->dbus_message_iter_get_arg_type(&result) != DBUS_TYPE_BOOLEAN)
        return false;
    // libdbus writes a 4-byte dbus_bool_t here, which a C++ bool would be too small to receive.
    dbus_bool_t value = FALSE;
    lib()->dbus_message_iter_get_basic(&result, &value);
    *authorized = value == TRUE;
    return true;
}

} // namespace

polkit_answer polkit_check(const polkit_subject &subject, const std::string &action_id, bool interactive,
                           int timeout_ms, std::string *why)
{
    std::string ignored;
    std::string &reason = why ? *why : ignored;
    if (!lib()) {
        reason = "libdbus cannot be loaded";
        return POLKIT_UNAVAILABLE;
    }
    // A pid without a start time could also mean a later process with the same number, so such a
    // subject is refused before the bus is contacted.
    if (subject.pid <= 0 || subject.start_time == 0) {
        reason = "the process cannot be named";
        return POLKIT_UNAVAILABLE;
    }

    DBusError error;
    lib()->dbus_error_init(&error);
    DBusConnection *bus = lib()->dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!bus) {
        // The text is copied out first, because dbus_error_free releases error.message.
        reason = error.message ? error.message : "no system bus";
        lib()->dbus_error_free(&error);
        return POLKIT_UNAVAILABLE;
    }
    // Connections from dbus_bus_get_private end the process by default when the bus goes away;
    // this turns that off.
    lib()->dbus_connection_set_exit_on_disconnect(bus, FALSE);
    // The pidfd goes along only if there is one and the bus connection can pass descriptors;
    // otherwise pid, start time and uid stand alone.
    const bool with_pidfd = subject.pidfd >= 0 && lib()->dbus_connection_can_send_type(bus, DBUS_TYPE_UNIX_FD);

    polkit_answer answer = POLKIT_UNAVAILABLE;
    DBusMessage *call = lib()->dbus_message_new_method_call(SERVICE, OBJECT, INTERFACE, "CheckAuthorization");
    if (!call || !build(call, subject, action_id, interactive, with_pidfd)) {
        reason = "out of memory";
    } else {
        DBusMessage *reply = lib()->dbus_connection_send_with_reply_and_block(bus, call, timeout_ms, &error);
        bool authorized = false;
        if (!reply)
            reason = error.message ? error.message : "no answer";
        else if (!authorized_in(reply, &authorized))
            reason = "an answer that cannot be read";
        else
            answer = authorized ? POLKIT_AUTHORIZED : POLKIT_NOT_AUTHORIZED;
        if (reply)
            lib()->dbus_message_unref(reply);
    }
    if (call)
        lib()->dbus_message_unref(call);
    // An error that was never set may be freed too, so this serves both outcomes. A private
    // connection must be closed before its last reference is dropped.
    lib()->dbus_error_free(&error);
    lib()->dbus_connection_close(bus);
    lib()->dbus_connection_unref(bus);
    return answer;
}

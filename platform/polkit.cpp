/*
 * polkit.cpp -- CheckAuthorization on org.freedesktop.PolicyKit1 through
 * libdbus, one private bus connection per question.
 */
#include "polkit.h"

#include <dbus/dbus.h>

#include <cstdint>
#include <mutex>

namespace {

const char SERVICE[] = "org.freedesktop.PolicyKit1";
const char OBJECT[] = "/org/freedesktop/PolicyKit1/Authority";
const char INTERFACE[] = "org.freedesktop.PolicyKit1.Authority";
const uint32_t ALLOW_USER_INTERACTION = 1;

/* One {sv} entry of a dictionary being built. */
bool add_entry(DBusMessageIter *dict, const char *key, int type, const char *signature, const void *value)
{
    DBusMessageIter entry, variant;
    return dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
           dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
           dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) &&
           dbus_message_iter_append_basic(&variant, type, value) &&
           dbus_message_iter_close_container(&entry, &variant) && dbus_message_iter_close_container(dict, &entry);
}

/* The call's arguments: (sa{sv}) subject, s action, a{ss} details, u
 * flags, s cancellation id. */
bool build(DBusMessage *m, const polkit_subject &s, const std::string &action_id, bool interactive, bool with_pidfd)
{
    DBusMessageIter args, subject, dict, details;
    dbus_message_iter_init_append(m, &args);
    const char *kind = "unix-process";
    const char *action = action_id.c_str();
    const char *cancel = "";
    uint32_t pid = static_cast<uint32_t>(s.pid);
    uint64_t start = s.start_time;
    int32_t uid = static_cast<int32_t>(s.uid);
    uint32_t flags = interactive ? ALLOW_USER_INTERACTION : 0;
    bool ok = dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &subject) &&
              dbus_message_iter_append_basic(&subject, DBUS_TYPE_STRING, &kind) &&
              dbus_message_iter_open_container(&subject, DBUS_TYPE_ARRAY, "{sv}", &dict) &&
              add_entry(&dict, "pid", DBUS_TYPE_UINT32, "u", &pid) &&
              add_entry(&dict, "start-time", DBUS_TYPE_UINT64, "t", &start) &&
              add_entry(&dict, "uid", DBUS_TYPE_INT32, "i", &uid);
    if (ok && with_pidfd)
        ok = add_entry(&dict, "pidfd", DBUS_TYPE_UNIX_FD, "h", &s.pidfd);
    return ok && dbus_message_iter_close_container(&subject, &dict) &&
           dbus_message_iter_close_container(&args, &subject) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &action) &&
           dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{ss}", &details) &&
           dbus_message_iter_close_container(&args, &details) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &flags) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &cancel);
}

/* The reply's (bba{ss}): is_authorized first. */
bool authorized_in(DBusMessage *reply, bool *authorized)
{
    DBusMessageIter args, result;
    if (!dbus_message_iter_init(reply, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRUCT)
        return false;
    dbus_message_iter_recurse(&args, &result);
    if (dbus_message_iter_get_arg_type(&result) != DBUS_TYPE_BOOLEAN)
        return false;
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&result, &value);
    *authorized = value == TRUE;
    return true;
}

} // namespace

polkit_answer polkit_check(const polkit_subject &subject, const std::string &action_id, bool interactive,
                           int timeout_ms, std::string *why)
{
    static std::once_flag threads;
    std::call_once(threads, [] { dbus_threads_init_default(); });
    std::string ignored;
    std::string &reason = why ? *why : ignored;
    if (subject.pid <= 0 || subject.start_time == 0) {
        reason = "the process cannot be named";
        return POLKIT_UNAVAILABLE;
    }

    DBusError error;
    dbus_error_init(&error);
    DBusConnection *bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!bus) {
        reason = error.message ? error.message : "no system bus";
        dbus_error_free(&error);
        return POLKIT_UNAVAILABLE;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    const bool with_pidfd = subject.pidfd >= 0 && dbus_connection_can_send_type(bus, DBUS_TYPE_UNIX_FD);

    polkit_answer answer = POLKIT_UNAVAILABLE;
    DBusMessage *call = dbus_message_new_method_call(SERVICE, OBJECT, INTERFACE, "CheckAuthorization");
    if (!call || !build(call, subject, action_id, interactive, with_pidfd)) {
        reason = "out of memory";
    } else {
        DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, call, timeout_ms, &error);
        bool authorized = false;
        if (!reply)
            reason = error.message ? error.message : "no answer";
        else if (!authorized_in(reply, &authorized))
            reason = "an answer that cannot be read";
        else
            answer = authorized ? POLKIT_AUTHORIZED : POLKIT_NOT_AUTHORIZED;
        if (reply)
            dbus_message_unref(reply);
    }
    if (call)
        dbus_message_unref(call);
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return answer;
}

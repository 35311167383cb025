/*
 * desktop_settings.cpp -- GSettings read through GIO.
 */
#include "desktop_settings.h"

#include <gio/gio.h>

// Returns the value in GVariant text form with type annotations, so a string keeps its quotes:
// 'dark', not dark. Empty means that the schema source, schema or key was not found.
std::string desktopSetting(const char *schema, const char *key)
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return {};
    GSettingsSchema *found = g_settings_schema_source_lookup(source, schema, TRUE);
    if (!found)
        return {};
    std::string text;
    // GIO aborts the program when asked for a key the schema lacks.
    if (g_settings_schema_has_key(found, key)) {
        GSettings *settings = g_settings_new_full(found, nullptr, nullptr);
        GVariant *value = g_settings_get_value(settings, key);
        gchar *printed = g_variant_print(value, TRUE);
        text = printed;
        g_free(printed);
        g_variant_unref(value);
        g_object_unref(settings);
    }
    g_settings_schema_unref(found);
    return text;
}

/*
 * languages.cpp -- preferred languages from the environment.
 */
#include "languages.h"

#include <atomic>
#include <cstdlib>

namespace {

/* "fr_CA.UTF-8@euro" -> "fr-CA"; "" for C, POSIX and empty values. */
std::string tag_of(const std::string &locale)
{
    // Cutting comes before the comparison, so "C.UTF-8" also counts as C. Without "." or "@" the
    // whole string is kept.
    std::string tag = locale.substr(0, locale.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX")
        return "";
    for (char &c : tag)
        if (c == '_')
            c = '-';
    return tag;
}

bool set(const char *v)
{
    return v && v[0];
}

} // namespace

std::vector<std::string> preferred_languages_from(const char *language, const char *lc_all,
                                                  const char *lc_messages, const char *lang)
{
    // The first variable that is set and not empty decides alone: LC_ALL=C with LANG=de_DE gives
    // an empty list, not German.
    const char *locale = set(lc_all) ? lc_all : set(lc_messages) ? lc_messages : set(lang) ? lang : nullptr;
    std::string main = locale ? tag_of(locale) : "";
    std::vector<std::string> out;
    if (main.empty())
        return out; /* the C locale: GNU tools ignore LANGUAGE too */
    if (set(language)) {
        std::string list = language;
        size_t at = 0;
        // "de:en" has size 5: at goes 0, 3, 6 and the loop ends after both entries. Empty entries,
        // as in "de::en", yield no tag and are skipped.
        while (at <= list.size()) {
            size_t end = list.find(':', at);
            if (end == std::string::npos)
                end = list.size();
            std::string tag = tag_of(list.substr(at, end - at));
            if (!tag.empty())
                out.push_back(tag);
            at = end + 1;
        }
        // A usable LANGUAGE list replaces the main locale, which is not appended; main serves only
        // when no entry gave a tag.
        if (!out.empty())
            return out;
    }
    out.push_back(main);
    return out;
}

// The environment is read anew on each call, so nothing is cached here.
std::vector<std::string> env_locale_source::preferred_languages()
{
    return preferred_languages_from(getenv("LANGUAGE"), getenv("LC_ALL"), getenv("LC_MESSAGES"), getenv("LANG"));
}

namespace {
std::atomic<locale_source *> installed_source{nullptr};
}

locale_source &locale_source_default()
{
    locale_source *s = installed_source.load();
    if (s)
        return *s;
    static env_locale_source env_source;
    return env_source;
}

// Stores the bare pointer without taking ownership; nullptr brings the environment source back.
void locale_source_install(locale_source *source)
{
    installed_source.store(source);
}

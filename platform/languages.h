/*
 * languages.h -- the languages the user prefers, most preferred first, as
 * language tags ("fr-CA", "en", "es-419").
 *
 * On Linux they come from the environment: GNU LANGUAGE (a ":" list) while
 * a locale other than C/POSIX is in force, else the locale of LC_ALL,
 * LC_MESSAGES or LANG (the first that is set), "fr_CA.UTF-8@euro" giving
 * "fr-CA". A C or POSIX locale gives no language.
 */
#ifndef CORVANE_PLATFORM_LANGUAGES_H
#define CORVANE_PLATFORM_LANGUAGES_H

#include <string>
#include <vector>

class locale_source {
public:
    virtual ~locale_source() = default;
    virtual std::vector<std::string> preferred_languages() = 0;
};

/* The rule above, on given values of the variables (nullptr: not set). */
std::vector<std::string> preferred_languages_from(const char *language, const char *lc_all,
                                                  const char *lc_messages, const char *lang);

/* The process's environment. */
class env_locale_source : public locale_source {
public:
    std::vector<std::string> preferred_languages() override;
};

/* The in-memory twin for tests. */
class memory_locale_source : public locale_source {
public:
    std::vector<std::string> languages;
    std::vector<std::string> preferred_languages() override { return languages; }
};

/* The process's source: the one installed, else the environment. Install
 * before first use (tests); nullptr restores the default. */
locale_source &locale_source_default();
void locale_source_install(locale_source *source);

#endif

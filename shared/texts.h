/*
 * texts.h -- the application's language and the texts made in it.
 *
 * Every text exists in English, French and Spanish; one process-wide
 * language (0 English, 1 French, 2 Spanish) picks the variant when the text
 * is made. It starts from the user's first preferred language and is then
 * set by the settings from the user's choice.
 */
#ifndef CORVANE_SHARED_TEXTS_H
#define CORVANE_SHARED_TEXTS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/* The user's choice of language, stored by its raw value. */
enum class AppLanguage { system, english, french, spanish };

/* Every case, in order. */
const std::array<AppLanguage, 4> &allAppLanguages();
/* "system", "english", "french", "spanish". */
const char *rawValue(AppLanguage language);
/* The case of a raw value; none for any other text. */
std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw);

enum : int { kLanguageEnglish = 0, kLanguageFrench = 1, kLanguageSpanish = 2 };

/* The language of the first preferred language ("en" when there is none):
 * French when it begins with "fr", Spanish with "es", else English. */
int systemLanguage(const std::vector<std::string> &preferred);
/* The language a choice stands for; system through the process's
 * preferred languages. */
int resolveLanguage(AppLanguage language);
int resolveLanguage(AppLanguage language, const std::vector<std::string> &preferred);

/* The process-wide language; the first read sets it from the preferred
 * languages (once, whoever reads first). */
int currentLanguage();
/* Sets it (the settings do); values other than 0, 1 and 2 are ignored. */
void setCurrentLanguage(int language);

/* The variant of the current language. */
const char *pickText(const char *english, const char *french, const char *spanish);
std::string pickText(std::string english, std::string french, std::string spanish);

/* A size in the file style: multiples of 1000, kilobytes to terabytes;
 * negative counts as 0; French units "Ko", "Mo", "Go", "To". */
std::string byteCountText(int64_t bytes);
/* A fraction as a whole percentage, 0 to 100: "42%" in English, "42 %"
 * in French and Spanish. */
std::string percentText(double fraction);

#endif

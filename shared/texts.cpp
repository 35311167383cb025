/*
 * texts.cpp -- language resolution, the text picker and number texts.
 */
#include "texts.h"
#include "languages.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>

const std::array<AppLanguage, 4> &allAppLanguages()
{
    static const std::array<AppLanguage, 4> all = {AppLanguage::system, AppLanguage::english,
                                                   AppLanguage::french, AppLanguage::spanish};
    return all;
}

const char *rawValue(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system: return "system";
    case AppLanguage::english: return "english";
    case AppLanguage::french: return "french";
    case AppLanguage::spanish: return "spanish";
    }
    return "system";
}

std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw)
{
    for (AppLanguage l : allAppLanguages())
        if (raw == rawValue(l))
            return l;
    return std::nullopt;
}

int systemLanguage(const std::vector<std::string> &preferred)
{
    std::string first = preferred.empty() ? "en" : preferred.front();
    for (char &c : first)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (first.rfind("fr", 0) == 0)
        return kLanguageFrench;
    if (first.rfind("es", 0) == 0)
        return kLanguageSpanish;
    return kLanguageEnglish;
}

int resolveLanguage(AppLanguage language, const std::vector<std::string> &preferred)
{
    switch (language) {
    case AppLanguage::english: return kLanguageEnglish;
    case AppLanguage::french: return kLanguageFrench;
    case AppLanguage::spanish: return kLanguageSpanish;
    case AppLanguage::system: break;
    }
    return systemLanguage(preferred);
}

int resolveLanguage(AppLanguage language)
{
    if (language != AppLanguage::system)
        return resolveLanguage(language, {});
    return resolveLanguage(language, locale_source_default().preferred_languages());
}

namespace {

std::atomic<uint8_t> current_language{kLanguageEnglish};
std::once_flag language_once;

void initialise_language()
{
    std::call_once(language_once, [] {
        current_language.store(static_cast<uint8_t>(resolveLanguage(AppLanguage::system)));
    });
}

} // namespace

int currentLanguage()
{
    initialise_language();
    return current_language.load(std::memory_order_relaxed);
}

void setCurrentLanguage(int language)
{
    if (language < kLanguageEnglish || language > kLanguageSpanish)
        return;
    initialise_language(); /* so that a later first read does not undo this */
    current_language.store(static_cast<uint8_t>(language), std::memory_order_relaxed);
}

const char *pickText(const char *english, const char *french, const char *spanish)
{
    int l = currentLanguage();
    return l == kLanguageEnglish ? english : l == kLanguageFrench ? french : spanish;
}

std::string pickText(std::string english, std::string french, std::string spanish)
{
    int l = currentLanguage();
    return std::move(l == kLanguageEnglish ? english : l == kLanguageFrench ? french : spanish);
}

namespace {

/* Whole number with "," between groups of three. */
/* The number separators of the language in force: English groups with a
 * comma and writes a decimal point; French groups with a narrow no-break
 * space and Spanish with a point, both writing a decimal comma. */
struct Separators {
    const char *group;
    const char *decimal;
};

Separators separators_of(int language)
{
    switch (language) {
    case kLanguageFrench:
        return {"\u202F", ","};
    case kLanguageSpanish:
        return {".", ","};
    default:
        return {",", "."};
    }
}

std::string grouped(uint64_t v, const char *separator)
{
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += separator;
        out.push_back(digits[i]);
    }
    return out;
}

/* The file-style byte count: the largest unit from KB to TB that the
 * count reaches (KB below that), 0 fraction digits in KB, 1 in MB, 2 in GB
 * and TB, rounded half to even, trailing zeros dropped, the digits written
 * as the language writes them; zero is "Zero KB" in the language. */
std::string file_byte_count(uint64_t bytes, int language)
{
    if (bytes == 0)
        return language == kLanguageFrench ? "Zéro KB" : language == kLanguageSpanish ? "Cero KB" : "Zero KB";
    const Separators sep = separators_of(language);
    static const char *const names[] = {"KB", "MB", "GB", "TB"};
    static const unsigned decimals[] = {0, 1, 2, 2};
    static const uint64_t unit_size[] = {1000ull, 1000000ull, 1000000000ull, 1000000000000ull};
    unsigned u = 0;
    while (u < 3 && bytes >= unit_size[u + 1])
        u++;
    for (;;) {
        uint64_t scale = 1;
        for (unsigned i = 0; i < decimals[u]; i++)
            scale *= 10;
        uint64_t divisor = unit_size[u] / scale;
        uint64_t q = bytes / divisor, r = bytes % divisor;
        if (r > divisor - r || (r == divisor - r && (q & 1)))
            q++;
        if (u < 3 && q >= 1000 * scale) {
            u++; /* rounded up to the next unit */
            continue;
        }
        std::string text = grouped(q / scale, sep.group);
        uint64_t frac = q % scale;
        unsigned places = decimals[u];
        while (places > 0 && frac % 10 == 0) {
            frac /= 10;
            places--;
        }
        if (places > 0) {
            std::string f = std::to_string(frac);
            text += sep.decimal + std::string(places - f.size(), '0') + f;
        }
        return text + " " + names[u];
    }
}

void replace_all(std::string *s, const std::string &from, const std::string &to)
{
    for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
        s->replace(at, from.size(), to);
}

} // namespace

std::string byteCountText(int64_t bytes)
{
    const int language = currentLanguage();
    std::string text = file_byte_count(bytes < 0 ? 0 : static_cast<uint64_t>(bytes), language);
    if (language == kLanguageFrench) {
        replace_all(&text, "KB", "Ko");
        replace_all(&text, "MB", "Mo");
        replace_all(&text, "GB", "Go");
        replace_all(&text, "TB", "To");
    }
    return text;
}

std::string percentText(double fraction)
{
    long whole = 100;
    if (fraction < 1)
        whole = std::lround(std::fmax(fraction, 0.0) * 100);
    return std::to_string(whole) + (currentLanguage() == kLanguageEnglish ? "%" : " %");
}

/*
 * plist.h -- property lists: a small value tree, the binary form
 * ("bplist00") written and read, and the XML form read.
 *
 * Every input is untrusted: offsets, counts, lengths and references are
 * bounds-checked, reference cycles and over-deep or over-large trees are
 * refused, and a refused input gives false with nothing else to report.
 */
#ifndef CORVANE_PLIST_H
#define CORVANE_PLIST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct plist_value {
    enum kind_t { BOOLEAN, INTEGER, REAL, DATE, DATA, STRING, ARRAY, DICTIONARY, UID };

    kind_t kind = STRING;
    bool boolean = false;
    int64_t integer = 0;   /* INTEGER (a 128-bit value that fits in 64 bits), UID */
    double real = 0;       /* REAL; DATE as seconds since 2001-01-01 UTC */
    std::string string;    /* STRING, as UTF-8 */
    std::vector<uint8_t> data;
    std::vector<plist_value> array;
    std::vector<std::pair<std::string, plist_value>> dictionary; /* in file order, keys unique */

    static plist_value make_boolean(bool v);
    static plist_value make_integer(int64_t v);
    static plist_value make_string(std::string v);
    static plist_value make_array();
    static plist_value make_dictionary();

    /* The value under key in a dictionary, or nullptr. */
    const plist_value *find(const std::string &key) const;
};

/* Limits on what a decoder accepts. */
enum : size_t {
    PLIST_MAX_DEPTH = 64,           /* nesting of arrays and dictionaries */
    PLIST_MAX_NODES = 1u << 18,     /* values in the decoded tree, shared ones counted each time */
};

/* The binary form of value; false when a string is not valid UTF-8. */
bool plist_encode_binary(const plist_value &value, std::vector<uint8_t> *out);

/* Decodes a binary or an XML property list (told apart by their first bytes). */
bool plist_decode(const uint8_t *bytes, size_t length, plist_value *out);
bool plist_decode_binary(const uint8_t *bytes, size_t length, plist_value *out);
bool plist_decode_xml(const uint8_t *bytes, size_t length, plist_value *out);

#endif

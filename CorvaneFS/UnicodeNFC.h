/*
 * UnicodeNFC.h -- the canonical composed form (NFC) of a UTF-8 text: the
 * form new names are given before they reach the volume, and the second
 * try of a lookup.
 */
#ifndef CORVANEFS_UNICODE_NFC_H
#define CORVANEFS_UNICODE_NFC_H

#include <string>

/* The composed form of valid UTF-8 text (the text itself when it is
 * already composed, or when it is not valid UTF-8). */
std::string composedForm(const std::string &utf8);

#endif

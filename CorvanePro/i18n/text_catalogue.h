/*
 * text_catalogue.h -- the application's French and Spanish texts.
 *
 * English is the source: the views mark their texts with qsTr and the
 * C++ code with tr (a class's own, or a context declared with
 * Q_DECLARE_TR_FUNCTIONS); the catalogues in this folder (corvane_fr.ts,
 * corvane_es.ts, opened by translators in Qt Linguist and brought up to
 * date with the sources by scripts/translations) are built into the
 * application. A text is looked up in the process-wide language
 * (currentLanguage) at the moment it is made, as pickText does for the
 * texts the application shares with the extension.
 */
#pragma once

#include "texts.h"

#include <QString>

/* Installs the catalogue in the running application object, once per
 * application object. A program that links this file has it installed as
 * its application object starts; calling it makes sure the file is
 * linked. */
void installTextCatalogue();

/* A sentence piece kept in the three languages, for the few a catalogue
 * cannot hold (one whose words sit elsewhere in another language). */
inline QString pickPiece(const char *english, const char *french, const char *spanish)
{
    return QString::fromUtf8(pickText(english, french, spanish));
}

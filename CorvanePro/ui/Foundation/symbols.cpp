/*
 * symbols.cpp -- the one table from the symbol names the views use to
 * glyphs of the Material Icons font (fonts-material-design-icons-iconfont).
 *
 * A name that is not in the table draws the "help" glyph, so a missing
 * mapping shows as a question mark instead of nothing.
 */
#include "foundation.h"

#include <QHash>

namespace {

// Turns a symbol name into a one-character string holding a glyph, and answers whether a name is
// mapped. One constant array is the source for everything: the first lookup copies it into a hash
// that glyph() and known() then share, while names() walks the array itself and so keeps its
// order. A new symbol therefore needs one new row and nothing else.
struct Entry {
    const char *name;
    char32_t glyph;
};

// Several names may share a glyph: "externaldrive" and "internaldrive" both give 0xe1db, so a
// glyph cannot be turned back into a name. Names must be unique, as a repeated one would keep the
// last glyph in the hash but appear twice in names().
const Entry kSymbols[] = {
    {"arrow.down.circle.fill", 0xf181},
    {"arrow.down.doc.fill", 0xe2c4},
    {"arrow.down.to.line", 0xe258},
    {"arrow.left", 0xe5c4},
    {"arrow.left.arrow.right", 0xe915},
    {"arrow.right", 0xe5c8},
    {"arrow.right.doc.on.clipboard", 0xea8e},
    {"arrow.triangle.2.circlepath", 0xe627},
    {"arrow.triangle.2.circlepath.circle.fill", 0xe627},
    {"bell.badge.fill", 0xe7f7},
    {"bolt.badge.clock", 0xe8b5},
    {"bolt.horizontal.fill", 0xea0b},
    {"bookmark.fill", 0xe866},
    {"cable.connector", 0xefe6},
    {"chart.pie.fill", 0xe6c4},
    {"checkmark", 0xe5ca},
    {"checkmark.circle.fill", 0xe86c},
    {"checkmark.seal.fill", 0xef76},
    {"checkmark.shield.fill", 0xe8e8},
    {"checkmark.square.fill", 0xe834},
    {"chevron.right", 0xe5cc},
    {"chevron.up.chevron.down", 0xe5d7},
    {"circle.dashed", 0xe836},
    {"cross.case.fill", 0xf109},
    {"doc.on.doc.fill", 0xe173},
    {"eject.fill", 0xe8fb},
    {"envelope.fill", 0xe0be},
    {"eraser.fill", 0xe664},
    {"exclamationmark.circle.fill", 0xe000},
    {"exclamationmark.shield.fill", 0xf014},
    {"exclamationmark.triangle.fill", 0xe002},
    {"externaldrive", 0xe1db},
    {"externaldrive.badge.exclamationmark", 0xf057},
    {"externaldrive.fill", 0xe1db},
    {"externaldrive.fill.badge.checkmark", 0xe1db},
    {"externaldrive.fill.badge.plus", 0xe65c},
    {"eye.fill", 0xe8f4},
    {"eye.slash.fill", 0xe8f5},
    {"flask.fill", 0xea4b},
    {"folder", 0xe2c8},
    {"folder.badge.minus", 0xeb34},
    {"folder.badge.plus", 0xe2cc},
    {"folder.fill", 0xe2c7},
    {"gauge.with.dots.needle.67percent", 0xe9e4},
    {"gear", 0xe8b8},
    {"gearshape.fill", 0xe8b8},
    {"info.circle.fill", 0xe88e},
    {"internaldrive", 0xe1db},
    {"key.fill", 0xe0da},
    {"key.icloud.fill", 0xeb5a},
    {"lock", 0xe899},
    {"lock.doc.fill", 0xe63f},
    {"lock.fill", 0xe897},
    {"lock.open.fill", 0xe898},
    {"lock.rectangle.stack.fill", 0xf8f3},
    {"lock.shield.fill", 0xe32a},
    {"macwindow", 0xe069},
    {"magnifyingglass", 0xe8b6},
    {"menubar.rectangle", 0xe051},
    {"minus", 0xe15b},
    {"moon.zzz.fill", 0xef44},
    {"number", 0xe9ef},
    {"pencil", 0xe3c9},
    {"pencil.and.outline", 0xe22b},
    {"pencil.line", 0xe9a2},
    {"play.fill", 0xe037},
    {"plus", 0xe145},
    {"power", 0xe8ac},
    {"puzzlepiece.extension.fill", 0xe87b},
    {"questionmark", 0xe8fd},
    {"square", 0xe835},
    {"square.split.2x1.fill", 0xe949},
    {"square.stack.3d.up", 0xe53b},
    {"square.stack.3d.up.fill", 0xe53b},
    {"stethoscope", 0xe3f3},
    {"stop.fill", 0xe047},
    {"sunrise.fill", 0xe1c6},
    {"tortoise.fill", 0xe068},
    {"touchid", 0xe90d},
    {"trash", 0xe92e},
    {"trash.fill", 0xe872},
    {"tray.and.arrow.down.fill", 0xe168},
    {"waveform.badge.magnifyingglass", 0xe1d2},
    {"wrench.adjustable.fill", 0xe869},
    {"wrench.and.screwdriver.fill", 0xf10b},
    {"xmark", 0xe5cd},
};

constexpr char32_t kUnknownGlyph = 0xe8fd; /* help_outline, as "questionmark" */

// The map is built on the first call and handed out by const reference afterwards. A
// function-local static is initialised once even when several threads arrive together, and nothing
// changes it later.
const QHash<QString, char32_t> &table()
{
    static const QHash<QString, char32_t> map = [] {
        QHash<QString, char32_t> m;
        for (const Entry &e : kSymbols)
            m.insert(QLatin1String(e.name), e.glyph);
        return m;
    }();
    return map;
}

} // namespace

QString Symbols::glyph(const QString &name) const
{
    // value() with a default does not insert the missing name, so the shared map stays as built.
    char32_t g = table().value(name, kUnknownGlyph);
    return QString::fromUcs4(&g, 1);
}

// glyph() gives "questionmark" and an unmapped name the same character, so this is the way to tell
// them apart.
bool Symbols::known(const QString &name) const
{
    return table().contains(name);
}

QStringList Symbols::names() const
{
    // Read from the array because a QHash has no stable order.
    QStringList out;
    for (const Entry &e : kSymbols)
        out << QLatin1String(e.name);
    return out;
}
